// The website bridge of the built engine when things go wrong around it: its signer killed, its node down,
// bodies it must refuse, connections held open, its port taken; the window serves on through all of them.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <latch>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/address.h"
#include "core/eip712.h"
#include "core/hex.h"
#include "core/json.h"
#include "core/site_rules.h"
#include "core/transaction.h"
#include "engine/test_window_host.h"
#include "platform/tcp.h"
#include "rpc/rpc_client.h"
#include "testing/dev_chain.h"
#include "testing/fake_node.h"
#include "testing/loopback_client.h"

namespace {

using engine_test::kWide;
using namespace std::chrono_literals;

const std::string kOrigin = "http://127.0.0.1:8000";
// The body of api/import that makes a watch-only wallet: enough for a site's ask to reach the person.
const std::string kWatchOnly = R"({"mode": "watch", "data": "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266"})";

// The "Threads:" figure of /proc/<pid>/status; -1 when it cannot be read.
int thread_count(int pid) {
  const std::string status = corvan_testing::read_file("/proc/" + std::to_string(pid) + "/status");
  const std::size_t at = status.find("\nThreads:");
  return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 9);
}

// The thread count of `pid` once it holds still (threads of earlier connections ended); -1 when it never
// did within the wide bound.
int settled_thread_count(int pid) {
  int count = -1;
  const bool settled = corvan_testing::eventually(
      [&] {
        const int first = thread_count(pid);
        std::this_thread::sleep_for(50ms);
        count = thread_count(pid);
        return count > 0 && count == first;
      },
      kWide);
  return settled ? count : -1;
}

// The local ports on which process `pid` listens over TCP (IPv4), from its socket descriptors and
// /proc/net/tcp.
std::set<std::uint16_t> listening_ports(int pid) {
  std::set<std::string> inodes;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::set<std::uint16_t> ports;
  std::istringstream table(corvan_testing::read_file("/proc/net/tcp"));
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (state == "0A" && inodes.contains(inode)) {
      ports.insert(static_cast<std::uint16_t>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16)));
    }
  }
  return ports;
}

// The raw bytes of a POST /rpc from `origin`.
std::string rpc_request(std::string_view body, const std::string& origin = kOrigin) {
  return "POST /rpc HTTP/1.1\r\nHost: x\r\nOrigin: " + origin +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

struct BridgeAnswer {
  int status = 0;
  std::string body;
};

// The status and body of a raw answer; status 0 when it is not an HTTP answer.
BridgeAnswer parse_answer(const std::string& raw) {
  const std::size_t end_of_head = raw.find("\r\n\r\n");
  if (!raw.starts_with("HTTP/1.1 ") || raw.size() < 12 || end_of_head == std::string::npos) return {};
  return {std::atoi(raw.c_str() + 9), raw.substr(end_of_head + 4)};
}

class BridgeProcessTest : public engine_test::WindowHostTest {
 protected:
  BridgeProcessTest() { bridge_ = true; }

  // The answer to raw bytes sent to the bridge on a connection of their own. The client does not end its
  // sending, as a browser does not: that would count as leaving while an ask waits for the person.
  BridgeAnswer raw(const std::string& bytes) const {
    auto client = corvan_testing::LoopbackClient::connect(host_->bridge_port());
    EXPECT_TRUE(client.has_value()) << client.error().message;
    if (!client) return {};
    (void)client->send(bytes);  // a refused body may be cut off before all of it is sent
    return parse_answer(client->read_all());
  }
  BridgeAnswer rpc(std::string_view body) const { return raw(rpc_request(body)); }

  // The chain id of the network row that api/state shows.
  std::uint64_t wallet_chain_id() const {
    const core::JsonValue doc = engine_test::json(call("GET", "api/state").body);
    const core::JsonValue* network = doc.find("network");
    const core::JsonValue* chain_id = network != nullptr ? network->find("chain_id") : nullptr;
    EXPECT_NE(chain_id, nullptr);
    return chain_id != nullptr ? chain_id->as_u64().value_or(0) : 0;
  }
  // The answer to eth_chainId with `id`.
  std::string chain_id_answer(int id) const {
    std::ostringstream hex;
    hex << std::hex << wallet_chain_id();
    return "{\"id\":" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":"0x)" + hex.str() + "\"}";
  }

  // Waits until the bridge accepts connections.
  void wait_for_bridge() const {
    ASSERT_TRUE(corvan_testing::eventually(
        [&] { return corvan_testing::accepts_connection(host_->bridge_port(), 5s); }, kWide));
  }

  // The one request waiting in the approval queue, once it shows.
  core::JsonValue next_pending() const {
    core::JsonValue pending;
    EXPECT_TRUE(corvan_testing::eventually(
        [&] {
          pending = engine_test::json(call("GET", "api/bridge/pending").body);
          return pending.as_array() != nullptr && pending.as_array()->size() == 1;
        },
        kWide));
    return pending.as_array() && !pending.as_array()->empty() ? (*pending.as_array())[0] : core::JsonValue();
  }
  // Says yes to the one waiting request.
  void approve() const {
    const core::JsonValue asked = next_pending();
    const core::JsonValue* id = asked.find("id");
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(post("api/bridge/decide", "{\"id\":" + core::to_json(*id) + ",\"yes\":true}"),
              ok(R"({"answered":true})"));
  }
  // How many requests wait in the approval queue; 999 when the list cannot be read.
  std::size_t listed() const {
    const core::JsonValue pending = engine_test::json(call("GET", "api/bridge/pending").body);
    return pending.as_array() != nullptr ? pending.as_array()->size() : std::size_t{999};
  }

  // Imports a key as the wallet (unlocked, with a signer) and connects kOrigin to it; gives the wallet's
  // address as a JSON text.
  std::string signing_wallet_connected() const {
    const corvan_testing::HttpAnswer imported = post(
        "api/import", R"({"mode": "key", "data": "0x)" + std::string(63, '0') + R"(1", "password": "correct horse battery"})");
    EXPECT_EQ(imported.status, 200) << imported.body;
    const core::JsonValue imported_json = engine_test::json(imported.body);
    const core::JsonValue* address_value = imported_json.find("address");
    if (address_value == nullptr) {
      ADD_FAILURE() << "no address: " << imported.body;
      return "";
    }
    const std::string address = core::to_json(*address_value);
    const BridgeAnswer connected = rpc_approved(R"({"id":1,"jsonrpc":"2.0","method":"eth_requestAccounts"})");
    EXPECT_EQ(connected.body, R"({"id":1,"jsonrpc":"2.0","result":[)" + address + "]}");
    return address;
  }

  // Starts the engine for a test that measures its memory.
  void start_to_measure() {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer holds every freed block back, up to 256 MiB, before it is used again: the
    // sanitizer's memory, not the engine's. Without that quarantine its build measures what the engine
    // holds.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string before = asan != nullptr ? asan : "";
    ::setenv("ASAN_OPTIONS", (before.empty() ? "" : before + ":").append("quarantine_size_mb=0").c_str(), 1);
    start(false);
    if (asan != nullptr) {
      ::setenv("ASAN_OPTIONS", before.c_str(), 1);
    } else {
      ::unsetenv("ASAN_OPTIONS");
    }
#else
    start(false);
#endif
    wait_for_bridge();
  }

  // The answer to `body` posted while the test approves the request it queues.
  BridgeAnswer rpc_approved(const std::string& body) const {
    auto answer = std::async(std::launch::async, [&] { return rpc(body); });
    approve();
    return answer.get();
  }
};

