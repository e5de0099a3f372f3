// Where the built corvan-wallet takes its HTTP module from: a copy of the program in a private folder
// inside a folder that everyone may write to (as the system's temporary folder is) never loads a module
// that another user put beside it, and says why; the program in its build folder and in an install layout
// as a packager makes it reaches the node.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/fake_node.h"
#include "testing/temp_folder.h"
#include "testing/wallet_process.h"

namespace cli {
namespace {

using corvan_testing::FakeNode;
using corvan_testing::OutputTo;
using corvan_testing::run_wallet;
using corvan_testing::Stdin;
using corvan_testing::WalletExit;

constexpr uid_t kNobody = 65534;

void copy_with_mode(const std::string& from, const std::string& to, mode_t mode) {
  std::filesystem::create_directories(std::filesystem::path(to).parent_path());
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(::chmod(to.c_str(), mode), 0);
}

void set_modes(const std::vector<std::string>& folders, mode_t mode) {
  for (const std::string& folder : folders) ASSERT_EQ(::chmod(folder.c_str(), mode), 0) << folder;
}

// A node that answers what `chain` asks.
void answer_chain(FakeNode& node) {
  node.on({"eth_chainId", std::nullopt}, corvan_testing::result_reply("\"0x7a69\""));
  node.on({"eth_getBlockByNumber", std::nullopt}, corvan_testing::result_reply(R"({"hash":"0x00"})"));
  node.on({"eth_blockNumber", std::nullopt}, corvan_testing::result_reply("\"0x10\""));
}

WalletExit run_copy(const std::string& program, const std::vector<std::string>& args,
                    std::vector<std::string> environment = {}) {
  return run_wallet({args, Stdin::null(), OutputTo::Pipe, std::chrono::seconds(120), std::move(environment), program});
}

TEST(HttpModuleProgramTest, AModulePlantedByAnotherUserNeverRuns) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting a module as another user needs root";
  const corvan_testing::TempFolder temp;  // private: only the folder inside it is open to everyone
  const std::string shared = temp.file("shared");
  const std::string tools = shared + "/tools";
  const std::string program = tools + "/corvan-wallet";
  const std::string module = shared + "/lib/corvan/corvan-transport.so";
  const std::string marker = temp.file("module-ran");
  std::filesystem::create_directories(tools);
  set_modes({shared}, 01777);
  set_modes({tools}, 0700);
  copy_with_mode(corvan_testing::wallet_program(), program, 0755);
  // What the other user does: make lib/corvan/ in the shared folder and put a module there.
  copy_with_mode(CORVAN_PLANTED_MODULE, module, 0755);
  for (const std::string& entry : {shared + "/lib", shared + "/lib/corvan", module}) {
    ASSERT_EQ(::chown(entry.c_str(), kNobody, kNobody), 0) << entry;
  }
  FakeNode node;
  answer_chain(node);

  const WalletExit planted = run_copy(program, {"--rpc", node.url(), "chain"}, {"CORVAN_PLANTED_MARKER=" + marker});
  EXPECT_EQ(planted.status, 1);
  EXPECT_EQ(planted.out, "");
  EXPECT_EQ(planted.err, "corvan-wallet: node: eth_chainId: the HTTP client could not be loaded: " + module +
                             " is not trusted: " + shared + " is writable by other users\n");
  EXPECT_FALSE(std::filesystem::exists(marker)) << "the planted module's constructor ran";
  EXPECT_TRUE(node.requests().empty());
  // A command that asks no node works as before.
  const WalletExit version = run_copy(program, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "corvan-wallet 0.0.1\n");

  // The control: once the folders and the module are safe, the same program loads that module, and its
  // constructor leaves the mark; so the mark's absence above means something.
  set_modes({shared}, 0755);
  for (const std::string& entry : {shared + "/lib", shared + "/lib/corvan", module}) {
    ASSERT_EQ(::chown(entry.c_str(), 0, 0), 0) << entry;
  }
  const WalletExit trusted = run_copy(program, {"--rpc", node.url(), "chain"}, {"CORVAN_PLANTED_MARKER=" + marker});
  EXPECT_EQ(trusted.status, 1);
  EXPECT_EQ(trusted.err, "corvan-wallet: node: eth_chainId: the HTTP client could not be loaded: " + module +
                             " is of another version\n");
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_TRUE(node.requests().empty());
}

// The build folder as CMake makes it, and the programs in bin/ with the module in lib/corvan/ of one
// folder, with a package's modes: both pass the checks and reach the node.
TEST(HttpModuleProgramTest, ReachesTheNodeFromItsBuildFolderAndFromAnInstallLayout) {
  const corvan_testing::TempFolder temp;
  const std::string usr = temp.file("usr");
  const std::string installed = usr + "/bin/corvan-wallet";
  copy_with_mode(corvan_testing::wallet_program(), installed, 0755);
  copy_with_mode(CORVAN_TRANSPORT_MODULE, usr + "/lib/corvan/corvan-transport.so", 0644);
  set_modes({usr, usr + "/bin", usr + "/lib", usr + "/lib/corvan"}, 0755);

  for (const std::string& program : {corvan_testing::wallet_program(), installed}) {
    SCOPED_TRACE(program);
    FakeNode node;
    answer_chain(node);
    const WalletExit exit = run_copy(program, {"--rpc", node.url(), "chain"});
    EXPECT_EQ(exit.status, 0) << exit.err;
    EXPECT_FALSE(node.requests().empty());
  }
}

}  // namespace
}  // namespace cli
