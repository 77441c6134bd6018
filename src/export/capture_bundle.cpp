/*
 * Renders one stored capture session as JSON lines and reads such text back. Packing settles on a
 * session id, reads that session's events under the storage lock, then renders them with no lock
 * held. Rendering turns events into lines first, drops lines until they fit the budget, and writes
 * the header last, because the header counts what was kept and dropped. The finished text then
 * goes through the reader, and the answer's name and counts come from that parsed header. The
 * header writer and reader spell the same keys separately, so a key changed in one must change in
 * the other.
 */
#include "export/capture_bundle.h"

#include "base/json_write.h"
#include "base/text.h"
#include "capture/session.h"
#include "command/command_error.h"
#include "command/lock_helpers.h"
#include "storage/session_queries.h"
#include "storage/storage.h"

#include <deque>
#include <limits>

namespace tarrow {
namespace {

constexpr std::string_view kHeartbeat = "heartbeat";
constexpr std::string_view kLiveSetSnapshot = "live_set_snapshot";

std::string header_json(const BundleHeader& h) {
  JsonWriter w;
  w.begin_object();
  w.field("kind", h.kind).field("version", static_cast<uint64_t>(h.version)).field("origin", h.origin);
  w.field("app_version", h.app_version).field("exported_at_ms", h.exported_at_ms);
  w.field("session_id", h.session_id).field("capture_name", h.capture_name);
  w.field("started_at_ms", h.started_at_ms).field("ended_at_ms", h.ended_at_ms);
  w.field("event_count", h.event_count).field("snapshots_dropped", h.snapshots_dropped);
  w.field("events_dropped", h.events_dropped);
  w.end_object();
  return w.take();
}

// The header's keys by its own rules: a required key must be there; an
// optional one reads as empty when absent or null.
class HeaderFields {
 public:
  // Keeps a reference, so the parsed object must outlive this reader.
  explicit HeaderFields(const Json& object) : object_(object) {}

  // On failure the text is kept for error() and `into` stays untouched. The false result lets the
  // caller chain fields with && and stop at the first bad one.
  template <class T, class Read>
  bool required(std::string_view key, Read read, T& into) {
    const auto at = object_.find(std::string(key));
    if (at == object_.end()) return fail(missing_field(key));
    auto r = read(*at);
    if (!r) return fail(r.error());
    into = std::move(*r);
    return true;
  }
  // An absent key leaves `into` as it was. A present one goes through `read`, which itself answers
  // an optional, so null is settled there.
  template <class T, class Read>
  bool optional(std::string_view key, Read read, std::optional<T>& into) {
    const auto at = object_.find(std::string(key));
    if (at == object_.end()) return true;
    auto r = read(*at);
    if (!r) return fail(r.error());
    into = std::move(*r);
    return true;
  }
  // A count that is 0 when absent.
  bool count(std::string_view key, uint64_t& into) {
    // Absence leaves `into` alone, so the 0 comes from the default in BundleHeader. A key that is
    // present is held to the same rule as a required one.
    const auto at = object_.find(std::string(key));
    if (at == object_.end()) return true;
    return required(key, json_as_u64, into);
  }
  const std::string& error() const { return error_; }