TEST_F(BridgeProcessTest, AKilledSignerFailsAnApprovedSignatureWhileBridgeAndWindowServeOn) {
  start(false);
  wait_for_bridge();
  const std::string address = signing_wallet_connected();
  ASSERT_FALSE(HasFailure());

  const int pid = signer_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(corvan_testing::eventually([&] { return !corvan_testing::process_alive(pid); }, kWide));

  // The engine sees the signer's end: the wallet is locked, and the site is told so, never of a pipe.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const BridgeAnswer signed_answer = rpc_approved(
        R"({"id":2,"jsonrpc":"2.0","method":"personal_sign","params":["0x68656c6c6f",)" + address + "]}");
    EXPECT_EQ(signed_answer.status, 200);
    EXPECT_EQ(signed_answer.body,
              R"({"error":{"code":4100,"message":"the wallet is locked; nothing was signed"},"id":2,"jsonrpc":"2.0"})");
  }
  EXPECT_EQ(rpc(R"({"id":3,"jsonrpc":"2.0","method":"eth_accounts"})").body,
            R"({"id":3,"jsonrpc":"2.0","result":[)" + address + "]}");
  EXPECT_EQ(call("GET", "api/settings").status, 200);
}

// On the development chain with its first account: a call shaped like a token transfer that also carries
// value says so to the person and is mined; then the signer dies after a yes, and nothing is recorded
// while bridge and window serve on.
TEST_F(BridgeProcessTest, AWebsitesTransactionIsMinedAndAKilledSignerFailsTheNextWithoutATrace) {
  auto chain = corvan_testing::DevChain::start();
  ASSERT_TRUE(chain.has_value()) << chain.error();
  rpc_ = (*chain)->url();
  start(false);
  wait_for_bridge();
  const corvan_testing::HttpAnswer imported = post(
      "api/import", R"({"mode": "seed", "data": "test test test test test test test test test test test junk", "password": "a good password"})");
  ASSERT_EQ(imported.status, 200) << imported.body;
  const std::string wallet = "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266";
  const std::string recipient = "0x70997970C51812dc3A010C7d01b50e0d17dc79C8";
  ASSERT_EQ(rpc_approved(R"({"id":1,"jsonrpc":"2.0","method":"eth_requestAccounts"})").body,
            R"({"id":1,"jsonrpc":"2.0","result":[")" + wallet + R"("]})");

  const std::string transfer = "0xa9059cbb" + std::string(24, '0') + recipient.substr(2) + std::string(63, '0') + "1";
  const std::string request = R"({"id":2,"jsonrpc":"2.0","method":"eth_sendTransaction","params":[{"from":")" + wallet +
                           R"(","to":")" + recipient + R"(","value":"0xde0b6b3a7640000","data":")" + transfer + R"("}]})";
  auto sent = std::async(std::launch::async, [&] { return rpc(request); });
  const core::JsonValue asked = next_pending();
  std::vector<std::string> lines;
  for (const core::JsonValue& line : *asked.find("lines")->as_array()) lines.push_back(*line.as_string());
  const auto fee = std::ranges::find_if(lines, [](const std::string& line) { return line.starts_with("Fee up to "); });
  ASSERT_TRUE(fee != lines.begin() && fee != lines.end()) << ::testing::PrintToString(lines);
  EXPECT_EQ(*(fee - 1), "This call also sends 1 CVN to 0x709979\u202679C8");
  EXPECT_EQ(post("api/bridge/decide", "{\"id\":" + core::to_json(*asked.find("id")) + ",\"yes\":true}"),
            ok(R"({"answered":true})"));
  const BridgeAnswer mined = sent.get();
  const std::regex hash_answer(R"re(\{"id":2,"jsonrpc":"2.0","result":"(0x[0-9a-f]{64})"\})re");
  std::smatch hash;
  ASSERT_TRUE(std::regex_match(mined.body, hash, hash_answer)) << mined.body;
  core::JsonValue receipt;
  ASSERT_TRUE(corvan_testing::eventually(
      [&] {
        rpc::RpcClient node((*chain)->url());
        auto answer = node.request("eth_getTransactionReceipt", core::JsonValue::array({core::JsonValue::string(hash[1])}));
        if (answer) receipt = *answer;
        return receipt.is_object();
      },
      kWide));
  EXPECT_EQ(core::to_json(*receipt.find("status")), R"("0x1")");

  const int pid = signer_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(corvan_testing::eventually([&] { return !corvan_testing::process_alive(pid); }, kWide));
  // As for a signature: the engine sees the signer's end and refuses as for a locked wallet.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const BridgeAnswer failed = rpc_approved(R"({"id":3,"jsonrpc":"2.0","method":"eth_sendTransaction","params":[{"to":")" +
                                             recipient + R"(","value":"0x1"}]})");
    EXPECT_EQ(failed.body,
              R"({"error":{"code":4100,"message":"the wallet is locked or watch-only; nothing was signed"},)"
              R"("id":3,"jsonrpc":"2.0"})");
  }
  const core::JsonValue history = *engine_test::json(call("GET", "api/state").body).find("history");
  ASSERT_EQ(history.as_array()->size(), 1U) << core::to_json(history);
  EXPECT_EQ(core::to_json(*(*history.as_array())[0].find("hash")), "\"" + hash[1].str() + "\"");
  EXPECT_EQ(rpc(R"({"id":4,"jsonrpc":"2.0","method":"eth_accounts"})").body,
            R"({"id":4,"jsonrpc":"2.0","result":[")" + wallet + R"("]})");
  EXPECT_EQ(call("GET", "api/settings").status, 200);
}

