#pragma once

// The engine's end of the line protocol with the signer child, which alone holds the wallet's key.
// Every request goes through signer_call: one compact JSON line written, exactly one line read, under the
// client's own lock, so answers pair with requests by order alone (ids are sent, never compared).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "platform/child_process.h"
#include "platform/line_stream.h"
#include "platform/poisonable_lock.h"

namespace engine {

struct EngineState;

// The link to the one signer of the engine: its pipes and the request counter (from 1) behind a lock
// that a failing holder poisons. Dropping the client stops the signer (stop_signer). The engine never
// starts a second signer and never restarts one that stopped. Thread-safe; movable, not copyable.
class SignerClient {
 public:
  // Starts `program` with no arguments and `environment` ("NAME=value" entries) as its whole environment;
  // its standard input and output are pipes held by the client, its standard error and working folder the
  // engine's own. An Io error "starting the signer {program}: {failure}" when it cannot be started.
  [[nodiscard]] static core::Result<SignerClient> start(const std::string& program,
                                                        std::vector<std::string> environment);

  // A client over streams of a signer that is not a child process (a fake in tests): requests are written
  // to `input`, answers read from `output`; both must outlive the client. There is no child to stop.
  SignerClient(platform::LineWriter& input, platform::LineReader& output);

  SignerClient(SignerClient&&) noexcept = default;
  SignerClient& operator=(SignerClient&&) noexcept = delete;
  SignerClient(const SignerClient&) = delete;
  SignerClient& operator=(const SignerClient&) = delete;
  // stop_signer: closes the pipes, ends the child (SIGKILL) and waits for it, however long that takes.
  // A poisoned lock changes nothing here: the child's handle never outlives its owner.
  ~SignerClient() = default;

  // The signer child's process id, read under the client's lock; nullopt when that lock is poisoned or
  // the signer is not a child of this process.
  [[nodiscard]] std::optional<int> process_id();

 private:
  struct Link {
    std::optional<platform::ChildProcess> child;  // none for a signer that is not our child
    platform::LineWriter* input = nullptr;        // the signer's standard input
    platform::LineReader* output = nullptr;       // the signer's standard output
    std::uint64_t next_id = 1;
  };
  explicit SignerClient(std::unique_ptr<platform::PoisonableLock<Link>> link) : link_(std::move(link)) {}

  // Behind a pointer so the client can move while the lock itself stays put.
  std::unique_ptr<platform::PoisonableLock<Link>> link_;

  friend core::Result<core::JsonValue> signer_call(SignerClient& client, std::string_view op,
                                                   core::JsonValue params);
};

// One request and its answer. `params` (taken over) gives the request's members; anything but an object
// counts as an empty one; "id" (the next number of the counter, which rises even when the write then
// fails) and "op" replace members of those names. Returns the answer's "result" (null when absent) when
// its "ok" is JSON true. Failures:
//   Refused "signer lock"         the lock is poisoned: nothing written, the counter unchanged
//   Io (the pipe's error)         the line or its '\n' could not be written, or reading failed
//   Io "stream did not contain valid UTF-8"
//   Refused "the signer stopped"  the signer's output ended before any byte of an answer
//   Json (the parser's error)     the answer is not JSON (a lone "\n" included)
//   Refused (the signer's text)   "ok" is not true and "error" is a text, without a leading "refused: "
//   Refused "signer error"        "ok" is not true and "error" is absent or not a text
// There is no time-out: a signer that never answers blocks this caller and every later one.
[[nodiscard]] core::Result<core::JsonValue> signer_call(SignerClient& client, std::string_view op,
                                                        core::JsonValue params);

// Asks the signer for "status" and stores the answer, unchecked, as the state's signer status; on failure
// returns the error and leaves the stored status as it was. REQUIRES: the caller holds the state's lock.
[[nodiscard]] core::Result<void> refresh_status(EngineState& state);

}  // namespace engine
