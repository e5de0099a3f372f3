/*
 * Turns a transaction into the sentences a person approves before signing. describe_transaction
 * first chooses how to read the call data. A call to the registry of the given network row is read
 * as a registry call; anything else goes through decode_call. Payments operations get their fee
 * promises only at a contract the row lists. std::visit picks one describe overload per decoded
 * variant, and each adds lines to an ActionLines. finish then appends a line for any CVN no
 * sentence stated, and the fee and From lines close the list.
 */
#include "core/display.h"

#include <algorithm>
#include <optional>
#include <variant>

#include "core/chain.h"
#include "core/error.h"
#include "core/hex.h"
#include "core/registry.h"
#include "core/shown_text.h"

namespace core {
namespace {

// Builds the action lines of one transaction. Every line that states the value goes through
// `value_text()`, so the sentences can tell afterwards whether CVN would leave the wallet unmentioned.
class ActionLines {
 public:
  // Holds references, not copies, so an ActionLines must not outlive the address and value it was
  // built from.
  ActionLines(const std::optional<Address>& to, const U256& value) : to_(to), value_(value) {}

  // A: the value in CVN.
  std::string value_text() {
    // Set before formatting, so any line that calls this counts as stating the value, including a
    // line that reports a mismatch.
    value_shown_ = true;
    return format_amount(value_);
  }
  // T: the short form of the recipient (a contract creation has none and never asks).
  std::string to_text() const { return to_ ? short_address(*to_) : std::string(); }
  const U256& value() const { return value_; }

  void add(std::string line) { lines_.push_back(std::move(line)); }

  // The lines, with one more when the value is not zero and no line stated it: a call that carries CVN
  // must not hide it from the person or from the signer's comparison.
  std::vector<std::string> finish() && {
    // A zero value never gets the extra line. A token transfer carrying 1.5 CVN gets "This call
    // also sends 1.5 CVN to" the contract after its own line, because its own line never calls
    // value_text.
    if (!is_zero(value_) && !value_shown_) {
      add(fill("This call also sends {} CVN to {}", {value_text(), to_text()}));
    }
    return std::move(lines_);
  }

