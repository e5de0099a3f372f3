/*
 * Tests the option functions through tables of cases, each run in a loop under SCOPED_TRACE so
 * that a failing case is named. They cover port parsing and its fallbacks, and the
 * first-exact-match lookup of values and flags. They also cover the data directory's order of
 * sources with the vault path derived from it, where the signer program is found, and the narrow
 * environment handed to the signer. FakeEnvironment supplies each environment from a map.
 */
#include "engine/options.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/platform_fakes.h"

namespace {

using corvan_testing::FakeEnvironment;
using Args = std::vector<std::string>;

TEST(OptionsTest, PortsFallBackToTheirDefaultsUnlessTheValueReadsAsAPort) {
  struct Case {
    Args args;
    std::uint16_t port, bridge_port;
  };
  // "065535" shows leading zeros are accepted. "65536" and "99999" show an overflow falls back to
  // the default instead of wrapping. "+0" shows the bridge port can still be set to zero with a
  // sign.
  const Case cases[] = {
      {{"engine"}, 0, 26811},
      {{"engine", "--port", "0"}, 0, 26811},
      {{"engine", "--port", "8080"}, 8080, 26811},
      {{"engine", "--port", "+8080"}, 8080, 26811},
      {{"engine", "--port", "065535"}, 65535, 26811},
      {{"engine", "--port", "65536"}, 0, 26811},
      {{"engine", "--port", "99999"}, 0, 26811},
      {{"engine", "--port", "-1"}, 0, 26811},
      {{"engine", "--port", ""}, 0, 26811},
      {{"engine", "--port", "+"}, 0, 26811},
      {{"engine", "--port", " 80"}, 0, 26811},
      {{"engine", "--port", "80 "}, 0, 26811},
      {{"engine", "--port=8080"}, 0, 26811},
      {{"engine", "--port"}, 0, 26811},
      {{"engine", "--bridge-port", "abc"}, 0, 26811},
      {{"engine", "--bridge-port", "0"}, 0, 0},
      {{"engine", "--bridge-port", "+0"}, 0, 0},
      {{"engine", "--bridge-port", "9000", "--port", "9001"}, 9001, 9000},
  };
  for (const Case& c : cases) {
    std::string trace;
    // Brackets around each argument make empty and space-padded values visible in the trace.
    for (const std::string& a : c.args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    const engine::Options options = engine::read_options(c.args);
    EXPECT_EQ(options.port, c.port);
    EXPECT_EQ(options.bridge_port, c.bridge_port);
  }
}

TEST(OptionsTest, EachOptionTakesTheArgumentAfterItsFirstExactMatch) {
  struct Case {
    Args args;
    std::optional<std::string> data_dir, rpc;
    bool open, exit_with_parent;
    std::string_view why;
  };
  // "--data-dir --open" shows that each option is searched on its own: the flag becomes the
  // directory and is also set. The last case keeps an empty value as a value rather than treating
  // it as absent.
  const Case cases[] = {
      {{"engine"}, std::nullopt, std::nullopt, false, false, "nothing given"},
      {{"engine", "--data-dir"}, std::nullopt, std::nullopt, false, false, "the last argument has no value"},
      {{"engine", "--data-dir", "--open"}, "--open", std::nullopt, true, false, "a flag as a value is both"},
      {{"engine", "--rpc", "http://a", "--rpc", "http://b"}, std::nullopt, "http://a", false, false,
       "the first of two wins"},
      {{"--rpc", "http://zero"}, std::nullopt, "http://zero", false, false, "argument 0 is searched"},
      {{"--open", "--exit-with-parent"}, std::nullopt, std::nullopt, true, true, "argument 0 as a flag"},
      {{"engine", "--data-dir=/d", "--open=1", "--OPEN", "-open"}, std::nullopt, std::nullopt, false, false,
       "only exact names count"},
      {{"engine", "--data-dir", "\xff\xfe"}, std::nullopt, std::nullopt, false, false, "a value that is not UTF-8"},
      {{"engine", "--rpc", "\xc3", "--rpc", "http://b"}, std::nullopt, std::nullopt, false, false,
       "the first match's value, even when it is absent"},
      {{"engine", "--data-dir", ""}, "", std::nullopt, false, false, "the empty value is a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const engine::Options options = engine::read_options(c.args);
    EXPECT_EQ(options.data_dir, c.data_dir);
    EXPECT_EQ(options.rpc, c.rpc);
    EXPECT_EQ(options.open, c.open);
    EXPECT_EQ(options.exit_with_parent, c.exit_with_parent);
  }
  // ui_dir and signer are checked outside the table, from one list that holds both.
  const Args all = {"engine", "--ui", "/ui", "--signer", "s"};
  EXPECT_EQ(engine::read_options(all).ui_dir, "/ui");
  EXPECT_EQ(engine::read_options(all).signer, "s");
}

TEST(OptionsTest, TheDataDirectoryComesFromTheOptionThenTheEnvironmentThenHome) {
  struct Case {
    Args args;
    std::map<std::string, std::string> environment;
    std::string data_dir, vault;
    std::string_view why;
  };
  // With both variables set, a case using this map shows which source wins.
  const std::map<std::string, std::string> both = {{"CORVAN_WALLET_DATA", "/w"}, {"HOME", "/h"}};
  // An empty data directory, from the option or the variable, makes the vault path the bare
  // relative "vault.json". "rel/d/" shows a trailing slash is not doubled.
  const Case cases[] = {
      {{"engine", "--data-dir", "/d"}, both, "/d", "/d/vault.json", "the option first"},
      {{"engine", "--data-dir", ""}, both, "", "vault.json", "an empty option names the current folder"},
      {{"engine", "--data-dir", "\xff"}, both, "/w", "/w/vault.json", "an option that is not UTF-8 is absent"},
      {{"engine"}, both, "/w", "/w/vault.json", "then the variable"},
      {{"engine"}, {{"CORVAN_WALLET_DATA", ""}, {"HOME", "/h"}}, "", "vault.json", "an empty variable too"},
      {{"engine"}, {{"CORVAN_WALLET_DATA", "/w\xff"}, {"HOME", "/h"}}, "/h/.corvan-wallet",
       "/h/.corvan-wallet/vault.json", "a variable that is not UTF-8 is unset"},
      {{"engine"}, {{"HOME", "/h/"}}, "/h/.corvan-wallet", "/h/.corvan-wallet/vault.json", "no doubled slash"},
      {{"engine"}, {{"HOME", "/h\xff"}}, "./.corvan-wallet", "./.corvan-wallet/vault.json", "HOME not UTF-8"},
      {{"engine"}, {}, "./.corvan-wallet", "./.corvan-wallet/vault.json", "nothing set"},
      {{"engine", "--data-dir", "rel/d/"}, {}, "rel/d/", "rel/d/vault.json", "a relative folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const FakeEnvironment environment(c.environment);
    // Runs the option through read_options first, so a value that is not UTF-8 reaches
    // data_directory already dropped.
    const std::string data_dir = engine::data_directory(engine::read_options(c.args), environment);
    EXPECT_EQ(data_dir, c.data_dir);
    EXPECT_EQ(engine::vault_path(data_dir), c.vault);
  }
}

TEST(OptionsTest, TheSignerIsTheOptionElseTheProgramBesideTheEngine) {
  struct Case {
    Args args;
    std::optional<std::string> own_executable;
    std::string program;
  };
  // The own_executable inputs trace signer_program's branches. "/opt/bin/engine" gives its folder,
  // and "/engine" takes the root branch. A path with a byte that is not UTF-8 comes out replaced.
  // std::nullopt and the folderless "engine" both fall back to the bare name.
  const Case cases[] = {
      {{"engine", "--signer", "/x/my-signer"}, "/opt/bin/engine", "/x/my-signer"},
      {{"engine", "--signer", "my-signer"}, "/opt/bin/engine", "my-signer"},
      {{"engine"}, "/opt/bin/engine", "/opt/bin/corvan-signer"},
      {{"engine"}, "/engine", "/corvan-signer"},
      {{"engine"}, "/opt/\xff/engine", "/opt/\xef\xbf\xbd/corvan-signer"},
      {{"engine"}, std::nullopt, "corvan-signer"},
      {{"engine"}, "engine", "corvan-signer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(engine::signer_program(engine::read_options(c.args), c.own_executable), c.program);
  }
}

TEST(OptionsTest, TheSignerGetsOnlyPathAndTheLightKdfFlag) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::vector<std::string> signer_environment;
  };
  const std::string path = "/usr/local/bin:/usr/bin:/bin";
  // HOME and CORVAN_WALLET_DATA never reach the signer. Any UTF-8 value of the light-KDF variable
  // becomes "=1", while a value of it or of PATH that is not UTF-8 counts as unset.
  const Case cases[] = {
      {{{"PATH", path}, {"HOME", "/h"}, {"CORVAN_WALLET_DATA", "/w"}}, {"PATH=" + path}},
      {{{"PATH", path}, {"CORVAN_SIGNER_LIGHT_KDF", "1"}}, {"PATH=" + path, "CORVAN_SIGNER_LIGHT_KDF=1"}},
      {{{"PATH", path}, {"CORVAN_SIGNER_LIGHT_KDF", "0"}}, {"PATH=" + path, "CORVAN_SIGNER_LIGHT_KDF=1"}},
      {{{"PATH", path}, {"CORVAN_SIGNER_LIGHT_KDF", ""}}, {"PATH=" + path, "CORVAN_SIGNER_LIGHT_KDF=1"}},
      {{{"PATH", path}, {"CORVAN_SIGNER_LIGHT_KDF", "\xff"}}, {"PATH=" + path}},
      {{{"CORVAN_SIGNER_LIGHT_KDF", "yes"}}, {"CORVAN_SIGNER_LIGHT_KDF=1"}},
      {{{"PATH", "/bin\xff"}}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    const FakeEnvironment environment(c.environment);
    // The flag comes from the same fake environment, so each case checks light_kdf_requested and
    // signer_environment together.
    EXPECT_EQ(engine::signer_environment(environment, engine::light_kdf_requested(environment)),
              c.signer_environment);
  }
}

}  // namespace
