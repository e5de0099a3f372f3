#include "cli/envelope_commands.h"

#include <optional>
#include <string>
#include <utility>

#include "cli/key_acquisition.h"
#include "cli/transaction_broadcast.h"
#include "core/hex.h"
#include "core/transaction_json.h"
#include "keys/key_signer.h"
#include "rpc/node_calls.h"

namespace cli {

namespace {

// Standard input read whole and parsed by `read`; the text is wiped when this returns, on every path.
template <typename Reader>
auto read_envelope(int fd, Reader read) -> decltype(read(std::string_view())) {
  const auto text = read_stdin_secret(fd);
  if (!text) return std::unexpected(text.error());
  return read(text->view());
}

}  // namespace

core::Result<void> run_sign(const Cli& cli, const Sign& command, WalletIo& io) {
  const auto envelope = read_envelope(io.stdin_fd, core::unsigned_envelope_from_text);
  if (!envelope) return std::unexpected(envelope.error());
  // Checked before any key is looked for: an edited envelope is refused even without a password.
  if (auto checked = keys::check_envelope(*envelope); !checked) return checked;
  if (auto shown = write_sentences(io.err, envelope->sentences); !shown) return shown;
  const auto key = load_signing_key(io.files, cli, command.password_file);
  if (!key) return std::unexpected(key.error());
  const auto signed_envelope = keys::sign_envelope(*key, *envelope);
  if (!signed_envelope) return std::unexpected(signed_envelope.error());
  return io.out.write_line(core::signed_envelope_text(*signed_envelope) + "\n");
}

core::Result<CommandOutcome> run_broadcast(rpc::RpcClient& client, WalletIo& io) {
  const auto envelope = read_envelope(io.stdin_fd, core::signed_envelope_from_text);
  if (!envelope) return std::unexpected(envelope.error());
  const auto hash = rpc::send_raw_transaction(client, envelope->raw);
  if (!hash) return std::unexpected(hash.error());
  return report_sent(io, *hash);
}

}  // namespace cli
