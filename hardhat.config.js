// The local development chain for the node-client tests: chain id 31337, the standard funded development
// accounts, EIP-1559 fees from the first block.
module.exports = {
  networks: {
    hardhat: {
      chainId: 31337,
    },
  },
};
