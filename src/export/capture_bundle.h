// Capture bundles: the telemetry of one capture session as JSON lines that a
// producer attaches to a problem report or saves as ".jsonl". A header line
// says what the bundle is and what was left out, then one compact line per
// stored event (heartbeats left out). The bundle is kept under a byte budget
// by dropping inner snapshot lines first and then the oldest events; the
// header counts both. tarrow-replay plays a saved bundle back as it is.
#pragma once

#include "base/json_read.h"
#include "command/locks.h"
#include "records/history_records.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

struct SessionState;
struct Storage;

inline constexpr std::string_view kCaptureBundleKind = "tarrow.capture_bundle";
inline constexpr uint32_t kCaptureBundleVersion = 1;
inline constexpr std::string_view kCaptureBundleOrigin = "tarrow_export";
// Event lines carry this protocol tag, not the capture protocol's own.
inline constexpr std::string_view kBundleEventProtocol = "tarrow.v2";
inline constexpr uint64_t kCaptureBundleBudget = 6'000'000;

inline constexpr std::string_view kNothingCaptured =
    "Tarrow hasn't captured a session yet, so there is nothing to attach.";
inline constexpr std::string_view kCaptureExportCode = "CAPTURE_EXPORT";
inline constexpr std::string_view kCaptureExportAction = "Packing the capture";

struct BundleHeader {
  std::string kind;
  uint32_t version = 0;
  std::string origin;
  std::optional<std::string> app_version;
  std::optional<uint64_t> exported_at_ms;
  std::string session_id;
  std::optional<std::string> capture_name;
  uint64_t started_at_ms = 0;
  std::optional<uint64_t> ended_at_ms;
  uint64_t event_count = 0;
  uint64_t snapshots_dropped = 0;
  uint64_t events_dropped = 0;

  bool operator==(const BundleHeader&) const = default;
};

struct BundleLine {
  std::string text;  // one rendered event, without its line break
  bool is_snapshot = false;
};

struct CaptureBundle {
  BundleHeader header;
  std::vector<Json> events;
};

// The object of one event line; its keys, and those nested in the payload,
// come out in byte order.
Json protocol_event_json(const TimelineEvent& event);

// The whole bundle text of the session. Cannot fail.
std::string write_capture_bundle(const SessionDetail& session, std::string_view app_version, uint64_t exported_at_ms,
                                 uint64_t budget_bytes);

std::expected<CaptureBundle, std::string> read_capture_bundle(std::string_view text);

// "tarrow-capture-{name}.jsonl": every character of the capture name that is
// not an ASCII letter or digit becomes "-", and "-" is trimmed at both ends.
std::string capture_bundle_file_name(const std::optional<std::string>& capture_name);

struct CaptureBundleFile {
  std::string file_name;
  std::string text;
  uint64_t event_count = 0;
  uint64_t events_dropped = 0;
};

std::string capture_bundle_file_json(const CaptureBundleFile& file);

// Packs the named session, or the one being captured, or the latest in the
// library; reads the bundle back before answering it. The session lock is
// released before the storage lock is taken, and the storage lock before the
// bundle is written.
std::expected<CaptureBundleFile, std::string> pack_capture_bundle(Shared<SessionState>& session_state,
                                                                   Shared<Storage>& storage_state,
                                                                   const std::optional<std::string>& session_id,
                                                                   std::string_view app_version,
                                                                   uint64_t exported_at_ms);

}  // namespace tarrow
