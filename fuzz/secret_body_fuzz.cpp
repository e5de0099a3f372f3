// The reader of secret bodies against the general JSON reader, at both depth limits: the same texts read,
// the same failures in the same words at the same place, and the same values. A value is compared in two
// ways: append_json writes for SecretJson's tree what to_json writes for parse_json's, and the trees
// match once SecretJson's members (text order, duplicates kept) are taken by name through find().
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "engine/http/secret_json.h"
#include "fuzz/fuzz_check.h"
#include "platform/secure_buffer.h"

namespace {

bool same_number(const core::JsonNumber& a, const core::JsonNumber& b) {
  // The double bit for bit: == takes -0.0 for 0.0.
  return a.form == b.form && a.u == b.u && a.i == b.i &&
         std::bit_cast<std::uint64_t>(a.f) == std::bit_cast<std::uint64_t>(b.f) && a.integer_text == b.integer_text;
}

// Whether `secret` (objects in text order, duplicates kept) means `general` (objects sorted by name, each
// name once, the last one given). Each name of a SecretJson object counts once, in byte order, with the
// member find() gives for it.
bool same_value(const core::JsonValue& secret, const core::JsonValue& general) {
  if (secret.kind() != general.kind()) return false;
  switch (general.kind()) {
    case core::JsonKind::Null: return true;
    case core::JsonKind::Bool: return secret.as_bool() == general.as_bool();
    case core::JsonKind::Number: return same_number(*secret.as_number(), *general.as_number());
    case core::JsonKind::String: return *secret.as_string() == *general.as_string();
    case core::JsonKind::Array: {
      const std::vector<core::JsonValue>& a = *secret.as_array();
      const std::vector<core::JsonValue>& b = *general.as_array();
      return a.size() == b.size() && std::ranges::equal(a, b, same_value);
    }
    case core::JsonKind::Object: break;
  }
  std::vector<std::string_view> names;
  for (const core::JsonMember& member : *secret.as_object()) names.push_back(member.name);
  std::ranges::sort(names);
  names.erase(std::ranges::unique(names).begin(), names.end());
  const std::vector<core::JsonMember>& members = *general.as_object();
  if (names.size() != members.size()) return false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] != members[i].name || !same_value(*secret.find(names[i]), members[i].value)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  for (const std::size_t depth : {core::kJsonRequestDepth, core::kJsonDepth}) {
    const auto general = core::parse_json(text, depth);
    const auto secret = engine::SecretJson::parse(text, depth);
    fuzz::check(secret.has_value() == general.has_value(),
                "the secret reader and the general one disagree on whether the text reads");
    if (!general) {
      const std::string said = core::error_text(secret.error());
      const std::string expected = core::error_text(general.error());
      fuzz::check(secret.error().kind == general.error().kind && said == expected,
                  "the secret reader names another fault", said + " | " + expected);
      continue;
    }
    platform::SecureBuffer written;
    engine::append_json(written, secret->value());
    const std::string expected = core::to_json(*general);
    fuzz::check(written.view() == expected, "append_json writes other text than to_json", expected);
    fuzz::check(same_value(secret->value(), *general), "the secret reader reads another value", expected);
  }
  return 0;
}