// A node URL may carry an access key in its user, password, path or query: a website's transaction that
// cannot be completed is refused without any of them, and nothing is queued.
TEST_F(BridgeProcessTest, ATransactionOnANodeThatIsDownIsRefusedWithoutTheNodeUrlsSecrets) {
  rpc_ = [] {
    auto listener = platform::TcpListener::listen_loopback(0);
    return "http://user-x1:pw-x2@127.0.0.1:" + std::to_string(listener ? listener->port() : 9) + "/path-x3?q=x4";
  }();
  start(false);
  wait_for_bridge();
  ASSERT_EQ(post("api/import", kWatchOnly).status, 200);
  ASSERT_EQ(rpc_approved(R"({"id":1,"jsonrpc":"2.0","method":"eth_requestAccounts"})").status, 200);
  const BridgeAnswer answer = rpc(R"({"id":2,"jsonrpc":"2.0","method":"eth_sendTransaction","params":[{"to":"0x70997970C51812dc3A010C7d01b50e0d17dc79C8"}]})");
  EXPECT_TRUE(std::regex_match(answer.body,
                               std::regex(R"re(\{"error":\{"code":-32000,"message":"node: [^"]+"\},"id":2,"jsonrpc":"2.0"\})re")))
      << answer.body;
  for (const char* secret : {"user-x1", "pw-x2", "path-x3", "x4"}) {
    EXPECT_EQ(answer.body.find(secret), std::string::npos) << answer.body;
  }
  EXPECT_EQ(call("GET", "api/bridge/pending").body, "[]");
}

TEST_F(BridgeProcessTest, ANodeThatIsDownFailsForwardedMethodsButNotTheChainId) {
  rpc_ = [] {
    auto listener = platform::TcpListener::listen_loopback(0);
    return "http://127.0.0.1:" + std::to_string(listener ? listener->port() : 9);
  }();
  start(false);
  wait_for_bridge();
  const std::regex node_failure(R"re(\{"error":\{"code":-32000,"message":"node: [^"]+"\},"id":1,"jsonrpc":"2.0"\})re");
  for (const char* method : {"eth_blockNumber", "eth_gasPrice", "eth_getBalance"}) {
    SCOPED_TRACE(method);
    const BridgeAnswer answer = rpc(std::string(R"({"id":1,"jsonrpc":"2.0","method":")") + method +
                                    R"(","params":["0x0000000000000000000000000000000000000001","latest"]})");
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(std::regex_match(answer.body, node_failure)) << answer.body;
  }
  EXPECT_EQ(rpc(R"({"id":1,"jsonrpc":"2.0","method":"eth_chainId"})").body, chain_id_answer(1));
}

TEST_F(BridgeProcessTest, ARefusedBodyCostsOnlyItsOwnRequest) {
  start(false);
  wait_for_bridge();
  const std::string bad_json = R"({"error":{"code":-32700,"message":"bad JSON"},"id":null,"jsonrpc":"2.0"})";
  const std::string chain_id = R"({"id":7,"jsonrpc":"2.0","method":"eth_chainId"})";
  struct Case {
    std::string name;
    std::string bytes;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"not JSON", rpc_request("{\"id\":1,"), 400, bad_json},
      {"128 levels", rpc_request(std::string(128, '[') + std::string(128, ']')), 400, bad_json},
      // One byte over the bound is refused from the head alone, the body unsent.
      {"a body one byte over 1 MiB", "POST /rpc HTTP/1.1\r\nOrigin: " + kOrigin + "\r\nContent-Length: 1048577\r\n\r\n",
       400, R"({"error":"body too large"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BridgeAnswer answer = raw(c.bytes);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
    EXPECT_EQ(rpc(chain_id).body, chain_id_answer(7));
  }
}

// A figure of /proc/<pid>/status in KiB ("VmHWM", "VmRSS"); -1 when it cannot be read.
long status_kib(int pid, std::string_view name) {
  const std::string status = corvan_testing::read_file("/proc/" + std::to_string(pid) + "/status");
  const std::string label = "\n" + std::string(name) + ":";
  const std::size_t at = status.find(label);
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + label.size());
}
// The largest resident set process `pid` has had, in KiB; -1 when it cannot be read.
long peak_resident_kib(int pid) { return status_kib(pid, "VmHWM"); }
long resident_kib(int pid) { return status_kib(pid, "VmRSS"); }

