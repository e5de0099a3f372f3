#pragma once

// The engine's end of the line protocol with the signer child, which alone holds the wallet's key.
// Every request goes through signer_call: one compact JSON line written, exactly one line read, under the
// client's own lock, so answers pair with requests by order alone (ids are sent, never compared).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "engine/http/secret_json.h"
#include "platform/child_process.h"
#include "platform/line_stream.h"
#include "platform/poisonable_lock.h"

namespace engine {

struct EngineState;

// A member of a request that carries a secret, written from where it lies: `value` as append_json writes
// it when given, else `text` as a JSON string.
struct SecretMember {
  std::string_view name;
  const core::JsonValue* value = nullptr;
  std::string_view text;
};

// What became of the signer since a reader last looked: `lock_events` rises by one each time the signer
// is locked through lock_signer (without the state's lock) or is found to have ended, so a holder of the
// engine's state can tell that its copy of the status may say "unlocked" wrongly; `running` says whether
// a signer runs now.
struct SignerWatch {
  std::uint64_t lock_events = 0;
  bool running = true;
};

// The link to the engine's signer: its pipes and the request counter (from 1) behind a lock that a
// failing holder poisons. Dropping the client stops the signer (stop_signer). A signer child that has
// ended (killed, crashed) is reaped when the client next looks at it, and the next request starts a new
// one from the same program and environment and opens it as the first was opened (open_vault) before
// the request itself is sent. Thread-safe; movable, not copyable; reachable without the engine's state
// lock, since it has its own.
class SignerClient {
 public:
  // Starts `program` with no arguments and `environment` ("NAME=value" entries) as its whole environment;
  // its standard input and output are pipes held by the client, its standard error and working folder the
  // engine's own. An Io error "starting the signer {program}: {failure}" when it cannot be started.
  [[nodiscard]] static core::Result<SignerClient> start(const std::string& program,
                                                        std::vector<std::string> environment);

  // A client over streams of a signer that is not a child process (a fake in tests): requests are written
  // to `input`, answers read from `output`; both must outlive the client. There is no child to stop or
  // to start again.
  SignerClient(platform::LineWriter& input, platform::LineReader& output);

  SignerClient(SignerClient&&) noexcept = default;
  SignerClient& operator=(SignerClient&&) noexcept = delete;
  SignerClient(const SignerClient&) = delete;
  SignerClient& operator=(const SignerClient&) = delete;
  // stop_signer: closes the pipes, ends the child (SIGKILL) and waits for it, however long that takes.
  // A poisoned lock changes nothing here: the child's handle never outlives its owner.
  ~SignerClient() = default;

  // The running signer child's process id, read under the client's lock; nullopt when that lock is
  // poisoned, when the signer is not a child of this process, or when the child was found ended.
  [[nodiscard]] std::optional<int> process_id();

  // Looks whether the signer child has ended (reaping it when it has) and tells what became of it;
  // nullopt when the client's lock is poisoned.
  [[nodiscard]] std::optional<SignerWatch> watch();

 private:
  struct Link {
    std::optional<platform::ChildProcess> child;  // none for a fake, or after the child was found ended
    platform::LineWriter* input = nullptr;        // the signer's standard input; null while none runs
    platform::LineReader* output = nullptr;       // the signer's standard output; null while none runs
    std::uint64_t next_id = 1;
    std::string program;                          // empty for a fake: nothing to start again
    std::vector<std::string> environment;
    std::optional<core::JsonValue> opening;       // the parameters of the last successful "open"
    std::uint64_t lock_events = 0;
  };
  explicit SignerClient(std::unique_ptr<platform::PoisonableLock<Link>> link) : link_(std::move(link)) {}

  // Behind a pointer so the client can move while the lock itself stays put.
  std::unique_ptr<platform::PoisonableLock<Link>> link_;

  enum class Kind : std::uint8_t { Plain, Open, Lock };
  // One request under the link's lock; Open remembers its parameters, Lock counts a lock event.
  [[nodiscard]] core::Result<core::JsonValue> request(std::string_view op, core::JsonValue params, Kind kind);

