#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace corvan_testing {

// The chain's funded development account 0 (its publicly known key) and development account 1, the same on
// every start of the chain.
inline constexpr std::string_view kDevAccount0Key = "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";
inline constexpr std::string_view kDevAccount1 = "0x70997970C51812dc3A010C7d01b50e0d17dc79C8";

// A local development chain (hardhat, installed into the repository's node_modules by `npm ci`) running
// on 127.0.0.1 and a free port for the life of this object. Chain id 31337 unless another is asked for,
// twenty funded development accounts, every transaction mined at once. Stopped, with its whole process group, on destruction.
class DevChain {
 public:
  // Starts the chain and waits until it answers. On failure, a message that says why (with the end of
  // the chain's own output) for the test to fail with.
  [[nodiscard]] static std::expected<std::unique_ptr<DevChain>, std::string> start(std::uint64_t chain_id = 31337);
  ~DevChain();
  DevChain(const DevChain&) = delete;
  DevChain& operator=(const DevChain&) = delete;

  [[nodiscard]] const std::string& url() const { return url_; }

 private:
  [[nodiscard]] static std::expected<std::unique_ptr<DevChain>, std::string> start_once(std::uint64_t chain_id);
  DevChain(pid_t pid, std::string url, std::string log_path)
      : pid_(pid), url_(std::move(url)), log_path_(std::move(log_path)) {}
  void stop();

  pid_t pid_;
  std::string url_;
  std::string log_path_;
};

}  // namespace corvan_testing
