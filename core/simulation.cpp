/*
 * Turns a node's call trace into the effects a wallet user is shown. expected_effects first reads
 * the top-level error, revert reason and gas. A Walker then descends the nested frames and
 * collects value moves and token moves that touch the wallet, approvals the wallet grants, and the
 * contracts it reaches. effect_lines renders those lists as sentences. A missing or malformed
 * member is skipped rather than treated as a failure. When the trace reports an error, the lists
 * are still filled but only the failure line is shown.
 */
#include "core/simulation.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "core/amount.h"
#include "core/error.h"
#include "core/hex.h"
#include "core/keccak.h"
#include "core/shown_text.h"

namespace core {

namespace {

// Frames below this depth are not read: a trace is outside input and the walk is recursive.
constexpr std::size_t kDeepestFrame = 64;

// A log's first topic is the Keccak-256 of its event signature. The function-local static in
// event_topics computes each topic once.
std::string event_topic(std::string_view signature) { return hex_encode(keccak256(signature)); }

struct EventTopics {
  std::string transfer = event_topic("Transfer(address,address,uint256)");
  std::string approval = event_topic("Approval(address,address,uint256)");
  std::string approval_for_all = event_topic("ApprovalForAll(address,address,bool)");
  std::string transfer_single = event_topic("TransferSingle(address,address,address,uint256,uint256)");
  std::string transfer_batch = event_topic("TransferBatch(address,address,address,uint256[],uint256[])");
};

const EventTopics& event_topics() {
  static const EventTopics topics;
  return topics;
}

// Returns null both when the member is missing and when it is not a string, so callers treat the
// two cases alike.
const std::string* string_member(const JsonValue& object, std::string_view name) {
  const JsonValue* member = object.find(name);
  return member != nullptr ? member->as_string() : nullptr;
}

std::optional<Address> address_member(const JsonValue& object, std::string_view name) {
  const std::string* text = string_member(object, name);
  if (text == nullptr) return std::nullopt;
  auto address = parse_address(*text);
  if (!address) return std::nullopt;
  return *address;
}

// Copies the bytes into the tail of the value's 32 bytes and leaves the leading bytes zero, so a
// shorter input is widened from the left. Callers pass at most 32 bytes.
U256 big_endian(std::span<const std::uint8_t> bytes) {
  U256 value;
  std::copy(bytes.begin(), bytes.end(), value.bytes.end() - static_cast<std::ptrdiff_t>(bytes.size()));
  return value;
}

// Word n of log data: bytes 32n to 32n + 31. REQUIRES: they lie within the data.
U256 word(const Bytes& data, std::size_t n) {
  return big_endian(std::span<const std::uint8_t>(data).subspan(n * 32, 32));
}

// An indexed address is a 32-byte word whose last 20 bytes are taken. The leading 12 bytes are not
// checked.
std::optional<Address> topic_address(const std::string& topic) {
  auto bytes = hex_decode(topic);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  Address address;
  std::copy(bytes->begin() + 12, bytes->end(), address.bytes.begin());
  return address;
}

std::optional<U256> topic_number(const std::string& topic) {
  auto bytes = hex_decode(topic);
  if (!bytes || bytes->size() > 32) return std::nullopt;
  return big_endian(*bytes);
}

// The sum of a TransferBatch values array, saturating at 2^256 - 1. Costs at most one step per data word,
// whatever element count the data claims.
std::optional<U256> batch_total(const Bytes& data) {
  const auto offset = to_u64(word(data, 1));
  if (!offset) return std::nullopt;
  const std::uint64_t count_word = *offset / 32;
  const std::uint64_t words = data.size() / 32;
  if (count_word >= words) return std::nullopt;
  const auto count = to_u64(word(data, count_word));
  if (!count) return std::nullopt;
  U256 total;
  // The loop stops at the end of the data, so a claimed count of 2^64 - 1 costs only the words
  // that are present.
  for (std::uint64_t i = 0; i < *count && count_word + 1 + i < words; ++i) {
    auto sum = checked_add(total, word(data, count_word + 1 + i));
    total = sum ? *sum : u256_max();
  }
  return total;
}

class Walker {
 public:
  Walker(const Address& wallet, Simulation& out) : wallet_(wallet), out_(out) {}

