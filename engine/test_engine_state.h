#pragma once

// An engine state in process for the tests of the parts that work on it: built as start-up builds it,
// but with a signer in this process and the node at a chosen URL.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "engine/engine_state.h"
#include "engine/signer_client.h"
#include "platform/file_system.h"
#include "platform/line_stream.h"

namespace engine_testing {

// A signer without a process: records the op of each request and answers "lock" and "status" with a
// status object whose "unlocked" is its field's value ("lock" clears the field first). A "status" fails
// while fail_status is set; every other op fails.
class FakeSigner final : public platform::LineWriter, public platform::LineReader {
 public:
  [[nodiscard]] core::Result<void> write_line(std::string_view line) override;
  [[nodiscard]] core::Result<std::optional<std::string>> read_line() override;

  std::vector<std::string> ops;  // in the order asked
  bool unlocked = true;
  bool fail_status = false;

 private:
  std::string partial_;                 // the request line being written
  std::vector<std::string> answers_;    // lines not yet read
};

// The status object of a signer with a vault, unlocked or not.
[[nodiscard]] core::JsonValue signer_status(bool unlocked);

// A state as start-up leaves it before its watch step: the node at `rpc`, the signer behind `client`,
// its status that of an unlocked vault without an address (so a watch step asks no balance).
// `files` must outlive the state.
[[nodiscard]] engine::EngineState test_state(std::string rpc, engine::SignerClient client,
                                             platform::FileSystem& files);

// test_state over a FakeSigner. Not movable: the state refers to the signer and the files beside it.
class TestEngine {
 public:
  explicit TestEngine(std::string rpc);
  TestEngine(const TestEngine&) = delete;
  TestEngine& operator=(const TestEngine&) = delete;

  FakeSigner signer;
  platform::PosixFileSystem files;
  engine::EngineState state;
};

}  // namespace engine_testing