// A page's batch of forwarded calls whose node answers are large: a batch past its length is refused whole
// and at once, and a long one's answers stop at their size limit; the engine's memory stays bounded, and it
// serves on.
TEST_F(BridgeProcessTest, ABatchOfLargeNodeAnswersKeepsTheEnginesMemoryBounded) {
  // A block of about 200 KB with its transactions, as a busy chain's.
  std::string transactions;
  for (int i = 0; i < 200; ++i) {
    transactions += std::string(i == 0 ? "" : ",") + R"({"hash":"0x)" + std::string(64, 'a') + R"(","input":"0x)" +
                    std::string(1000, 'b') + "\"}";
  }
  const std::string block = R"({"number":"0x10","transactions":[)" + transactions + "]}";
  ASSERT_GT(block.size(), 200'000U);
  node_.on({"eth_getBlockByNumber", engine_test::json(R"(["latest",true])")}, corvan_testing::result_reply(block));
  start(false);
  wait_for_bridge();

  const auto batch = [](int length) {
    std::string body = "[";
    for (int i = 0; i < length; ++i) {
      body += (i == 0 ? "" : ",") + std::string(R"({"id":)") + std::to_string(i) +
              R"(,"jsonrpc":"2.0","method":"eth_getBlockByNumber","params":["latest",true]})";
    }
    return body + "]";
  };
  const BridgeAnswer refused = rpc(batch(1000));  // within the bound on a body's values
  EXPECT_EQ(refused.status, 200);
  EXPECT_EQ(refused.body, R"({"error":{"code":-32005,"message":"a batch holds at most 100 requests"},"id":null,"jsonrpc":"2.0"})");

  const BridgeAnswer cut = rpc(batch(100));
  ASSERT_EQ(cut.status, 200);
  const core::JsonValue answers = engine_test::json(cut.body);
  ASSERT_NE(answers.as_array(), nullptr);
  ASSERT_EQ(answers.as_array()->size(), 100U);
  std::size_t results = 0;
  for (const core::JsonValue& answer : *answers.as_array()) {
    if (answer.find("result") != nullptr) {
      ++results;
    } else {
      EXPECT_EQ(core::to_json(*answer.find("error")),
                R"({"code":-32005,"message":"the batch's answers passed 8388608 bytes; ask for this one again on its own"})");
    }
  }
  EXPECT_GT(results, 0U);
  EXPECT_LT(results, 100U);
  EXPECT_LE(cut.body.size(), std::size_t{9} << 20);

  const long peak = peak_resident_kib(host_->pid());
  ASSERT_GT(peak, 0);
  EXPECT_LT(peak, 256 * 1024) << "KiB";
  std::printf("engine peak resident set: %ld KiB; %zu of 100 block answers kept (%zu bytes)\n", peak, results,
              cut.body.size());
  EXPECT_EQ(rpc(R"({"id":1,"jsonrpc":"2.0","method":"eth_chainId"})").body, chain_id_answer(1));
}

// A node that holds each eth_getLogs it is asked until `together` of them have come, then answers them
// all at once, each from a thread of its own, with `logs` as the result; eth_blockNumber is answered
// "0x10" and anything else with an error. Every answer carries its request's id and ends its connection.
class SimultaneousNode {
 public:
  SimultaneousNode(std::size_t together, std::string logs)
      : listener_(listen()), logs_(std::move(logs)), together_(together), acceptor_([this] { accept_all(); }) {}
  ~SimultaneousNode() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    arrived_changed_.notify_all();
    (void)corvan_testing::LoopbackClient::connect(listener_.port());  // wakes the accepting thread
    acceptor_.join();
    for (std::thread& thread : threads_) thread.join();
  }
  SimultaneousNode(const SimultaneousNode&) = delete;
  SimultaneousNode& operator=(const SimultaneousNode&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()) + "/"; }

 private:
  static platform::TcpListener listen() {
    auto listener = platform::TcpListener::listen_loopback(0);
    if (!listener) throw std::runtime_error("no loopback listener: " + listener.error().message);
    return std::move(*listener);
  }

  void accept_all() {
    for (;;) {
      auto connection = listener_.accept();
      std::lock_guard lock(mutex_);
      if (stop_) return;
      if (connection) threads_.emplace_back([this, c = std::move(*connection)]() mutable { serve(std::move(c)); });
    }
  }

  void serve(platform::TcpSocket connection) {
    (void)connection.set_receive_timeout(std::chrono::seconds(60));
    std::string request;
    std::size_t head_end = std::string::npos;
    std::size_t length = 0;
    char buffer[4096];
    while (head_end == std::string::npos || request.size() < head_end + 4 + length) {
      auto got = connection.receive(buffer);
      if (!got || *got == 0) return;
      request.append(buffer, *got);
      if (head_end == std::string::npos && (head_end = request.find("\r\n\r\n")) != std::string::npos) {
        const std::size_t at = request.find("Content-Length: ");
        length = at < head_end ? std::stoul(request.substr(at + 16)) : 0;
      }
    }
    const core::JsonValue asked = engine_test::json(std::string_view(request).substr(head_end + 4));
    const core::JsonValue* id = asked.find("id");
    const core::JsonValue* method = asked.find("method");
    const std::string id_text = id != nullptr ? core::to_json(*id) : "null";
    const std::string method_text = method != nullptr && method->is_string() ? *method->as_string() : "";
    std::string before = R"({"jsonrpc":"2.0","id":)" + id_text + R"(,"error":{"code":-32601,"message":"not served"})";
    std::string_view result;
    if (method_text == "eth_blockNumber") {
      before = R"({"jsonrpc":"2.0","id":)" + id_text + R"(,"result":"0x10")";
    } else if (method_text == "eth_getLogs") {
      std::unique_lock lock(mutex_);
      ++arrived_;
      arrived_changed_.notify_all();
      arrived_changed_.wait_for(lock, std::chrono::minutes(1), [this] { return stop_ || arrived_ >= together_; });
      before = R"({"jsonrpc":"2.0","id":)" + id_text + R"(,"result":)";
      result = logs_;
    }
    const std::size_t size = before.size() + result.size() + 1;
    (void)connection.send_all("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                              "Content-Length: " + std::to_string(size) + "\r\n\r\n" + before);
    (void)connection.send_all(result);
    (void)connection.send_all("}");
  }

  platform::TcpListener listener_;
  const std::string logs_;
  const std::size_t together_;
  std::mutex mutex_;
  std::condition_variable arrived_changed_;
  std::size_t arrived_ = 0;           // guarded by mutex_
  bool stop_ = false;                 // guarded by mutex_
  std::vector<std::thread> threads_;  // guarded by mutex_
  std::thread acceptor_;
};

