/*
 * Tests describe_transaction against complete expected line lists. Most cases build a legacy
 * transaction on chain 7310 with nonce 9 and 21000 gas at 1 gwei, so every list ends with the same
 * fee and From lines and only the action lines vary. expect_actions looks the row up by name.
 * expect_payments_actions passes a devnet row that lists the contract at the address filled with
 * 0x99, so payments calls there get their full description. Call data comes from the
 * test_call_data helpers.
 */
#include "core/display.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/chain.h"
#include "core/test_call_data.h"

namespace {

using core::Bytes;
using core::U256;
using Lines = std::vector<std::string>;
using namespace core::test_call_data;
namespace sel = core::test_call_data::selectors;

// The published EIP-155 example's sender, 0x9d8A62f656a8d1615C1294fd71e9CFb3E4855A4F.
core::Address sender() {
  // A checksummed address; the From line keeps its mixed case, as 0x9d8A62…5A4F shows.
  auto from = core::parse_address("0x9d8A62f656a8d1615C1294fd71e9CFb3E4855A4F");
  EXPECT_TRUE(from.has_value());
  // On a parse failure the test is marked failed and the zero address is used, so the remaining
  // checks still run.
  return from.value_or(core::Address{});
}

U256 wei(std::string_view decimal) {
  // Parses a decimal count of wei; 1500000000000000000 wei is 1.5 CVN at 18 decimals.
  auto value = core::parse_decimal(decimal);
  EXPECT_TRUE(value.has_value()) << decimal;
  return value.value_or(U256{});
}

const U256 zero{};
const U256 one_and_a_half = wei("1500000000000000000");

// Chain 7310, nonce 9, 21000 gas at 1 gwei: the fee and From lines every action case below ends with.
core::Transaction legacy(std::optional<core::Address> to, const U256& value, Bytes data) {
  // 1 gwei times 21000 gas is 21,000,000,000,000 wei, which is 0.000021 CVN, the fee_line below.
  return core::LegacyTx{7310, 9, core::from_u64(1'000'000'000), 21000, to, value, std::move(data)};
}
const std::string fee_line = "Fee up to 0.000021 CVN (21000 gas)";
std::string from_line(std::string_view network) {
  // The sender in short form: six hex digits after 0x, an ellipsis, then the last four.
  return "From 0x9d8A62\u20265A4F on " + std::string(network) + " (chain 7310), nonce 9";
}

// The short forms of the test addresses: digits only, so their checksum text has no letters to change.
const std::string contract = "0x999999\u20269999";  // T: the called contract
// payee, token, payer and arbiter are the short forms of the addresses filled with 0x11, 0x22,
// 0x33 and 0x44, the bytes the cases pass to address_word.
const std::string payee = "0x111111\u20261111";
const std::string token = "0x222222\u20262222";
const std::string payer = "0x333333\u20263333";
const std::string arbiter = "0x444444\u20264444";
// 32 bytes of 0xab in short hash form: four hex digits on each side of the ellipsis.
const std::string key_ab = "0xabab\u2026abab";

std::string repeat(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

struct Case {
  std::string why;
  std::optional<core::Address> to;
  U256 value;
  Bytes data;
  Lines actions;
};

// Each action case expects its own lines followed by the shared fee and From lines, with the
// network name passed through unchanged.
void expect_actions(const Case& c, std::string_view network) {
  SCOPED_TRACE(c.why);
  Lines expected = c.actions;
  expected.push_back(fee_line);
  expected.push_back(from_line(network));
  EXPECT_EQ(core::describe_transaction(legacy(c.to, c.value, c.data), sender(), network), expected);
}

// "Corvan devnet" with a Corvan Pay contract at 0x9999...9999, the address the payments cases call.
core::Network devnet_with_payments() {
  // The built-in devnet row lists no payments contract, so one is added here.
  core::Network row = core::devnet_network();
  row.payments = {address(0x99)};
  return row;
}

void expect_payments_actions(const Case& c) {
  SCOPED_TRACE(c.why);
  Lines expected = c.actions;
  expected.push_back(fee_line);
  expected.push_back(from_line("Corvan devnet"));
  EXPECT_EQ(core::describe_transaction(legacy(c.to, c.value, c.data), sender(), "Corvan devnet",
                                       devnet_with_payments()),
            expected);
}

TEST(DescribeTransactionTest, PlainPaymentIsThreeLines) {
  // 1.5 CVN to the 0x35 address, the simplest reading: one action line, then the fee and From
  // lines.
  const auto lines = core::describe_transaction(legacy(address(0x35), one_and_a_half, {}), sender(), "Corvan devnet");
  EXPECT_EQ(lines, (Lines{"You send 1.5 CVN to 0x353535\u20263535", "Fee up to 0.000021 CVN (21000 gas)",
                          "From 0x9d8A62\u20265A4F on Corvan devnet (chain 7310), nonce 9"}));
}

TEST(DescribeTransactionTest, PaymentsMemosAndCreation) {
  const Case cases[] = {
      {"plain payment of nothing", address(0x99), zero, {}, {"You send 0 CVN to " + contract}},
      {"memo",
       address(0x99),
       one_and_a_half,
       Bytes(32, 0x5a),
       {"You send 1.5 CVN to " + contract + " with the 32-byte memo 0x" + repeat("5a", 32) +
        "; a contract at that address would receive the memo as call data"}},
      {"creation without code", std::nullopt, zero, {}, {"You deploy a contract (0 bytes of code) with 0 CVN"}},
      {"creation with code and value",
       std::nullopt,
       one_and_a_half,
       Bytes(100, 0x60),
       {"You deploy a contract (100 bytes of code) with 1.5 CVN"}},
      {"dust is shown in full",
       address(0x99),
       core::from_u64(1),
       {},
       {"You send 0.000000000000000001 CVN to " + contract}},
  };
  for (const Case& c : cases) expect_actions(c, "Corvan devnet");
}

TEST(DescribeTransactionTest, TokenAndCollectionCalls) {
  // 2^256 − 2, the number held by 31 bytes of 0xff followed by 0xfe.
  const std::string max_minus_one = "115792089237316195423570985008687907853269984665640564039457584007913129639934";
  Bytes almost_max(32, 0xff);
  almost_max[31] = 0xfe;
  // Data the decoder cannot read falls back to the unknown line. With only three bytes the
  // selector shows as 0x00000000; with four or more, the first four bytes are shown.
  const Case cases[] = {
      {"transfer",
       address(0x99),
       zero,
       call(sel::transfer, {address_word(0x11), number_word(7)}),
       {"You send 7 units of the token at " + contract + " to " + payee}},
      {"approve unlimited",
       address(0x99),
       zero,
       call(sel::approve, {address_word(0x22), Bytes(32, 0xff)}),
       {"You allow " + token + " to spend an UNLIMITED amount of the token at " + contract}},
      {"approve one below unlimited",
       address(0x99),
       zero,
       call(sel::approve, {address_word(0x22), almost_max}),
       {"You allow " + token + " to spend up to " + max_minus_one + " units of the token at " + contract +
        " (not unlimited)"}},
      {"collection approval",
       address(0x99),
       zero,
       call(sel::set_approval_for_all, {address_word(0x33), number_word(1)}),
       {"You allow " + payer + " to move EVERY item of the collection at " + contract}},
      {"collection approval withdrawn",
       address(0x99),
       zero,
       call(sel::set_approval_for_all, {address_word(0x33), number_word(0)}),
       {"You withdraw " + payer + "'s permission over the collection at " + contract}},
      {"unknown selector",
       address(0x99),
       one_and_a_half,
       Bytes{1, 2, 3, 4, 5},
       {"You call " + contract +
        " with 5 bytes of data (selector 0x01020304) and 1.5 CVN: this wallet cannot read "
        "this call"}},
      {"three bytes of data",
       address(0x99),
       zero,
       Bytes{0xa9, 0x05, 0x9c},
       {"You call " + contract +
        " with 3 bytes of data (selector 0x00000000) and 0 CVN: this wallet cannot read "
        "this call"}},
      // Token and collection calls carrying CVN do not state it: the added line does.
      {"transfer carrying CVN",
       address(0x99),
       one_and_a_half,
       call(sel::transfer, {address_word(0x11), number_word(7)}),
       {"You send 7 units of the token at " + contract + " to " + payee,
        "This call also sends 1.5 CVN to " + contract}},
      {"approval carrying CVN",
       address(0x99),
       one_and_a_half,
       call(sel::approve, {address_word(0x22), Bytes(32, 0xff)}),
       {"You allow " + token + " to spend an UNLIMITED amount of the token at " + contract,
        "This call also sends 1.5 CVN to " + contract}},
      {"collection approval carrying CVN",
       address(0x99),
       core::from_u64(1),
       call(sel::set_approval_for_all, {address_word(0x33), number_word(0)}),
       {"You withdraw " + payer + "'s permission over the collection at " + contract,
        "This call also sends 0.000000000000000001 CVN to " + contract}},
      {"33 bytes beginning with transfer",
       address(0x99),
       zero,
       [] {
         // A transfer selector followed by 29 zero bytes, too short for its two words, so it is
         // read as an unknown call with the transfer selector shown.
         Bytes d = call(sel::transfer, {});
         d.resize(33, 0);
         return d;
       }(),
       {"You call " + contract +
        " with 33 bytes of data (selector 0xa9059cbb) and 0 CVN: this wallet cannot read "
        "this call"}},
  };
  for (const Case& c : cases) expect_actions(c, "Corvan devnet");
}

TEST(DescribeTransactionTest, InvoicesAndRequests) {
  const std::string no_fees = "fees: none, the contract takes nothing and Corvan Labs is paid nothing";
  // Builds payRequest data from seven words: payee, token (zero for native), amount, expiry
  // 1700000000, a word of 9s, payer (zero for none), and a zero word.
  auto request = [](std::uint8_t token_byte, const U256& amount, std::uint8_t payer_byte) {
    Bytes amount_word(amount.bytes.begin(), amount.bytes.end());
    return call(sel::pay_request, {address_word(0x11), token_byte ? address_word(token_byte) : Bytes(32, 0),
                                   amount_word, number_word(1700000000), Bytes(32, 9),
                                   payer_byte ? address_word(payer_byte) : Bytes(32, 0), number_word(0)});
  };
  // The two lines every native 1.5 CVN request shows, whatever value the call carries.
  const std::string native_request_1 =
      "You pay a request of 1.5 CVN to " + payee + " through Corvan Pay at " + contract;
  const std::string native_request_2 = "Gross 1.5 CVN; " + no_fees + "; " + payee +
                                       " receives 1.5 CVN net; the request expires at unix second 1700000000; the "
                                       "network fee is the line below";
  // The native request cases trace PayRequest. With the matching value no line states it, so the
  // extra line follows. With 0 or 2 CVN the mismatch line states the value and nothing more is
  // added.
  const Case cases[] = {
      {"pay an invoice without value",
       address(0x99),
       zero,
       call(sel::pay, {Bytes(32, 0xab)}),
       {"You pay invoice " + key_ab + " through Corvan Pay at " + contract + ": 0 CVN",
        "Gross: the invoice's token amount as recorded on the chain for this id (this call sends 0 CVN); " + no_fees +
            "; the payee receives the whole amount; the network fee is the line below"}},
      {"pay an invoice with value",
       address(0x99),
       one_and_a_half,
       call(sel::pay, {Bytes(32, 0xab)}),
       {"You pay invoice " + key_ab + " through Corvan Pay at " + contract + ": 1.5 CVN",
        "Gross 1.5 CVN; " + no_fees + "; the payee receives 1.5 CVN net; the network fee is the line below"}},
      {"native request paid with its amount",
       address(0x99),
       one_and_a_half,
       request(0, one_and_a_half, 0),
       {native_request_1, native_request_2, "This call also sends 1.5 CVN to " + contract}},
      {"native request paid with nothing",
       address(0x99),
       zero,
       request(0, one_and_a_half, 0),
       {native_request_1, native_request_2,
        "This call sends 0 CVN, which is not the request's amount: the contract will refuse it"}},
      {"native request paid with another amount",
       address(0x99),
       wei("2000000000000000000"),
       request(0, one_and_a_half, 0),
       {native_request_1, native_request_2,
        "This call sends 2 CVN, which is not the request's amount: the contract will refuse it"}},
      {"token request naming its payer",
       address(0x99),
       zero,
       request(0x22, core::from_u64(5), 0x33),
       {"You pay a request of 5 units of the token at " + token + " to " + payee + " through Corvan Pay at " +
            contract + " (the request names " + payer + " as the payer)",
        "Gross 5 units of the token at " + token + "; " + no_fees + "; " + payee +
            " receives 5 units of the token at " + token +
            " net; the request expires at unix second 1700000000; the network fee is the line below"}},
      {"token request carrying CVN",
       address(0x99),
       core::from_u64(1),
       request(0x22, core::from_u64(5), 0),
       {"You pay a request of 5 units of the token at " + token + " to " + payee + " through Corvan Pay at " + contract,
        "Gross 5 units of the token at " + token + "; " + no_fees + "; " + payee +
            " receives 5 units of the token at " + token +
            " net; the request expires at unix second 1700000000; the network fee is the line below",
        "This call also sends 0.000000000000000001 CVN to " + contract}},
      {"native invoice for anyone",
       address(0x99),
       zero,
       call(sel::create_invoice, {Bytes(32, 0), number_word(2'000'000'000'000'000'000), number_word(1700000000),
                                  Bytes(32, 9), Bytes(32, 0)}),
       {"You create an invoice for 2 CVN on Corvan Pay at " + contract +
            ", payable by anyone, expiring at unix second 1700000000",
        "When it is paid: gross 2 CVN; " + no_fees + "; you receive 2 CVN net"}},
      {"token invoice for a payer",
       address(0x99),
       zero,
       call(sel::create_invoice,
            {address_word(0x22), number_word(5), number_word(1700000000), Bytes(32, 9), address_word(0x33)}),
       {"You create an invoice for 5 units of the token at " + token + " on Corvan Pay at " + contract +
            ", payable by " + payer + ", expiring at unix second 1700000000",
        "When it is paid: gross 5 units of the token at " + token + "; " + no_fees +
            "; you receive 5 units of the "
            "token at " +
            token + " net"}},
      {"invoice carrying CVN",
       address(0x99),
       one_and_a_half,
       call(sel::create_invoice,
            {address_word(0x22), number_word(5), number_word(1700000000), Bytes(32, 9), address_word(0x33)}),
       {"You create an invoice for 5 units of the token at " + token + " on Corvan Pay at " + contract +
            ", payable by " + payer + ", expiring at unix second 1700000000",
        "When it is paid: gross 5 units of the token at " + token + "; " + no_fees +
            "; you receive 5 units of the "
            "token at " +
            token + " net",
        "This call also sends 1.5 CVN to " + contract}},
  };
  for (const Case& c : cases) expect_payments_actions(c);
}

TEST(DescribeTransactionTest, AuthorisationsAndEscrows) {
  // Eight words: payee, zero token, amount 1 CVN, fee 0.01 CVN, every 86400 seconds, start, end,
  // and a cap of 12 CVN.
  const Bytes native_authorisation =
      call(sel::authorise, {address_word(0x11), Bytes(32, 0), number_word(1'000'000'000'000'000'000),
                            number_word(10'000'000'000'000'000), number_word(86400), number_word(1700000000),
                            number_word(1800000000), number_word(12'000'000'000'000'000'000ULL)});
  const std::string authorise_1 = "You authorise " + payee +
                                  " to be paid 1 CVN every 86400 seconds from unix second 1700000000 to 1800000000 "
                                  "through Corvan Pay at " +
                                  contract + ", up to 12 CVN in all";
  // 1 CVN plus the 0.01 CVN fee makes a gross of 1.01 CVN per collection.
  const std::string authorise_2 = "Each collection: gross 1.01 CVN; 1 CVN to " + payee +
                                  "; the operator fee 0.01 CVN to whoever submits the collection (set by you, paid "
                                  "from your deposit); the contract takes nothing and Corvan Labs is paid nothing; the "
                                  "cap counts both";
  // 2^256 − 1, the number held by 32 bytes of 0xff.
  const std::string max = "115792089237316195423570985008687907853269984665640564039457584007913129639935";
  // Six words: payee, arbiter (zero for none), zero token, 3 CVN, deadline 1700000000, and word 5.
  // Zero in word 5 lets the payee claim; any other value, even 1 << 40, lets you take the funds
  // back.
  auto escrow = [](std::uint8_t arbiter_byte, std::uint64_t word5) {
    return call(sel::open, {address_word(0x11), arbiter_byte ? address_word(arbiter_byte) : Bytes(32, 0), Bytes(32, 0),
                            number_word(3'000'000'000'000'000'000ULL), number_word(1700000000), number_word(word5)});
  };
  const std::string escrow_2 =
      "Gross 3 CVN; fees: none, the contract takes nothing, the arbiter is paid nothing by it "
      "and Corvan Labs is paid nothing; released to " +
      payee +
      " in full, returned to you in full, or split by the arbiter's share; the network fee "
      "is the line below";
  // In the overflow case the largest amount plus a fee of 1 cannot be added, so the gross is
  // worded instead of written.
  const Case cases[] = {
      {"authorisation without deposit", address(0x99), zero, native_authorisation, {authorise_1, authorise_2}},
      {"authorisation with deposit",
       address(0x99),
       one_and_a_half,
       native_authorisation,
       {authorise_1, authorise_2, "Deposited now: 1.5 CVN, yours to withdraw while unspent"}},
      {"authorisation whose gross overflows",
       address(0x99),
       zero,
       call(sel::authorise, {address_word(0x11), address_word(0x22), Bytes(32, 0xff), number_word(1), number_word(60),
                             number_word(0), number_word(1), number_word(5)}),
       {"You authorise " + payee + " to be paid " + max + " units of the token at " + token +
            " every 60 seconds from unix second 0 to 1 through Corvan Pay at " + contract +
            ", up to 5 units of the token at " + token + " in all",
        "Each collection: gross more than the chain can hold; " + max + " units of the token at " + token + " to " +
            payee + "; the operator fee 1 units of the token at " + token +
            " to whoever submits the collection (set by you, paid from your deposit); the contract takes nothing and "
            "Corvan Labs is paid nothing; the cap counts both"}},
      {"escrow the payee may claim, no arbiter",
       address(0x99),
       zero,
       escrow(0, 0),
       {"You lock 3 CVN in escrow for " + payee + " through Corvan Pay at " + contract +
            " until unix second 1700000000; after that the payee may claim it; no arbiter: there is no dispute, the "
            "timeout rule is the whole agreement",
        escrow_2}},
      {"escrow you may take back, with an arbiter",
       address(0x99),
       zero,
       escrow(0x44, 1),
       {"You lock 3 CVN in escrow for " + payee + " through Corvan Pay at " + contract +
            " until unix second 1700000000; after that you may take it back; on a dispute before then only the "
            "arbiter " +
            arbiter + " decides the split",
        escrow_2}},
      {"escrow with any non-zero word 5",
       address(0x99),
       zero,
       escrow(0, 1ULL << 40),
       {"You lock 3 CVN in escrow for " + payee + " through Corvan Pay at " + contract +
            " until unix second 1700000000; after that you may take it back; no arbiter: there is no dispute, the "
            "timeout rule is the whole agreement",
        escrow_2}},
      {"escrow carrying CVN",
       address(0x99),
       one_and_a_half,
       escrow(0, 0),
       {"You lock 3 CVN in escrow for " + payee + " through Corvan Pay at " + contract +
            " until unix second 1700000000; after that the payee may claim it; no arbiter: there is no dispute, the "
            "timeout rule is the whole agreement",
        escrow_2, "This call also sends 1.5 CVN to " + contract}},
  };
  for (const Case& c : cases) expect_payments_actions(c);
}

TEST(DescribeTransactionTest, NamedCallsGetTheirSecondLine) {
  const std::string generic =
      "Fees: none, the contract takes nothing and Corvan Labs is paid nothing; the network "
      "fee is the line below";
  struct NamedCase {
    std::string_view selector, label;
    U256 value;
    std::string_view value_text;
    std::string second;
  };
  const NamedCase cases[] = {
      {sel::claim, "claim", zero, "0",
       "You take the balance credited to you by the contract, in full; the contract takes nothing"},
      {sel::collect, "collect", zero, "0",
       "You collect a due period: the payee is paid the period's amount and you receive the operator fee the payer "
       "set, both from the payer's deposit as recorded on the chain for this id; the contract takes nothing and "
       "Corvan Labs is paid nothing"},
      {sel::deposit, "deposit", zero, "0",
       "Deposited: 0 CVN into your authorisation, yours to withdraw while unspent; the contract takes nothing"},
      {sel::deposit, "deposit", one_and_a_half, "1.5",
       "Deposited: 1.5 CVN into your authorisation, yours to withdraw while unspent; the contract takes nothing"},
      {sel::release, "release", zero, "0",
       "You release the escrow to the payee in full; the contract takes nothing and the arbiter is paid nothing by it"},
      {sel::refund, "refund", zero, "0", "The escrow is returned to the payer in full; the contract takes nothing"},
      {sel::resolve, "resolve", zero, "0",
       "The arbiter splits the escrow by the share given, nothing kept by the contract or the arbiter"},
      {sel::pay_request, "payRequest", zero, "0", generic},
      {sel::create_invoice, "createInvoice", zero, "0", generic},
      {sel::cancel_invoice, "cancelInvoice", zero, "0", generic},
      {sel::authorise, "authorise", one_and_a_half, "1.5", generic},
      {sel::revoke, "revoke", zero, "0", generic},
      {sel::withdraw, "withdraw", zero, "0", generic},
      {sel::open, "open", zero, "0", generic},
      {sel::timeout, "timeout", zero, "0", generic},
      {sel::dispute, "dispute", zero, "0", generic},
  };
  for (const NamedCase& c : cases) {
    Bytes data = call(c.selector, {});
    // claim is tested with its bare four-byte selector and the others are padded to 100 bytes. At
    // those lengths each is described by its label, with the first line naming it and the value.
    data.resize(c.label == "claim" ? 4 : 100, 0);
    const std::string first = "You call " + std::string(c.label) + " on Corvan Pay at " + contract + " with " +
                              std::string(c.value_text) + " CVN";
    expect_payments_actions({std::string(c.label), address(0x99), c.value, data, {first, c.second}});
  }
}

// Any contract can answer the payments selectors: the promise of what Corvan Pay takes and pays is made
// only at an address that the network's row lists.
TEST(DescribeTransactionTest, PaymentsPromisesOnlyAtAListedContract) {
  // The line for a payments operation at an unlisted address states the value, so no extra line
  // follows it.
  const std::string unknown =
      " with 1 CVN: this wallet does not know a Corvan Pay contract at that address, so it makes no promise about "
      "what the contract takes or pays";
  const U256 one = wei("1000000000000000000");
  Bytes invoice = call(sel::pay, {Bytes(32, 0xab)});
  const core::Transaction to_dead = legacy(address(0xde), one, invoice);
  const core::Transaction to_listed = legacy(address(0x99), one, invoice);
  // The address filled with 0xde in checksum form; the case of each letter comes from the
  // checksum.
  const std::string dead = "0xdEDEDE\u2026dEdE";
  struct Row {
    std::string why;
    core::Transaction tx;
    std::optional<core::Network> row;
    Lines actions;
  };
  // The same pay call for invoice 0xab… is read differently only by address and row: an unlisted
  // address, a row with no payments list, or no row at all each give the cautious line.
  const Row rows[] = {
      {"an address no row lists", to_dead, devnet_with_payments(), {"You call pay on the contract at " + dead + unknown}},
      {"the built-in row lists none", to_listed, core::devnet_network(),
       {"You call pay on the contract at " + contract + unknown}},
      {"a network without a row", to_listed, std::nullopt, {"You call pay on the contract at " + contract + unknown}},
      {"a label", legacy(address(0xde), one, call(sel::claim, {})), devnet_with_payments(),
       {"You call claim on the contract at " + dead + unknown}},
      {"the listed contract", to_listed, devnet_with_payments(),
       {"You pay invoice " + key_ab + " through Corvan Pay at " + contract + ": 1 CVN",
        "Gross 1 CVN; fees: none, the contract takes nothing and Corvan Labs is paid nothing; the payee receives 1 "
        "CVN net; the network fee is the line below"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    Lines expected = r.actions;
    expected.push_back(fee_line);
    expected.push_back(from_line("Corvan devnet"));
    EXPECT_EQ(core::describe_transaction(r.tx, sender(), "Corvan devnet", r.row), expected);
  }
}

TEST(DescribeTransactionTest, RegistryCallsOnNetworksWithARegistry) {
  // The registry address is taken from the devnet5 row itself, so the test follows whatever the
  // table holds.
  const auto devnet5 = core::network_by_name("Corvan devnet5");
  ASSERT_TRUE(devnet5 && devnet5->registry);
  const core::Address registry = devnet5->registry->address;
  // The registry's address is an operator value: its short form comes from the address module.
  const std::string at = core::short_address(registry);
  const Bytes key = Bytes(32, 0xab);
  auto concat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  Bytes proof(700, 7);
  proof[0] = 2;
  // Key, the claimant word, a word of 0xcc bytes, then the 700-byte proof whose length the line
  // reports.
  const Bytes claim_with_proof = concat({key, address_word(0x11), Bytes(32, 0xcc), proof});
  const std::string claim_with_proof_line =
      "DEV-ONLY (registry version 3, not on any chain yet): You present the proof pi (700 bytes) under the identity " +
      key_ab + "'s secret to claim its whole bond to " + payee +
      ": to the registered exit address this is your own release after the lock; to any other address it is "
      "hostile, one quarter is burnt to the fund, the key leaves the next epoch's table and its pending rewards are "
      "burnt";

  // Registry data is read by its length, content and value rather than as a memo. The same 32
  // bytes are a bond with 1.5 CVN and a read with none. 64 bytes are a bond with exit when value
  // is sent and a signer change without. The 96-byte secret claim becomes a refused call when it
  // carries 1 wei.
  const Case cases[] = {
      {"bond",
       registry,
       one_and_a_half,
       key,
       {"You bond 1.5 CVN to the identity key " + key_ab + " in the registry at " + at +
        ": the bond belongs to this account, is locked by the chain's rule, and only this account can add to it or "
        "rotate its signer"}},
      {"bond with exit",
       registry,
       one_and_a_half,
       concat({key, address_word(0x11)}),
       {"You bond 1.5 CVN to the identity key " + key_ab + " with the exit address " + payee +
        ": a fresh key records this account and that exit; on a bonded key this changes the exit address at once "
        "(the lab build models no lock) and a claim to any other address burns a quarter"}},
      {"read: 32 bytes are never a memo here",
       registry,
       zero,
       key,
       {"You send a read of the identity key " + key_ab + " to the registry at " + at +
        " as a transaction: it changes nothing and costs its fee"}},
      {"set signer",
       registry,
       zero,
       concat({key, Bytes(32, 0xcd)}),
       {"You set the signing key of the identity " + key_ab + " to 0xcdcd\u2026cdcd in the registry at " + at +
        ": from the next block, templates under this identity are signed by that key and no other; the bond does "
        "not move"}},
      {"claim with secret",
       registry,
       zero,
       concat({Bytes(32, 0x5e), address_word(0x11), Bytes(32, 0)}),
       {"DEV-ONLY (the lab registry's stand-in): You reveal a bond's SECRET on the chain (the first 32 bytes of the "
        "data) to claim its whole bond to " +
        payee +
        ": to the registered exit address everything is paid (your own exit), to any other address one quarter is "
        "burnt to the fund; the secret becomes readable in the transaction and a sealer that sees it first could "
        "claim ahead of you"}},
      {"claim with proof", registry, zero, claim_with_proof, {claim_with_proof_line}},
      {"claim with proof carrying CVN",
       registry,
       one_and_a_half,
       claim_with_proof,
       {claim_with_proof_line, "This call also sends 1.5 CVN to " + at}},
      {"payment without data",
       registry,
       one_and_a_half,
       {},
       {"You call the registry at " + at +
        " with 0 bytes the registry has no operation for, and 1.5 CVN: the chain "
        "will refuse this"}},
      {"96 bytes with value",
       registry,
       core::from_u64(1),
       concat({key, address_word(0x11), Bytes(32, 0)}),
       {"You call the registry at " + at +
        " with 96 bytes the registry has no operation for, and "
        "0.000000000000000001 CVN: the chain will refuse this"}},
  };
  for (const Case& c : cases) expect_actions(c, "Corvan devnet5");
  // Devnet4 has the same registry.
  expect_actions(cases[2], "Corvan devnet4");
}

TEST(DescribeTransactionTest, RegistryAddressIsAnOrdinaryCallElsewhere) {
  const core::Address registry = core::builtin_networks()[2].registry->address;
  const std::string at = core::short_address(registry);
  // The devnet5 registry address is ordinary on every network here. The devnet row and the chain
  // 31337 row have no registry, while "chain 7310" and the lower-case name find no row at all.
  for (const char* network : {"Corvan devnet", "chain 7310", "anvil (local)", "corvan devnet5"}) {
    SCOPED_TRACE(network);
    expect_actions({"payment", registry, one_and_a_half, {}, {"You send 1.5 CVN to " + at}}, network);
    expect_actions({"memo",
                    registry,
                    zero,
                    Bytes(32, 0xab),
                    {"You send 0 CVN to " + at + " with the 32-byte memo 0x" + repeat("ab", 32) +
                     "; a contract at that address would receive the memo as call data"}},
                   network);
  }
}

TEST(DescribeTransactionTest, FeeLine) {
  struct FeeCase {
    std::string why;
    core::Transaction tx;
    std::string fee;
  };
  // An EIP-1559 fee is the fee cap times gas, 2 gwei × 21000 = 0.000042 CVN; the overflow case is
  // 2^255 wei times 2 gas, beyond the U256 range.
  const FeeCase cases[] = {
      {"EIP-1559 uses the fee cap, not the tip",
       core::Eip1559Tx{7310,
                       9,
                       core::from_u64(1'000'000'000),
                       core::from_u64(2'000'000'000),
                       21000,
                       address(0x99),
                       one_and_a_half,
                       {}},
       "Fee up to 0.000042 CVN (21000 gas)"},
      {"a fee below 10^12 wei shows as 0", legacy(address(0x99), one_and_a_half, {}), ""},
      {"cut, not rounded",
       core::LegacyTx{7310, 9, core::from_u64(1'000'000'000), 1'999'999, address(0x99), one_and_a_half, {}},
       "Fee up to 0.001999 CVN (1999999 gas)"},
      {"overflow",
       core::LegacyTx{7310,
                      9,
                      wei("57896044618658097711785492504343953926634992332820282019728792003956564819968"),
                      2,
                      address(0x99),
                      one_and_a_half,
                      {}},
       "Fee: not computable"},
  };
  // Taken by value so that a case can be changed before the call.
  for (FeeCase c : cases) {
    SCOPED_TRACE(c.why);
    // An empty fee marks the case whose legacy gas price is set to 1 wei here. 21000 wei is below
    // the sixth decimal of a CVN, so the fee reads as 0.
    if (c.fee.empty()) {
      std::get<core::LegacyTx>(c.tx).gas_price = core::from_u64(1);
      c.fee = "Fee up to 0 CVN (21000 gas)";
    }
    EXPECT_EQ(core::describe_transaction(c.tx, sender(), "Corvan devnet"),
              (Lines{"You send 1.5 CVN to " + contract, c.fee, from_line("Corvan devnet")}));
  }
}

// The network name of an envelope is the sender's text: written by escape_shown, it cannot redraw the
// screen (the name below would turn the shown amount into another one).
TEST(DescribeTransactionTest, FromLineEscapesTheNetworkName) {
  const std::string hostile = "anvil (local)\x1b[2A\r\x1b[2K  You send 0.01 CVN to 0x709979\u202679C8\x1b[2B\r";
  const auto lines = core::describe_transaction(legacy(address(0x35), one_and_a_half, {}), sender(), hostile);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "From 0x9d8A62\u20265A4F on anvil (local)\\u001b[2A\\r\\u001b[2K  You send 0.01 CVN to "
                      "0x709979\u202679C8\\u001b[2B\\r (chain 7310), nonce 9");
}

TEST(DescribeTransactionTest, FromLineNamesTheNetworkAsPassed) {
  // A transaction on chain 7315 with zero fees, zero value and nonce 0, sent to the 0x99 address.
  const core::Transaction tx = core::Eip1559Tx{7315, 0, zero, zero, 21000, address(0x99), zero, {}};
  const auto on_devnet5 = core::describe_transaction(tx, sender(), "Corvan devnet5");
  const auto on_fallback = core::describe_transaction(tx, sender(), "chain 5");
  ASSERT_EQ(on_devnet5.size(), 3u);
  EXPECT_EQ(on_devnet5.back(), "From 0x9d8A62\u20265A4F on Corvan devnet5 (chain 7315), nonce 0");
  EXPECT_EQ(on_fallback.back(), "From 0x9d8A62\u20265A4F on chain 5 (chain 7315), nonce 0");
  // Only the From line depends on the name here, and the same input always gives the same lines.
  EXPECT_EQ(Lines(on_devnet5.begin(), on_devnet5.end() - 1), Lines(on_fallback.begin(), on_fallback.end() - 1));
  EXPECT_EQ(core::describe_transaction(tx, sender(), "Corvan devnet5"), on_devnet5);
}

}  // namespace
