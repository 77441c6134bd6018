/*
 * Reads a problem report from JSON, builds the form that carries it and posts that form to the
 * report inbox. The read functions accept each struct as an object or as an array in field order
 * and stop at the first error. send_problem_report checks the address, fetches the screenshot if
 * one is wanted, lets report_form assemble the parts and posts them. Refusals and transport
 * failures come back as sentences for the producer, and the inbox address is cut from transport
 * error text.
 */
#include "support/report_send.h"

#include "base/json_write.h"
#include "base/log.h"
#include "base/text.h"
#include "support/report_snapshot.h"

namespace tarrow {
namespace {

constexpr std::string_view kReportSendLogTarget = "tarrow_studio_lib::report_send";
constexpr std::string_view kFooter = "Full report attached";
// Code points that author, title, description, footer and fields may take together in the payload;
// fields give way when it runs out.
constexpr size_t kBudget = 5800;
constexpr size_t kFieldsLookedAt = 25;
constexpr size_t kFileNameChars = 120;

constexpr std::string_view kNoInbox =
    "This copy of Tarrow has no report inbox set up. Use Copy report or Save as file instead.";
constexpr std::string_view kScreenshotGone =
    "The screenshot is no longer available. Remove it and send again, or close and reopen Report a problem.";
constexpr std::string_view kCaptureTooLarge =
    "The session capture is too large to send. Remove it and send again, or save it as a file.";
constexpr std::string_view kTooLong =
    "Sending took too long and was stopped. Check your internet connection, then send again.";
constexpr std::string_view kNoInternet =
    "Couldn't reach the internet to send the report. Check your connection, then send again.";

// Code points of valid UTF-8 text (the page's text has been repaired).
size_t code_points(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The byte length of the first `count` code points.
size_t prefix_bytes(std::string_view text, size_t count) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // Returns at the first byte of the next code point, so a cut here never splits a character:
      // for "aéb" and a count of 2 the result is 3. Text with fewer code points gives its full
      // length.
      if (seen == count) return i;
      ++seen;
    }
  }
  return text.size();
}

std::string sanitized_name(std::string_view name) {
  std::string kept;
  for (unsigned char c : name) {
    // Other characters are dropped, not replaced: "my report.txt" becomes "myreport.txt". A name
    // cut here may lose its extension, and the two file name functions then fall back to their
    // fixed names.
    if (kept.size() == kFileNameChars) break;
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '.' || c == '_';
    if (allowed) kept += static_cast<char>(c);
  }
  return kept;
}

std::expected<std::string, std::string> text_at(const Json& v) { return json_as_string(v); }

// The member `key` of an object, or item `index` of an array.
const Json* member(const Json& value, std::string_view key, size_t index) {
  // Null means the member is absent. Callers first make sure that the value is an object or an
  // array, because the last line indexes it as an array.
  if (value.is_object()) {
    auto it = value.find(std::string(key));
    return it == value.end() ? nullptr : &*it;
  }
  return index < value.size() ? &value[index] : nullptr;
}

std::expected<std::string, std::string> required_text(const Json& value, std::string_view key, size_t index) {
  const Json* v = member(value, key, index);
  // The error names the key even when the value came as an array.
  if (!v) return std::unexpected(missing_field(key));
  return text_at(*v);
}

// Never the address itself: a client text that happens to carry it is cut.
std::string scrubbed(std::string text, std::string_view address) {
  if (!address.empty()) text = replace_all(text, address, "the report inbox");
  return text;
}

}  // namespace

std::expected<SummaryField, std::string> read_summary_field(const Json& value) {
  if (!value.is_object() && !value.is_array()) return std::unexpected(invalid_type(value, "struct SummaryField"));
  // The third element, inline, is optional, so two are enough.
  if (value.is_array() && (value.size() < 2 || value.size() > 3))
    return std::unexpected(invalid_value(value, "struct SummaryField with 3 elements"));
  SummaryField f;
  auto name = required_text(value, "name", 0);
  if (!name) return std::unexpected(name.error());
  auto text = required_text(value, "value", 1);
  if (!text) return std::unexpected(text.error());
  f.name = std::move(*name);
  f.value = std::move(*text);
  // Without the flag, inline_ keeps the default that SummaryField gives it.
  if (const Json* flag = member(value, "inline", 2)) {
    auto b = json_as_bool(*flag);
    if (!b) return std::unexpected(b.error());
    f.inline_ = *b;
  }
  return f;
}

