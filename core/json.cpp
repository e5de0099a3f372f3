#include "core/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <new>
#include <span>
#include <utility>

#include <nlohmann/json.hpp>

namespace core {

JsonValue JsonValue::boolean(bool b) {
  JsonValue v;
  v.storage_ = b;
  return v;
}

JsonValue JsonValue::number(std::uint64_t u) {
  return number(JsonNumber{JsonNumber::Form::Unsigned, u, 0, 0.0});
}

JsonValue JsonValue::number(std::int64_t i) {
  if (i < 0) return number(JsonNumber{JsonNumber::Form::Negative, 0, i, 0.0});
  return number(static_cast<std::uint64_t>(i));
}

JsonValue JsonValue::number(JsonNumber n) {
  JsonValue v;
  v.storage_ = std::move(n);
  return v;
}

JsonValue JsonValue::floating(double f) { return number(JsonNumber{JsonNumber::Form::Float, 0, 0, f}); }

JsonValue JsonValue::string(std::string s) {
  JsonValue v;
  v.storage_ = std::move(s);
  return v;
}

JsonValue JsonValue::null() { return {}; }

JsonValue JsonValue::array() { return array(std::vector<JsonValue>{}); }

JsonValue JsonValue::array(std::vector<JsonValue> items) {
  JsonValue v;
  v.storage_ = std::move(items);
  return v;
}

JsonValue JsonValue::object() {
  JsonValue v;
  v.storage_ = std::vector<JsonMember>{};
  return v;
}

JsonKind JsonValue::kind() const {
  switch (storage_.index()) {
    case 0: return JsonKind::Null;
    case 1: return JsonKind::Bool;
    case 2: return JsonKind::Number;
    case 3: return JsonKind::String;
    case 4: return JsonKind::Array;
    default: return JsonKind::Object;
  }
}

std::optional<bool> JsonValue::as_bool() const {
  if (const bool* b = std::get_if<bool>(&storage_)) return *b;
  return std::nullopt;
}

const JsonNumber* JsonValue::as_number() const { return std::get_if<JsonNumber>(&storage_); }

std::optional<std::uint64_t> JsonValue::as_u64() const {
  const JsonNumber* n = as_number();
  if (n == nullptr || n->form != JsonNumber::Form::Unsigned) return std::nullopt;
  return n->u;
}

std::optional<std::int64_t> JsonValue::as_i64() const {
  const JsonNumber* n = as_number();
  if (n == nullptr) return std::nullopt;
  switch (n->form) {
    case JsonNumber::Form::Negative: return n->i;
    case JsonNumber::Form::Unsigned:
      if (n->u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(n->u);
    case JsonNumber::Form::Float: break;
  }
  return std::nullopt;
}

std::optional<double> JsonValue::as_f64() const {
  const JsonNumber* n = as_number();
  if (n == nullptr) return std::nullopt;
  switch (n->form) {
    case JsonNumber::Form::Unsigned: return static_cast<double>(n->u);
    // "-0" keeps its sign as a double too.
    case JsonNumber::Form::Negative: return n->i == 0 ? -0.0 : static_cast<double>(n->i);
    case JsonNumber::Form::Float: break;
  }
  return n->f;
}

const std::string* JsonValue::as_string() const { return std::get_if<std::string>(&storage_); }
std::string* JsonValue::as_string() { return std::get_if<std::string>(&storage_); }
const std::vector<JsonValue>* JsonValue::as_array() const { return std::get_if<std::vector<JsonValue>>(&storage_); }
std::vector<JsonValue>* JsonValue::as_array() { return std::get_if<std::vector<JsonValue>>(&storage_); }
const std::vector<JsonMember>* JsonValue::as_object() const {
  return std::get_if<std::vector<JsonMember>>(&storage_);
}
std::vector<JsonMember>* JsonValue::as_object() { return std::get_if<std::vector<JsonMember>>(&storage_); }

const JsonValue* JsonValue::find(std::string_view name) const {
  const std::vector<JsonMember>* members = as_object();
  if (members == nullptr) return nullptr;
  // From the back: in a document holding duplicates, the last one given is the one a value would keep.
  for (auto it = members->rbegin(); it != members->rend(); ++it) {
    if (it->name == name) return &it->value;
  }
  return nullptr;
}

JsonValue* JsonValue::find(std::string_view name) {
  return const_cast<JsonValue*>(static_cast<const JsonValue*>(this)->find(name));
}

JsonValue& JsonValue::set(std::string name, JsonValue value) {
  std::vector<JsonMember>* members = as_object();
  if (members == nullptr) internal_failure("JsonValue::set on a value that is not an object");
  auto it = std::lower_bound(members->begin(), members->end(), name,
                             [](const JsonMember& m, const std::string& n) { return m.name < n; });
  if (it != members->end() && it->name == name) {
    it->value = std::move(value);
  } else {
    members->insert(it, JsonMember{std::move(name), std::move(value), {}});
  }
  return *this;
}

JsonValue& JsonValue::append(std::string name, JsonValue value) {
  std::vector<JsonMember>* members = as_object();
  if (members == nullptr) internal_failure("JsonValue::append on a value that is not an object");
  members->push_back(JsonMember{std::move(name), std::move(value), {}});
  return *this;
}

JsonValue& JsonValue::push(JsonValue value) {
  std::vector<JsonValue>* items = as_array();
  if (items == nullptr) internal_failure("JsonValue::push on a value that is not an array");
  items->push_back(std::move(value));
  return *this;
}

bool operator==(const JsonValue& a, const JsonValue& b) { return a.storage_ == b.storage_; }

namespace {

// Hands the text to the lexer byte by byte and counts what it took, so that the handler knows where the
// token it is told about ends.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* p, std::size_t* taken) : p_(p), taken_(taken) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    ++*taken_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return a.p_ == b.p_; }

 private:
  const char* p_;
  std::size_t* taken_;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Line and column of a byte, from a table of line starts built on first use.
class TextPositions {
 public:
  explicit TextPositions(std::string_view text) : text_(text) {}

  // The position of the n-th byte (1-based); n = 0 is before the first byte (line 1, column 0).
  JsonPosition of(std::size_t n) {
    if (n == 0) return {1, 0};
    if (!built_) build();
    const std::size_t index = n - 1;
    const auto after = std::lower_bound(newlines_.begin(), newlines_.end(), index);
    const auto line = static_cast<std::size_t>(after - newlines_.begin());
    const std::size_t line_start = line == 0 ? 0 : newlines_[line - 1] + 1;
    return {line + 1, index - line_start + 1};
  }

 private:
  void build() {
    for (std::size_t i = 0; i < text_.size(); ++i) {
      if (text_[i] == '\n') newlines_.push_back(i);
    }
    built_ = true;
  }

  std::string_view text_;
  std::vector<std::size_t> newlines_;
  bool built_ = false;
};

// The length of the number token that starts at `start`; the lexer has already accepted it.
std::size_t number_token_end(std::string_view text, std::size_t start) {
  std::size_t i = start;
  auto digits = [&] {
    while (i < text.size() && is_digit(text[i])) ++i;
  };
  if (i < text.size() && text[i] == '-') ++i;
  if (i < text.size() && text[i] == '0') {
    ++i;  // no digit may follow a leading zero
  } else {
    digits();
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    digits();
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    digits();
  }
  return i;
}

// An integer, at [start, end) of the text (its digits; a '-' may stand before them), too large even for
// a double.
struct Oversized {
  std::size_t start;
  std::size_t end;
  std::string_view written;  // as in the text, its '-' included
};

// The integers standing where a value may begin whose magnitude no double holds. The lexer refuses them
// as out of range, yet they are numbers like any integer beyond 64 bits. Strings are skipped; a run of
// digits counts when it follows '[', ',', ':' or the start (blanks and one '-' aside), has no leading
// zero, and no fraction or exponent follows it.
std::vector<Oversized> find_oversized_integers(std::string_view text) {
  std::vector<Oversized> found;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      ++i;
      continue;
    }
    if (!is_digit(text[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    std::size_t before = start;
    if (before > 0 && text[before - 1] == '-') --before;
    while (before > 0 && is_blank(text[before - 1])) --before;
    const bool value_position =
        before == 0 || text[before - 1] == '[' || text[before - 1] == ',' || text[before - 1] == ':';
    const bool integer =
        text[start] != '0' && (i == text.size() || (text[i] != '.' && text[i] != 'e' && text[i] != 'E'));
    double magnitude = 0.0;
    if (value_position && integer &&
        std::from_chars(text.data() + start, text.data() + i, magnitude).ec == std::errc::result_out_of_range) {
      const std::size_t sign = start > 0 && text[start - 1] == '-' ? 1 : 0;
      found.push_back({start, i, text.substr(start - sign, i - start + sign)});
    }
  }
  return found;
}

// The text with each oversized integer written as a float of the same length ("0.000", its '-' kept),
// which the lexer takes as zero: positions and the ends of tokens stay where they were.
std::string with_stand_ins(std::string_view text, std::span<const Oversized> oversized) {
  std::string out(text);
  for (const Oversized& o : oversized) {
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(o.start), out.begin() + static_cast<std::ptrdiff_t>(o.end), '0');
    out[o.start + 1] = '.';
  }
  return out;
}

// Our wording of the lexer's and parser's faults: nlohmann's text without its prefix and without the
// bytes it last read (they may be anything, invalid UTF-8 included).
std::string syntax_message(const nlohmann::json::exception& e) {
  if (e.id == 406) return "number out of range";
  std::string_view text = e.what();
  constexpr std::string_view kLead = "syntax error while parsing ";
  if (const auto lead = text.find(kLead); lead != std::string_view::npos) {
    text.remove_prefix(lead + kLead.size());
    if (const auto dash = text.find(" - "); dash != std::string_view::npos) text.remove_prefix(dash + 3);
  }
  if (const auto last = text.find("; last read:"); last != std::string_view::npos) text = text.substr(0, last);
  std::string message(text);
  // After an element the parser names only the closing bracket; a comma would do as well.
  for (const std::string_view close : {"']'", "'}'"}) {
    const std::string expected = "; expected " + std::string(close);
    if (message.ends_with(expected)) message.insert(message.size() - close.size(), "',' or ");
  }
  return message;
}

std::string value_bound_message(std::size_t max_values) {
  return "more than " + std::to_string(max_values) + " values";
}

// How a text is read: what is kept of it, and its bounds.
struct ReadOptions {
  bool build = true;      // build the value; false: only check the text (and find `names`)
  bool document = false;  // (build) objects in text order with duplicates, every value with its position
  std::size_t max_depth = kJsonDepth;
  std::size_t max_values = kJsonAnyValues;
  std::span<const std::string_view> names;  // (check) the outermost object's members to find
};

// Follows nlohmann's SAX events: counts values and depth, and builds a JsonValue from them (or, when only
// checking, notes where the asked-for members of the outermost object stand).
class Builder {
 public:
  // `stand_ins`: where with_stand_ins wrote a float in place of an oversized integer (sorted).
  Builder(std::string_view text, const ReadOptions& options, std::span<const Oversized> stand_ins)
      : text_(text), positions_(text), options_(options), stand_ins_(stand_ins), spans_(options.names.size()) {}

  std::size_t* taken() { return &taken_; }

  bool null() {
    return scalar(JsonKind::Null, taken_, [] { return JsonValue{}; });
  }
  bool boolean(bool b) {
    return scalar(JsonKind::Bool, taken_, [b] { return JsonValue::boolean(b); });
  }
  // Only a token written with '-' reaches number_integer, "-0" included: its sign stays visible.
  bool number_integer(std::int64_t i) {
    return scalar(JsonKind::Number, number_end(),
                  [i] { return JsonValue::number(JsonNumber{JsonNumber::Form::Negative, 0, i, 0.0}); });
  }
  bool number_unsigned(std::uint64_t u) {
    return scalar(JsonKind::Number, number_end(), [u] { return JsonValue::number(u); });
  }
  // Integers beyond 64 bits arrive here too, and keep their text.
  bool number_float(double f, const std::string& token) {
    const std::size_t end = number_end();
    return scalar(JsonKind::Number, end, [&] {
      JsonNumber number{JsonNumber::Form::Float, 0, 0, f};
      if (const Oversized* stand_in = stand_in_at(end)) {
        number.f = std::signbit(f) ? -HUGE_VAL : HUGE_VAL;
        number.integer_text = std::string(stand_in->written);
      } else if (token.find_first_of(".eE") == std::string::npos) {
        number.integer_text = token;
      }
      return JsonValue::number(std::move(number));
    });
  }
  bool string(std::string& s) {
    return scalar(JsonKind::String, taken_, [&s] { return JsonValue::string(std::move(s)); });
  }
  bool binary(nlohmann::json::binary_t&) { return fail_at("unexpected binary value", taken_); }

  bool start_object(std::size_t) { return open(JsonKind::Object); }
  bool key(std::string& name) {
    if (depth_ == 1 && !options_.build) note_member(name);
    if (options_.build) {
      key_ = std::move(name);
      key_position_ = options_.document ? positions_.of(taken_) : JsonPosition{};
    }
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(JsonKind::Array); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& e) {
    if (!failed_ && e.id == 406) out_of_range_ = true;
    // A fault at the end of the text is shown at its last byte.
    const std::size_t at = std::min(position, text_.size());
    // A text with no value at all (an empty file, a file of line breaks) is told apart from a value cut
    // short, in the words the vault file's readers have always shown.
    if (std::ranges::all_of(text_, is_blank)) return fail_at("EOF while parsing a value", at);
    return fail_at(syntax_message(e), at);
  }

  // After the parser accepted one value: the text may hold nothing but blanks after it.
  bool finish() {
    std::size_t end = root_end_;
    if (root_kind_ == JsonKind::Number) {
      // The lexer may have read one byte past a number at the top, and a digit after "0" is not part
      // of it: measure the token itself.
      std::size_t start = 0;
      while (start < text_.size() && is_blank(text_[start])) ++start;
      end = number_token_end(text_, start);
    }
    while (end < text_.size() && is_blank(text_[end])) ++end;
    if (end < text_.size()) return fail_at("trailing characters", end + 1);
    return true;
  }

  JsonValue take_value() { return std::move(root_); }
  JsonOutline take_outline() { return JsonOutline{root_kind_, std::move(spans_)}; }

  bool failed() const { return failed_; }
  // Whether the fault was a number out of range (an oversized integer may be behind it).
  bool out_of_range() const { return out_of_range_; }
  std::unexpected<Error> fault() const { return fail_json(message_, where_.line, where_.column); }
  bool fail_at(std::string message, std::size_t n) {
    if (!failed_) {
      failed_ = true;
      message_ = std::move(message);
      where_ = positions_.of(n);
    }
    return false;
  }
  // A fault without a place in the text.
  bool fail_unplaced(std::string message) {
    if (!failed_) {
      failed_ = true;
      message_ = std::move(message);
      where_ = JsonPosition{};
    }
    return false;
  }

 private:
  // Where a number ends: the lexer reads one byte past it unless the text ended there. A number ends
  // in a digit; the one case where the byte read past is a digit ("01") is refused by the parser.
  std::size_t number_end() const {
    if (taken_ > 0 && !is_digit(text_[taken_ - 1])) return taken_ - 1;
    return taken_;
  }

  // The oversized integer whose stand-in zero ends at `end`, if any: it is the infinity of its sign.
  const Oversized* stand_in_at(std::size_t end) const {
    const auto it = std::ranges::lower_bound(stand_ins_, end, {}, &Oversized::end);
    if (it == stand_ins_.end() || it->end != end) return nullptr;
    return &*it;
  }

  // One more value; false (and the fault) past the bound.
  bool count() {
    if (values_ >= options_.max_values) {
      return fail_at(value_bound_message(options_.max_values), taken_);
    }
    ++values_;
    return true;
  }

  // A member name of the outermost object: when it is one asked for, where its value begins (after the
  // name's closing quote, blanks, the colon and blanks).
  void note_member(const std::string& name) {
    member_ = std::nullopt;
    for (std::size_t i = 0; i < options_.names.size(); ++i) {
      if (options_.names[i] != name) continue;
      std::size_t at = taken_;
      while (at < text_.size() && is_blank(text_[at])) ++at;
      if (at < text_.size() && text_[at] == ':') ++at;
      while (at < text_.size() && is_blank(text_[at])) ++at;
      member_ = i;
      member_begin_ = at;
      return;
    }
  }

  // A member of the outermost object ended at `end`: kept when it is one asked for (a later one of the
  // same name replaces it).
  void member_done(std::size_t end) {
    if (member_) spans_[*member_] = JsonSpan{member_begin_, end};
    member_ = std::nullopt;
  }

  JsonValue* place(JsonValue value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    JsonValue& parent = *stack_.back();
    if (std::vector<JsonValue>* items = parent.as_array()) {
      items->push_back(std::move(value));
      return &items->back();
    }
    std::vector<JsonMember>& members = *parent.as_object();
    members.push_back(JsonMember{std::move(key_), std::move(value), key_position_});
    return &members.back().value;
  }

  template <class Make>
  bool scalar(JsonKind kind, std::size_t end, Make make) {
    if (!count()) return false;
    if (depth_ == 0) {
      root_end_ = end;
      root_kind_ = kind;
    } else if (depth_ == 1) {
      member_done(end);
    }
    if (options_.build) {
      JsonValue value = make();
      if (options_.document) value.set_position(positions_.of(end));
      place(std::move(value));
    }
    return true;
  }

  bool open(JsonKind kind) {
    if (depth_ >= options_.max_depth) return fail_at("recursion limit exceeded", taken_);
    if (!count()) return false;
    if (depth_ == 0) root_kind_ = kind;
    ++depth_;
    if (options_.build) stack_.push_back(place(kind == JsonKind::Array ? JsonValue::array() : JsonValue::object()));
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 0) root_end_ = taken_;
    if (depth_ == 1) member_done(taken_);
    if (!options_.build) return true;
    JsonValue& done = *stack_.back();
    stack_.pop_back();
    if (options_.document) {
      done.set_position(positions_.of(taken_));
    } else if (std::vector<JsonMember>* members = done.as_object()) {
      keep_last_sorted(*members);
    }
    return true;
  }

  // A parsed value holds each name once, the last one given, in byte order of the names.
  static void keep_last_sorted(std::vector<JsonMember>& members) {
    std::stable_sort(members.begin(), members.end(),
                     [](const JsonMember& a, const JsonMember& b) { return a.name < b.name; });
    // The sort is stable, so the last of each run of equal names is the one given last.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i + 1 < members.size() && members[i + 1].name == members[i].name) continue;
      if (kept != i) members[kept] = std::move(members[i]);
      ++kept;
    }
    members.erase(members.begin() + static_cast<std::ptrdiff_t>(kept), members.end());
  }

  std::string_view text_;
  std::size_t taken_ = 0;  // bytes the lexer has taken so far
  TextPositions positions_;
  const ReadOptions& options_;
  std::span<const Oversized> stand_ins_;

  std::size_t depth_ = 0;   // arrays and objects open
  std::size_t values_ = 0;  // values begun so far
  JsonKind root_kind_ = JsonKind::Null;
  std::size_t root_end_ = 0;

  // Building.
  JsonValue root_;
  std::vector<JsonValue*> stack_;  // the open containers; each is the last element of its parent
  std::string key_;
  JsonPosition key_position_;

  // Checking: the asked-for members of the outermost object.
  std::vector<std::optional<JsonSpan>> spans_;
  std::optional<std::size_t> member_;  // which name the member being read has, when asked for
  std::size_t member_begin_ = 0;

  bool failed_ = false;
  bool out_of_range_ = false;
  std::string message_;
  JsonPosition where_;
};

// Runs the parser over `text` into `builder`; false on a fault (builder.fault() tells it).
bool run(Builder& builder, std::string_view text) {
  // nlohmann skips a byte-order mark silently; our texts never carry one.
  if (text.starts_with("\xEF\xBB\xBF")) return builder.fail_at("unexpected byte-order mark", 1);
  try {
    const CountingIterator first(text.data(), builder.taken());
    const CountingIterator last(text.data() + text.size(), builder.taken());
    // Not strict: the handler checks what follows the value, to report the first byte after it.
    const bool ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json,
                                              /*strict=*/false, /*ignore_comments=*/false);
    if (!ok || builder.failed()) {
      if (!builder.failed()) builder.fail_at("invalid JSON", std::min(*builder.taken(), text.size()));
      return false;
    }
    return builder.finish();
  } catch (const nlohmann::json::exception& e) {
    return builder.fail_unplaced(syntax_message(e));
  } catch (const std::bad_alloc&) {
    return builder.fail_unplaced("out of memory while reading JSON");
  }
}

