// The wallet window's API, fed the bodies a window (or anything that found the token) sends: the first
// input byte picks a route of the table, the rest is the body. Every call is answered 200 with JSON or
// 400 with {"error": text}; no route leaves the state's lock poisoned; a data file a route wrote reads
// back to what the state holds, so the next start keeps it; and a password goes nowhere but the signer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/chain.h"
#include "core/json.h"
#include "core/settlement.h"
#include "engine/data_files.h"
#include "engine/window/window_handler.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/memory_files.h"
#include "platform/clock.h"
#include "platform/line_stream.h"

namespace {

// A signer that answers every request with the status of a machine without a wallet.
class ContentSigner final : public platform::LineWriter, public platform::LineReader {
 public:
  [[nodiscard]] core::Result<void> write_line(std::string_view line) override {
    written += line;
    return {};
  }
  [[nodiscard]] core::Result<std::optional<std::string>> read_line() override {
    return std::optional<std::string>(
        R"({"id":1,"ok":true,"result":{"address":null,"backed_up":false,"fresh_phrase_pending":false,)"
        R"("has_vault":false,"kind":null,"unlocked":false}})"
        "\n");
  }
  std::string written;
};

class StillClock final : public platform::Clock {
 public:
  [[nodiscard]] std::int64_t monotonic_ms() const override { return 1; }
  [[nodiscard]] std::uint64_t unix_seconds() const override { return 1700000000; }
};

// The body with its password member, when it has one as text, replaced by the marker.
std::string with_marked_password(std::string_view body) {
  auto value = core::parse_json(body);
  if (!value || !value->is_object()) return std::string(body);
  core::JsonValue* password = value->find("password");
  if (password == nullptr || !password->is_string()) return std::string(body);
  *password = core::JsonValue::string(std::string(fuzz::kMarker));
  return core::to_json(*value);
}

template <typename Parse, typename T>
void check_file(fuzz::MemoryFiles& files, std::string_view name, Parse parse, const T& held) {
  const auto it = files.files.find(engine::data_file_path("data", name));
  if (it == files.files.end()) return;
  const auto read = parse(it->second);
  fuzz::check(read.has_value() && *read == held, "a data file does not read back to the state", name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input = fuzz::as_text(data + 1, size - 1);
  const auto routes = engine::window_routes();
  const engine::Route& route = routes[data[0] % routes.size()];
  // api/quit ends the process a moment later: not a route to run in a fuzzer.
  if (route.path == "api/quit") return 0;

  fuzz::MemoryFiles files;
  ContentSigner signer;
  const StillClock clock;
  auto state = std::make_shared<engine::SharedState>(engine::EngineState{
      .data_dir = "data",
      .files = files,
      .settings = engine::default_settings(),
      .network = core::devnet_network(),
      .history = {},
      .watch_view = {},
      .policy = core::default_policy(),
      .sites = {{"https://a.example", 1, 2}},
      .ui_dir = std::nullopt,
      .last_activity = 0,
      .watch = std::nullopt,
      .signer_status = core::JsonValue::object(),
      .quotes = {},
      .pending = std::make_shared<engine::PendingQueue>(),
      .signer_client = engine::SignerClient(signer, signer),
      .bridge_port = 0,
  });
  const engine::WindowHandler window("/t/t/", state, engine::WindowContext{.clock = clock, .quit_delay = {}});

  const bool marked = input.find("fuzz-marker") == std::string_view::npos;
  const std::string body = marked ? with_marked_password(input) : std::string(input);
  const engine::HttpResponse answer =
      window.handle({std::string(route.method), "/t/t/" + std::string(route.path), {}, body});

  fuzz::check(answer.content_type == "application/json", "an API answer that is not JSON");
  const auto parsed = core::parse_json(answer.body);
  fuzz::check(parsed.has_value(), "an API answer's body does not parse", answer.body);
  if (answer.status == 400) {
    const core::JsonValue* error = parsed->find("error");
    fuzz::check(parsed->is_object() && error != nullptr && error->is_string() && parsed->as_object()->size() == 1,
                "a failure that is not {\"error\": text}", answer.body);
  } else {
    fuzz::check(answer.status == 200, "an API answer's status is neither 200 nor 400", answer.body);
  }
  if (marked) {
    fuzz::check(answer.body.find("fuzz-marker") == std::string::npos, "an answer repeats the password", answer.body);
    for (const auto& [name, text] : files.files) {
      fuzz::check(text.find("fuzz-marker") == std::string::npos, "a file holds the password", name);
    }
  }

  auto held = state->lock();
  fuzz::check(held.has_value(), "a route left the state's lock poisoned");
  check_file(files, engine::settings_file, engine::parse_settings, (*held)->settings);
  check_file(files, engine::sites_file, engine::parse_sites, (*held)->sites);
  if ((*held)->watch) check_file(files, engine::watch_file, engine::parse_watch_file, *(*held)->watch);
  return 0;
}
