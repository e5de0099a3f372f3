#pragma once

// The built engine with the real signer on a development chain of its own, its window called over
// loopback and the chain asked directly: for the process tests that pay, bond and mine for real.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <optional>
#include <vector>

#include "core/json.h"
#include "testing/dev_chain.h"
#include "testing/engine_host.h"
#include "testing/loopback_client.h"
#include "testing/temp_folder.h"

namespace engine_test {

// Development accounts 0 and 1 of the chain, funded at its start, and the phrase they come from.
inline constexpr std::string_view kAccount0 = "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266";
inline constexpr std::string_view kAccount1 = "0x70997970C51812dc3A010C7d01b50e0d17dc79C8";
inline constexpr std::string_view kDevPhrase = "test test test test test test test test test test test junk";

// `value` as compact JSON; "(absent)" for a member that is not there.
std::string text_of(const core::JsonValue* value);
// The string member `name` of `object`; empty when it is absent or not a string.
std::string string_of(const core::JsonValue& object, std::string_view name);

struct DevChainEngine {
  // Starts the chain (with `chain_id` where given); on failure the test fails and `chain` stays null.
  DevChainEngine();
  explicit DevChainEngine(std::uint64_t chain_id);
  ~DevChainEngine();
  DevChainEngine(const DevChainEngine&) = delete;
  DevChainEngine& operator=(const DevChainEngine&) = delete;

  // Starts the engine on the chain and the data folder (kept across starts), stopping a running one first.
  // REQUIRES: chain is not null.
  void start();
  // The answer to one call of the window's API.
  corvan_testing::HttpAnswer call(std::string_view method, std::string_view rest, std::string_view body = {}) const;
  // The chain's answer to `method`; null after a failure, which fails the test.
  core::JsonValue node(std::string_view method, core::JsonValue params) const;
  // The receipt's status once the chain has it.
  std::string receipt_status(const std::string& hash) const;

  std::unique_ptr<corvan_testing::DevChain> chain;
  // The engine's environment at the next start; absent: this process's.
  std::optional<std::vector<std::string>> environment;
  corvan_testing::TempFolder folder;
  std::unique_ptr<corvan_testing::EngineHost> host;

 private:
  void take(std::expected<std::unique_ptr<corvan_testing::DevChain>, std::string> started);
};

}  // namespace engine_test
