#pragma once

#include <string_view>

#include "testing/known_phrase.h"

// Test vectors from outside this code: a well-known phrase and key, and the signatures, raw transactions
// and hashes that an independent Ethereum library computes for them; the sentences and summary lines
// are written out by hand from the rules that make them.
namespace signer::testing {

using corvan_testing::kPhrase;
using corvan_testing::kPhraseAddress;
// A key from outside this code, and its address.
inline constexpr std::string_view kKey = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
inline constexpr std::string_view kKeyAddress = "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23";

// Transactions from the phrase's account to 0x3535…3535 on chain 7310, their sentences, and the
// signatures, raw bytes and hashes that an independent Ethereum library computes for them.
inline constexpr std::string_view kLegacyTx =
    R"({"chain_id":7310,"data":"0x","gas_limit":21000,"gas_price":"0x3b9aca00","nonce":0,)"
    R"("to":"0x3535353535353535353535353535353535353535","type":"legacy","value":"0x14d1120d7b160000"})";
inline constexpr std::string_view kLegacySentences =
    R"~(["You send 1.5 CVN to 0x353535…3535","Fee up to 0.000021 CVN (21000 gas)",)~"
    R"("From 0x9858Ef…da94 on Corvan devnet (chain 7310), nonce 0"])";
inline constexpr std::string_view kLegacySigned =
    R"({"hash":"0x660c4b49da57a5cfb6083368502d769f1eb41b3a3ad83fff0c197b40c4e7d486",)"
    R"("raw":"0xf86d80843b9aca008252089435353535353535353535353535353535353535358814d1120d7b1600008082393fa0)"
    R"(5240e5f5c498a9978ebe6ee8e5a31e229a0ad7dc23225f7067d4c5a9adf15920a01efb50fd5035ba2290c8337a203c7c00)"
    R"(45a096fd30bb231ffa8124e42eec3682",)"
    R"("signature":{"r":"0x5240e5f5c498a9978ebe6ee8e5a31e229a0ad7dc23225f7067d4c5a9adf15920",)"
    R"("recovery_id":0,"s":"0x1efb50fd5035ba2290c8337a203c7c0045a096fd30bb231ffa8124e42eec3682"}})";

inline constexpr std::string_view kFeeMarketTx =
    R"({"chain_id":7310,"data":"0x","gas_limit":21000,"max_fee_per_gas":"0xb2d05e00",)"
    R"("max_priority_fee_per_gas":"0x3b9aca00","nonce":1,"to":"0x3535353535353535353535353535353535353535",)"
    R"("type":"eip1559","value":"0x3782dace9d90000"})";
inline constexpr std::string_view kFeeMarketSentences =
    R"~(["You send 0.25 CVN to 0x353535…3535","Fee up to 0.000063 CVN (21000 gas)",)~"
    R"("From 0x9858Ef…da94 on Corvan devnet (chain 7310), nonce 1"])";
inline constexpr std::string_view kFeeMarketSigned =
    R"({"hash":"0x411f941e72af8a0c69078b12d62c5b60ce61c2a85e4cfd3a13a9c0ad2c3bd6ea",)"
    R"("raw":"0x02f874821c8e01843b9aca0084b2d05e008252089435353535353535353535353535353535353535358803782d)"
    R"(ace9d9000080c080a09e679ef70b65b2865f2bfdf2d0acf78bd362c4ab26f305c2578fd656acbc7358a03608437c3eaafe)"
    R"(c5e6e4b751a2a8d0dfd000f62483cb0be117cb808f20a09291",)"
    R"("signature":{"r":"0x9e679ef70b65b2865f2bfdf2d0acf78bd362c4ab26f305c2578fd656acbc7358",)"
    R"("recovery_id":0,"s":"0x3608437c3eaafec5e6e4b751a2a8d0dfd000f62483cb0be117cb808f20a09291"}})";

// An unsigned envelope in the command-line wallet's member order (declaration order, type first).
inline constexpr std::string_view kEnvelope =
    R"({"version":1,"network":"Corvan devnet","chain_id":7310,"from":"0x9858EfFD232B4033E47d90003D41EC34EcaEda94",)"
    R"("transaction":{"type":"eip1559","chain_id":7310,"nonce":2,"max_priority_fee_per_gas":"0x3b9aca00",)"
    R"("max_fee_per_gas":"0xb2d05e00","gas_limit":21000,"to":"0x3535353535353535353535353535353535353535",)"
    R"("value":"0x1bc16d674ec80000","data":"0x"},)"
    R"~("sentences":["You send 2 CVN to 0x353535…3535","Fee up to 0.000063 CVN (21000 gas)",)~"
    R"("From 0x9858Ef…da94 on Corvan devnet (chain 7310), nonce 2"],"created_unix":1700000000})";