  // request() for a line built in a wiping buffer and an answer read by SecretJson.
  [[nodiscard]] core::Result<SecretJson> request_secret(std::string_view op, std::span<const SecretMember> members);

  friend core::Result<core::JsonValue> signer_call(SignerClient& client, std::string_view op,
                                                   core::JsonValue params);
  friend core::Result<SecretJson> signer_call_secret(SignerClient& client, std::string_view op,
                                                     std::span<const SecretMember> members);
  friend core::Result<core::JsonValue> open_vault(SignerClient& client, core::JsonValue params);
  friend core::Result<core::JsonValue> lock_signer(SignerClient& client);
};

// One request and its answer. `params` (taken over) gives the request's members; anything but an object
// counts as an empty one; "id" (the next number of the counter, which rises even when the write then
// fails) and "op" replace members of those names. Returns the answer's "result" (null when absent) when
// its "ok" is JSON true. Failures:
//   Refused "signer lock"         the lock is poisoned: nothing written, the counter unchanged
//   Io "starting the signer ..."  a new signer (after the last one ended) could not be started
//   Refused "the signer stopped"  the line could not be written, reading failed, or the signer's output
//                                 ended before any byte of an answer; a child signer is then ended and
//                                 reaped, so the next request starts a new one
//   Io "stream did not contain valid UTF-8"
//   Json (the parser's error)     the answer is not JSON (a lone "\n" included)
//   Refused (the signer's text)   "ok" is not true and "error" is a text, without a leading "refused: "
//   Refused "signer error"        "ok" is not true and "error" is absent or not a text
// There is no time-out: a signer that never answers blocks this caller and every later one.
[[nodiscard]] core::Result<core::JsonValue> signer_call(SignerClient& client, std::string_view op,
                                                        core::JsonValue params);

// signer_call for a request that carries a secret (a password, recovery words, a key) or whose answer
// does: its line is built in a wiping buffer from `members` with "id" and "op" (members of those names
// dropped), in name order as signer_call writes them; the answer line is wiped once read, and read by
// SecretJson. The answer's "result" is the returned value (null when absent): its texts are wiped when it
// is dropped, or by whoever moves them out (wipe_json). Failures as signer_call's.
[[nodiscard]] core::Result<SecretJson> signer_call_secret(SignerClient& client, std::string_view op,
                                                         std::span<const SecretMember> members);

// signer_call "open" with `params`, remembered on success so that a signer started again later is opened
// the same way.
[[nodiscard]] core::Result<core::JsonValue> open_vault(SignerClient& client, core::JsonValue params);

// signer_call "lock" with no parameters, for a caller that does not hold the state's lock (the window's
// lock while another call holds it): a success counts as a lock event (SignerWatch), so the state's next
// holder drops the quotes and stores the locked status. Holders of the state do that themselves and use
// signer_call.
[[nodiscard]] core::Result<core::JsonValue> lock_signer(SignerClient& client);

// Asks the signer for "status" and stores the answer, unchecked, as the state's signer status; on failure
// returns the error and leaves the stored status as it was. REQUIRES: the caller holds the state's lock.
[[nodiscard]] core::Result<void> refresh_status(EngineState& state);

// Brings the state in line with lock events it has not seen (the signer locked without the state's lock,
// or found ended): the open quotes are dropped, and the status is asked again from a running signer, or
// marked "unlocked": false when none runs (or the asking failed), so no screen shows a wallet unlocked
// that is not. Starts no signer (unless one ends between the look and the asking). REQUIRES: the caller
// holds the state's lock.
void catch_up_with_signer(EngineState& state);

// What the window shows: "home" for a watch-only wallet or an unlocked vault, "unlock" for a locked
// vault, "welcome" when there is no wallet. Only a JSON true in the stored status counts as true.
[[nodiscard]] std::string_view screen_name(const EngineState& state);

// Whether the wallet can act: true for a watch-only wallet, else whether the stored status says
// "unlocked": true. (Nothing can be signed for a watch-only wallet; its callers refuse that case.)
[[nodiscard]] bool is_unlocked(const EngineState& state);

}  // namespace engine
