/*
 * Tests the start-up loaders and the writers against a real temporary folder. A fake clock is
 * fixed at one second, so every moved-aside name can be predicted. A wrapper over the POSIX file
 * system can be told to fail renames. Each test puts raw bytes into files, calls loaders or
 * writers, and checks the returned values, the exact notice texts and the exact set of names left
 * in the folder. The expected error texts are those the parsers and the OS error formatting
 * produce.
 */
#include "engine/data_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/chain.h"
#include "core/settlement.h"
#include "engine/engine_state.h"
#include "engine/test_engine_state.h"
#include "testing/files.h"
#include "testing/platform_fakes.h"
#include "testing/temp_folder.h"

namespace {

using corvan_testing::TempFolder;
using namespace std::string_literals;

// Every moved-aside name in these tests therefore ends in "unreadable-1700000000".
constexpr std::uint64_t kNow = 1700000000;

// The real files, except that a rename can be made to fail: the one fault a test cannot cause in a
// folder of its own as root.
class RenameFailingFileSystem final : public platform::FileSystem {
 public:
  core::Result<std::string> read_file(const std::string& path) override { return real_.read_file(path); }
  core::Result<void> create_directories(const std::string& path) override { return real_.create_directories(path); }
  core::Result<void> write_file(const std::string& path, std::string_view data) override {
    return real_.write_file(path, data);
  }
  core::Result<void> rename_file(const std::string& from, const std::string& to) override {
    // EACCES is rendered as "Permission denied (os error 13)" in the notice that
    // AFileThatCannotBeMovedStaysAndIsToldSo expects.
    if (fail_renames) return core::fail_os(EACCES);
    return real_.rename_file(from, to);
  }
  bool exists(const std::string& path) override { return real_.exists(path); }
  bool has_entry(const std::string& path) override { return real_.has_entry(path); }
  core::Result<void> create_new(const std::string& path, std::string_view data) override {
    return real_.create_new(path, data);
  }
  core::Result<void> remove_file(const std::string& path) override { return real_.remove_file(path); }

  // A public flag, so a test can switch renames to failing just before calling a loader.
  bool fail_renames = false;

 private:
  platform::PosixFileSystem real_;
};

// A signer that is never asked anything here.
class Silent final : public platform::LineWriter, public platform::LineReader {
 public:
  // Writes are dropped and reads report end of input; no test here reaches the signer.
  core::Result<void> write_line(std::string_view) override { return {}; }
  core::Result<std::optional<std::string>> read_line() override { return std::nullopt; }
};

class DataFilesTest : public ::testing::Test {
 protected:
  // The fake clock is set before any test body runs, so the first loader call already sees kNow.
  DataFilesTest() { clock_.unix = kNow; }

  std::string path(std::string_view name) const { return dir_.file(name); }
  // Files are set up through the testing helper rather than files_, so preparing a case never
  // depends on the code under test.
  void put(std::string_view name, std::string_view text) const {
    ASSERT_TRUE(corvan_testing::write_file(path(name), text).has_value());
  }
  std::string contents(std::string_view name) const { return corvan_testing::read_file(path(name)); }
  // The names in the data directory.
  std::set<std::string> names() const {
    std::set<std::string> found;
    // Entries of every kind are listed, directories included, so a leftover ".tmp" or a
    // moved-aside directory shows up in the comparisons.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      found.insert(entry.path().filename().string());
    }
    return found;
  }

  // An engine state over files_ and the temporary folder, with default settings, for the writer
  // tests.
  engine::EngineState state() {
    return engine_test::empty_state(files_, dir_.path().string(), engine::default_settings(),
                                    engine::SignerClient(silent_, silent_));
  }

  TempFolder dir_;
  RenameFailingFileSystem files_;
  corvan_testing::FakeClock clock_;
  Silent silent_;
};

