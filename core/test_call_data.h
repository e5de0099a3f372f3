/*
 * Provides fixtures for call-data tests: selectors as hex text, a table pairing signature texts
 * with those selectors and optional labels, and builders for addresses, hashes and 32-byte words.
 * Tests make words with address_word or number_word, then pass a selector and those words to call,
 * which turns the selector into four bytes and appends the words unchanged.
 */
#pragma once

// Builders of call data for the tests of decode_call and describe_transaction.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "core/address.h"
#include "core/bytes.h"

namespace core::test_call_data {

// Selectors computed outside this code base with an independent Keccak-256 (the published selectors of
// transfer, approve, setApprovalForAll and claim() agree with it).
namespace selectors {
// Each selector is eight lower-case hex digits, the form call's digit parser expects.
inline constexpr std::string_view transfer = "a9059cbb";
inline constexpr std::string_view approve = "095ea7b3";
inline constexpr std::string_view set_approval_for_all = "a22cb465";
inline constexpr std::string_view pay = "8609cad1";
inline constexpr std::string_view pay_request = "98faa047";
inline constexpr std::string_view create_invoice = "45af0992";
inline constexpr std::string_view authorise = "0f55e6fa";
inline constexpr std::string_view open = "4a5bea5b";
inline constexpr std::string_view resolve = "edb70d9e";
inline constexpr std::string_view cancel_invoice = "c0aa7e2e";
inline constexpr std::string_view claim = "4e71d92d";
inline constexpr std::string_view collect = "497777d5";
inline constexpr std::string_view revoke = "b75c7dc6";
inline constexpr std::string_view deposit = "b214faa5";
inline constexpr std::string_view withdraw = "040cf020";
inline constexpr std::string_view release = "67d42a8b";
inline constexpr std::string_view refund = "7249fbb6";
inline constexpr std::string_view timeout = "795ea18e";
inline constexpr std::string_view dispute = "add98c70";
}  // namespace selectors

// One row of the signatures table: a signature text, its selector, and an optional label.
struct KnownSignature {
  std::string_view text;
  std::string_view selector;
  std::string_view label;  // empty: no label
};

// Rows are in no particular order, and only some carry a label, so tests can cover both labelled
// and unlabelled signatures.
inline constexpr KnownSignature signatures[] = {
    {"transfer(address,uint256)", selectors::transfer, ""},
    {"approve(address,uint256)", selectors::approve, ""},
    {"setApprovalForAll(address,bool)", selectors::set_approval_for_all, ""},
    {"pay(bytes32)", selectors::pay, ""},
    {"payRequest((address,address,uint256,uint64,bytes32,address,uint256),bytes)", selectors::pay_request,
     "payRequest"},
    {"createInvoice(address,uint256,uint64,bytes32,address)", selectors::create_invoice, "createInvoice"},
    {"authorise(address,address,uint256,uint256,uint64,uint64,uint64,uint256)", selectors::authorise, "authorise"},
    {"open(address,address,address,uint256,uint64,uint8)", selectors::open, "open"},
    {"resolve(bytes32,uint256)", selectors::resolve, "resolve"},
    {"cancelInvoice(bytes32)", selectors::cancel_invoice, "cancelInvoice"},
    {"claim()", selectors::claim, "claim"},
    {"collect(bytes32)", selectors::collect, "collect"},
    {"revoke(bytes32)", selectors::revoke, "revoke"},
    {"deposit(bytes32)", selectors::deposit, "deposit"},
    {"withdraw(bytes32,uint256)", selectors::withdraw, "withdraw"},
    {"release(bytes32)", selectors::release, "release"},
    {"refund(bytes32)", selectors::refund, "refund"},
    {"timeout(bytes32)", selectors::timeout, "timeout"},
    {"dispute(bytes32)", selectors::dispute, "dispute"},
};

// Every byte of the address is set to `byte`, so a single value such as 0x11 picks a distinct,
// easy-to-read address.
inline Address address(std::uint8_t byte) {
  Address a;
  a.bytes.fill(byte);
  return a;
}

// Every byte of the hash is set to `byte`, in the same way as address.
inline Hash32 hash(std::uint8_t byte) {
  Hash32 h;
  h.fill(byte);
  return h;
}

// An address word: 12 zero bytes, then the address.
inline Bytes address_word(std::uint8_t byte) {
  // Filling all 32 bytes and then zeroing the first 12 leaves 20 bytes of `byte`; for 0x11 that is
  // twelve 0x00 followed by twenty 0x11.
  Bytes w(32, byte);
  std::fill_n(w.begin(), 12, 0);
  return w;
}

// The value is big-endian in the last 8 bytes, and the first 24 stay zero; for 0x0102, w[30] =
// 0x01 and w[31] = 0x02.
inline Bytes number_word(std::uint64_t value) {
  Bytes w(32, 0);
  for (std::size_t i = 0; i < 8; ++i) w[31 - i] = static_cast<std::uint8_t>(value >> (8 * i));
  return w;
}

// The selector (8 hex digits) followed by the words, as they stand.
inline Bytes call(std::string_view selector_hex, std::initializer_list<Bytes> words) {
  Bytes data;
  // Reads the first 8 characters of selector_hex, two per output byte, so it needs at least 8.
  for (std::size_t i = 0; i < 4; ++i) {
    // Maps '0'-'9' to 0-9 and 'a'-'f' to 10-15; for example, 'c' gives 12.
    auto nibble = [](char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
    data.push_back(static_cast<std::uint8_t>(nibble(selector_hex[2 * i]) << 4 | nibble(selector_hex[2 * i + 1])));
  }
  // Words are appended as given, with no padding or length check, so tests can build malformed
  // call data too.
  for (const Bytes& w : words) data.insert(data.end(), w.begin(), w.end());
  return data;
}

}  // namespace core::test_call_data