  // Frames deeper than kDeepestFrame are ignored along with their children. A missing or
  // unparsable value counts as zero, and a missing type counts as CALL.
  void walk(const JsonValue& frame, std::size_t depth) {
    if (depth > kDeepestFrame) return;
    const auto from = address_member(frame, "from");
    const auto to = address_member(frame, "to");
    U256 value;
    if (const std::string* text = string_member(frame, "value")) {
      if (auto parsed = from_quantity(*text)) value = *parsed;
    }
    const std::string* type_text = string_member(frame, "type");
    const std::string_view type = type_text != nullptr ? std::string_view(*type_text) : "CALL";
    // Static and delegate calls run code in the caller's context and move no value of their own.
    const bool moves = type != "STATICCALL" && type != "DELEGATECALL";

    // The top frame's target counts as a contract only when the frame carries call input, so a
    // plain payment to an account lists none. An inner frame's target counts for any type except
    // static and delegate calls, even when it moves zero.
    if (to) {
      if (depth == 0) {
        const std::string* input = string_member(frame, "input");
        if (input != nullptr && !input->empty() && *input != "0x") add_contract(*to);
      } else if (moves) {
        add_contract(*to);
      }
    }
    // A value move is recorded only when it is nonzero, of a moving type, has both ends parsed and
    // has the wallet at one end.
    if (!is_zero(value) && moves && from && to && (*from == wallet_ || *to == wallet_)) {
      out_.value_moves.push_back(ValueMove{value, *from, *to});
    }
    // A frame's logs are read before its child frames, so the moves keep that depth-first order.
    if (const auto* logs = frame.find("logs"); logs != nullptr && logs->as_array() != nullptr) {
      for (const JsonValue& log : *logs->as_array()) read_log(log);
    }
    if (const auto* calls = frame.find("calls"); calls != nullptr && calls->as_array() != nullptr) {
      for (const JsonValue& call : *calls->as_array()) walk(call, depth + 1);
    }
  }

 private:
  // Keeps each contract once, in first-seen order.
  void add_contract(const Address& address) {
    if (std::find(out_.contracts.begin(), out_.contracts.end(), address) == out_.contracts.end()) {
      out_.contracts.push_back(address);
    }
  }

