#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/address.h"
#include "core/amount.h"
#include "core/call_data.h"
#include "core/chain.h"
#include "core/transaction.h"

namespace core {

// The plain sentences a person approves before `tx` is signed, and that the signer recomputes and
// compares byte for byte: one or more action lines, "Fee up to {} CVN ({} gas)" (or "Fee: not
// computable"), then "From {} on {} (chain {}), nonce {}" naming `network` as escape_shown writes it. A
// transaction that sends CVN where no action line says so gets "This call also sends {} CVN to {}" before
// the fee line. Calls to the identity registry of the network named `network` (a built-in row) are read
// as registry calls. A call of a Corvan Pay operation gets the lines that promise what the contract
// takes and pays only when `to` is one of that row's payments contracts; at any other address one line
// says that the wallet does not know that contract there. Never fails; depends on nothing but its
// arguments and the built-in network table. Thread-safe.
[[nodiscard]] std::vector<std::string> describe_transaction(const Transaction& tx, const Address& from,
                                                            std::string_view network);

// The same with the network's row given instead of looked up by name (none: a network the table does
// not hold).
[[nodiscard]] std::vector<std::string> describe_transaction(const Transaction& tx, const Address& from,
                                                            std::string_view network,
                                                            const std::optional<Network>& row);

}  // namespace core