// Reads `text` and gives what `take` takes from the builder that read it.
template <class Take>
auto read(std::string_view text, const ReadOptions& options, Take take)
    -> Result<decltype(take(std::declval<Builder&>()))> {
  Error first_fault;
  {
    // In a scope of its own: what the first reading built goes before a second one is built.
    Builder first(text, options, {});
    if (run(first, text)) return take(first);
    first_fault = first.fault().error();
    // Only a text with a number out of range pays for the scan and the second reading.
    if (!first.out_of_range()) return std::unexpected(std::move(first_fault));
  }
  const std::vector<Oversized> oversized = find_oversized_integers(text);
  if (oversized.empty()) return std::unexpected(std::move(first_fault));
  const std::string stood_in = with_stand_ins(text, oversized);
  Builder second(stood_in, options, oversized);
  if (!run(second, stood_in)) return second.fault();
  return take(second);
}

Result<JsonValue> parse(std::string_view text, std::size_t max_depth, std::size_t max_values, bool document) {
  const ReadOptions options{.build = true, .document = document, .max_depth = max_depth, .max_values = max_values};
  return read(text, options, [](Builder& b) { return b.take_value(); });
}

}  // namespace

Result<JsonValue> parse_json(std::string_view text, std::size_t max_depth, std::size_t max_values) {
  return parse(text, max_depth, max_values, /*document=*/false);
}

Result<JsonValue> parse_json_document(std::string_view text, std::size_t max_depth, std::size_t max_values) {
  return parse(text, max_depth, max_values, /*document=*/true);
}

bool passed_value_bound(const Error& error, std::size_t max_values) {
  return error.kind == ErrorKind::Json && error.message == value_bound_message(max_values);
}

Result<JsonOutline> check_json(std::string_view text, std::span<const std::string_view> names, std::size_t max_depth,
                               std::size_t max_values) {
  const ReadOptions options{
      .build = false, .document = false, .max_depth = max_depth, .max_values = max_values, .names = names};
  return read(text, options, [](Builder& b) { return b.take_outline(); });
}

}  // namespace core
