// A node's whole answer as it comes over the connection, head and body (the HTTP client's own parsing, a
// chunked body, a cut answer, trailing bytes), read by the node client with a small answer limit. An
// answer refused for its size sent more bytes than the limit, and may have been acted on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "core/json.h"
#include "fuzz/fuzz_check.h"
#include "platform/tcp.h"
#include "rpc/rpc_client.h"

namespace {

constexpr std::size_t kLimit = 1024;

// Reads the client's request (its head and the body its Content-Length announces), then sends `answer`
// and closes.
void serve_once(platform::TcpListener& listener, std::string_view answer) {
  auto connection = listener.accept();
  if (!connection) return;
  std::string request;
  char buffer[4096];
  for (;;) {
    const std::size_t head_end = request.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      const std::size_t length = request.find("Content-Length: ");
      const std::size_t body = length == std::string::npos ? 0 : std::strtoull(request.c_str() + length + 16, nullptr, 10);
      if (request.size() >= head_end + 4 + body) break;
    }
    auto got = connection->receive(buffer);
    if (!got || *got == 0) return;
    request.append(buffer, *got);
  }
  (void)connection->send_all(answer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto listener = platform::TcpListener::listen_loopback(0);
  fuzz::check(listener.has_value(), "no loopback listener");
  const std::string_view answer = fuzz::as_text(data, size);
  std::thread node([&] { serve_once(*listener, answer); });
  rpc::RpcClient client("http://127.0.0.1:" + std::to_string(listener->port()) + "/",
                        rpc::RpcLimits{std::chrono::seconds(5), std::chrono::seconds(5), kLimit});
  const auto result = client.request("eth_getLogs", core::JsonValue::array());
  node.join();
  if (!result && result.error().message == "eth_getLogs: the answer is over the limit of 1024 bytes") {
    fuzz::check(size > kLimit, "an answer within the limit was refused for its size");
    fuzz::check(client.may_have_reached(), "a refused answer is said not to have reached the node");
  }
  return 0;
}