  // Topics are lowercased in ASCII so that upper-case hex from the node can match the computed
  // signatures. Data that does not decode leaves `data` empty, and the handlers then skip anything
  // that needs a data word.
  void read_log(const JsonValue& log) {
    const auto token = address_member(log, "address");
    if (!token) return;
    std::vector<std::string> topics;
    if (const auto* list = log.find("topics"); list != nullptr && list->as_array() != nullptr) {
      for (const JsonValue& topic : *list->as_array()) {
        if (const std::string* text = topic.as_string()) {
          std::string lower = *text;
          std::transform(lower.begin(), lower.end(), lower.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
          topics.push_back(std::move(lower));
        }
      }
    }
    if (topics.empty()) return;
    Bytes data;
    if (const std::string* text = string_member(log, "data")) {
      if (auto decoded = hex_decode(*text)) data = std::move(*decoded);
    }

    const EventTopics& events = event_topics();
    const std::string& event = topics[0];
    // The ERC-20 and ERC-721 Transfer events share a signature. Three topics carry the amount in
    // the data; a fourth topic is the indexed token id.
    if (event == events.transfer) {
      if (topics.size() >= 3) transfer(*token, topics, data);
    } else if (event == events.approval) {
      if (topics.size() >= 3) approval(*token, topics, data);
    } else if (event == events.approval_for_all) {
      if (topics.size() >= 3) approval_for_all(*token, topics, data);
    } else if (event == events.transfer_single) {
      if (topics.size() >= 4) multi_transfer(*token, topics, data, false);
    } else if (event == events.transfer_batch) {
      if (topics.size() >= 4) multi_transfer(*token, topics, data, true);
    }
  }

  bool involves_wallet(const Address& from, const Address& to) const { return from == wallet_ || to == wallet_; }

  void transfer(const Address& token, const std::vector<std::string>& topics, const Bytes& data) {
    const auto from = topic_address(topics[1]);
    const auto to = topic_address(topics[2]);
    if (!from || !to || !involves_wallet(*from, *to)) return;
    if (topics.size() == 4) {
      if (const auto id = topic_number(topics[3])) {
        out_.token_moves.push_back(TokenMove{TokenMoveKind::Item, token, *from, *to, *id});
      }
    } else if (data.size() >= 32) {
      out_.token_moves.push_back(TokenMove{TokenMoveKind::Units, token, *from, *to, word(data, 0)});
    }
  }

  // Only approvals granted by the wallet are kept. The amount is absent when there is neither a
  // fourth topic nor a data word. It counts as unlimited only at exactly 2^256 - 1.
  void approval(const Address& token, const std::vector<std::string>& topics, const Bytes& data) {
    const auto owner = topic_address(topics[1]);
    const auto spender = topic_address(topics[2]);
    if (!owner || !spender || *owner != wallet_) return;
    std::optional<U256> amount;
    if (topics.size() == 4) {
      amount = topic_number(topics[3]);
    } else if (data.size() >= 32) {
      amount = word(data, 0);
    }
    const bool unlimited = amount && *amount == u256_max();
    out_.approvals.push_back(ApprovalChange{amount, false, unlimited, token, *owner, *spender});
  }

  void approval_for_all(const Address& token, const std::vector<std::string>& topics, const Bytes& data) {
    const auto owner = topic_address(topics[1]);
    const auto operator_address = topic_address(topics[2]);
    if (!owner || !operator_address || *owner != wallet_) return;
    // The grant holds when the first data word is nonzero; missing data reads as a withdrawal.
    // Both the every-item flag and the unlimited flag take this value.
    const bool granted = data.size() >= 32 && !is_zero(word(data, 0));
    out_.approvals.push_back(ApprovalChange{std::nullopt, granted, granted, token, *owner, *operator_address});
  }

  void multi_transfer(const Address& token, const std::vector<std::string>& topics, const Bytes& data, bool batch) {
    // Topic 1 is the operator, who moves nothing of its own.
    const auto from = topic_address(topics[2]);
    const auto to = topic_address(topics[3]);
    if (!from || !to || !involves_wallet(*from, *to) || data.size() < 64) return;
    // TransferSingle data holds the id and then the value, so word 1 is the amount. A batch
    // records the summed count of items, not their ids.
    const std::optional<U256> amount = batch ? batch_total(data) : std::optional<U256>(word(data, 1));
    if (!amount) return;
    out_.token_moves.push_back(TokenMove{TokenMoveKind::Items, token, *from, *to, *amount});
  }

  const Address& wallet_;
  Simulation& out_;
};

// Units and Items show the amount as a count, while Item shows it as the token id. Items is
// handled after the switch.
std::string object_text(const TokenMove& move) {
  const std::string amount = to_decimal(move.amount);
  const std::string token = short_address(move.token);
  switch (move.kind) {
    case TokenMoveKind::Units:
      return fill("{} units of the token at {}", {amount, token});
    case TokenMoveKind::Item:
      return fill("item {} of the collection at {}", {amount, token});
    case TokenMoveKind::Items:
      break;
  }
  return fill("{} items of the collection at {}", {amount, token});
}

// The cases are checked in order: an unlimited amount, a bounded amount, a grant over the whole
// collection, then a withdrawal.
std::string approval_line(const ApprovalChange& change) {
  const std::string spender = short_address(change.spender);
  const std::string token = short_address(change.token);
  if (change.amount && change.unlimited) {
    return fill("Expected: {} may spend an UNLIMITED amount of the token at {} from now on", {spender, token});
  }
  if (change.amount) {
    return fill("Expected: {} may spend up to {} units of the token at {} (not unlimited)",
                {spender, to_decimal(*change.amount), token});
  }
  if (change.every_item) {
    return fill("Expected: {} may move EVERY item of the collection at {} from now on", {spender, token});
  }
  return fill("Expected: {}'s permission over the collection at {} is withdrawn", {spender, token});
}

// The lines come in this order: value moves, token moves, approvals, then one joined line of
// contracts. The Walker kept only moves that touch the wallet, so any move not from the wallet
// reads as arriving, and a move from the wallet to itself reads as leaving.
std::vector<std::string> effect_lines(const Simulation& simulation, const Address& wallet) {
  std::vector<std::string> lines;
  for (const ValueMove& move : simulation.value_moves) {
    if (move.from == wallet) {
      lines.push_back(fill("Expected: {} CVN leaves you for {}", {format_amount(move.value), short_address(move.to)}));
    } else {
      lines.push_back(fill("Expected: {} CVN arrives from {}", {format_amount(move.value), short_address(move.from)}));
    }
  }
  for (const TokenMove& move : simulation.token_moves) {
    if (move.from == wallet) {
      lines.push_back(fill("Expected: {} leave you for {}", {object_text(move), short_address(move.to)}));
    } else {
      lines.push_back(fill("Expected: {} arrive from {}", {object_text(move), short_address(move.from)}));
    }
  }
  for (const ApprovalChange& change : simulation.approvals) lines.push_back(approval_line(change));
  if (!simulation.contracts.empty()) {
    std::string joined;
    for (const Address& contract : simulation.contracts) {
      if (!joined.empty()) joined += ", ";
      joined += short_address(contract);
    }
    lines.push_back(fill("Contracts touched: {}", {joined}));
  }
  if (lines.empty()) lines.emplace_back("Expected: nothing moves but the fee");
  return lines;
}

}  // namespace

Simulation expected_effects(const JsonValue& trace, const Address& wallet) {
  Simulation simulation;
  // The failure is the error alone, or "error: reason" when a nonempty revert reason is present.
  if (const std::string* error = string_member(trace, "error")) {
    simulation.failure = *error;
    const std::string* reason = string_member(trace, "revertReason");
    if (reason != nullptr && !reason->empty()) simulation.failure = fill("{}: {}", {*error, *reason});
  }
  if (const std::string* gas = string_member(trace, "gasUsed")) {
    // gas_used is set only when the quantity parses and to_u64 yields a value.
    if (auto parsed = from_quantity(*gas)) simulation.gas_used = to_u64(*parsed);
  }
  Walker(wallet, simulation).walk(trace, 0);

  if (simulation.failure) {
    // The trace's error and revert reason are the node's and the contract's words.
    simulation.lines = {fill("This would fail: {}", {escape_shown(*simulation.failure)})};
  } else {
    simulation.lines = effect_lines(simulation, wallet);
    // The closing caveat is added only when the simulation did not fail.
    simulation.lines.emplace_back("The chain may differ from this when the transaction lands");
  }
  return simulation;
}

}  // namespace core
