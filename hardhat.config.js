// The local development chain for the node-client tests: chain id 31337 (or CORVAN_DEV_CHAIN_ID when set,
// such as 7315 for the authority chain's commands), the standard funded development accounts, EIP-1559
// fees from the first block.
module.exports = {
  networks: {
    hardhat: {
      chainId: Number(process.env.CORVAN_DEV_CHAIN_ID || 31337),
    },
  },
};
