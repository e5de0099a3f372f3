/*
 * Checks open_trusted_file against a small real folder tree. Each parameterized Case changes a
 * fresh Layout and states either that the module must open and read back "module", or that it must
 * be refused, and with exactly which message. Cases that chown entries need root and are skipped
 * otherwise. A separate test covers the Io errors for a missing module and for a file standing
 * where a folder is expected.
 */
#include "platform/trusted_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "testing/temp_folder.h"

namespace platform {
namespace {

// Relative to top: the walk opens lib, then corvan, then module.so.
constexpr std::string_view kRelative = "lib/corvan/module.so";

// A layout as a packager makes it: top/lib/corvan/module.so, folders 0755 and the file 0644, in a private
// temporary folder, each entry made by this process's user.
struct Layout {
  // temp is declared first because members are built in declaration order, and the path members
  // after it call temp.file.
  corvan_testing::TempFolder temp;
  std::string top = temp.file("top");
  std::string lib = top + "/lib";
  std::string corvan = lib + "/corvan";
  std::string module = corvan + "/module.so";

  Layout() {
    std::filesystem::create_directories(corvan);
    // The modes are set explicitly because create_directories and fopen follow the process umask.
    // A umask that left group or other write would make every case fail.
    for (const std::string& folder : {top, lib, corvan}) ::chmod(folder.c_str(), 0755);
    write(module, "module");
  }
  static void write(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    // An ASSERT in this helper returns from write only. The caller goes on, with the failure
    // recorded.
    ASSERT_NE(file, nullptr);
    std::fputs(text.c_str(), file);
    std::fclose(file);
    ::chmod(path.c_str(), 0644);
  }
};

struct Case {
  std::string name;
  bool needs_root;  // it makes entries of another user or group
  std::function<void(Layout&)> change;
  // The refusal: where (empty: the module, "it") and why; none when the module is opened.
  std::optional<std::function<std::string(const Layout&)>> where;
  std::string why;
};

// gtest prints a parameter by this name.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class TrustedFileTest : public ::testing::TestWithParam<Case> {};

TEST_P(TrustedFileTest, OpensOnlyWhatNoOtherUserCanHavePlaced) {
  const Case& c = GetParam();
  // The skip comes before the Layout is built, so nothing is created for a skipped case.
  if (c.needs_root && ::geteuid() != 0) GTEST_SKIP() << "making another user's entries needs root";
  Layout layout;
  c.change(layout);
  auto opened = open_trusted_file(layout.top, kRelative);
  if (!c.where) {
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    char text[16] = {};
    // Reading exactly 6 bytes of "module" shows the descriptor is the module itself, opened for
    // reading.
    EXPECT_EQ(::read(opened->get(), text, sizeof text), 6);
    EXPECT_STREQ(text, "module");
    return;
  }
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind, core::ErrorKind::Refused);
  // where gives the expected path. An empty result stands for the module, which the message calls
  // "it".
  const std::string where = (*c.where)(layout);
  EXPECT_EQ(opened.error().message,
            layout.module + " is not trusted: " + (where.empty() ? "it" : where) + " " + c.why);
}

// An empty string, which the test turns into "it".
const auto the_module = [](const Layout&) { return std::string(); };

INSTANTIATE_TEST_SUITE_P(
    Cases, TrustedFileTest,
    ::testing::Values(
        Case{"PrivateLayout", false, [](Layout&) {}, std::nullopt, ""},
        // Read-only file and folders are fine; so is a group's write when the group is root's.
        Case{"ReadOnlyEntries", false,
             [](Layout& l) {
               ::chmod(l.module.c_str(), 0444);
               ::chmod(l.corvan.c_str(), 0555);
             },
             std::nullopt, ""},
        Case{"WritableByRootsGroup", true,
             [](Layout& l) {
               // Owner and group 0 are both accepted, so with modes 0775 and 0664 the only thing
               // left to judge is the root group's write, which must be let through.
               ASSERT_EQ(::chown(l.lib.c_str(), 0, 0), 0);
               ::chmod(l.lib.c_str(), 0775);
               ASSERT_EQ(::chown(l.module.c_str(), 0, 0), 0);
               ::chmod(l.module.c_str(), 0664);
             },
             std::nullopt, ""},
        // A FIFO would block a plain open until a writer came: it is refused at once.
        Case{"FifoAsTheModule", false,
             [](Layout& l) {
               std::filesystem::remove(l.module);
               // Mode 0644 leaves the file type as the only fault. The FIFO is opened without
               // blocking, so the test does not hang waiting for a writer.
               ASSERT_EQ(::mkfifo(l.module.c_str(), 0644), 0);
             },
             the_module, "is not a regular file"},
        Case{"FolderAsTheModule", false,
             [](Layout& l) {
               std::filesystem::remove(l.module);
               // Opening a folder read-only succeeds, so this case gets past the open and is
               // caught by the regular-file check.
               std::filesystem::create_directory(l.module);
               ::chmod(l.module.c_str(), 0755);
             },
             the_module, "is not a regular file"},
        // Even a link to a sound file beside it: what is checked must be what is opened.
        Case{"SymbolicLinkAsTheModule", false,
             [](Layout& l) {
               std::filesystem::rename(l.module, l.corvan + "/real.so");
               // The link's relative target lies beside it and would pass every check. The refusal
               // shows that links are never followed.
               std::filesystem::create_symlink("real.so", l.module);
             },
             the_module, "is a symbolic link"},
        Case{"SymbolicLinkOnTheWay", false,
             [](Layout& l) {
               std::filesystem::rename(l.lib, l.top + "/real-lib");
               // The refusal names lib, where the walk meets the link, spelled with the path as
               // written.
               std::filesystem::create_directory_symlink("real-lib", l.lib);
             },
             [](const Layout& l) { return l.lib; }, "is a symbolic link"},
        Case{"SymbolicLinkAsTheTop", false,
             [](Layout& l) {
               std::filesystem::rename(l.top, l.temp.file("real-top"));
               // top itself is now a link. The first open with O_PATH and O_NOFOLLOW opens the
               // link, and fstat shows it.
               std::filesystem::create_directory_symlink(l.temp.file("real-top"), l.top);
             },
             [](const Layout& l) { return l.top; }, "is a symbolic link"},
        Case{"ModuleWritableByOthers", false, [](Layout& l) { ::chmod(l.module.c_str(), 0646); }, the_module,
             "is writable by other users"},
        // The system's temporary folder is like this: anyone may add a name that is not there yet.
        Case{"TopStickyAndWritableByOthers", false, [](Layout& l) { ::chmod(l.top.c_str(), 01777); },
             [](const Layout& l) { return l.top; }, "is writable by other users"},
        Case{"FolderWritableByAnotherGroup", true,
             [](Layout& l) {
               // Any gid other than 0 with group write is refused, and the message carries the
               // gid.
               ASSERT_EQ(::chown(l.lib.c_str(), 0, 65534), 0);
               ::chmod(l.lib.c_str(), 0775);
             },
             [](const Layout& l) { return l.lib; }, "is writable by its group (gid 65534)"},
        Case{"ModuleWritableByAnotherGroup", true,
             [](Layout& l) {
               ASSERT_EQ(::chown(l.module.c_str(), 0, 65534), 0);
               ::chmod(l.module.c_str(), 0664);
             },
             the_module, "is writable by its group (gid 65534)"},
        Case{"FolderOfAnotherUser", true, [](Layout& l) { ASSERT_EQ(::chown(l.corvan.c_str(), 65534, 0), 0); },
             [](const Layout& l) { return l.corvan; }, "belongs to another user (uid 65534)"},
        Case{"ModuleOfAnotherUser", true, [](Layout& l) { ASSERT_EQ(::chown(l.module.c_str(), 65534, 0), 0); },
             the_module, "belongs to another user (uid 65534)"}),
    [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

TEST(TrustedFileFailureTest, WhatCannotBeOpenedIsAnIoErrorNamingIt) {
  // Removing the module leaves every folder passing, so the failure comes from the final openat
  // with ENOENT and names the module's path.
  Layout missing;
  std::filesystem::remove(missing.module);
  auto gone = open_trusted_file(missing.top, kRelative);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind, core::ErrorKind::Io);
  EXPECT_EQ(gone.error().os_code, ENOENT);
  EXPECT_EQ(gone.error().message, missing.module + ": " + std::strerror(ENOENT));

  Layout file_on_the_way;
  // lib becomes a regular file. O_PATH opens it anyway, and fstat finds it is not a folder, which
  // is reported as ENOTDIR with lib's path.
  std::filesystem::remove_all(file_on_the_way.lib);
  Layout::write(file_on_the_way.lib, "not a folder");
  auto blocked = open_trusted_file(file_on_the_way.top, kRelative);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().kind, core::ErrorKind::Io);
  EXPECT_EQ(blocked.error().os_code, ENOTDIR);
  EXPECT_EQ(blocked.error().message, file_on_the_way.lib + ": " + std::strerror(ENOTDIR));
}

}  // namespace
}  // namespace platform
