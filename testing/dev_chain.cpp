#include "testing/dev_chain.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "rpc/node_calls.h"
#include "rpc/rpc_client.h"

extern char** environ;

namespace corvan_testing {

namespace {

#ifndef CORVAN_SOURCE_DIR
#error "CORVAN_SOURCE_DIR must name the repository's root"
#endif

// How long a cold start of the chain may take on a slow machine.
constexpr auto kStartLimit = std::chrono::seconds(120);

// A port the kernel reports free on 127.0.0.1. Another process could take it before the chain binds it;
// the chain then fails to start and says so in its log.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

std::string log_tail(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  if (text.size() > 3000) text = "..." + text.substr(text.size() - 3000);
  return text.empty() ? "(the chain wrote nothing)" : text;
}

bool exited(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

std::expected<std::unique_ptr<DevChain>, std::string> DevChain::start(std::uint64_t chain_id) {
  // The free port can be taken by a test running beside this one before the chain binds it: try another.
  for (int attempt = 1;; ++attempt) {
    auto started = start_once(chain_id);
    if (started || attempt == 3 || started.error().find("EADDRINUSE") == std::string::npos) return started;
  }
}

std::expected<std::unique_ptr<DevChain>, std::string> DevChain::start_once(std::uint64_t chain_id) {
  const std::filesystem::path root = CORVAN_SOURCE_DIR;
  const std::filesystem::path cli = root / "node_modules" / "hardhat" / "internal" / "cli" / "bootstrap.js";
  if (!std::filesystem::exists(cli)) {
    return std::unexpected("the development chain is not installed: " + cli.string() +
                           " is missing; run `npm ci` in " + root.string() + " (tools/dev test does)");
  }
  const int port = free_port();
  if (port < 0) return std::unexpected(std::string("no free port on 127.0.0.1: ") + std::strerror(errno));

  char log_template[] = "/tmp/dev-chain-XXXXXX";
  const int log_fd = ::mkstemp(log_template);
  if (log_fd < 0) return std::unexpected(std::string("cannot create the chain's log: ") + std::strerror(errno));

  const std::string port_text = std::to_string(port);
  std::vector<std::string> args = {"node", cli.string(), "node", "--hostname", "127.0.0.1", "--port", port_text};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The configuration reads the chain id from the environment (31337 when unset).
  std::vector<std::string> env_text = {"HARDHAT_DISABLE_TELEMETRY_PROMPT=true",
                                       "CORVAN_DEV_CHAIN_ID=" + std::to_string(chain_id)};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "HARDHAT_DISABLE_TELEMETRY_PROMPT=", 33) != 0 &&
        std::strncmp(*e, "CORVAN_DEV_CHAIN_ID=", 20) != 0) {
      env_text.emplace_back(*e);
    }
  }
  std::vector<char*> envp;
  for (std::string& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addchdir_np(&actions, root.c_str());
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, log_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, log_fd, STDERR_FILENO);
  // Its own process group, so that stopping it reaches whatever it starts.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, "node", &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(log_fd);
  if (spawned != 0) {
    return std::unexpected(std::string("cannot run node (Node.js 20 is needed): ") + std::strerror(spawned));
  }

  std::unique_ptr<DevChain> chain(
      new DevChain(pid, "http://127.0.0.1:" + port_text + "/", std::string(log_template)));
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    // The client's full limits: a loaded machine may answer slowly, and an idle one answers at once.
    rpc::RpcClient probe(chain->url_);
    if (rpc::chain_id(probe).has_value()) return chain;
    if (exited(pid)) {
      chain->pid_ = 0;
      return std::unexpected("the development chain stopped while starting:\n" + log_tail(chain->log_path_));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return std::unexpected("the development chain did not answer within " +
                         std::to_string(std::chrono::seconds(kStartLimit).count()) + " s:\n" +
                         log_tail(chain->log_path_));
}

DevChain::~DevChain() {
  stop();
  ::unlink(log_path_.c_str());
}

void DevChain::stop() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (exited(pid_)) {
      ::kill(-pid_, SIGKILL);  // anything it left behind in its group
      pid_ = 0;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(-pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = 0;
}

}  // namespace corvan_testing