 private:
  const std::optional<Address>& to_;
  const U256& value_;
  // Becomes true at the first value_text call and is never reset.
  bool value_shown_ = false;
  std::vector<std::string> lines_;
};

void describe(ActionLines& out, const DecodedCall::Plain&) {
  out.add(fill("You send {} CVN to {}", {out.value_text(), out.to_text()}));
}

void describe(ActionLines& out, const DecodedCall::Memo& call) {
  out.add(
      fill("You send {} CVN to {} with the 32-byte memo {}; a contract at that address would receive the "
           "memo as call data",
           {out.value_text(), out.to_text(), hex_encode(call.memo)}));
}

// A creation has no recipient, so this line asks only for the code length and the value.
void describe(ActionLines& out, const DecodedCall::Create& call) {
  out.add(fill("You deploy a contract ({} bytes of code) with {} CVN",
               {std::to_string(call.code_length), out.value_text()}));
}

// The token amount is a raw integer in token units, written in decimal. This line never states
// CVN, so any attached value is reported by finish.
void describe(ActionLines& out, const DecodedCall::TokenTransfer& call) {
  out.add(fill("You send {} units of the token at {} to {}",
               {to_decimal(call.amount), out.to_text(), short_address(call.recipient)}));
}

void describe(ActionLines& out, const DecodedCall::Approve& call) {
  // The decoder decides unlimited: in the tests all-0xff bytes read as unlimited, while one below
  // that is a finite amount written out in full.
  if (call.unlimited) {
    out.add(fill("You allow {} to spend an UNLIMITED amount of the token at {}",
                 {short_address(call.spender), out.to_text()}));
  } else {
    out.add(fill("You allow {} to spend up to {} units of the token at {} (not unlimited)",
                 {short_address(call.spender), to_decimal(call.amount), out.to_text()}));
  }
}

void describe(ActionLines& out, const DecodedCall::ApprovalForAll& call) {
  if (call.approved) {
    out.add(fill("You allow {} to move EVERY item of the collection at {}",
                 {short_address(call.operator_address), out.to_text()}));
  } else {
    out.add(fill("You withdraw {}'s permission over the collection at {}",
                 {short_address(call.operator_address), out.to_text()}));
  }
}

void describe(ActionLines& out, const DecodedCall::PayInvoice& call) {
  out.add(fill("You pay invoice {} through Corvan Pay at {}: {} CVN",
               {short_hash(call.id), out.to_text(), out.value_text()}));
  // With no value, the gross is not known here because the invoice amount is recorded on the
  // chain. With a value, that value is both the gross and the net, since no fee is taken.
  if (is_zero(out.value())) {
    out.add(
        "Gross: the invoice's token amount as recorded on the chain for this id (this call sends 0 CVN); fees: "
        "none, the contract takes nothing and Corvan Labs is paid nothing; the payee receives the whole amount; "
        "the network fee is the line below");
  } else {
    // Formatted once and used for both the gross and the net.
    const std::string amount = out.value_text();
    out.add(
        fill("Gross {} CVN; fees: none, the contract takes nothing and Corvan Labs is paid nothing; the payee "
             "receives {} CVN net; the network fee is the line below",
             {amount, amount}));
  }
}

void describe(ActionLines& out, const DecodedCall::PayRequest& call) {
  const std::string gross = token_amount_text(call.token, call.amount);
  // A zero payer address means the request names no payer, and the parenthesis is left out.
  const std::string payer = call.payer == Address{}
                                ? std::string()
                                : fill(" (the request names {} as the payer)", {short_address(call.payer)});
  out.add(fill("You pay a request of {} to {} through Corvan Pay at {}{}",
               {gross, short_address(call.payee), out.to_text(), payer}));
  out.add(
      fill("Gross {}; fees: none, the contract takes nothing and Corvan Labs is paid nothing; {} receives {} "
           "net; the request expires at unix second {}; the network fee is the line below",
           {gross, short_address(call.payee), gross, to_decimal(call.expiry)}));
  // Only a native request, one whose token address is zero, must carry exactly its amount. When it
  // does, no line here states the value and finish adds it: a 1.5 CVN request sent with 1.5 CVN
  // gets the extra line. A 0 or 2 CVN value gets this mismatch line instead.
  if (call.token == Address{} && out.value() != call.amount) {
    out.add(fill("This call sends {} CVN, which is not the request's amount: the contract will refuse it",
                 {out.value_text()}));
  }
}

void describe(ActionLines& out, const DecodedCall::CreateInvoice& call) {
  const std::string gross = token_amount_text(call.token, call.amount);
  // A zero payer address reads as "anyone".
  const std::string payer = call.payer == Address{} ? std::string("anyone") : short_address(call.payer);
  out.add(fill("You create an invoice for {} on Corvan Pay at {}, payable by {}, expiring at unix second {}",
               {gross, out.to_text(), payer, to_decimal(call.expiry)}));
  out.add(
      fill("When it is paid: gross {}; fees: none, the contract takes nothing and Corvan Labs is paid nothing; "
           "you receive {} net",
           {gross, gross}));
}

void describe(ActionLines& out, const DecodedCall::Authorise& call) {
  out.add(
      fill("You authorise {} to be paid {} every {} seconds from unix second {} to {} through Corvan Pay at {}, "
           "up to {} in all",
           {short_address(call.payee), token_amount_text(call.token, call.amount), to_decimal(call.every),
            to_decimal(call.start), to_decimal(call.end), out.to_text(), token_amount_text(call.token, call.cap)}));
  // The gross of one collection is amount plus fee. checked_add yields nothing on overflow, for
  // example the largest U256 plus a fee of 1, and the line then says the gross is more than the
  // chain can hold.
  const auto gross = checked_add(call.amount, call.fee);
  out.add(
      fill("Each collection: gross {}; {} to {}; the operator fee {} to whoever submits the collection (set by "
           "you, paid from your deposit); the contract takes nothing and Corvan Labs is paid nothing; the cap "
           "counts both",
           {gross ? token_amount_text(call.token, *gross) : std::string("more than the chain can hold"),
            token_amount_text(call.token, call.amount), short_address(call.payee),
            token_amount_text(call.token, call.fee)}));
  // The attached value is a deposit; a zero value gets no line here, and finish adds nothing for
  // zero either.
  if (!is_zero(out.value())) {
    out.add(fill("Deposited now: {} CVN, yours to withdraw while unspent", {out.value_text()}));
  }
}

void describe(ActionLines& out, const DecodedCall::OpenEscrow& call) {
  const std::string amount = token_amount_text(call.token, call.amount);
  // payee_claims decides who may take the funds after the deadline.
  const std::string after = call.payee_claims ? "the payee may claim it" : "you may take it back";
  // A zero arbiter address means there is no dispute path.
  const std::string dispute =
      call.arbiter == Address{}
          ? std::string("no arbiter: there is no dispute, the timeout rule is the whole agreement")
          : fill("on a dispute before then only the arbiter {} decides the split", {short_address(call.arbiter)});
  out.add(fill("You lock {} in escrow for {} through Corvan Pay at {} until unix second {}; after that {}; {}",
               {amount, short_address(call.payee), out.to_text(), to_decimal(call.until), after, dispute}));
  out.add(
      fill("Gross {}; fees: none, the contract takes nothing, the arbiter is paid nothing by it and Corvan Labs "
           "is paid nothing; released to {} in full, returned to you in full, or split by the arbiter's share; "
           "the network fee is the line below",
           {amount, short_address(call.payee)}));
}

void describe(ActionLines& out, const DecodedCall::Named& call) {
  out.add(fill("You call {} on Corvan Pay at {} with {} CVN", {call.label, out.to_text(), out.value_text()}));
  // The first line always states the value. The label then picks a second line, and any label
  // without its own sentence, such as payRequest or open decoded by label alone, gets the generic
  // fees line.
  if (call.label == "claim") {
    out.add("You take the balance credited to you by the contract, in full; the contract takes nothing");
  } else if (call.label == "collect") {
    out.add(
        "You collect a due period: the payee is paid the period's amount and you receive the operator fee the "
        "payer set, both from the payer's deposit as recorded on the chain for this id; the contract takes "
        "nothing and Corvan Labs is paid nothing");
  } else if (call.label == "deposit") {
    out.add(
        fill("Deposited: {} CVN into your authorisation, yours to withdraw while unspent; the contract takes "
             "nothing",
             {out.value_text()}));
  } else if (call.label == "release") {
    out.add(
        "You release the escrow to the payee in full; the contract takes nothing and the arbiter is paid nothing "
        "by it");
  } else if (call.label == "refund") {
    out.add("The escrow is returned to the payer in full; the contract takes nothing");
  } else if (call.label == "resolve") {
    out.add("The arbiter splits the escrow by the share given, nothing kept by the contract or the arbiter");
  } else {
    out.add(
        "Fees: none, the contract takes nothing and Corvan Labs is paid nothing; the network fee is the line "
        "below");
  }
}

// States the value itself, so an unknown call never gets the extra line.
void describe(ActionLines& out, const DecodedCall::Unknown& call) {
  out.add(fill("You call {} with {} bytes of data (selector {}) and {} CVN: this wallet cannot read this call",
               {out.to_text(), std::to_string(call.data_length), hex_encode(call.selector), out.value_text()}));
}

void describe(ActionLines& out, const RegistryCall::BondCall& call) {
  // Without an exit address the call only bonds; with one, the line also covers recording or
  // changing the exit.
  if (!call.exit) {
    out.add(
        fill("You bond {} CVN to the identity key {} in the registry at {}: the bond belongs to this account, is "
             "locked by the chain's rule, and only this account can add to it or rotate its signer",
             {out.value_text(), short_hash(call.key), out.to_text()}));
  } else {
    out.add(
        fill("You bond {} CVN to the identity key {} with the exit address {}: a fresh key records this account "
             "and that exit; on a bonded key this changes the exit address at once (the lab build models no "
             "lock) and a claim to any other address burns a quarter",
             {out.value_text(), short_hash(call.key), short_address(*call.exit)}));
  }
}

// A read does not state the value, so a non-zero value still gets finish's extra line.
void describe(ActionLines& out, const RegistryCall::Read& call) {
  out.add(
      fill("You send a read of the identity key {} to the registry at {} as a transaction: it changes nothing "
           "and costs its fee",
           {short_hash(call.key), out.to_text()}));
}

void describe(ActionLines& out, const RegistryCall::SetSigner& call) {
  out.add(
      fill("You set the signing key of the identity {} to {} in the registry at {}: from the next block, "
           "templates under this identity are signed by that key and no other; the bond does not move",
           {short_hash(call.key), short_hash(call.signer), out.to_text()}));
}

void describe(ActionLines& out, const RegistryCall::ClaimWithSecret& call) {
  out.add(
      fill("DEV-ONLY (the lab registry's stand-in): You reveal a bond's SECRET on the chain (the first 32 bytes "
           "of the data) to claim its whole bond to {}: to the registered exit address everything is paid (your "
           "own exit), to any other address one quarter is burnt to the fund; the secret becomes readable in the "
           "transaction and a sealer that sees it first could claim ahead of you",
           {short_address(call.claimant)}));
}

// Neither claim line states the value, so CVN sent with a claim is reported by finish, as the
// tests check for the proof claim.
void describe(ActionLines& out, const RegistryCall::ClaimWithProof& call) {
  out.add(
      fill("DEV-ONLY (registry version 3, not on any chain yet): You present the proof pi ({} bytes) under the "
           "identity {}'s secret to claim its whole bond to {}: to the registered exit address this is your own "
           "release after the lock; to any other address it is hostile, one quarter is burnt to the fund, the "
           "key leaves the next epoch's table and its pending rewards are burnt",
           {std::to_string(call.proof_length), short_hash(call.key), short_address(call.claimant)}));
}

void describe(ActionLines& out, const RegistryCall::UnknownRegistryCall& call) {
  out.add(
      fill("You call the registry at {} with {} bytes the registry has no operation for, and {} CVN: the chain "
           "will refuse this",
           {out.to_text(), std::to_string(call.data_length), out.value_text()}));
}

// The operation of a Corvan Pay call, or nothing for every other call.
std::optional<std::string_view> payments_operation(const DecodedCall& call) {
  // Each payments variant maps to its operation name, and Named maps to the label the decoder
  // attached. A label's string_view points into call, so it is valid only while call lives.
  const auto& v = call.value;
  if (std::holds_alternative<DecodedCall::PayInvoice>(v)) return "pay";
  if (std::holds_alternative<DecodedCall::PayRequest>(v)) return "payRequest";
  if (std::holds_alternative<DecodedCall::CreateInvoice>(v)) return "createInvoice";
  if (std::holds_alternative<DecodedCall::Authorise>(v)) return "authorise";
  if (std::holds_alternative<DecodedCall::OpenEscrow>(v)) return "open";
  if (const auto* named = std::get_if<DecodedCall::Named>(&v)) return named->label;
  return std::nullopt;
}

bool is_listed(const std::optional<Address>& to, const std::vector<Address>& addresses) {
  // A contract creation has no address and so is never listed.
  return to && std::find(addresses.begin(), addresses.end(), *to) != addresses.end();
}

std::string fee_line(const Transaction& tx) {
  // max_fee yields nothing when the fee cannot be computed; for example, 2^255 wei per gas times 2
  // gas exceeds the U256 range.
  const auto fee = max_fee(tx);
  if (!fee) return "Fee: not computable";
  // The tests show the fee cut, not rounded, to six decimals: 1,999,999 gas at 1 gwei is
  // 0.001999999 CVN, shown as 0.001999.
  return fill("Fee up to {} CVN ({} gas)", {format_amount_digits(*fee, 6), std::to_string(tx_gas_limit(tx))});
}

}  // namespace

std::vector<std::string> describe_transaction(const Transaction& tx, const Address& from, std::string_view network) {
  // The row is looked up by exact name. An unknown name gives no row, so there is no registry
  // reading and no listed payments contract.
  return describe_transaction(tx, from, network, network_by_name(network));
}

std::vector<std::string> describe_transaction(const Transaction& tx, const Address& from, std::string_view network,
                                              const std::optional<Network>& row) {
  const std::optional<Address>& to = tx_to(tx);
  const Bytes& data = tx_data(tx);
  ActionLines action(to, tx_value(tx));
  // One generic lambda serves both variant types; each alternative selects its own describe
  // overload.
  auto visit = [&action](const auto& call) { describe(action, call); };
  // The registry reading takes precedence over every other decoding, but only when the row has a
  // registry and the call targets its address; a creation never matches.
  if (row && row->registry && to && row->registry->address == *to) {
    std::visit(visit, decode_registry_call(data, tx_value(tx)).value);
  } else {
    const DecodedCall call = decode_call(to, data);
    const auto operation = payments_operation(call);
    // A payments operation at an address the row does not list, or with no row at all, gets one
    // cautious line instead of the fee promises. That line states the value, so finish adds
    // nothing.
    if (operation && !(row && is_listed(to, row->payments))) {
      action.add(fill("You call {} on the contract at {} with {} CVN: this wallet does not know a Corvan Pay "
                      "contract at that address, so it makes no promise about what the contract takes or pays",
                      {*operation, action.to_text(), action.value_text()}));
    } else {
      std::visit(visit, call.value);
    }
  }
  // finish consumes the ActionLines, so no action line can follow the extra value line.
  std::vector<std::string> lines = std::move(action).finish();
  // The fee line and then the From line always come last, in this order.
  lines.push_back(fee_line(tx));
  // The name comes from an envelope or the command line: escaped, it cannot move the cursor or redraw
  // the lines above it.
  lines.push_back(fill("From {} on {} (chain {}), nonce {}", {short_address(from), escape_shown(network),
                                                             std::to_string(tx_chain_id(tx)),
                                                             std::to_string(tx_nonce(tx))}));
  return lines;
}

}  // namespace core