// What a node's answer costs the engine is bounded by its bytes, not by what it holds: an eth_getLogs
// answered with 2,700,000 empty arrays (7.7 MiB), forwarded for six websites' requests at once (one
// browser's connections), leaves the engine's peak resident set under 192 MiB, and it serves on. Built
// into values, each answer would take some 370 MB; passed on as text, about twice its bytes (the body,
// and the JSON library's copy of a run of input without strings or numbers).
TEST_F(BridgeProcessTest, SixLargeForwardedAnswersAtOnceCostTheEngineAboutTheirBytes) {
  std::string logs = "[";
  for (int i = 0; i < 2'700'000; ++i) logs += i == 0 ? "[]" : ",[]";
  logs += "]";
  ASSERT_GT(logs.size(), std::size_t{7} << 20);
  SimultaneousNode node(6, logs);
  rpc_ = node.url();
  start_to_measure();

  std::vector<std::future<BridgeAnswer>> answers;
  for (int i = 0; i < 6; ++i) {
    answers.push_back(std::async(std::launch::async, [this, i] {
      return rpc(R"({"id":)" + std::to_string(100 + i) +
                 R"(,"jsonrpc":"2.0","method":"eth_getLogs","params":[{"fromBlock":"0x0","toBlock":"latest"}]})");
    }));
  }
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const BridgeAnswer answer = answers[static_cast<std::size_t>(i)].get();
    EXPECT_EQ(answer.status, 200);
    const std::string expected = R"({"id":)" + std::to_string(100 + i) + R"(,"jsonrpc":"2.0","result":)" + logs + "}";
    EXPECT_TRUE(answer.body == expected) << answer.body.substr(0, 200);
  }
  const long peak = peak_resident_kib(host_->pid());
  ASSERT_GT(peak, 0);
  EXPECT_LT(peak, 192 * 1024) << "KiB";
  std::printf("engine peak resident set after six answers of %zu bytes at once: %ld KiB\n", logs.size(), peak);

  EXPECT_EQ(rpc(R"({"id":7,"jsonrpc":"2.0","method":"eth_blockNumber","params":[]})").body,
            R"({"id":7,"jsonrpc":"2.0","result":"0x10"})");
  EXPECT_EQ(rpc(R"({"id":8,"jsonrpc":"2.0","method":"eth_chainId"})").body, chain_id_answer(8));
}

// A body of exactly 1 MiB: a request for `method` whose params are empty arrays, the cheapest values to
// send and among the dearest to hold.
std::string request_of_tiny_values(std::string_view method) {
  const std::string head = R"({"id":1,"jsonrpc":"2.0","method":")" + std::string(method) + R"(","params":[[])";
  const std::string tail = "]}";
  std::string body = head;
  while (body.size() + 3 + tail.size() <= (std::size_t{1} << 20)) body += ",[]";
  body += tail;
  body.insert(head.size(), std::string((std::size_t{1} << 20) - body.size(), ' '));
  return body;
}

// 128 websites at once (the bridge's connection limit), each posting 1 MiB of empty arrays as params and
// keeping its connection open, once for a method that asks the person and once for one answered at
// once: the engine's peak resident set stays under 512 MiB while the window answers beside them, every
// website is answered, and within 10 s of their leaving the engine is back under 256 MiB and serves on.
// Built whole, each body would take some 30 MB, and the copy of its params as much again.
TEST_F(BridgeProcessTest, ABurstOfLargeRequestsAtTheConnectionLimitCostsBoundedMemoryAndLeavesNone) {
  // A wallet, so that eth_requestAccounts would ask the person were it read.
  start(false);
  ASSERT_EQ(post("api/import", kWatchOnly).status, 200);
  for (const std::string_view method : {"eth_requestAccounts", "eth_chainId"}) {
    SCOPED_TRACE(method);
    start_to_measure();  // a new engine: its peak is this round's
    const int pid = host_->pid();
    const long idle = resident_kib(pid);
    const std::string body = request_of_tiny_values(method);
    ASSERT_EQ(body.size(), std::size_t{1} << 20);

    std::latch go(1);
    std::vector<BridgeAnswer> answers(128);
    std::vector<std::thread> websites;
    for (std::size_t i = 0; i < answers.size(); ++i) {
      websites.emplace_back([&, i] {
        const std::string bytes = rpc_request(body, "https://site" + std::to_string(i) + ".example");
        go.wait();
        answers[i] = raw(bytes);
      });
    }
    go.count_down();
    EXPECT_EQ(call("GET", "api/settings").status, 200) << "the window beside the websites";
    for (std::thread& website : websites) website.join();
    const long peak = peak_resident_kib(pid);

    for (std::size_t i = 0; i < answers.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(answers[i].status, 400);
      EXPECT_EQ(answers[i].body, R"({"error":{"code":-32700,"message":"a request holds at most )" +
                                     std::to_string(core::kMaxSiteValues) + R"( values"},"id":null,"jsonrpc":"2.0"})");
    }
    ASSERT_GT(peak, 0);
    EXPECT_LT(peak, 512 * 1024) << "KiB";
    long after = -1;
    const auto left = std::chrono::steady_clock::now();
    EXPECT_TRUE(corvan_testing::eventually([&] { return (after = resident_kib(pid)) < 256 * 1024; }, 10s))
        << after << " KiB";
    std::printf("%s from 128 websites at once: idle %ld KiB, peak %ld KiB, %ld KiB %lld ms after they left\n",
                std::string(method).c_str(), idle, peak, after,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - left)
                        .count()));
    EXPECT_EQ(rpc(R"({"id":7,"jsonrpc":"2.0","method":"eth_chainId"})").body, chain_id_answer(7));
  }
}