inline constexpr std::string_view kEnvelopeSigned =
    R"({"chain_id":7310,"from":"0x9858EfFD232B4033E47d90003D41EC34EcaEda94",)"
    R"("hash":"0x649888d777cc9ce00d10bc0ed5d2e27233137db127dc6da82cda3e460175ee93",)"
    R"("raw":"0x02f874821c8e02843b9aca0084b2d05e00825208943535353535353535353535353535353535353535881bc16d)"
    R"(674ec8000080c001a0fd134c6f2727ad99cea4032453198649fa22ebce34cd78723702b612412a7682a030ea045cd9fdda)"
    R"(c5083b0e83a2659df872af0e2c3e69d77e98892d0ee33a68c6",)"
    R"~("sentences":["You send 2 CVN to 0x353535…3535","Fee up to 0.000063 CVN (21000 gas)",)~"
    R"("From 0x9858Ef…da94 on Corvan devnet (chain 7310), nonce 2"],)"
    R"("signature":{"r":"0xfd134c6f2727ad99cea4032453198649fa22ebce34cd78723702b612412a7682",)"
    R"("recovery_id":1,"s":"0x30ea045cd9fddac5083b0e83a2659df872af0e2c3e69d77e98892d0ee33a68c6"},"version":1})";

// "hello corvan" and its personal-message signature by the phrase's account.
inline constexpr std::string_view kMessageHex = "0x68656c6c6f20636f7276616e";
inline constexpr std::string_view kMessageSignature =
    "0xc4c60a142fef8531c9264e1c8bac7f9bc59c0b3552f4154875df2d85ee5d43386c747dc4ab2164849e72ed716c0bf91b9070"
    "44f4439862cdf4bac71d0d7954261c";

// The Mail example of the typed-data standard, its published digest, its summary lines and its signature
// by the phrase's account.
inline constexpr std::string_view kTyped =
    R"({"types":{"EIP712Domain":[{"name":"name","type":"string"},{"name":"version","type":"string"},)"
    R"({"name":"chainId","type":"uint256"},{"name":"verifyingContract","type":"address"}],)"
    R"("Person":[{"name":"name","type":"string"},{"name":"wallet","type":"address"}],)"
    R"("Mail":[{"name":"from","type":"Person"},{"name":"to","type":"Person"},{"name":"contents","type":"string"}]},)"
    R"("primaryType":"Mail","domain":{"name":"Ether Mail","version":"1","chainId":1,)"
    R"("verifyingContract":"0xCcCCccccCCCCcCCCCCCcCcCccCcCCCcCcccccccC"},)"
    R"("message":{"from":{"name":"Cow","wallet":"0xCD2a3d9F938E13CD947Ec05AbC7FE734Df8DD826"},)"
    R"("to":{"name":"Bob","wallet":"0xbBbBBBBbbBBBbbbBbbBbbbbBBbBbbbbBbBbbBBbB"},"contents":"Hello, Bob!"}})";
inline constexpr std::string_view kTypedLines =
    R"(["Domain: name \"Ether Mail\", version \"1\", chainId 1, verifyingContract 0xCcCCccccCCCCcCCCCCCcCcCccCcCCCcCcccccccC",)"
    R"("Type: Mail","  from (Person):","    name (string): \"Cow\"",)"
    R"("    wallet (address): 0xCD2a3d9F938E13CD947Ec05AbC7FE734Df8DD826","  to (Person):",)"
    R"("    name (string): \"Bob\"","    wallet (address): 0xbBbBBBBbbBBBbbbBbbBbbbbBBbBbbbbBbBbbBBbB",)"
    R"("  contents (string): \"Hello, Bob!\""])";
inline constexpr std::string_view kTypedDigest = "0xbe609aee343fb3c4b28e1df9e632fca64fcfaede20f02e86244efddf30957bd2";
inline constexpr std::string_view kTypedSignature =
    "0x5b9ee7ebad3acd6ca243732900203a8a9e59b871345cb9b229a1936e11f5ad8967c46a0d05027ccd880bcc49e18877a53b8e"
    "4813558a1fd165ebb875c4a447c21c";

}  // namespace signer::testing
