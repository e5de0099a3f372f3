/*
 * Checks serve_lines against a stub handler: each test feeds scripted lines through a reader,
 * records what the writer receives, and compares the replies byte for byte. Table tests fix the
 * reply to single lines, covering blank lines, line endings, odd op and id values, and the nesting
 * limit. The remaining tests cover reply order across several lines, invalid UTF-8, read and write
 * failures, and required_str accepting only JSON strings.
 */
#include "signer/signer_loop.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "signer/protocol.h"
#include "signer/test_lines.h"

namespace {

using signer::testing::RecordingWriter;
using signer::testing::ScriptedLines;

// Knows "shuffled" (a result built out of order) and "refuse"; every other name is unknown, as in a
// signer without operations.
core::Result<core::JsonValue> stub_handler(std::string_view op, const core::JsonValue&) {
  // Members are appended out of order and a string needing escapes is included, so the expected
  // reply shows keys sorted at every depth and the value escaped.
  if (op == "shuffled") {
    core::JsonValue inner = core::JsonValue::object();
    inner.append("d", core::JsonValue::number(std::uint64_t{1}));
    inner.append("c", core::JsonValue::string("é\"\\\n"));
    core::JsonValue result = core::JsonValue::object();
    result.append("z", core::JsonValue::array({inner}));
    result.append("a", core::JsonValue::boolean(false));
    return result;
  }
  if (op == "refuse") return core::fail(core::ErrorKind::Refused, "the wallet is locked");
  // Any other name, including the empty one given for a missing or non-string op, yields an error
  // whose text is "unknown op " followed by that name.
  return std::unexpected(signer::unknown_op(op));
}

// Runs one loop to the end of the scripted lines and returns every written byte, so an empty
// result means no reply at all.
std::string serve(std::vector<std::string> lines) {
  ScriptedLines input(std::move(lines));
  RecordingWriter output;
  signer::serve_lines(input, output, stub_handler);
  return output.text;
}

// Bracket pairs nested depth levels deep, e.g. nested_arrays(2) is "[[]]".
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ServeLinesTest, AnswersEachLineAsTheProtocolFixes) {
  struct Case {
    std::string why, line, reply;
  };
  const std::string u3000 = "\xE3\x80\x80";
  // The 127-level cases count the enclosing object: an object holding 126 nested arrays is 127
  // levels and still parses, as do 127 bare arrays.
  const Case cases[] = {
      {"empty line", "\n", ""},
      {"spaces", "   \n", ""},
      {"ideographic spaces", u3000 + u3000 + "\n", ""},
      {"blank last line without newline", " \t", ""},
      {"unknown op", R"({"op":"nope","id":1})" "\n", R"({"error":"unknown op nope","id":1,"ok":false})" "\n"},
      {"CRLF ending", R"({"op":"nope","id":1})" "\r\n", R"({"error":"unknown op nope","id":1,"ok":false})" "\n"},
      {"CR before the value", "\r{\"op\":\"nope\",\"id\":1}\n", R"({"error":"unknown op nope","id":1,"ok":false})" "\n"},
      {"success, sorted at every depth", R"({"id":"a","op":"shuffled"})" "\n",
       R"({"id":"a","ok":true,"result":{"a":false,"z":[{"c":"é\"\\\n","d":1}]}})" "\n"},
      {"operation error", R"({"id":7,"op":"refuse"})" "\n",
       R"({"error":"refused: the wallet is locked","id":7,"ok":false})" "\n"},
      {"array", "[1,2]\n", R"({"error":"unknown op ","id":null,"ok":false})" "\n"},
      {"string", "\"status\"\n", R"({"error":"unknown op ","id":null,"ok":false})" "\n"},
      {"null", "null\n", R"({"error":"unknown op ","id":null,"ok":false})" "\n"},
      {"no op", R"({"id":3})" "\n", R"({"error":"unknown op ","id":3,"ok":false})" "\n"},
      {"op a number", R"({"id":3,"op":5})" "\n", R"({"error":"unknown op ","id":3,"ok":false})" "\n"},
      {"op null", R"({"id":3,"op":null})" "\n", R"({"error":"unknown op ","id":3,"ok":false})" "\n"},
      {"names are case-sensitive", R"({"id":3,"op":"SHUFFLED"})" "\n",
       R"({"error":"unknown op SHUFFLED","id":3,"ok":false})" "\n"},
      {"id of any shape, written anew", R"({"op":"x","id":{"b":[1, 2.5e0,"\u0041"],"a":null}})" "\n",
       R"({"error":"unknown op x","id":{"a":null,"b":[1,2.5,"A"]},"ok":false})" "\n"},
      {"last member wins", R"({"id":1,"op":"nope","op":"refuse","id":2})" "\n",
       R"({"error":"refused: the wallet is locked","id":2,"ok":false})" "\n"},
      {"non-ASCII op written as UTF-8", "{\"id\":1,\"op\":\"\xC3\xA9\\u00e9\"}\n",
       "{\"error\":\"unknown op \xC3\xA9\xC3\xA9\",\"id\":1,\"ok\":false}\n"},
      {"127 levels", "{\"id\":" + nested_arrays(126) + ",\"op\":\"x\"}\n",
       "{\"error\":\"unknown op x\",\"id\":" + nested_arrays(126) + ",\"ok\":false}\n"},
      {"127 levels of arrays", nested_arrays(127) + "\n", R"({"error":"unknown op ","id":null,"ok":false})" "\n"},
      // An integer beyond 64 bits comes back as it was sent, not as a float or null.
      {"id beyond 64 bits", R"({"id":18446744073709551616,"op":"x"})" "\n",
       R"({"error":"unknown op x","id":18446744073709551616,"ok":false})" "\n"},
      {"id beyond every double", "{\"id\":[-" + std::string(309, '9') + "],\"op\":\"x\"}\n",
       "{\"error\":\"unknown op x\",\"id\":[-" + std::string(309, '9') + "],\"ok\":false}\n"},
  };
  // SCOPED_TRACE tags any failure with the case's reason, since one loop checks every case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(serve({c.line}), c.reply);
  }
}