TEST_F(DataFilesTest, MissingFilesGiveTheFallbacksSilently) {
  // A temporary file left by an interrupted write sits next to a missing settings.json; it must be
  // neither read nor moved.
  put("settings.json.tmp", R"(["http://left", 1, "by a crash"])");
  const auto settings = engine::load_settings(files_, clock_, dir_.path().string());
  EXPECT_EQ(settings.value, engine::default_settings()) << "a temporary file is never read";
  const auto watch = engine::load_watch_file(files_, clock_, dir_.path().string());
  EXPECT_EQ(watch.value, std::nullopt);
  const auto history = engine::load_history(files_, clock_, dir_.path().string());
  EXPECT_TRUE(history.value.empty());
  const auto sites = engine::load_sites(files_, clock_, dir_.path().string());
  EXPECT_TRUE(sites.value.empty());
  for (const auto& notice : {settings.notice, watch.notice, history.notice, sites.notice}) {
    EXPECT_EQ(notice, std::nullopt);
  }
  // The temporary file is the only name left, which shows that no loader created, renamed or read
  // anything.
  EXPECT_EQ(names(), std::set<std::string>{"settings.json.tmp"}) << "nothing moved";
}

TEST_F(DataFilesTest, ReadableFilesAreReadAndLeftInPlace) {
  // The array holds only three fields, and the expected Settings shows the last two come out as
  // true and empty.
  put("settings.json", R"(["http://n", 7, "dark"])");
  put("watch.json", R"([false, "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed", 3])");
  // The history value is text in the file and is compared with from_u64(1000) after parsing.
  put("history.json", R"([["0xab", "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed", "1000", 4, ["Send"]]])");
  put("sites.json", R"([["https://a.example", 5, 6]])");
  const std::string data_dir = dir_.path().string();

  const auto settings = engine::load_settings(files_, clock_, data_dir);
  EXPECT_EQ(settings.value, (engine::Settings{"http://n", 7, "dark", true, {}}));
  const auto watch = engine::load_watch_file(files_, clock_, data_dir);
  ASSERT_TRUE(watch.value.has_value());
  EXPECT_EQ(watch.value->created_unix, 3u);
  const auto history = engine::load_history(files_, clock_, data_dir);
  ASSERT_EQ(history.value.size(), 1u);
  EXPECT_EQ(history.value[0].value, core::from_u64(1000));
  const auto sites = engine::load_sites(files_, clock_, data_dir);
  EXPECT_EQ(sites.value, (std::vector<engine::Site>{{"https://a.example", 5, 6}}));
  for (const auto& notice : {settings.notice, watch.notice, history.notice, sites.notice}) {
    EXPECT_EQ(notice, std::nullopt);
  }
  // Readable files keep their names; nothing is moved aside.
  EXPECT_EQ(names(), (std::set<std::string>{"settings.json", "watch.json", "history.json", "sites.json"}));
}

TEST_F(DataFilesTest, AFileThatIsThereButUnreadableIsMovedAsideWithItsBytes) {
  struct Case {
    std::string name, text, notice;
  };
  // The cases are bytes that are not UTF-8, a fractional number where an integer is expected, a
  // missing field, data after the first value, and an empty file. Each expected notice carries the
  // parser's own reason and position.
  const Case cases[] = {
      {"settings.json", "{\"rpc\": \"\xff\"}",
       "engine: settings.json could not be read (not UTF-8); moved aside to settings.json.unreadable-1700000000"},
      {"settings.json", R"({"rpc": "http://mine", "idle_lock_min": 1.5, "theme": "dark"})",
       "engine: settings.json could not be read (invalid type: floating point `1.5`, expected u64 at line 1 "
       "column 43); moved aside to settings.json.unreadable-1700000000"},
      {"watch.json", R"({"watch_only": true})",
       "engine: watch.json could not be read (missing field `address` at line 1 column 20); moved aside to "
       "watch.json.unreadable-1700000000"},
      {"history.json", "[]\n[]",
       "engine: history.json could not be read (trailing characters at line 2 column 1); moved aside to "
       "history.json.unreadable-1700000000"},
      {"sites.json", "",
       "engine: sites.json could not be read (EOF while parsing a value at line 1 column 0); moved aside to "
       "sites.json.unreadable-1700000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notice);
    put(c.name, c.text);
    const std::string data_dir = dir_.path().string();
    std::optional<std::string> notice;
    // Each loader has its own value type, so the case is dispatched on the file name, and each one
    // is checked against its own fallback.
    if (c.name == "settings.json") {
      const auto loaded = engine::load_settings(files_, clock_, data_dir);
      EXPECT_EQ(loaded.value, engine::default_settings());
      notice = loaded.notice;
    } else if (c.name == "watch.json") {
      const auto loaded = engine::load_watch_file(files_, clock_, data_dir);
      EXPECT_EQ(loaded.value, std::nullopt);
      notice = loaded.notice;
    } else if (c.name == "history.json") {
      const auto loaded = engine::load_history(files_, clock_, data_dir);
      EXPECT_TRUE(loaded.value.empty());
      notice = loaded.notice;
    } else {
      const auto loaded = engine::load_sites(files_, clock_, data_dir);
      EXPECT_TRUE(loaded.value.empty());
      notice = loaded.notice;
    }
    EXPECT_EQ(notice, c.notice);
    const std::string aside = c.name + ".unreadable-1700000000";
    // Only the aside name remains, which shows the bad file was renamed rather than copied.
    EXPECT_EQ(names(), std::set<std::string>{aside});
    // The moved file keeps its bytes exactly, so whatever the person had can still be recovered.
    EXPECT_EQ(contents(aside), c.text);
    // The aside is removed so that the next case, dated the same second, gets the plain name and
    // not a "-2" suffix.
    std::filesystem::remove(path(aside));
  }
}

TEST_F(DataFilesTest, AFileThatCannotBeOpenedIsMovedAsideToo) {
  // A directory named sites.json exists, but reading it fails. The rename still works on a
  // directory, so it is moved aside like a bad file.
  std::filesystem::create_directory(path("sites.json"));
  const auto loaded = engine::load_sites(files_, clock_, dir_.path().string());
  EXPECT_TRUE(loaded.value.empty());
  EXPECT_EQ(loaded.notice, "engine: sites.json could not be read (Is a directory (os error 21)); moved aside to "
                           "sites.json.unreadable-1700000000");
  EXPECT_TRUE(std::filesystem::is_directory(path("sites.json.unreadable-1700000000")));
}

TEST_F(DataFilesTest, ATakenNameGetsTheNextNumber) {
  // A file from an earlier failure already holds the plain dated name, so the next move must take
  // "-2".
  put("history.json.unreadable-1700000000", "first");
  // "second" is not JSON, so parsing fails with "invalid literal".
  put("history.json", "second");
  auto loaded = engine::load_history(files_, clock_, dir_.path().string());
  EXPECT_EQ(loaded.notice, "engine: history.json could not be read (invalid literal at line 1 column 1); moved aside "
                           "to history.json.unreadable-1700000000-2");
  put("history.json", "third");
  loaded = engine::load_history(files_, clock_, dir_.path().string());
  // Only the suffix is checked here; the earlier call already checked the full wording.
  EXPECT_TRUE(loaded.notice->ends_with("moved aside to history.json.unreadable-1700000000-3")) << *loaded.notice;
  EXPECT_EQ(contents("history.json.unreadable-1700000000"), "first");
  EXPECT_EQ(contents("history.json.unreadable-1700000000-2"), "second");
  EXPECT_EQ(contents("history.json.unreadable-1700000000-3"), "third");
  // After each move, no history.json is left behind, so the next start sees a missing file and
  // stays silent.
  EXPECT_FALSE(std::filesystem::exists(path("history.json")));
}

TEST_F(DataFilesTest, AFileThatCannotBeMovedStaysAndIsToldSo) {
  // The byte-order mark in front of "{}" makes parsing fail, and the rename fails too because
  // fail_renames is set.
  put("settings.json", "\xef\xbb\xbf{}");
  files_.fail_renames = true;
  const auto loaded = engine::load_settings(files_, clock_, dir_.path().string());
  EXPECT_EQ(loaded.value, engine::default_settings());
  EXPECT_EQ(loaded.notice, "engine: settings.json could not be read (unexpected byte-order mark at line 1 column 1) and "
                           "could not be moved aside (Permission denied (os error 13))");
  // No aside name appears; settings.json is still there for the person to inspect.
  EXPECT_EQ(names(), std::set<std::string>{"settings.json"});
}

TEST_F(DataFilesTest, WritersReplaceEachFileWhole) {
  engine::EngineState written = state();
  written.settings.theme = "dark";
  written.history.push_back(engine::Sent{"0xab", core::Address{}, core::from_u64(1000), 4, {"Send"}});
  written.sites.push_back(engine::Site{"https://a.example", 5, 6});
  // The old text is longer than the new one, so any leftover tail would show up in the comparison
  // below.
  put("settings.json", "an older and much longer text than the new one, which must not keep its tail");
  // A stale temporary file from an interrupted write must not stop the write or survive it.
  put("history.json.tmp", "left by a crash");

  ASSERT_TRUE(engine::write_settings(written).has_value());
  ASSERT_TRUE(engine::write_history(written).has_value());
  ASSERT_TRUE(engine::write_sites(written).has_value());
  EXPECT_EQ(contents("settings.json"), engine::settings_text(written.settings));
  EXPECT_EQ(contents("history.json"), engine::history_text(written.history));
  EXPECT_EQ(contents("sites.json"), engine::sites_text(written.sites));
  // After all three writes no ".tmp" name is left, so each write ended with its rename.
  EXPECT_EQ(names(), (std::set<std::string>{"settings.json", "history.json", "sites.json"}));

  // What was written is what the next start reads.
  const std::string data_dir = dir_.path().string();
  // Each writer's output parses back through its loader to a record equal to the one written.
  EXPECT_EQ(engine::load_settings(files_, clock_, data_dir).value, written.settings);
  EXPECT_EQ(engine::load_history(files_, clock_, data_dir).value, written.history);
  EXPECT_EQ(engine::load_sites(files_, clock_, data_dir).value, written.sites);
}

TEST_F(DataFilesTest, AWriteThatCannotMakeItsTemporaryFileFailsAndKeepsTheOldFile) {
  struct Case {
    std::string name;
    core::Result<void> (*write)(const engine::EngineState&);
  };
  const Case cases[] = {
      {"settings.json", engine::write_settings},
      {"history.json", engine::write_history},
      {"sites.json", engine::write_sites},
  };
  const engine::EngineState written = state();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The "s" suffix makes the literal a std::string, so the embedded NUL and the text after it
    // are part of the comparison.
    put(c.name, "the old bytes\n\0 whole"s);
    // A directory at "{name}.tmp" makes creating the temporary file fail before the real file is
    // touched.
    std::filesystem::create_directory(path(c.name + ".tmp"));
    const auto result = c.write(written);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, core::ErrorKind::Io);
    // The failure comes back as an Io error whose text is the OS message for EISDIR.
    EXPECT_EQ(core::error_text(result.error()), "Is a directory (os error 21)");
    EXPECT_EQ(contents(c.name), "the old bytes\n\0 whole"s);

    std::filesystem::remove(path(c.name + ".tmp"));
    // Once the obstacle is gone, the same state writes through, so the failure left nothing behind
    // that blocks a retry.
    ASSERT_TRUE(c.write(written).has_value()) << "the next write goes through";
    // The replaced file is readable and writable by its owner only.
    EXPECT_EQ(std::filesystem::status(path(c.name)).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
}

}  // namespace