 private:
  bool fail(std::string text) {
    error_ = std::move(text);
    return false;
  }
  const Json& object_;
  std::string error_;
};

// The range is checked before the cast. Without it a version of 4294967297 would narrow to 1 and
// pass for the current one.
std::expected<uint32_t, std::string> json_as_u32(const Json& v) {
  auto n = json_as_u64(v);
  if (!n) return std::unexpected(n.error());
  if (*n > std::numeric_limits<uint32_t>::max()) return std::unexpected(invalid_value(v, "u32"));
  return static_cast<uint32_t>(*n);
}

std::expected<BundleHeader, std::string> read_header(std::string_view line) {
  auto parsed = parse_json(line);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return std::unexpected(invalid_type(*parsed, "struct BundleHeader"));
  HeaderFields f(*parsed);
  BundleHeader h;
  // The order here decides which problem is reported when several keys are bad. Keys not named
  // here are ignored.
  const bool ok = f.required("kind", json_as_string, h.kind) && f.required("version", json_as_u32, h.version) &&
                  f.required("origin", json_as_string, h.origin) &&
                  f.optional("app_version", json_as_opt_string, h.app_version) &&
                  f.optional("exported_at_ms", json_as_opt_u64, h.exported_at_ms) &&
                  f.required("session_id", json_as_string, h.session_id) &&
                  f.optional("capture_name", json_as_opt_string, h.capture_name) &&
                  f.required("started_at_ms", json_as_u64, h.started_at_ms) &&
                  f.optional("ended_at_ms", json_as_opt_u64, h.ended_at_ms) &&
                  f.required("event_count", json_as_u64, h.event_count) &&
                  f.count("snapshots_dropped", h.snapshots_dropped) && f.count("events_dropped", h.events_dropped);
  if (!ok) return std::unexpected(f.error());
  return h;
}

}  // namespace

Json protocol_event_json(const TimelineEvent& e) {
  Json line = Json::object();
  line["description"] = e.description;
  line["event_type"] = e.type;
  Json payload = Json::object();
  if (e.payload) {
    // A payload that is absent or does not parse leaves the empty object in place, so the event
    // still gets a line.
    if (auto parsed = parse_json(*e.payload)) payload = std::move(*parsed);
  }
  line["payload"] = std::move(payload);
  line["protocol"] = kBundleEventProtocol;
  line["source"] = e.source;
  line["timestamp_ms"] = e.timestamp_ms;
  line["title"] = e.title;
  return line;
}

// The budget is measured on the event lines with one line break each; the header line comes on top
// of it. Budget 0 therefore leaves a bundle of just the header.
std::string write_capture_bundle(const SessionDetail& detail, std::string_view app_version, uint64_t exported_at_ms,
                                 uint64_t budget_bytes) {
  std::vector<BundleLine> lines;
  lines.reserve(detail.events.size());
  uint64_t size = 0;
  for (const TimelineEvent& e : detail.events) {
    // Skipped before anything is measured, so heartbeats show up neither in event_count nor in
    // events_dropped.
    if (e.type == kHeartbeat) continue;
    BundleLine line{json_compact(protocol_event_json(e)), e.type == kLiveSetSnapshot};
    size += line.text.size() + 1;
    lines.push_back(std::move(line));
  }
  const auto cost = [&](size_t i) { return lines[i].text.size() + 1; };

  BundleHeader h;
  std::deque<size_t> kept;
  if (size > budget_bytes) {
    // Inner snapshots go first, latest first: the first and last snapshot
    // still tell where the session started and ended.
    std::vector<size_t> snapshots;
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].is_snapshot) snapshots.push_back(i);
    std::vector<bool> dropped(lines.size(), false);
    if (snapshots.size() >= 3) {
      // Index 0 and the last index are never reached: with five snapshots k runs 3, 2, 1. The size
      // check above keeps size() - 2 from wrapping below zero. Dropping stops as soon as the rest
      // fits.
      for (size_t k = snapshots.size() - 2; k >= 1 && size > budget_bytes; --k) {
        dropped[snapshots[k]] = true;
        size -= cost(snapshots[k]);
        ++h.snapshots_dropped;
      }
    }
    for (size_t i = 0; i < lines.size(); ++i)
      if (!dropped[i]) kept.push_back(i);
    // Then the oldest events, keeping a leading snapshot while anything follows it.
    while (size > budget_bytes && !kept.empty()) {
      // With a snapshot followed by events a and b, a goes first, then b, and the snapshot only
      // when it is alone. Any line dropped here counts in events_dropped, a snapshot too. Erasing
      // at the first or second place of a deque moves at most one element, so long sessions stay
      // cheap.
      const auto victim = kept.size() >= 2 && lines[kept[0]].is_snapshot ? kept.begin() + 1 : kept.begin();
      size -= cost(*victim);
      kept.erase(victim);
      ++h.events_dropped;
    }
  } else {
    for (size_t i = 0; i < lines.size(); ++i) kept.push_back(i);
  }

  const SavedSession& s = detail.session;
  h.kind = kCaptureBundleKind;
  h.version = kCaptureBundleVersion;
  h.origin = kCaptureBundleOrigin;
  if (!app_version.empty()) h.app_version = std::string(app_version);
  h.exported_at_ms = exported_at_ms;
  h.session_id = s.id;
  // A session without a capture name is exported under its session name, which later also shapes
  // the file name.
  h.capture_name = s.capture_name ? *s.capture_name : s.name;
  h.started_at_ms = s.started_at_ms;
  h.ended_at_ms = s.ended_at_ms;
  // Set after the dropping, so it tells the lines present and not the events stored.
  h.event_count = kept.size();

  std::string text = header_json(h);
  // `size` already holds a line break per kept line; the extra 1 is for the closing one.
  text.reserve(text.size() + size + 1);
  for (size_t i : kept) {
    text += '\n';
    text += lines[i].text;
  }
  text += '\n';
  return text;
}