// The reader's own wording follows "bad request: "; what matters here is the fixed frame and that the
// fault and its position are named.
TEST(ServeLinesTest, ALineThatIsNotOneJsonValueGetsABadRequestWithNullId) {
  struct Case {
    std::string why, line, fault;
  };
  // 128 nested arrays is one level past the limit, and the expected error names column 128.
  const Case cases[] = {
      {"not JSON", "hello\n", "at line 1 column"},
      {"no-break space before the value", "\xC2\xA0{\"op\":\"x\"}\n", "at line 1 column"},
      {"a second value", R"({"op":"x"} {"op":"y"})" "\n", "trailing characters at line 1 column"},
      {"a stray character", R"({"op":"x"}x)" "\n", "trailing characters at line 1 column"},
      {"cut short at the end of input", R"({"op":"x","id")", "at line 1 column"},
      {"128 levels", nested_arrays(128) + "\n", "recursion limit exceeded at line 1 column 128"},
  };
  // Only the frame and the named fault are fixed: the error starts with "bad request: " and the id
  // is null because none could be read.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string reply = serve({c.line});
    EXPECT_TRUE(reply.starts_with(R"({"error":"bad request: )")) << reply;
    EXPECT_TRUE(reply.ends_with(R"(","id":null,"ok":false})" "\n")) << reply;
    EXPECT_NE(reply.find(c.fault), std::string::npos) << reply;
  }
}