// 128 websites ask to connect, one after another, each with a text of nearly 1 MiB as params, and keep
// their connections open: 64 asks are listed for the person (the most that may wait) and the others are
// refused at once. A waiting ask holds nothing of its request: not its body, not its params, nor a copy
// of them. Once the websites leave, their asks leave the list and the engine is back near its idle size.
TEST_F(BridgeProcessTest, AsksWaitingForThePersonHoldNothingOfTheirLargeRequests) {
  start(false);
  ASSERT_EQ(post("api/import", kWatchOnly).status, 200);
  start_to_measure();
  const int pid = host_->pid();
  const long idle = resident_kib(pid);
  const std::string head = R"({"id":1,"jsonrpc":"2.0","method":"eth_requestAccounts","params":[")";
  const std::string body = head + std::string((std::size_t{1} << 20) - head.size() - 3, 'y') + "\"]}";

  // Each sent as soon as it is connected, so that no connection waits out its time for a request.
  std::vector<corvan_testing::LoopbackClient> websites;
  for (int i = 0; i < 128; ++i) {
    auto client = corvan_testing::LoopbackClient::connect(host_->bridge_port());
    ASSERT_TRUE(client.has_value()) << client.error().message;
    ASSERT_TRUE(client->send(rpc_request(body, "https://site" + std::to_string(i) + ".example")));
    websites.push_back(std::move(*client));
  }
  const auto answered = [&] {
    return std::ranges::count_if(websites, [](const corvan_testing::LoopbackClient& c) { return c.readable(); });
  };
  ASSERT_TRUE(corvan_testing::eventually([&] { return listed() == 64 && answered() == 64; }, kWide))
      << listed() << " listed, " << answered() << " answered";
  const long waiting = resident_kib(pid);
  const long peak = peak_resident_kib(pid);
  for (corvan_testing::LoopbackClient& website : websites) {
    if (!website.readable()) continue;
    EXPECT_EQ(parse_answer(website.read_all()).body,
              R"({"error":{"code":-32002,"message":"too many requests from websites are waiting for you"},)"
              R"("id":1,"jsonrpc":"2.0"})");
  }
  EXPECT_LT(peak, 512 * 1024) << "KiB";

  websites.clear();
  long after = -1;
  ASSERT_TRUE(corvan_testing::eventually([&] { return listed() == 0; }, kWide)) << listed();
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's allocator keeps what is freed: near the idle size is for the plain build to show.
  const long near_idle = 256 * 1024;
#else
  // Each waiting request held its body, its params read from it and their copy: some 2 to 4 MB apiece.
  EXPECT_LT(waiting - idle, 32 * 1024) << "KiB held by 64 waiting asks";
  // The megabytes each request took went back to the system, not to the allocator's heaps.
  const long near_idle = idle + 32 * 1024;
#endif
  EXPECT_TRUE(corvan_testing::eventually([&] { return (after = resident_kib(pid)) < near_idle; }, 10s))
      << after << " KiB, idle " << idle << " KiB";
  std::printf("64 asks of 1 MiB waiting and 64 refused: idle %ld KiB, peak %ld KiB, %ld KiB while they wait, %ld "
              "KiB once they left\n", idle, peak, waiting, after);
  EXPECT_EQ(rpc(R"({"id":7,"jsonrpc":"2.0","method":"eth_chainId"})").body, chain_id_answer(7));
}

// The typed data of an exchange's bulk order, as a page writes it: `listings` orders (a power of two) in a
// tree of pairs, each selling one token for a price paid out to three parties, on chain `chain_id`.
std::string bulk_order(std::size_t listings, std::uint64_t chain_id) {
  const auto address = [](int n) {
    std::string hex = std::to_string(n);
    return "\"0x" + std::string(40 - hex.size(), '0') + hex + "\"";
  };
  const auto order = [&](std::size_t n) {
    std::string consideration;
    for (int party = 0; party < 3; ++party) {
      consideration += std::string(party == 0 ? "" : ",") +
                       R"({"itemType":0,"token":)" + address(0) + R"(,"identifierOrCriteria":"0",)" +
                       R"("startAmount":"1000000000000000000","endAmount":"1000000000000000000","recipient":)" +
                       address(10 + party) + "}";
    }
    return R"({"offerer":)" + address(1) + R"(,"zone":)" + address(0) + R"(,"offer":[{"itemType":2,"token":)" +
           address(5) + R"(,"identifierOrCriteria":")" + std::to_string(n) + R"(","startAmount":"1","endAmount":"1"}],)" +
           R"("consideration":[)" + consideration + R"(],"orderType":0,"startTime":"1700000000","endTime":"1800000000",)" +
           R"("zoneHash":"0x)" + std::string(64, '0') + R"(","salt":")" + std::to_string(7000 + n) +
           R"(","conduitKey":"0x)" + std::string(64, '0') + R"(","counter":"0"})";
  };
  std::string tree_type = "OrderComponents";
  std::vector<std::string> level;
  for (std::size_t n = 0; n < listings; ++n) level.push_back(order(n));
  while (level.size() > 1) {
    std::vector<std::string> pairs;
    for (std::size_t i = 0; i < level.size(); i += 2) pairs.push_back("[" + level[i] + "," + level[i + 1] + "]");
    level = std::move(pairs);
    tree_type += "[2]";
  }
  const auto fields = [](std::initializer_list<std::pair<std::string_view, std::string_view>> named) {
    std::string text = "[";
    for (const auto& [name, type] : named) {
      text += (text.size() > 1 ? "," : "") + std::string(R"({"name":")") + std::string(name) + R"(","type":")" +
              std::string(type) + "\"}";
    }
    return text + "]";
  };
  return R"({"types":{"EIP712Domain":)" +
         fields({{"name", "string"}, {"version", "string"}, {"chainId", "uint256"}, {"verifyingContract", "address"}}) +
         R"(,"BulkOrder":)" + fields({{"tree", tree_type}}) + R"(,"OrderComponents":)" +
         fields({{"offerer", "address"}, {"zone", "address"}, {"offer", "OfferItem[]"},
                 {"consideration", "ConsiderationItem[]"}, {"orderType", "uint8"}, {"startTime", "uint256"},
                 {"endTime", "uint256"}, {"zoneHash", "bytes32"}, {"salt", "uint256"}, {"conduitKey", "bytes32"},
                 {"counter", "uint256"}}) +
         R"(,"OfferItem":)" +
         fields({{"itemType", "uint8"}, {"token", "address"}, {"identifierOrCriteria", "uint256"},
                 {"startAmount", "uint256"}, {"endAmount", "uint256"}}) +
         R"(,"ConsiderationItem":)" +
         fields({{"itemType", "uint8"}, {"token", "address"}, {"identifierOrCriteria", "uint256"},
                 {"startAmount", "uint256"}, {"endAmount", "uint256"}, {"recipient", "address"}}) +
         R"(},"primaryType":"BulkOrder","domain":{"name":"Exchange","version":"1.5","chainId":)" +
         std::to_string(chain_id) + R"(,"verifyingContract":)" + address(9) + R"(},"message":{"tree":)" + level[0] +
         "}}";
}