std::expected<ReportSummary, std::string> read_report_summary(const Json& value) {
  if (!value.is_object() && !value.is_array()) return std::unexpected(invalid_type(value, "struct ReportSummary"));
  // All five members are required, so the array form has exactly one length, unlike that of a
  // summary field.
  if (value.is_array() && value.size() != 5)
    return std::unexpected(invalid_value(value, "struct ReportSummary with 5 elements"));
  ReportSummary s;
  // Each number is the member's place in the array form; fields and timestamp continue it below
  // with 3 and 4. The order here also decides which of several missing members is reported.
  for (auto [key, index, out] : {std::tuple{"author", 0, &s.author}, std::tuple{"title", 1, &s.title},
                                 std::tuple{"description", 2, &s.description}}) {
    auto text = required_text(value, key, index);
    if (!text) return std::unexpected(text.error());
    *out = std::move(*text);
  }
  const Json* fields = member(value, "fields", 3);
  if (!fields) return std::unexpected(missing_field("fields"));
  if (!fields->is_array()) return std::unexpected(invalid_type(*fields, "a sequence"));
  for (const auto& item : *fields) {
    auto f = read_summary_field(item);
    // One bad field refuses the whole summary; it is not skipped.
    if (!f) return std::unexpected(f.error());
    s.fields.push_back(std::move(*f));
  }
  auto stamp = required_text(value, "timestamp", 4);
  if (!stamp) return std::unexpected(stamp.error());
  s.timestamp = std::move(*stamp);
  return s;
}

std::expected<CaptureAttachment, std::string> read_capture_attachment(const Json& value) {
  if (!value.is_object() && !value.is_array()) return std::unexpected(invalid_type(value, "struct CaptureAttachment"));
  // Only the shape is checked here. The size of the text is tested later, in report_form.
  if (value.is_array() && value.size() != 2)
    return std::unexpected(invalid_value(value, "struct CaptureAttachment with 2 elements"));
  auto name = required_text(value, "file_name", 0);
  if (!name) return std::unexpected(name.error());
  auto text = required_text(value, "text", 1);
  if (!text) return std::unexpected(text.error());
  return CaptureAttachment{std::move(*name), std::move(*text)};
}

std::string clip_embed_text(std::string_view text, size_t limit) {
  const std::string_view trimmed = trim_text(text);
  // Blank text becomes a dash, so no clipped embed text is ever empty.
  if (trimmed.empty()) return "\u2014";
  if (code_points(trimmed) <= limit) return std::string(trimmed);
  // One code point is kept back for the ellipsis: with a limit of 5, "abcdefg" becomes "abcd" plus
  // the ellipsis. The limit must be at least 1, since limit - 1 is unsigned and would wrap around.
  std::string out(trimmed.substr(0, prefix_bytes(trimmed, limit - 1)));
  out += "\u2026";
  return out;
}

std::string report_file_name(std::string_view name) {
  const std::string kept = sanitized_name(name);
  // More than 4 bytes means that something stands before ".txt". The match is case-sensitive, so
  // "A.TXT" gets the fixed name.
  if (kept.size() > 4 && kept.ends_with(".txt")) return kept;
  return "tarrow-studio-report.txt";
}

std::string capture_file_name(std::string_view name) {
  const std::string kept = sanitized_name(name);
  // The same rule with the 6 bytes of ".jsonl": the extension alone is not a name.
  if (kept.size() > 6 && kept.ends_with(".jsonl")) return kept;
  return "tarrow-capture.jsonl";
}

std::string report_payload_json(const ReportSummary& summary, const std::optional<std::string>& image_name) {
  const std::string author = clip_embed_text(summary.author, 256);
  const std::string title = clip_embed_text(summary.title, 256);
  const std::string description = clip_embed_text(summary.description, 2000);
  // Counted after clipping, so these four texts take at most 256 + 256 + 2000 + 20 = 2532 of the
  // 5800, and fields have at least 3268 left.
  size_t budget = code_points(author) + code_points(title) + code_points(description) + code_points(kFooter);
  JsonWriter w;
  w.begin_object();
  // The empty list lets no mention in the report's text notify anyone.
  w.key("allowed_mentions").begin_object().key("parse").begin_array().end_array().end_object();
  w.key("embeds").begin_array().begin_object();
  w.key("author").begin_object().field("name", author).end_object();
  w.field("description", description);
  w.key("fields").begin_array();
  for (size_t i = 0; i < summary.fields.size() && i < kFieldsLookedAt; ++i) {
    const std::string name = clip_embed_text(summary.fields[i].name, 256);
    const std::string value = clip_embed_text(summary.fields[i].value, 1024);
    budget += code_points(name) + code_points(value);
    // The first field that does not fit ends the list, even if a later one is shorter, so the
    // fields sent are an unbroken run from the start. With the other texts at their limits, two
    // full fields of 256 + 1024 reach 5092, and a third would make 6372.
    if (budget > kBudget) break;
    w.begin_object().field("inline", summary.fields[i].inline_).field("name", name).field("value", value).end_object();
  }
  w.end_array();
  w.key("footer").begin_object().field("text", kFooter).end_object();
  if (image_name) w.key("image").begin_object().field("url", "attachment://" + *image_name).end_object();
  w.field("timestamp", summary.timestamp).field("title", title);
  w.end_object().end_array();
  w.field("flags", 4096);
  w.end_object();
  return w.take();
}

