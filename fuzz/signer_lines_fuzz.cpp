// The signer's whole line handler (serve_lines and the operations, over in-memory lines and files), with a
// phrase vault and a key vault sealed under the light key profile at "phrase.json" and "key.json"
// (password "password1"). Each input starts with the phrase vault open and unlocked, so that the signing
// operations are reached without a key derivation on every input.
// Every non-blank line before the first that is not UTF-8 gets exactly one well-formed reply line, and no
// reply to a line that is not JSON, nor any failure, shows a secret: the two vaults' phrase and keys, and
// any words or key the session revealed or made on an earlier line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/hex.h"
#include "core/json.h"
#include "keys/key_signer.h"
#include "keys/mnemonic.h"
#include "core/unicode.h"
#include "keys/vault_reader.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/memory_files.h"
#include "platform/environment.h"
#include "platform/line_stream.h"
#include "signer/dispatch.h"
#include "signer/session.h"
#include "signer/signer_loop.h"
#include "signer/test_vectors.h"
#include "signer/vault_creation.h"

namespace {

// Hands out the input's lines, each with its "\n" (the last one without, when the input does not end
// with one).
class TextLines final : public platform::LineReader {
 public:
  explicit TextLines(std::string_view text) : text_(text) {}
  [[nodiscard]] core::Result<std::optional<std::string>> read_line() override {
    if (text_.empty()) return std::nullopt;
    const std::size_t end = text_.find('\n');
    const std::size_t size = end == std::string_view::npos ? text_.size() : end + 1;
    std::string line(text_.substr(0, size));
    text_.remove_prefix(size);
    return line;
  }

 private:
  std::string_view text_;
};

class Replies final : public platform::LineWriter {
 public:
  [[nodiscard]] core::Result<void> write_line(std::string_view line) override {
    lines.emplace_back(line);
    return {};
  }
  std::vector<std::string> lines;
};

class LightEnvironment final : public platform::Environment {
 public:
  [[nodiscard]] std::optional<std::string> get(std::string_view name) const override {
    if (name == signer::kLightKdfVariable) return std::string("1");
    return std::nullopt;
  }
};

std::string lower_digits(std::span<const std::uint8_t> bytes) { return core::hex_encode(bytes).substr(2); }

struct World {
  LightEnvironment environment;
  std::map<std::string, std::string> files;  // the two vaults, as each input finds them
  keys::VaultFile phrase_vault;
  platform::SecureBuffer phrase_key{32};  // the secret scalar of the phrase's first account
  std::vector<std::string> secrets;
};

const World& world() {
  static const World w = [] {
    World made;
    fuzz::MemoryFiles files;
    const std::string setup =
        std::string(R"({"op":"open","path":"phrase.json"})") + "\n" +
        R"({"op":"import_phrase","password":"password1","phrase":)" + core::json_quote(signer::testing::kPhrase) +
        "}\n" + R"({"op":"open","path":"key.json"})" + "\n" +
        R"({"op":"import_key","password":"password1","key":")" + std::string(signer::testing::kKey) + "\"}\n";
    TextLines input(setup);
    Replies output;
    (void)signer::signer_main(input, output, files, made.environment);
    for (const std::string& reply : output.lines) {
      fuzz::check(reply.find(R"("ok":true)") != std::string::npos, "the vaults could not be made");
    }
    made.files = files.files;
    auto vault = keys::load_vault(files, "phrase.json");
    fuzz::check(vault.has_value(), "the phrase vault does not read");
    made.phrase_vault = std::move(*vault);
    const auto phrase_key = keys::key_from_phrase(signer::testing::kPhrase, 0);
    fuzz::check(phrase_key.has_value(), "the phrase gives no key");
    std::ranges::copy(phrase_key->secret(), made.phrase_key.bytes().begin());
    made.secrets = {std::string(signer::testing::kPhrase), lower_digits(phrase_key->secret()),
                    std::string(signer::testing::kKey.substr(2))};
    return made;
  }();
  return w;
}

// The lines that serve_lines answers, in order: those before the first that is not UTF-8, less the blank.
std::vector<std::string_view> answered_lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::size_t size = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(0, size);
    text.remove_prefix(size);
    if (!core::is_valid_utf8(line)) break;
    if (line.ends_with('\n')) {
      line.remove_suffix(1);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    if (!core::trim_unicode(line).empty()) out.push_back(line);
  }
  return out;
}

// Secrets a successful reply shows: revealed or freshly made words and keys. Later failures must not.
void learn_secrets(const core::JsonValue& result, std::vector<std::string>& secrets) {
  for (const std::string_view name : {"words", "key"}) {
    const core::JsonValue* member = result.find(name);
    if (member == nullptr || !member->is_string() || member->as_string()->size() < 16) continue;
    std::string text = *member->as_string();
    if (text.starts_with("0x")) text.erase(0, 2);
    secrets.push_back(std::move(text));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const World& w = world();
  const std::string_view text = fuzz::as_text(data, size);
  fuzz::MemoryFiles files;
  files.files = w.files;
  const signer::SignerPlatform platform{files, w.environment};
  signer::SignerSession session;
  session.vault_path = "phrase.json";
  session.vault = w.phrase_vault;
  auto key = keys::key_from_bytes(std::span<const std::uint8_t, 32>(w.phrase_key.bytes().data(), 32));
  fuzz::check(key.has_value(), "the phrase's key does not load");
  session.unlocked = std::move(*key);
  TextLines input(text);
  Replies output;
  signer::serve_lines(input, output, [&](std::string_view op, const core::JsonValue& request) {
    return signer::dispatch_op(session, platform, op, request);
  });

  const std::vector<std::string_view> requests = answered_lines(text);
  fuzz::check(output.lines.size() == requests.size(), "not one reply a non-blank line");
  std::vector<std::string> secrets = w.secrets;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const std::string& line = output.lines[i];
    fuzz::check(line.ends_with('\n') && line.find('\n') == line.size() - 1, "a reply is not one line");
    const auto reply = core::parse_json(line);
    fuzz::check(reply.has_value() && reply->is_object(), "a reply is not a JSON object");
    const core::JsonValue* ok = reply->find("ok");
    fuzz::check(ok != nullptr && ok->is_bool() && reply->find("id") != nullptr, "a reply lacks ok or id");
    if (*ok->as_bool()) {
      const core::JsonValue* result = reply->find("result");
      fuzz::check(result != nullptr, "a success without a result");
      learn_secrets(*result, secrets);
      continue;
    }
    const core::JsonValue* error = reply->find("error");
    fuzz::check(error != nullptr && error->is_string(), "a failure without an error text");
    const bool malformed = !core::parse_json(requests[i], core::kJsonRequestDepth).has_value();
    fuzz::check(!malformed || error->as_string()->starts_with("bad request: "), "a malformed line not called so");
    for (const std::string& secret : secrets) {
      // A request may quote a secret itself (an import), and an unknown op is named back.
      if (requests[i].find(secret) != std::string_view::npos) continue;
      fuzz::check(line.find(secret) == std::string::npos, "a failure shows a secret", line);
    }
  }
  return 0;
}
