#include "engine/http/http_request.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "core/unicode.h"
#include "platform/secure_buffer.h"

namespace engine {

namespace {

constexpr std::size_t read_buffer_bytes = 8192;

enum class LineEnd : std::uint8_t {
  Line,     // a line, with its '\n' unless the stream ended after it
  Ended,    // the stream ended before the line's first byte
  Failed,   // a read failed; the bytes of the line read so far are lost
  TooLong,  // the line would pass its byte budget
};

// Lines and then a body out of a ByteSource. One thread only.
class BufferedReader {
 public:
  explicit BufferedReader(ByteSource& source) : source_(source) {}
  // The buffer held the start of the body, which may be a password: it goes with the reader.
  ~BufferedReader() { platform::wipe(buffer_.data(), buffer_.size()); }
  BufferedReader(const BufferedReader&) = delete;
  BufferedReader& operator=(const BufferedReader&) = delete;

  // The next line into `line`, at most `max_bytes` long with its '\n'. Bytes are consumed as they are
  // found, so a failed or too long line leaves the reader past what it took.
  LineEnd read_line(std::size_t max_bytes, std::string& line) {
    line.clear();
    for (;;) {
      if (start_ == end_) {
        auto filled = fill();
        if (!filled) return LineEnd::Failed;
        if (*filled == 0) return line.empty() ? LineEnd::Ended : LineEnd::Line;
      }
      const auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(start_);
      const auto last = buffer_.begin() + static_cast<std::ptrdiff_t>(end_);
      const auto newline = std::find(first, last, '\n');
      const bool found = newline != last;
      const auto taken = static_cast<std::size_t>((found ? newline + 1 : last) - first);
      // Checked before the bytes are kept: the line never grows past its budget in memory.
      if (taken > max_bytes - line.size()) return LineEnd::TooLong;
      line.append(&*first, taken);
      start_ += taken;
      if (found) return LineEnd::Line;
    }
  }

  // Exactly `size` bytes into `bytes`, allocated once at that size: the buffered ones first, then
  // straight from the source. False when the stream ends first or a read fails.
  bool read_exact(std::size_t size, std::string& bytes) {
    bytes.assign(size, '\0');
    std::size_t have = std::min(size, end_ - start_);
    std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(start_), have, bytes.begin());
    start_ += have;
    while (have < size) {
      auto n = source_.read_some(std::span<char>(bytes).subspan(have));
      if (!n || *n == 0) return false;
      have += *n;
    }
    return true;
  }

 private:
  core::Result<std::size_t> fill() {
    auto n = source_.read_some(buffer_);
    start_ = 0;
    end_ = n ? *n : 0;
    return n;
  }

  ByteSource& source_;
  std::array<char, read_buffer_bytes> buffer_{};
  std::size_t start_ = 0;  // the first byte not yet taken
  std::size_t end_ = 0;    // one past the last byte read into buffer_
};

// The words of `line` between runs of Unicode white space. `line` is valid UTF-8.
std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t word_start = std::string_view::npos;
  std::size_t pos = 0;
  while (pos < line.size()) {
    const auto c = core::decode_utf8_at(line, pos);
    const std::size_t length = c ? c->length : 1;
    if (c && core::is_unicode_space(c->code_point)) {
      if (word_start != std::string_view::npos) words.push_back(line.substr(word_start, pos - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = pos;
    }
    pos += length;
  }
  if (word_start != std::string_view::npos) words.push_back(line.substr(word_start));
  return words;
}

std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// An unsigned decimal with an optional leading '+'; 0 for anything else, an empty value and a value
// past 64 bits included.
std::uint64_t content_length(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return 0;
  std::uint64_t length = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (length > (UINT64_MAX - digit) / 10) return 0;
    length = length * 10 + digit;
  }
  return length;
}

}  // namespace

RequestRead read_request(ByteSource& source) {
  BufferedReader reader(source);
  RequestRead read;
  HttpRequest& request = read.request;
  std::size_t head_left = max_head_bytes;
  std::string line;

  if (reader.read_line(head_left, line) != LineEnd::Line || !core::is_valid_utf8(line)) return read;
  head_left -= line.size();
  const std::vector<std::string_view> words = split_words(line);
  request.method = words.empty() ? "" : std::string(words[0]);
  request.path = words.size() < 2 ? "/" : std::string(words[1]);

  std::uint64_t body_length = 0;
  for (;;) {
    const LineEnd end = reader.read_line(head_left, line);
    if (end == LineEnd::TooLong) return read;
    // A time-out or a cut stream in the headers only ends them: the request goes on as far as it came.
    if (end != LineEnd::Line || !core::is_valid_utf8(line)) break;
    head_left -= line.size();
    const std::string_view trimmed = core::trim_unicode(line);
    if (trimmed.empty()) break;
    const std::size_t colon = trimmed.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = lower_ascii(core::trim_unicode(trimmed.substr(0, colon)));
    std::string value(core::trim_unicode(trimmed.substr(colon + 1)));
    if (name == "content-length") body_length = content_length(value);
    request.headers.emplace_back(std::move(name), std::move(value));
  }

  if (body_length > max_body_bytes) {
    read.end = RequestEnd::BodyTooLarge;
    return read;
  }
  if (!reader.read_exact(static_cast<std::size_t>(body_length), request.body)) {
    platform::wipe_string(request.body);
    return read;
  }
  read.end = RequestEnd::Complete;
  return read;
}

}  // namespace engine