std::string report_status_error(long status) {
  const std::string n = std::to_string(status);
  // Waiting does not help with these, so the text points to copying or saving, whereas 429 and the
  // 5xx range below ask for another try.
  if (status == 401 || status == 403 || status == 404)
    return "The report inbox isn't accepting reports (HTTP " + n + "). Use Copy report or Save as file instead.";
  if (status == 413) return "The report is too large to send. Use Save as file and send it another way.";
  if (status == 429) return "Too many reports were sent just now. Wait a minute, then send again.";
  if (status >= 500 && status <= 599)
    return "The report inbox is having trouble (HTTP " + n + "). Try again in a few minutes.";
  // Whatever has no text of its own ends here, for example 400 or an unfollowed 302.
  return "The report wasn't accepted (HTTP " + n + "). Use Copy report or Save as file instead.";
}

bool report_inbox_usable(std::string_view address) { return is_https_address(trim_text(address)); }

std::expected<std::vector<FormPart>, std::string> report_form(const ProblemReport& report,
                                                             const std::optional<std::vector<uint8_t>>& screenshot) {
  std::vector<FormPart> parts;
  // The payload has to stay first, because send_problem_report reads part 0 for its log line.
  parts.push_back({"payload_json",
                   report_payload_json(report.summary,
                                       screenshot ? std::optional<std::string>(kScreenshotName) : std::nullopt),
                   std::nullopt, std::nullopt});
  // The number in a part's name is fixed by its content: 0 for the report, 1 for the screenshot, 2
  // for the capture. Leaving out an attachment leaves a gap and does not renumber the others.
  parts.push_back({"files[0]", report.report, report_file_name(report.file_name), "text/plain; charset=utf-8"});
  if (report.capture) {
    // Measured in bytes, and a capture of exactly the limit passes. A larger one fails the whole
    // form, so the producer decides whether to send without it.
    if (report.capture->text.size() > kLargestCaptureBytes) return std::unexpected(std::string(kCaptureTooLarge));
    parts.push_back({"files[2]", report.capture->text, capture_file_name(report.capture->file_name),
                     "application/x-ndjson"});
  }
  // The string serves as a plain byte container here; the image data is copied unchanged.
  if (screenshot)
    parts.push_back({"files[1]", std::string(screenshot->begin(), screenshot->end()), std::string(kScreenshotName),
                     "image/jpeg"});
  return parts;
}

std::expected<void, std::string> send_problem_report(const ProblemReport& report, const ReportInbox& inbox) {
  // The same trimmed text is checked, posted to and cut from error texts; scrubbing with the
  // untrimmed address could miss it.
  const std::string address(trim_text(inbox.address));
  if (!report_inbox_usable(address)) return std::unexpected(std::string(kNoInbox));
  std::optional<std::vector<uint8_t>> screenshot;
  if (report.include_screenshot) {
    // Fetched only after the address has passed, so a copy without an inbox does not touch the
    // screenshot. One that was wanted but is gone stops the send; the report does not go out
    // without it.
    screenshot = take_report_screenshot();
    if (!screenshot) return std::unexpected(std::string(kScreenshotGone));
  }
  auto parts = report_form(report, screenshot);
  if (!parts) return std::unexpected(parts.error());
  auto answer = post_form(address, *parts, inbox.http);
  if (!answer) {
    // Each case has to return: the code after this block reads the answer's status, which does not
    // exist when the post failed. A new kind needs its own return here.
    switch (answer.error().kind) {
      case SupportTransportFailure::Kind::TimedOut: return std::unexpected(std::string(kTooLong));
      case SupportTransportFailure::Kind::NoConnection: return std::unexpected(std::string(kNoInternet));
      case SupportTransportFailure::Kind::Other:
        return std::unexpected("Couldn't send the report: " + scrubbed(answer.error().text, address));
    }
  }
  if (answer->status >= 200 && answer->status <= 299) {
    // The size logged is that of the payload text alone, without the attached files.
    log_info(kReportSendLogTarget, "problem report sent (" + std::to_string((*parts)[0].data.size()) + " bytes)");
    return {};
  }
  // Only the status goes to the log, neither the address nor the report's content.
  log_warn(kReportSendLogTarget, "problem report rejected: HTTP " + std::to_string(answer->status));
  return std::unexpected(report_status_error(answer->status));
}

}  // namespace tarrow
