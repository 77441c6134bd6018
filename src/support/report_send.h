// Sending a problem report to the report inbox: one multipart post of a short
// summary message, the report text, and what the producer kept of the session
// capture and the window picture. The inbox address carries a credential: it
// never reaches the page, a log or an error text.
#pragma once

#include "base/json_read.h"
#include "support/support_http.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

struct SummaryField {
  std::string name;
  std::string value;
  bool inline_ = false;
};

struct ReportSummary {
  std::string author;
  std::string title;
  std::string description;
  std::vector<SummaryField> fields;
  std::string timestamp;
};

struct CaptureAttachment {
  std::string file_name;
  std::string text;
};

// Readers of the page's arguments: an object with these keys (others are
// ignored), or an array of the values in order.
std::expected<SummaryField, std::string> read_summary_field(const Json& value);
std::expected<ReportSummary, std::string> read_report_summary(const Json& value);
std::expected<CaptureAttachment, std::string> read_capture_attachment(const Json& value);

inline constexpr size_t kLargestCaptureBytes = 6'000'000;
inline constexpr std::string_view kScreenshotName = "tarrow-screen.jpg";
inline constexpr std::chrono::milliseconds kReportRequestLimit{20'000};

// The trimmed text, "—" when nothing is left, cut to `limit` code points
// with "…" as the last one.
std::string clip_embed_text(std::string_view text, size_t limit);
// The name reduced to [A-Za-z0-9._-], at most 120 of them, when it then
// ends in ".txt"; else "tarrow-studio-report.txt".
std::string report_file_name(std::string_view name);
// The capture part's name by the same rule, ending in ".jsonl", else
// "tarrow-capture.jsonl".
std::string capture_file_name(std::string_view name);
// The message as compact JSON text, keys in byte order.
std::string report_payload_json(const ReportSummary& summary, const std::optional<std::string>& image_name);
std::string report_status_error(long status);

struct ReportInbox {
  std::string address;  // as the build gives it; trimmed before use
  SupportHttpSettings http{.ca_file = std::nullopt, .total_limit = kReportRequestLimit};
};

// Whether the trimmed address is at least 8 bytes and begins "https://".
bool report_inbox_usable(std::string_view address);

struct ProblemReport {
  ReportSummary summary;
  std::string report;
  std::string file_name;
  bool include_screenshot = false;
  std::optional<CaptureAttachment> capture;
};

// The form the inbox receives, in order; fails before anything is built
// when a kept part is missing or too large.
std::expected<std::vector<FormPart>, std::string> report_form(const ProblemReport& report,
                                                             const std::optional<std::vector<uint8_t>>& screenshot);

// Sends the report, with the kept window picture when it is asked for.
std::expected<void, std::string> send_problem_report(const ProblemReport& report, const ReportInbox& inbox);

}  // namespace tarrow
