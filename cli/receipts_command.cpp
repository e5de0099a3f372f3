/*
 * Verifies a file of pool receipts and reports on it. run_receipts reads the named file within a
 * size limit, checks that it is UTF-8, parses it with authority::read_receipts and verifies it
 * against the two keys with authority::verify_receipts. It then writes either the JSON report or
 * the text built by text_report. Every failure returns before anything is written, so standard
 * output holds a whole report or nothing.
 */
#include "cli/receipts_command.h"

#include <string>
#include <utility>

#include "authority/receipts.h"
#include "core/shown_text.h"
#include "core/unicode.h"
#include "platform/named_file.h"

namespace cli {
namespace {

// `value` right-aligned in `width` characters; wider when it needs more.
std::string aligned(std::uint64_t value, std::size_t width) {
  // For example aligned(5, 6) gives five spaces then "5", while aligned(1234567, 6) keeps all
  // seven digits unpadded.
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), ' ');
  return digits;
}

std::string text_report(const authority::ReceiptReport& report) {
  // Agreement needs both conditions: a report with one bad receipt still prints THEY DO NOT AGREE,
  // even when both counts are 5.
  const bool agree = report.bad == 0 && report.weight_counted == report.pool_total;
  std::string out = "receipts " + std::to_string(report.receipts) + " verified " + std::to_string(report.verified) +
                    " bad " + std::to_string(report.bad) + "\n";
  out += "your count " + std::to_string(report.weight_counted) + " the pool's running total " +
         std::to_string(report.pool_total) + (agree ? " (they agree)" : " (THEY DO NOT AGREE)") + "\n";
  // Fields read from the file are shown escaped, as every text from outside is.
  out += "pool key " + core::escape_shown(report.pool_key) + " member key " + core::escape_shown(report.member_key) +
         "\n";
  for (const authority::ReceiptVerdict& v : report.verdicts) {
    out += "  " + aligned(v.seq, 6) + (v.ok ? "  ok      weight " : "  BAD     weight ") + aligned(v.weight, 6) +
           "  total " + aligned(v.total, 8) + "  ";
    if (v.ok) {
      out += "share ";
      // The share hash is cut to 16 characters, not bytes, and only then escaped.
      out += core::escape_shown(core::first_chars(v.share_hash, 16));
    } else {
      out += core::escape_shown(v.reason);
    }
    out += "\n";
  }
  return out;
}

}  // namespace

core::Result<CommandOutcome> run_receipts(const Receipts& command, WalletIo& io) {
  const auto text = platform::read_named_file(command.file, max_receipts_file_bytes, "the receipts file");
  if (!text) return std::unexpected(text.error());
  // Checked before parsing, so read_receipts only sees UTF-8 text.
  if (!core::is_valid_utf8(*text)) return core::fail_io("the receipts file is not valid UTF-8");
  const auto receipts = authority::read_receipts(*text);
  if (!receipts) return std::unexpected(receipts.error());
  const auto report = authority::verify_receipts(*receipts, command.pool_key, command.member_key);
  if (!report) return std::unexpected(report.error());

  if (command.json) {
    // The JSON form ends in Success even with bad verdicts; only the text form reports them
    // through the status.
    if (auto written = io.out.write_line(core::shown_json(authority::receipt_report_json(*report)) + "\n"); !written) {
      return std::unexpected(written.error());
    }
    return CommandOutcome::Success;
  }
  // The whole report in one write: its failure is the command's, and status 2 follows only a full report.
  if (auto written = io.out.write_line(text_report(*report)); !written) return std::unexpected(written.error());
  // Findings when any receipt failed verification, even though the report itself was written.
  return report->bad == 0 ? CommandOutcome::Success : CommandOutcome::Findings;
}

}  // namespace cli
