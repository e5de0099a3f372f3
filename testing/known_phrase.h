#pragma once

#include <string_view>

namespace corvan_testing {

// The well-known test words (BIP-39's "abandon" eleven times and "about") and their first account,
// m/44'/60'/0'/0/0, as other wallets derive it.
inline constexpr std::string_view kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
inline constexpr std::string_view kPhraseAddress = "0x9858EfFD232B4033E47d90003D41EC34EcaEda94";

}  // namespace corvan_testing