// The lines are views into `text`, which must stay alive during the call. Blank lines are left out
// before anything is counted.
std::expected<CaptureBundle, std::string> read_capture_bundle(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::string_view line : split_any(text, "\n")) {
    const std::string_view trimmed = trim_text(line);
    if (!trimmed.empty()) lines.push_back(trimmed);
  }
  if (lines.empty()) return std::unexpected(std::string("The capture file is empty."));
  auto header = read_header(lines.front());
  if (!header) return std::unexpected("Not a Tarrow capture file (bad header: " + header.error() + ").");
  // The kind is checked before the version, so a foreign file is called foreign and not too new.
  // Only versions above the current one are refused.
  if (header->kind != kCaptureBundleKind) return std::unexpected("Not a Tarrow capture file (kind " + header->kind + ").");
  if (header->version > kCaptureBundleVersion)
    return std::unexpected("This capture file is version " + std::to_string(header->version) +
                           "; this Tarrow reads up to " + std::to_string(kCaptureBundleVersion) + ".");
  CaptureBundle bundle;
  bundle.header = std::move(*header);
  bundle.events.reserve(lines.size() - 1);
  for (size_t i = 1; i < lines.size(); ++i) {
    auto value = parse_json(lines[i]);
    if (!value)
      return std::unexpected("Line " + std::to_string(i + 1) + " of the capture file is not JSON: " + value.error());
    bundle.events.push_back(std::move(*value));
  }
  return bundle;
}

std::string capture_bundle_file_name(const std::optional<std::string>& capture_name) {
  const std::string name = capture_name.value_or("capture");
  std::string part;
  for (unsigned char c : name) {
    // Only the first byte of a UTF-8 character adds to the name, so "Café 1" becomes "Caf--1" and
    // not "Caf---1".
    if ((c & 0xC0) == 0x80) continue;  // the rest of a character already counted
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    part += keep ? static_cast<char>(c) : '-';
  }
  const size_t first = part.find_first_not_of('-');
  // A name made of dashes alone leaves the part empty, giving "tarrow-capture-.jsonl".
  part = first == std::string::npos ? "" : part.substr(first, part.find_last_not_of('-') - first + 1);
  return "tarrow-capture-" + part + ".jsonl";
}

std::string capture_bundle_file_json(const CaptureBundleFile& f) {
  JsonWriter w;
  w.begin_object().field("file_name", f.file_name).field("text", f.text);
  w.field("event_count", f.event_count).field("events_dropped", f.events_dropped).end_object();
  return w.take();
}

// Ordinary failures come back as the error text; a poisoned part leaves as LockPoisoned instead.
std::expected<CaptureBundleFile, std::string> pack_capture_bundle(Shared<SessionState>& session_state,
                                                                   Shared<Storage>& storage_state,
                                                                   const std::optional<std::string>& session_id,
                                                                   std::string_view app_version,
                                                                   uint64_t exported_at_ms) {
  std::optional<std::string> capturing;
  {
    // The id is copied out inside this block, whose end releases the guard. The two locks are
    // never held together here.
    auto session = expect_session_lock(session_state);
    capturing = session->session_id;
  }
  auto storage = expect_storage_lock(storage_state);
  std::string id;
  if (session_id) {
    id = *session_id;
  } else if (capturing) {
    id = *capturing;
  } else {
    // Two layers: the outer one tells whether the query worked, the inner one whether a capture
    // exists.
    auto latest = latest_capture_id(*storage);
    if (!latest) return std::unexpected(latest.error());
    if (!*latest) return std::unexpected(std::string(kNothingCaptured));
    id = **latest;
  }
  auto detail = read_session_events(*storage, id);
  // Rendering needs only `detail`, so others can use the storage meanwhile. With the lock given
  // up, an exception from the rendering cannot poison the storage either.
  storage.unlock();
  if (!detail) return std::unexpected(detail.error());

  CaptureBundleFile file;
  file.text = write_capture_bundle(*detail, app_version, exported_at_ms, kCaptureBundleBudget);
  // A bundle this reader would refuse is reported as a failed export and never handed out.
  auto back = read_capture_bundle(file.text);
  if (!back) return std::unexpected(map_command_error(kCaptureExportCode, kCaptureExportAction, back.error()));
  file.file_name = capture_bundle_file_name(back->header.capture_name);
  file.event_count = back->header.event_count;
  file.events_dropped = back->header.events_dropped;
  return file;
}

}  // namespace tarrow
