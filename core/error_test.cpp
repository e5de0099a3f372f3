/*
 * Checks error_text's prefix for each kind, debug_text's quoting, fill's placeholder handling and
 * internal_failure's exit status and message.
 */
#include "core/error.h"

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(ErrorTextTest, PrefixesByKind) {
  struct Case {
    Error error;
    std::string text;
  };
  const Case cases[] = {
      {Error{ErrorKind::Input, "empty quantity"}, "empty quantity"},
      {Error{ErrorKind::Key, "bad recovery id"}, "bad recovery id"},
      {Error{ErrorKind::Vault, "no vault"}, "no vault"},
      {Error{ErrorKind::Rpc, ""}, "node: "},
      {Error{ErrorKind::Rpc, "timed out"}, "node: timed out"},
      // The text is never inspected: a message that already says "refused: " gets it twice.
      {Error{ErrorKind::Refused, "refused: the wallet is locked"}, "refused: refused: the wallet is locked"},
      {fail_os(2).error(), "No such file or directory (os error 2)"},
      {fail_io("the pipe closed").error(), "the pipe closed"},
      {fail_json("missing field `r`", 3, 7).error(), "missing field `r` at line 3 column 7"},
      {fail_json("missing field `r`").error(), "missing field `r`"},
  };
  // The Rpc case with an empty message shows that the prefix is added even when nothing follows
  // it.
  for (const Case& c : cases) EXPECT_EQ(error_text(c.error), c.text);
}

TEST(ErrorTextTest, DebugFormQuotesTheMessage) {
  EXPECT_EQ(debug_text(Error{ErrorKind::Input, "empty quantity"}), "Input(\"empty quantity\")");
  // The quote and the newline inside the message come out escaped, so the debug form stays on one
  // line.
  EXPECT_EQ(debug_text(Error{ErrorKind::Refused, "say \"no\"\n"}), "Refused(\"say \\\"no\\\"\\n\")");
}

TEST(FillTest, FillsPlaceholdersInOrder) {
  EXPECT_EQ(fill("invalid length {}, expected {}", {"4", "fewer elements in array"}),
            "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(fill("no placeholder", {"x"}), "no placeholder");
  // With one argument, the second placeholder has nothing to fill it and stays as written.
  EXPECT_EQ(fill("{} and {}", {"one"}), "one and {}");
}

TEST(InternalFailureTest, StopsWithStatus101) {
  // Death test: the process must exit with status 101, and its standard error must match the
  // message.
  EXPECT_EXIT(internal_failure("division by zero"), testing::ExitedWithCode(101), "division by zero");
}

}  // namespace
}  // namespace core
