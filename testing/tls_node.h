#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace corvan_testing {

// An HTTPS server on 127.0.0.1 and a free port whose certificate, made for 127.0.0.1, is signed by itself
// and so by no root the system trusts. It counts completed handshakes and answers each request with a
// JSON-RPC result. Runs on its own thread until destruction.
class SelfSignedTlsNode {
 public:
  SelfSignedTlsNode();
  ~SelfSignedTlsNode();
  SelfSignedTlsNode(const SelfSignedTlsNode&) = delete;
  SelfSignedTlsNode& operator=(const SelfSignedTlsNode&) = delete;

  [[nodiscard]] std::string url() const;
  [[nodiscard]] int handshakes() const { return handshakes_.load(); }
  [[nodiscard]] int connections() const { return connections_.load(); }

 private:
  void serve();

  int listener_ = -1;
  std::uint16_t port_ = 0;
  void* context_ = nullptr;  // SSL_CTX
  std::atomic<bool> stop_{false};
  std::atomic<int> handshakes_{0};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace corvan_testing