TEST(ServeLinesTest, RepliesComeOneALineInOrderAndReadingGoesOn) {
  // The blank line gets no reply, the malformed one a bad request, and the last, with no newline,
  // is still answered, so three replies return in input order.
  const std::string replies = serve({"{\"id\":1,\"op\":\"a\"}\n", "\n", "oops\n", "{\"id\":2,\"op\":\"b\"}"});
  std::vector<std::string> lines;
  // Splits on newlines; the assertion requires every reply, the last one included, to end with
  // one.
  for (std::size_t from = 0; from < replies.size();) {
    const std::size_t end = replies.find('\n', from);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(replies.substr(from, end - from));
    from = end + 1;
  }
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"({"error":"unknown op a","id":1,"ok":false})");
  EXPECT_TRUE(lines[1].starts_with(R"({"error":"bad request: )"));
  EXPECT_EQ(lines[2], R"({"error":"unknown op b","id":2,"ok":false})");
}

TEST(ServeLinesTest, ALineThatIsNotUtf8EndsTheLoopWithoutAReply) {
  // The second line holds a byte that is not valid UTF-8; reads staying at 2 shows the third line
  // is never read, and the bad line gets no reply.
  ScriptedLines input({"{\"id\":1,\"op\":\"a\"}\n", "{\"id\":2,\"op\":\"\xFF\"}\n", "{\"id\":3,\"op\":\"c\"}\n"});
  RecordingWriter output;
  signer::serve_lines(input, output, stub_handler);
  EXPECT_EQ(output.text, R"({"error":"unknown op a","id":1,"ok":false})" "\n");
  EXPECT_EQ(input.reads, 2);
}

TEST(ServeLinesTest, AReadErrorEndsTheLoop) {
  // After the one scripted line the next read fails, ending the loop with only that line answered.
  ScriptedLines input({"{\"id\":1,\"op\":\"a\"}\n"}, /*fail_at_end=*/true);
  RecordingWriter output;
  signer::serve_lines(input, output, stub_handler);
  EXPECT_EQ(output.text, R"({"error":"unknown op a","id":1,"ok":false})" "\n");
  EXPECT_EQ(input.reads, 2);
}

TEST(ServeLinesTest, AnUnwrittenReplyEndsTheLoopButAnUnwrittenBadRequestDoesNot) {
  {
    // The first write is the bad-request reply to "oops"; its failure is ignored and both later
    // requests are still answered.
    ScriptedLines input({"oops\n", "{\"id\":1,\"op\":\"a\"}\n", "{\"id\":2,\"op\":\"b\"}\n"});
    RecordingWriter output;
    output.fail_writes = {0};
    signer::serve_lines(input, output, stub_handler);
    EXPECT_EQ(output.text,
              R"({"error":"unknown op a","id":1,"ok":false})" "\n" R"({"error":"unknown op b","id":2,"ok":false})" "\n");
  }
  {
    // Here the first write is a dispatched reply, so its failure ends the loop after one read.
    ScriptedLines input({"{\"id\":1,\"op\":\"a\"}\n", "{\"id\":2,\"op\":\"b\"}\n"});
    RecordingWriter output;
    output.fail_writes = {0};
    signer::serve_lines(input, output, stub_handler);
    EXPECT_EQ(output.text, "");
    EXPECT_EQ(input.reads, 1);
  }
}

// A present string comes back exactly, spaces and empty text kept; null, number, object, array,
// boolean or absence gives an Input error "missing field " plus the name, as does a request that
// is not an object.
TEST(RequiredStrTest, TakesOnlyAJsonStringExactlyAsSent) {
  auto request = core::parse_json(R"({"a":"  x ","e":"","n":null,"k":5,"o":{},"l":["s"],"t":true})");
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(signer::required_str(*request, "a"), "  x ");
  EXPECT_EQ(signer::required_str(*request, "e"), "");
  for (const char* name : {"n", "k", "o", "l", "t", "absent"}) {
    SCOPED_TRACE(name);
    const auto text = signer::required_str(*request, name);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().kind, core::ErrorKind::Input);
    EXPECT_EQ(text.error().message, std::string("missing field ") + name);
  }
  const auto not_object = signer::required_str(core::JsonValue::array(), "password");
  ASSERT_FALSE(not_object.has_value());
  EXPECT_EQ(not_object.error().message, "missing field password");
}

}  // namespace
