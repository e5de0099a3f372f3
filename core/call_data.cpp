/*
 * Reads transaction call data into a DecodedCall. decode_call first settles creation, empty data,
 * 32-byte memos and data too short for a selector. It then compares the 4-byte selector with the
 * standard table, which needs enough data for every word read, and next with the labelled table,
 * which needs none. Anything left is Unknown. Selectors come from hashing the signature texts once
 * in selectors(), and the word helpers cut 32-byte arguments out of the data for read_standard.
 */
#include "core/call_data.h"

#include <algorithm>
#include <string_view>

#include "core/error.h"
#include "core/keccak.h"

namespace core {
namespace {

using Selector = std::array<std::uint8_t, 4>;

// The calls read argument by argument, in the order they are tried.
enum class Standard {
  TokenTransfer,
  Approve,
  ApprovalForAll,
  PayInvoice,
  PayRequest,
  CreateInvoice,
  Authorise,
  OpenEscrow
};

struct StandardCall {
  std::string_view signature;
  std::size_t minimum_length;  // selector and every word read
  Standard kind;
};

constexpr std::string_view pay_request_signature =
    "payRequest((address,address,uint256,uint64,bytes32,address,uint256),bytes)";
constexpr std::string_view create_invoice_signature = "createInvoice(address,uint256,uint64,bytes32,address)";
constexpr std::string_view authorise_signature =
    "authorise(address,address,uint256,uint256,uint64,uint64,uint64,uint256)";
constexpr std::string_view open_signature = "open(address,address,address,uint256,uint64,uint8)";

// Each minimum is 4 plus 32 per word read. transfer reads two words (68), pay one (36), payRequest
// and open six (196), createInvoice five (164) and authorise eight (260).
constexpr StandardCall standard_calls[] = {
    {"transfer(address,uint256)", 68, Standard::TokenTransfer},
    {"approve(address,uint256)", 68, Standard::Approve},
    {"setApprovalForAll(address,bool)", 68, Standard::ApprovalForAll},
    {"pay(bytes32)", 36, Standard::PayInvoice},
    {pay_request_signature, 196, Standard::PayRequest},
    {create_invoice_signature, 164, Standard::CreateInvoice},
    {authorise_signature, 260, Standard::Authorise},
    {open_signature, 196, Standard::OpenEscrow},
};

struct LabelledCall {
  std::string_view signature;
  std::string_view label;
};

// Payments-contract calls recognised by selector alone, at any length; the four token-standard calls
// are deliberately absent, so that short data for them stays unreadable.
constexpr LabelledCall labelled_calls[] = {
    {"resolve(bytes32,uint256)", "resolve"},
    {pay_request_signature, "payRequest"},
    {create_invoice_signature, "createInvoice"},
    {"cancelInvoice(bytes32)", "cancelInvoice"},
    {"claim()", "claim"},
    {"collect(bytes32)", "collect"},
    {authorise_signature, "authorise"},
    {"revoke(bytes32)", "revoke"},
    {"deposit(bytes32)", "deposit"},
    {"withdraw(bytes32,uint256)", "withdraw"},
    {open_signature, "open"},
    {"release(bytes32)", "release"},
    {"refund(bytes32)", "refund"},
    {"timeout(bytes32)", "timeout"},
    {"dispute(bytes32)", "dispute"},
};

constexpr std::size_t standard_count = std::size(standard_calls);
constexpr std::size_t labelled_count = std::size(labelled_calls);

// The selector is the first four bytes of Keccak-256 over the exact text, so any added space or
// changed type name gives a different selector.
Selector selector_of(std::string_view signature) {
  const Hash32 hash = keccak256(signature);
  return {hash[0], hash[1], hash[2], hash[3]};
}

// Entries sit at the same indices as the rows of the two tables, so table.standard[i] belongs to
// standard_calls[i].
struct SelectorTable {
  std::array<Selector, standard_count> standard;
  std::array<Selector, labelled_count> labelled;
};

// Hashed from the signature texts once, on first use (thread-safe static initialisation), so a selector
// can never drift from the signature it stands for.
const SelectorTable& selectors() {
  static const SelectorTable table = [] {
    SelectorTable t;
    for (std::size_t i = 0; i < standard_count; ++i) t.standard[i] = selector_of(standard_calls[i].signature);
    for (std::size_t i = 0; i < labelled_count; ++i) t.labelled[i] = selector_of(labelled_calls[i].signature);
    return t;
  }();
  return table;
}

// Argument k of a call: the word at bytes 4 + 32k to 4 + 32k + 31. REQUIRES: the data holds it.
std::span<const std::uint8_t, 32> word(std::span<const std::uint8_t> data, std::size_t k) {
  // For k = 1 the word spans bytes 36 to 67. decode_call keeps this in range by checking
  // minimum_length before read_standard runs.
  return data.subspan(4 + 32 * k).first<32>();
}

U256 number(std::span<const std::uint8_t> data, std::size_t k) {
  U256 value;
  std::ranges::copy(word(data, k), value.bytes.begin());
  return value;
}

Hash32 bytes32(std::span<const std::uint8_t> data, std::size_t k) {
  Hash32 value;
  std::ranges::copy(word(data, k), value.begin());
  return value;
}

// The first 12 bytes of an address word are not looked at.
Address address(std::span<const std::uint8_t> data, std::size_t k) {
  Address value;
  // Bytes 12 to 31 of the word are the 20 address bytes.
  std::copy(word(data, k).begin() + 12, word(data, k).end(), value.bytes.begin());
  return value;
}

DecodedCall read_standard(Standard kind, std::span<const std::uint8_t> data) {
  switch (kind) {
    case Standard::TokenTransfer:
      return {DecodedCall::TokenTransfer{address(data, 0), number(data, 1)}};
    case Standard::Approve:
      // The unlimited flag is set only when the amount equals u256_max exactly; any smaller amount
      // is limited.
      return {DecodedCall::Approve{address(data, 0), number(data, 1), number(data, 1) == u256_max()}};
    case Standard::ApprovalForAll:
      // Any nonzero word counts as approval, not only 1.
      return {DecodedCall::ApprovalForAll{address(data, 0), !is_zero(number(data, 1))}};
    case Standard::PayInvoice:
      return {DecodedCall::PayInvoice{bytes32(data, 0)}};
    case Standard::PayRequest:
      // Word 4, a bytes32, is skipped, and nothing after word 5 is read.
      return {DecodedCall::PayRequest{address(data, 0), address(data, 1), number(data, 2), number(data, 3),
                                      address(data, 5)}};
    case Standard::CreateInvoice:
      // Word 3, a bytes32, is skipped.
      return {DecodedCall::CreateInvoice{address(data, 0), number(data, 1), number(data, 2), address(data, 4)}};
    case Standard::Authorise:
      return {DecodedCall::Authorise{address(data, 0), address(data, 1), number(data, 2), number(data, 3),
                                     number(data, 4), number(data, 5), number(data, 6), number(data, 7)}};
    case Standard::OpenEscrow:
      // payee_claims is false for every nonzero word 5.
      return {DecodedCall::OpenEscrow{address(data, 0), address(data, 1), address(data, 2), number(data, 3),
                                      number(data, 4), is_zero(number(data, 5))}};
  }
  // Reached only for a kind outside the listed enumerators, since each of them returns above.
  internal_failure("unhandled standard call");
}

}  // namespace

DecodedCall decode_call(const std::optional<Address>& to, std::span<const std::uint8_t> data) {
  // The recipient is checked first, so creation code that begins with a known selector is still a
  // Create of its full length.
  if (!to) return {DecodedCall::Create{data.size()}};
  if (data.empty()) return {DecodedCall::Plain{}};
  // 32 bytes are a memo before any selector is looked at.
  if (data.size() == 32) {
    Hash32 memo;
    std::ranges::copy(data, memo.begin());
    return {DecodedCall::Memo{memo}};
  }
  // Data of 1 to 3 bytes holds no whole selector and is reported with four zero bytes.
  if (data.size() < 4) return {DecodedCall::Unknown{{0, 0, 0, 0}, data.size()}};

  const Selector selector{data[0], data[1], data[2], data[3]};
  const SelectorTable& table = selectors();
  // The first row matching both selector and length wins. A matching selector with too little data
  // falls through to the labelled table.
  for (std::size_t i = 0; i < standard_count; ++i) {
    if (table.standard[i] == selector && data.size() >= standard_calls[i].minimum_length) {
      return read_standard(standard_calls[i].kind, data);
    }
  }
  // The token-standard calls and pay are absent here, so short data for them ends as Unknown with
  // its selector and length.
  for (std::size_t i = 0; i < labelled_count; ++i) {
    if (table.labelled[i] == selector) return {DecodedCall::Named{std::string(labelled_calls[i].label)}};
  }
  return {DecodedCall::Unknown{selector, data.size()}};
}

}  // namespace core
