#include "engine/http/http_request.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace {

// Gives its bytes in reads of at most `step` bytes, then the end of the stream.
class ChoppedSource final : public engine::ByteSource {
 public:
  ChoppedSource(std::string bytes, std::size_t step) : bytes_(std::move(bytes)), step_(step) {}
  [[nodiscard]] core::Result<std::size_t> read_some(std::span<char> buffer) override {
    const std::size_t n = std::min({buffer.size(), step_, bytes_.size() - at_});
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, buffer.begin());
    at_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t step_;
  std::size_t at_ = 0;
};

// Lines and the body cross the reader's 8192-byte buffer at every kind of place.
TEST(ReadRequestTest, HowTheBytesAreCutIntoReadsChangesNothing) {
  const std::string long_value(20000, 'v');
  const std::string body(9000, 'b');
  const std::string bytes = "POST /p?q HTTP/1.1\r\nLong: " + long_value + "\r\nShort: s\r\nContent-Length: 9000\r\n\r\n" +
                            body + "ignored: a second request";
  const engine::HttpRequest expected{
      "POST", "/p?q", {{"long", long_value}, {"short", "s"}, {"content-length", "9000"}}, body};
  for (const std::size_t step : {1u, 2u, 3u, 7u, 100u, 8191u, 8192u, 8193u, 100000u}) {
    SCOPED_TRACE(step);
    ChoppedSource source(bytes, step);
    const engine::RequestRead read = engine::read_request(source);
    ASSERT_EQ(read.end, engine::RequestEnd::Complete);
    EXPECT_TRUE(read.request == expected);
  }
}

}  // namespace
