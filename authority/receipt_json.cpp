#include "authority/receipts.h"

#include <string>
#include <vector>

#include "core/json.h"
#include "core/json_record.h"
#include "core/unicode.h"

namespace authority {
namespace {

core::Result<Receipt> read_receipt(const core::JsonValue& value) {
  using core::FieldPresence;
  using core::JsonValue;
  Receipt r;
  const auto text = [](std::string& target) {
    return [&target](const JsonValue& v) { return core::store(target, core::read_text(v)); };
  };
  const auto u64 = [](std::uint64_t& target) {
    return [&target](const JsonValue& v) { return core::store(target, core::read_u64(v)); };
  };
  // prev may be left out of an object, and of an array that ends before it; since pool_key follows it
  // and may not be left out, an array must give it all the same.
  const core::JsonField fields[] = {
      {"seq", u64(r.seq)},
      {"share_hash", text(r.share_hash)},
      {"key", text(r.key)},
      {"weight", u64(r.weight)},
      {"total", u64(r.total)},
      {"digest", text(r.digest)},
      {"prev", text(r.prev), FieldPresence::Defaulted},
      {"pool_key", text(r.pool_key)},
      {"sig", text(r.sig)},
      {"job_id", text(r.job_id), FieldPresence::Defaulted},
      {"nonce", u64(r.nonce), FieldPresence::Defaulted},
  };
  if (auto read = core::read_record(value, fields, "struct Receipt", "struct Receipt with 11 elements"); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return r;
}

core::Error line_error(std::size_t number, const core::Error& error) {
  return core::Error{core::ErrorKind::Input, core::fill("line {}: {}", {std::to_string(number), core::error_text(error)})};
}

}  // namespace

core::Result<std::vector<Receipt>> read_receipts(std::string_view text) {
  std::vector<Receipt> receipts;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++number;
    // A carriage return before the line feed is white space, so trimming removes it too.
    line = core::trim_unicode(line);
    if (line.empty()) continue;

    // Members given twice: the later one counts (parse_json keeps the last).
    const auto value = core::parse_json(line);
    if (!value) return std::unexpected(line_error(number, value.error()));
    // A JSON-RPC notification carries the receipt as its params.
    const core::JsonValue* params = value->is_object() ? value->find("params") : nullptr;
    auto receipt = read_receipt(params != nullptr ? *params : *value);
    if (!receipt) return std::unexpected(line_error(number, receipt.error()));
    receipts.push_back(std::move(*receipt));
  }
  return receipts;
}

std::string receipt_report_json(const ReceiptReport& report) {
  using core::JsonValue;
  JsonValue verdicts = JsonValue::array();
  for (const ReceiptVerdict& v : report.verdicts) {
    JsonValue item = JsonValue::object();
    item.append("seq", JsonValue::number(v.seq));
    item.append("ok", JsonValue::boolean(v.ok));
    item.append("reason", JsonValue::string(v.reason));
    item.append("weight", JsonValue::number(v.weight));
    item.append("total", JsonValue::number(v.total));
    item.append("share_hash", JsonValue::string(v.share_hash));
    verdicts.push(std::move(item));
  }
  JsonValue out = JsonValue::object();
  out.append("pool_key", JsonValue::string(report.pool_key));
  out.append("member_key", JsonValue::string(report.member_key));
  out.append("receipts", JsonValue::number(report.receipts));
  out.append("verified", JsonValue::number(report.verified));
  out.append("bad", JsonValue::number(report.bad));
  out.append("weight_counted", JsonValue::number(report.weight_counted));
  out.append("pool_total", JsonValue::number(report.pool_total));
  out.append("last_digest", JsonValue::string(report.last_digest));
  out.append("verdicts", std::move(verdicts));
  return core::to_json_pretty(out);
}

}  // namespace authority