// A connected site sends 64 requests to sign typed data at once, each a text of nearly 1 MiB of tiny
// values: each is refused at once, and the engine's peak stays under 512 MiB. A real bulk order of 128
// listings, given as text and as a value, still asks the person and is signed by the wallet's key.
TEST_F(BridgeProcessTest, TypedDataOfTinyValuesIsRefusedAtOnceAndARealBulkOrderIsSigned) {
  start_to_measure();
  const std::string address = signing_wallet_connected();
  ASSERT_FALSE(HasFailure());
  const int pid = host_->pid();
  const long idle = resident_kib(pid);

  const std::string head = R"({"id":2,"jsonrpc":"2.0","method":"eth_signTypedData_v4","params":[)" + address +
                           R"(,"{\"types\":{\"EIP712Domain\":[]},\"primaryType\":\"EIP712Domain\",\"domain\":{},)"
                           R"(\"message\":{\"tiny\":[0)";
  std::string tiny = head;
  while (tiny.size() + 7 <= (std::size_t{1} << 20)) tiny += ",0";
  tiny += "]}}\"]}";
  std::vector<std::future<BridgeAnswer>> answers;
  for (int i = 0; i < 64; ++i) answers.push_back(std::async(std::launch::async, [&] { return rpc(tiny); }));
  for (auto& answer : answers) {
    EXPECT_EQ(answer.get().body, R"({"error":{"code":4200,"message":"the typed data holds more than )" +
                                     std::to_string(core::kMaxSiteValues) + R"( values"},"id":2,"jsonrpc":"2.0"})");
  }
  const long peak = peak_resident_kib(pid);
  EXPECT_LT(peak, 512 * 1024) << "KiB";
  std::printf("64 typed-data texts of %zu bytes at once: idle %ld KiB, peak %ld KiB\n", tiny.size(), idle, peak);

  const std::string order = bulk_order(128, wallet_chain_id());
  const auto read = core::parse_json(order);
  ASSERT_TRUE(read.has_value()) << core::error_text(read.error());
  const auto digest = core::typed_data_digest(*read);
  ASSERT_TRUE(digest.has_value()) << core::error_text(digest.error());
  for (const bool as_text : {true, false}) {
    SCOPED_TRACE(as_text ? "as text" : "as a value");
    const std::string typed = as_text ? core::json_quote(order) : order;
    const BridgeAnswer signed_answer = rpc_approved(
        R"({"id":3,"jsonrpc":"2.0","method":"eth_signTypedData_v4","params":[)" + address + "," + typed + "]}");
    const core::JsonValue answer = engine_test::json(signed_answer.body);
    const core::JsonValue* result = answer.find("result");
    ASSERT_TRUE(result != nullptr && result->is_string()) << signed_answer.body.substr(0, 300);
    const auto bytes = core::hex_decode(*result->as_string());
    ASSERT_TRUE(bytes.has_value() && bytes->size() == 65) << *result->as_string();
    core::Signature signature;
    std::copy_n(bytes->begin(), 32, signature.r.begin());
    std::copy_n(bytes->begin() + 32, 32, signature.s.begin());
    signature.recovery_id = static_cast<std::uint8_t>((*bytes)[64] - 27);
    const auto signer = core::recover_signer(*digest, signature);
    ASSERT_TRUE(signer.has_value()) << core::error_text(signer.error());
    EXPECT_EQ("\"" + core::checksum_text(*signer) + "\"", address);
  }
}

