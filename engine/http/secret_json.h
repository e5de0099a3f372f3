#pragma once

// JSON that carries a secret through the engine (a password or recovery words in a window request, the
// words or the key in the signer's answer), read and written so that no copy of its texts is left in
// memory the engine does not wipe: the general JSON reader grows strings as it goes and frees the old
// storage unwiped, and so does the writer.

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "core/json.h"
#include "platform/secure_buffer.h"

namespace engine {

// A JSON value read from text whose strings are never copied outside the value itself, which wipes them
// when dropped. Move-only; thread-compatible.
class SecretJson {
 public:
  // Reads `text` as core::parse_json does: the same values accepted, the same failures with the same
  // texts and positions. Objects keep their members in text order, a name given twice included; find()
  // gives the last of a name, the one parse_json keeps. The reader only ever sees the text with each
  // string's bytes replaced by 'x' (up to the first fault inside a string, when there is one); the texts
  // are then decoded in place into the strings it made, which are never moved again.
  [[nodiscard]] static core::Result<SecretJson> parse(std::string_view text, std::size_t max_depth = core::kJsonDepth);

  // A tree of its own for `part`, moved out of another value; what the move leaves behind in that one is
  // the other's to wipe.
  [[nodiscard]] static SecretJson take(core::JsonValue& part) {
    return SecretJson(std::make_unique<core::JsonValue>(std::move(part)));
  }

  SecretJson(SecretJson&&) noexcept = default;
  SecretJson& operator=(SecretJson&&) noexcept = default;
  SecretJson(const SecretJson&) = delete;
  SecretJson& operator=(const SecretJson&) = delete;
  ~SecretJson();

  // The value. A part moved out of it becomes the mover's to wipe (wipe_json); what the move leaves
  // behind is still wiped here.
  [[nodiscard]] core::JsonValue& value() { return *root_; }
  [[nodiscard]] const core::JsonValue& value() const { return *root_; }

 private:
  explicit SecretJson(std::unique_ptr<core::JsonValue> root) : root_(std::move(root)) {}
  std::unique_ptr<core::JsonValue> root_;  // never null; behind a pointer so its strings never move
};

// Overwrites every string of `value` (member names and texts) over its whole storage; the value keeps
// its shape with empty texts.
void wipe_json(core::JsonValue& value) noexcept;

// Appends the compact JSON text of `value` to `out`: what core::to_json writes for the value that
// core::parse_json reads from it, so objects come out with their members in name order and only the last
// member of a name.
void append_json(platform::SecureBuffer& out, const core::JsonValue& value);

// Appends `text` as a JSON string literal, quotes included, as core::to_json writes a string.
void append_json_string(platform::SecureBuffer& out, std::string_view text);

}  // namespace engine
