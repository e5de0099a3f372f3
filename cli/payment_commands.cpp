/*
 * Runs the wallet's payment commands, each as a fixed chain of steps that returns at the first
 * step that fails and passes that error up unchanged. prepare, send and simulate turn addresses
 * into a payment envelope with build_payment, which asks the node through client. send then shows
 * the envelope's sentences on io.err, signs the envelope with the key from load_signing_key and
 * broadcasts it. simulate writes the sentences, then the node's eth_call and trace answers, to
 * io.out, where a failing call or trace is a line and not an error. sign-hash and sign-tx use no
 * node at all.
 */
#include "cli/payment_commands.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/call_envelope.h"
#include "cli/key_acquisition.h"
#include "cli/transaction_broadcast.h"
#include "core/address.h"
#include "core/display.h"
#include "core/hex.h"
#include "core/json.h"
#include "core/shown_text.h"
#include "core/transaction.h"
#include "core/transaction_json.h"
#include "keys/key_signer.h"
#include "rpc/node_calls.h"

namespace cli {

namespace {

// The two addresses of a payment, both already checked by core::parse_address.
struct Parties {
  core::Address from;
  core::Address to;
};

// --from is parsed before --to, so when both are bad the error names --from's text: "0x12" with
// "nonsense" gives the error about "0x12". No node is asked anything here.
core::Result<Parties> parse_parties(std::string_view from, std::string_view to) {
  const auto sender = core::parse_address(from);
  if (!sender) return std::unexpected(sender.error());
  const auto receiver = core::parse_address(to);
  if (!receiver) return std::unexpected(receiver.error());
  return Parties{*sender, *receiver};
}

}  // namespace

// Only build_payment's node queries happen. The envelope text goes out in a single write with "\n"
// appended, so a failure at any earlier step leaves standard output empty.
core::Result<void> run_prepare(rpc::RpcClient& client, const Prepare& command, WalletIo& io) {
  const auto parties = parse_parties(command.from, command.to);
  if (!parties) return std::unexpected(parties.error());
  const auto envelope = build_payment(client, parties->from, parties->to, command.amount, command.data);
  if (!envelope) return std::unexpected(envelope.error());
  return io.out.write_line(core::unsigned_envelope_text(*envelope) + "\n");
}

core::Result<void> run_send(const Cli& cli, rpc::RpcClient& client, const Send& command, WalletIo& io) {
  // The key is loaded before --to is parsed and before any node request, so a wrong password ends
  // the command without the node ever being contacted.
  const auto key = load_signing_key(io.files, cli, command.password_file);
  if (!key) return std::unexpected(key.error());
  const auto to = core::parse_address(command.to);
  if (!to) return std::unexpected(to.error());
  // The sender is the key's own address and the data is empty, so a plain payment needs no gas
  // estimate.
  const auto envelope = build_payment(client, key->address(), *to, command.amount, "");
  if (!envelope) return std::unexpected(envelope.error());
  // The sentences reach the error stream before signing, so the person sees what is being paid
  // even if signing or the broadcast fails afterwards. A failed write stops the command before
  // anything is signed.
  if (auto shown = write_sentences(io.err, envelope->sentences); !shown) return shown;
  const auto signed_envelope = keys::sign_envelope(*key, *envelope);
  if (!signed_envelope) return std::unexpected(signed_envelope.error());
  const auto hash = broadcast_signed(client, *signed_envelope);
  if (!hash) return std::unexpected(hash.error());
  // Only the node's hash, in hex, reaches standard output.
  return io.out.write_line(core::hex_encode(*hash) + "\n");
}

core::Result<void> run_simulate(rpc::RpcClient& client, const Simulate& command, WalletIo& io) {
  const auto parties = parse_parties(command.from, command.to);
  if (!parties) return std::unexpected(parties.error());
  const auto envelope = build_payment(client, parties->from, parties->to, command.amount, command.data);
  if (!envelope) return std::unexpected(envelope.error());
  // Unlike send, the sentences go to standard output, because here they are the command's result.
  if (auto shown = write_sentences(io.out, envelope->sentences); !shown) return shown;

  const core::Transaction& tx = envelope->transaction;
  // The call mirrors the built transaction. It uses the transaction's recipient when there is one,
  // and otherwise the parsed --to.
  core::JsonValue call = call_object(parties->from, core::tx_to(tx).value_or(parties->to), core::tx_value(tx),
                                     core::tx_data(tx));
  // The gas limit is written as a quantity, so 25201 is sent as "0x6271".
  call.set("gas", core::JsonValue::string(core::to_quantity(core::from_u64(core::tx_gas_limit(tx)))));

  // A call error does not end the command. It becomes a "this would fail" line, with the node's
  // text passed through escape_shown.
  const auto output = rpc::call(client, call);
  const std::string call_line =
      output ? "  eth_call: ok, " + std::to_string(output->size()) + " bytes returned\n"
             : "  this would fail: " + core::escape_shown(core::error_text(output.error())) + "\n";
  if (auto written = io.out.write_line(call_line); !written) return written;

  // The trace as the JSON layer read it, written back compact: members sorted, numbers as they were
  // written (integers beyond 64 bits keep their digits).
  const auto trace = rpc::trace_call(client, call);
  // The node's words: JSON text would keep direction and invisible characters as they are.
  return io.out.write_line(trace ? "  trace: " + core::shown_json(core::to_json(*trace)) + "\n"
                                 : "  simulated without a trace (" +
                                       core::escape_shown(core::error_text(trace.error())) + ")\n");
}

core::Result<void> run_sign_hash(const Cli& cli, const SignHash& command, WalletIo& io) {
  const auto digest = core::parse_hash(command.hash);
  if (!digest) return std::unexpected(digest.error());
  // No password file is passed, so a vault key ends at load_signing_key with its password error.
  const auto key = load_signing_key(io.files, cli, std::nullopt);
  if (!key) return std::unexpected(key.error());
  const auto signature = key->sign_digest(*digest);
  if (!signature) return std::unexpected(signature.error());

  // Members are added in alphabetical order. "rsv" is the hex of signature_to_bytes, placed beside
  // the separate r and s.
  core::JsonValue answer = core::JsonValue::object();
  answer.set("address", core::JsonValue::string(core::checksum_text(key->address())));
  answer.set("r", core::JsonValue::string(core::hex_encode(signature->r)));
  // The recovery id is widened to std::uint64_t for the JSON number.
  answer.set("recovery_id", core::JsonValue::number(std::uint64_t{signature->recovery_id}));
  answer.set("rsv", core::JsonValue::string(core::hex_encode(keys::signature_to_bytes(*signature))));
  answer.set("s", core::JsonValue::string(core::hex_encode(signature->s)));
  return io.out.write_line(core::to_json(answer) + "\n");
}

core::Result<void> run_sign_tx(const Cli& cli, const SignTx& command, WalletIo& io) {
  // An optional lets the parse happen inside the block below while the transaction outlives it.
  std::optional<core::Transaction> tx;
  {
    // The block ends the life of the text read from standard input as soon as it has been parsed,
    // before the key is loaded.
    const auto text = read_stdin_secret(io.stdin_fd);
    if (!text) return std::unexpected(text.error());
    auto parsed = core::transaction_from_text(text->view());
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    tx = std::move(*parsed);
  }
  const auto key = load_signing_key(io.files, cli, command.password_file);
  if (!key) return std::unexpected(key.error());
  const core::Address from = key->address();
  // The sentences are handed to the signer and not printed.
  const std::vector<std::string> sentences = core::describe_transaction(*tx, from, command.network);
  // The transaction is signed as parsed, with the key's address as sender and the given --network.
  // No node fills in any field.
  const auto signed_tx = keys::sign_transaction(*key, *tx, from, command.network, sentences);
  if (!signed_tx) return std::unexpected(signed_tx.error());

  core::JsonValue answer = core::JsonValue::object();
  answer.set("from", core::JsonValue::string(core::checksum_text(from)));
  answer.set("hash", core::JsonValue::string(core::hex_encode(signed_tx->hash)));
  answer.set("raw", core::JsonValue::string(core::hex_encode(signed_tx->raw)));
  return io.out.write_line(core::to_json(answer) + "\n");
}

}  // namespace cli
