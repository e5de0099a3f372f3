// Texts from outside (a website, an envelope, a node, a receipts file) through every path that shows
// them to the person: no control, direction or invisible character reaches the output as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "cli/test_vault_fixtures.h"
#include "cli/test_wallet_node.h"
#include "core/display.h"
#include "core/eip712_lines.h"
#include "core/json.h"
#include "core/shown_text.h"
#include "core/site_rules.h"
#include "testing/fake_node.h"
#include "testing/temp_folder.h"
#include "testing/wallet_process.h"

namespace cli {
namespace {

using corvan_testing::FakeNode;
using corvan_testing::result_reply;
using corvan_testing::run_wallet;
using corvan_testing::WalletExit;
using testing::answer_as_devnet;
using testing::kKeyAddress;
using testing::kReceiver;

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

core::Address wallet() { return *core::parse_address(kKeyAddress); }

std::string wallet_output(const WalletExit& exit) { return exit.out + exit.err; }

// The wallet's simulate against a node whose eth_call fails with `message` and whose trace holds it.
std::string simulate_with(const std::string& text) {
  FakeNode node;
  node.on({"eth_call", std::nullopt}, corvan_testing::error_reply(text));
  node.on({"debug_traceCall", std::nullopt}, result_reply(R"({"output":)" + core::json_quote(text) + "}"));
  node.on({"eth_estimateGas", std::nullopt}, result_reply("\"0x5209\""));
  answer_as_devnet(node);
  return wallet_output(run_wallet({{"--rpc", node.url(), "simulate", "--from", std::string(kKeyAddress), "--to",
                                    std::string(kReceiver), "--amount", "1"}}));
}

// The wallet's prepare against a node that refuses the estimate with `text`: the command's error line.
std::string node_error_with(const std::string& text) {
  FakeNode node;
  node.on({"eth_estimateGas", std::nullopt}, corvan_testing::error_reply(text));
  answer_as_devnet(node);
  return wallet_output(run_wallet({{"--rpc", node.url(), "prepare", "--from", std::string(kKeyAddress), "--to",
                                    std::string(kReceiver), "--amount", "1", "--data", "0x01"}}));
}

// The receipts report (text, or JSON with `json`) of a file whose one receipt carries `text` in its
// share_hash.
std::string receipt_with(const std::string& text, bool json) {
  const corvan_testing::TempFolder folder;
  const std::string path = folder.file("receipts");
  core::JsonValue line = core::JsonValue::object();
  line.set("seq", core::JsonValue::number(std::uint64_t{1}));
  line.set("share_hash", core::JsonValue::string(text + std::string(64, '1')));
  line.set("key", core::JsonValue::string(std::string(64, '2')));
  line.set("weight", core::JsonValue::number(std::uint64_t{1}));
  line.set("total", core::JsonValue::number(std::uint64_t{1}));
  line.set("digest", core::JsonValue::string(std::string(64, '3')));
  line.set("prev", core::JsonValue::string(""));
  line.set("pool_key", core::JsonValue::string(std::string(64, '4')));
  line.set("sig", core::JsonValue::string(std::string(128, '5')));
  testing::write_bytes(path, core::to_json(line) + "\n");
  // The member key is the one of the receipt; the pool key a point of the curve (the base point's y).
  std::vector<std::string> args{"receipts", "--file", path, "--pool-key",
                                "5866666666666666666666666666666666666666666666666666666666666666", "--member-key",
                                std::string(64, '2')};
  if (json) args.push_back("--json");
  return wallet_output(run_wallet({args}));
}

TEST(ShownTextsProgramTest, NoRawControlDirectionOrInvisibleCharacterReachesTheOutput) {
  struct Path {
    std::string name;
    std::function<std::string(const std::string&)> shown;
    std::string reached;  // what the output of the text "abcd" holds: the text reached the path
  };
  const core::Transaction payment =
      core::LegacyTx{31337, 0, core::from_u64(1), 21000, wallet(), core::from_u64(1), {}};
  const Path paths[] = {
      {"a sentence with an envelope's network name",
       [&](const std::string& text) { return joined(core::describe_transaction(payment, wallet(), "anvil" + text)); },
       "on anvilabcd (chain 31337)"},
      {"message lines",
       [](const std::string& text) {
         const auto request = core::check_message_request(
             core::JsonValue::array({core::JsonValue::string(text), core::JsonValue::string(std::string(kKeyAddress))}),
             wallet());
         return request ? joined(core::site_request_sentences(request->ask)) : core::error_text(request.error());
       },
       "Message: abcd\n"},
      {"a watch-asset title",
       [](const std::string& text) {
         return core::site_request_title(core::WatchAssetAsk{wallet(), text}, "shop.example") + "\n";
       },
       "the token abcd\n"},
      {"a title's host",
       [](const std::string& text) { return core::site_request_title(core::ConnectAsk{}, "shop" + text) + "\n"; },
       "shopabcd asks"},
      {"a typed-data value and name",
       [](const std::string& text) {
         core::JsonValue field = core::JsonValue::object();
         field.set("name", core::JsonValue::string("n" + text));
         field.set("type", core::JsonValue::string("string"));
         core::JsonValue types = core::JsonValue::object();
         types.set("M", core::JsonValue::array({std::move(field)}));
         core::JsonValue message = core::JsonValue::object();
         message.set("n" + text, core::JsonValue::string(text));
         core::JsonValue domain = core::JsonValue::object();
         domain.set("name", core::JsonValue::string(text));
         core::JsonValue typed = core::JsonValue::object();
         typed.set("types", std::move(types));
         typed.set("primaryType", core::JsonValue::string("M"));
         typed.set("domain", std::move(domain));
         typed.set("message", std::move(message));
         const auto lines = core::typed_data_lines(typed, core::kShownTypedDataLines);
         return lines ? joined(lines->lines) : core::error_text(lines.error());
       },
       R"(nabcd (string): "abcd")"},
      {"the command line's node error", node_error_with, "(node: eth_estimateGas: abcd)"},
      {"the command line's simulation lines", simulate_with,
       "  this would fail: node: eth_call: abcd\n  trace: {\"output\":\"abcd\"}\n"},
      {"the command line's receipt fields", [](const std::string& text) { return receipt_with(text, false); }, "BAD"},
      {"the command line's receipt report as JSON", [](const std::string& text) { return receipt_with(text, true); },
       "abcd"},
  };
  // Controls, a direction override, invisible characters, and the format characters (General_Category Cf)
  // that are neither Bidi_Control nor Default_Ignorable: number signs that mark the next characters, the
  // end of ayah, the interlinear annotation marks.
  const std::string hostile[] = {"\x1b",   "\r",     "\n",     "\u009b", "\u202e", "\u061c", "\u00ad",
                                 "\ufe0f", "\u0600", "\u0601", "\u0602", "\u0603", "\u0604", "\u0605",
                                 "\u06dd", "\u070f", "\u08e2", "\U000110bd", "\U000110cd", "\ufff9", "\ufffa",
                                 "\ufffb"};
  for (const Path& path : paths) {
    SCOPED_TRACE(path.name);
    const std::string plain = path.shown("abcd");
    EXPECT_NE(plain.find(path.reached), std::string::npos) << plain;
    for (const std::string& c : hostile) {
      SCOPED_TRACE(core::escape_shown(c));
      const std::string text = "ab" + c + "cd";
      const std::string shown = path.shown(text);
      if (c == "\n") {
        // Lines end where they ended with a harmless text: the text broke none.
        EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), std::count(plain.begin(), plain.end(), '\n'))
            << shown;
      } else {
        EXPECT_EQ(shown.find(c), std::string::npos) << shown;
      }
    }
  }
}

}  // namespace
}  // namespace cli
