#pragma once

// The built engine under its host, with the real signer behind a recorder, and the window's API called
// over loopback: for the tests of the window's routes as the window meets them.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/json.h"
#include "testing/engine_host.h"
#include "testing/fake_node.h"
#include "testing/files.h"
#include "testing/loopback_client.h"
#include "testing/probes.h"
#include "testing/signer_recorder.h"
#include "testing/temp_folder.h"

namespace engine_test {

inline constexpr auto kWide = std::chrono::minutes(1);  // a bound for a broken case, never the expected wait

// The answer to one call of the window's API of `host` (or any path under its prefix); a call that gets no
// answer fails the test and is an empty answer.
inline corvan_testing::HttpAnswer window_call(const corvan_testing::EngineHost& host, std::string_view method,
                                              std::string_view rest, std::string_view body = {}) {
  auto answer =
      corvan_testing::http_call(host.line().port, method, "/t/" + host.line().token + "/" + std::string(rest), body);
  EXPECT_TRUE(answer.has_value()) << answer.error().message;
  return answer ? *answer : corvan_testing::HttpAnswer{};
}

// 400 with {"error": text}.
inline corvan_testing::HttpAnswer refused(std::string text) {
  core::JsonValue body = core::JsonValue::object();
  body.set("error", core::JsonValue::string(std::move(text)));
  return {400, "application/json", core::to_json(body)};
}

class WindowHostTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (!host_) return;
    const auto exit = host_->stop();
    EXPECT_TRUE(exit.has_value()) << exit.error();
  }

  // Starts the engine on the data folder (kept across starts). The recorder in front of the signer copies
  // its input to "input" when `copy_input`; otherwise it becomes the signer, so "pid" is the signer's.
  void start(bool copy_input = true, std::vector<std::string> more_args = {}) {
    if (host_) {
      const auto exit = host_->stop();
      ASSERT_TRUE(exit.has_value()) << exit.error();
      host_.reset();
    }
    corvan_testing::EngineHostOptions options;
    options.rpc = rpc_.empty() ? node_.url() : rpc_;
    options.data_dir = data_dir();
    options.signer = folder_.file("recorder");
    options.more_args = std::move(more_args);
    options.bridge = bridge_;
    options.fixed_bridge_port = fixed_bridge_port_;
    ASSERT_TRUE(
        corvan_testing::write_signer_recorder(options.signer, folder_.path().string(), {.copy_input = copy_input}));
    auto started = corvan_testing::EngineHost::start(std::move(options));
    ASSERT_TRUE(started.has_value()) << started.error().text();
    host_ = std::move(*started);
  }

  std::string data_dir() const { return folder_.file("data"); }
  std::string data_file(std::string_view name) const { return folder_.file("data/" + std::string(name)); }
  std::string recorded(std::string_view name) const { return corvan_testing::read_file(folder_.file(name)); }
  // The signer's process id, from the recorder.
  int signer_pid() const {
    std::string text;
    if (!corvan_testing::eventually([&] { return !(text = recorded("pid")).empty(); }, kWide)) return -1;
    return std::stoi(text);
  }

  // The answer to one call of the window's API (or any path under its prefix).
  corvan_testing::HttpAnswer call(std::string_view method, std::string_view rest, std::string_view body = {}) const {
    return window_call(*host_, method, rest, body);
  }
  corvan_testing::HttpAnswer post(std::string_view rest, std::string_view body = {}) const {
    return call("POST", rest, body);
  }

  // 200 and a body that is `expected` as compact JSON.
  static corvan_testing::HttpAnswer ok(std::string_view expected) {
    return {200, "application/json", std::string(expected)};
  }
  static corvan_testing::HttpAnswer refused(std::string text) { return engine_test::refused(std::move(text)); }

  corvan_testing::TempFolder folder_;
  corvan_testing::FakeNode node_;
  bool bridge_ = false;  // start the engine with a bridge port (its listener may not exist yet)
  std::uint16_t fixed_bridge_port_ = 0;  // with bridge_: this port rather than a free one
  std::string rpc_;                      // the node's URL; empty: node_'s
  std::unique_ptr<corvan_testing::EngineHost> host_;
};

// `text` parsed; null when it is not JSON (the test's expectations then fail on it).
inline core::JsonValue json(std::string_view text) {
  auto value = core::parse_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : core::JsonValue();
}

}  // namespace engine_test
