// Where the claim's secret goes in memory: the secret file's text and the 32-byte secret come back to the
// allocator all zero, when the claim succeeds and when it fails.
#include "cli/claim_command.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli/test_output.h"
#include "cli/test_registry_node.h"
#include "cli/test_vault_fixtures.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "testing/checking_allocator.h"
#include "testing/fake_node.h"
#include "testing/temp_folder.h"

namespace cli {
namespace {

using testing::kExit;
using testing::StringWriter;
using testing::write_bytes;

TEST(ClaimSecretsTest, TheSecretFileAndTheSecretAreWipedBeforeTheyAreFreed) {
  corvan_testing::TempFolder dir;
  const auto path = [&](std::string_view name) { return (dir.path() / name).string(); };
  // Spread out with white space, so that reading it grows its buffer more than once.
  write_bytes(path("secret"), std::string(300, ' ') + "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60\n");
  write_bytes(path("short"), "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f\n");
  // A prover that answers for the identity of that secret, nonce 0, the claimant kExit, chain 7315.
  write_bytes(path("prove.sh"),
              "#!/bin/sh\nfor last in \"$@\"; do :; done\nprintf '\\002proof' > \"$last\"\n"
              "echo '{\"pk\":\"" + std::string(testing::kIdentity) +
                  "\",\"m0\":\"fa60afa6c2cdd65a42550afcdb076ef11703cd52739893446e2501ca1f95fb1c\",\"share\":\"0x" +
                  std::string(64, '1') + "\"}'\n");
  ASSERT_EQ(::chmod(path("prove.sh").c_str(), 0755), 0);

  struct Case {
    std::string why;
    Claim claim;
    bool succeeds;
  };
  const auto claim_of = [&](std::string secret_file, bool reveal) {
    Claim claim;
    claim.to = std::string(kExit);
    claim.sk_file = path(secret_file);
    claim.reveal = reveal;
    claim.dry_run = true;
    if (!reveal) {
      claim.prover = path("prove.sh");
      claim.out = path("claim.bin");
    }
    return claim;
  };
  const Case cases[] = {
      {"revealed", claim_of("secret", true), true},
      {"a secret of 31 bytes", claim_of("short", true), false},
      {"proven", claim_of("secret", false), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    corvan_testing::FakeNode node;
    node.keep_open(true);
    testing::answer_as_devnet5(node);
    corvan_testing::CheckingAllocator checker;
    {
      platform::PosixFileSystem files;
      const platform::SystemClock clock;
      StringWriter out;
      StringWriter err;
      WalletIo io{files, clock, -1, out, err};
      rpc::RpcClient client(node.url());
      const Cli cli{node.url(), std::nullopt, std::nullopt, c.claim};
      const auto result = run_claim(client, cli, c.claim, io);
      EXPECT_EQ(result.has_value(), c.succeeds) << (result ? err.text : core::error_text(result.error()));
    }
    EXPECT_GE(checker.allocations(), 1U);
    EXPECT_EQ(checker.releases(), checker.allocations());
    EXPECT_EQ(checker.dirty_releases(), 0U);
  }
}

}  // namespace
}  // namespace cli
