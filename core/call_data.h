#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "core/address.h"
#include "core/bytes.h"
#include "core/u256.h"

namespace core {

// What a transaction's call data says, as far as this wallet can read it. Call data is a 4-byte selector
// and 32-byte words; an address argument is the last 20 bytes of its word, a number the whole word.
struct DecodedCall {
  struct Plain {  // no call data
    friend bool operator==(const Plain&, const Plain&) = default;
  };
  struct Memo {  // exactly 32 bytes of data, whatever they are
    Hash32 memo{};
    friend bool operator==(const Memo&, const Memo&) = default;
  };
  struct TokenTransfer {
    Address recipient;
    U256 amount;
    friend bool operator==(const TokenTransfer&, const TokenTransfer&) = default;
  };
  struct Approve {
    Address spender;
    U256 amount;
    bool unlimited = false;  // amount is 2^256 - 1
    friend bool operator==(const Approve&, const Approve&) = default;
  };
  struct ApprovalForAll {
    Address operator_address;
    bool approved = false;
    friend bool operator==(const ApprovalForAll&, const ApprovalForAll&) = default;
  };
  struct PayInvoice {
    Hash32 id{};
    friend bool operator==(const PayInvoice&, const PayInvoice&) = default;
  };
  struct PayRequest {
    Address payee;
    Address token;  // the zero address: the native token
    U256 amount;
    U256 expiry;
    Address payer;  // the zero address: anyone
    friend bool operator==(const PayRequest&, const PayRequest&) = default;
  };
  struct CreateInvoice {
    Address token;
    U256 amount;
    U256 expiry;
    Address payer;
    friend bool operator==(const CreateInvoice&, const CreateInvoice&) = default;
  };
  struct Authorise {
    Address payee;
    Address token;
    U256 amount;
    U256 fee;
    U256 every;
    U256 start;
    U256 end;
    U256 cap;
    friend bool operator==(const Authorise&, const Authorise&) = default;
  };
  struct OpenEscrow {
    Address payee;
    Address arbiter;  // the zero address: no arbiter
    Address token;
    U256 amount;
    U256 until;
    bool payee_claims = false;  // word 5 is zero
    friend bool operator==(const OpenEscrow&, const OpenEscrow&) = default;
  };
  struct Named {  // a payments-contract call recognised by its selector only
    std::string label;
    friend bool operator==(const Named&, const Named&) = default;
  };
  struct Create {  // contract creation
    std::size_t code_length = 0;
    friend bool operator==(const Create&, const Create&) = default;
  };
  struct Unknown {
    std::array<std::uint8_t, 4> selector{};  // zeros when the data is shorter than 4 bytes
    std::size_t data_length = 0;
    friend bool operator==(const Unknown&, const Unknown&) = default;
  };

  std::variant<Plain, Memo, TokenTransfer, Approve, ApprovalForAll, PayInvoice, PayRequest, CreateInvoice, Authorise,
               OpenEscrow, Named, Create, Unknown>
      value;
  friend bool operator==(const DecodedCall&, const DecodedCall&) = default;
};

// Reads call data sent to `to` (none: a contract creation). Never fails. Pure and thread-safe.
[[nodiscard]] DecodedCall decode_call(const std::optional<Address>& to, std::span<const std::uint8_t> data);

}  // namespace core