TEST_F(BridgeProcessTest, IdleBridgeConnectionsLeaveTheWindowFreeAndHoldTheNextOneInTheQueue) {
  start(false);
  wait_for_bridge();
  const int pid = host_->pid();
  const auto connect = [&] {
    auto client = corvan_testing::LoopbackClient::connect(host_->bridge_port());
    if (!client) throw std::runtime_error("cannot connect to the bridge: " + client.error().message);
    return std::move(*client);
  };
  // The count once the threads of earlier connections have ended.
  const int before = settled_thread_count(pid);
  ASSERT_GT(before, 0);
  const auto started = std::chrono::steady_clock::now();

  std::vector<corvan_testing::LoopbackClient> idle;
  for (int i = 0; i < 128; ++i) idle.push_back(connect());
  ASSERT_TRUE(corvan_testing::eventually([&] { return thread_count(pid) == before + 128; }, kWide))
      << thread_count(pid);

  // The window has its own listener and threads: it answers beside the full bridge.
  EXPECT_EQ(call("GET", "api/settings").status, 200);

  corvan_testing::LoopbackClient next = connect();
  ASSERT_TRUE(next.send(rpc_request(R"({"id":1,"jsonrpc":"2.0","method":"eth_chainId"})")));
  next.finish_sending();
  // Room for a connection beyond the bound to show; the result never depends on this pause being long.
  std::this_thread::sleep_for(200ms);
  const bool answered_early = next.readable();
  if (std::chrono::steady_clock::now() - started > 8s) {
    GTEST_SKIP() << "too slow to hold the connections idle within the engine's receive time-out";
  }
  EXPECT_FALSE(answered_early) << "a 129th bridge connection was served beside 128 running ones";

  idle.front().close();
  EXPECT_EQ(parse_answer(next.read_all()).body, chain_id_answer(1));
  idle.clear();
}

// The host may open a page as soon as it has the ENGINE line: the bridge listens by then, every time.
TEST_F(BridgeProcessTest, ThePageAskingRightAfterTheEngineLineIsAnsweredOnEveryStart) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("start " + std::to_string(round));
    start(false);  // returns as soon as the ENGINE line is read
    const BridgeAnswer answer = rpc(R"({"id":1,"jsonrpc":"2.0","method":"eth_chainId"})");
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.body.find(R"("result":"0x)"), std::string::npos) << answer.body;
  }
}

TEST_F(BridgeProcessTest, ATakenPortLeavesTheEngineWithoutABridgeAndTheWindowServing) {
  auto taken = platform::TcpListener::listen_loopback(0);
  ASSERT_TRUE(taken.has_value());
  fixed_bridge_port_ = taken->port();
  start(false);
  const std::string line = "bridge: could not listen on 127.0.0.1:" + std::to_string(taken->port()) + ": ";
  EXPECT_TRUE(host_->wait_for_error_text(line, kWide)) << host_->error_stream();
  const std::string errors = host_->error_stream();
  const std::size_t at = errors.find(line);
  ASSERT_NE(at, std::string::npos);
  // The system's reason follows, on the same line.
  EXPECT_GT(errors.find('\n', at), at + line.size()) << errors;
  EXPECT_EQ(call("GET", "api/settings").status, 200);
}

// 64 sites fill the waiting places and hang up, first at once after sending, then while their asks are
// listed: each time the places come free, and another site's ask is listed and answered, not refused.
TEST_F(BridgeProcessTest, AsksWhoseClientsHangUpLeaveTheirPlacesToOtherSites) {
  start(false);
  wait_for_bridge();
  ASSERT_EQ(post("api/import", kWatchOnly).status, 200);
  const std::string ask = R"({"id":1,"jsonrpc":"2.0","method":"eth_requestAccounts"})";
  const auto sent_ask = [&](int site) {
    auto client = corvan_testing::LoopbackClient::connect(host_->bridge_port());
    if (!client) throw std::runtime_error("cannot connect to the bridge: " + client.error().message);
    if (!client->send(rpc_request(ask, "https://site" + std::to_string(site) + ".example"))) {
      throw std::runtime_error("the bridge refused an ask");
    }
    return std::move(*client);
  };
  // A site not connected yet: its ask waits for the person, who says yes.
  const auto another_site_is_listed_and_answered = [&](const std::string& origin) {
    auto answer = std::async(std::launch::async, [&] { return raw(rpc_request(ask, origin)); });
    approve();
    EXPECT_EQ(answer.get().body, R"({"id":1,"jsonrpc":"2.0","result":["0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266"]})");
  };

  // The count of threads before the asks, once the window's threads of the import have ended.
  const int pid = host_->pid();
  const int before = settled_thread_count(pid);
  ASSERT_GT(before, 0);
  for (int site = 0; site < 64; ++site) sent_ask(site).close();
  // Every ask handled (its connection's thread ended), and none of them left in the list.
  ASSERT_TRUE(corvan_testing::eventually([&] { return thread_count(pid) <= before && listed() == 0; }, kWide))
      << thread_count(pid) << " threads, " << listed() << " listed";
  another_site_is_listed_and_answered("https://real.example");

  std::vector<corvan_testing::LoopbackClient> waiting;
  for (int site = 100; site < 164; ++site) waiting.push_back(sent_ask(site));
  ASSERT_TRUE(corvan_testing::eventually([&] { return listed() == 64; }, kWide)) << listed();
  EXPECT_EQ(raw(rpc_request(ask, "https://one-more.example")).body,
            R"({"error":{"code":-32002,"message":"too many requests from websites are waiting for you"},)"
            R"("id":1,"jsonrpc":"2.0"})");
  const auto hung_up = std::chrono::steady_clock::now();
  waiting.clear();
  ASSERT_TRUE(corvan_testing::eventually([&] { return listed() == 0; }, kWide)) << listed();
  std::printf("64 listed asks left the list %lld ms after their clients hung up\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - hung_up).count()));
  another_site_is_listed_and_answered("https://another.example");
}

TEST_F(BridgeProcessTest, ABridgePortOfZeroListensOnlyForTheWindow) {
  bridge_ = false;
  start(false);
  EXPECT_EQ(call("GET", "api/settings").status, 200);
  EXPECT_EQ(listening_ports(host_->pid()), std::set<std::uint16_t>{host_->line().port});

  // The same count with a bridge shows that the count sees the bridge's listener.
  bridge_ = true;
  start(false);
  wait_for_bridge();
  EXPECT_EQ(listening_ports(host_->pid()), (std::set<std::uint16_t>{host_->line().port, host_->bridge_port()}));
}

}  // namespace
