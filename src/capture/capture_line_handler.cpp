#include "capture/capture_line_handler.h"

#include "app_state/app_state.h"
#include "base/log.h"
#include "base/text.h"
#include "capture/capture_context.h"
#include "capture/capture_queue.h"
#include "capture/open_set_music.h"
#include "capture/session.h"
#include "command/lock_helpers.h"
#include "storage/session_queries.h"

#include <algorithm>
#include <array>

namespace tarrow {
namespace {

// Room for a console line kept between lines; a longer one is let go.
constexpr size_t kKeptConsoleRoom = 64 * 1024;

constexpr std::array<std::string_view, 37> kConsoleLoggedTypes = {
    "track_created",        "track_deleted",      "track_name_changed",   "tracks_grouped",
    "track_ungrouped",      "return_track_added", "device_added",         "device_removed",
    "device_chain_changed", "parameter_changed",  "automation_created",   "automation_edited",
    "warp_markers_changed", "clip_gain_changed",  "clip_pitch_changed",   "clip_loop_changed",
    "volume_changed",       "pan_changed",        "send_changed",         "sample_added",
    "audio_clip_added",     "midi_clip_created",  "audio_clip_recorded",  "midi_clip_recorded",
    "clip_created",         "clip_notes_changed", "clip_launched",        "scene_launched",
    "scene_created",        "scene_renamed",      "cue_point_added",      "cue_point_renamed",
    "cue_point_moved",      "project_saved",      "live_set_snapshot",    "session_snapshot",
    "tempo_changed",
};

const std::string* string_field(const Json& event, std::string_view key) {
  auto it = event.find(key);
  return it != event.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// The payload as a parsed object when it is JSON text (or already an object).
std::optional<Json> parsed_payload(const Json& event) {
  auto it = event.find("payload");
  if (it == event.end()) return std::nullopt;
  if (it->is_object()) return *it;
  if (!it->is_string()) return std::nullopt;
  auto parsed = parse_json(it->get_ref<const std::string&>());
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

bool payload_flag_is(const std::optional<Json>& payload, std::string_view key, bool value) {
  if (!payload || !payload->is_object()) return false;
  auto it = payload->find(key);
  return it != payload->end() && it->is_boolean() && it->get<bool>() == value;
}

// Whether the event speaks about the open set at all: only then is the
// connection state locked for it.
bool reports_set_paths(const Json& event, std::string_view type) {
  if (type == "heartbeat" || type == "bridge_started") return true;
  const std::string* path = string_field(event, "project_path");
  return path && is_set_path(*path);
}

// A discarded event is producer work lost: the page hears of it through the
// last error, with the reason the take could not start when one is known.
void report_discard(AppState& state, uint64_t discarded) {
  std::string text = "Events discarded with no take active: " + std::to_string(discarded);
  if (auto conn = state.connection_state.lock_if_healthy(); conn && (*conn)->take_start_failure)
    text += " (starting a take failed: " + (*conn)->take_start_failure->error + ")";
  set_last_error(state.listener_metrics, std::move(text));
}

std::optional<std::string> active_take(AppState& state) {
  auto session = expect_session_lock(state.session_state);
  if (!session->active) return std::nullopt;
  return session->session_id;
}

// A save under a new name moves capture to the new set's take, but what it
// saved is the work of the take it ended: the save is filed there, inside
// that take's time, so the take reads as saved and the new version as saved
// from it. A take the rotation removed (it held no work) leaves the save to
// the new take.
std::optional<std::string> take_the_save_ended(AppState& state, const std::optional<std::string>& saving) {
  if (!saving || active_take(state) == saving) return std::nullopt;
  auto storage = expect_storage_lock(state.storage_state);
  auto stored = read_saved_session_head(*storage, *saving);
  if (!stored || !*stored) return std::nullopt;
  return saving;
}

}  // namespace

void offer(CaptureContext& ctx, TarrowEvent event) {
  const std::optional<std::string> counted =
      PendingTakeEvents::counts(event) ? event.session_id : std::optional<std::string>();
  const Offer result = ctx.sender ? enqueue_capture_event(*ctx.sender, std::move(event), ctx.state.listener_metrics)
                                  : Offer::Disconnected;
  if (result != Offer::Admitted && counted) ctx.pending.done_session(*counted);
}

bool track_set_paths(ConnectionState& state, const Json& event) {
  const std::string* type_text = string_field(event, "event_type");
  const std::string_view type = type_text ? std::string_view(*type_text) : std::string_view();
  std::optional<std::string> set_path;
  if (const std::string* path = string_field(event, "project_path"); path && is_set_path(*path)) set_path = *path;
  bool authoritative = false;
  if (type == "heartbeat" || type == "bridge_started") {
    // A script that cannot learn the set's path says so; its silence about
    // the path then says nothing about the set.
    const std::optional<Json> payload = parsed_payload(event);
    const bool pathless = payload_flag_is(payload, "set_path_available", false);
    authoritative = !pathless;
    state.open_set_unknown = pathless && !set_path;
    if (pathless && !set_path && type == "bridge_started" && !payload_flag_is(payload, "reconnect", true)) {
      // A set was loaded in a Live that does not name it: whatever was open
      // before is not any more.
      state.open_als_path.reset();
      state.unknown_set_loaded = true;
      return true;
    }
  }
  if (!set_path && !authoritative) return false;
  if (type == "project_saved" && set_path) state.saved_als_path = set_path;
  state.open_als_path = std::move(set_path);
  return true;
}

bool is_console_logged_type(std::string_view event_type) {
  return std::find(kConsoleLoggedTypes.begin(), kConsoleLoggedTypes.end(), event_type) != kConsoleLoggedTypes.end();
}

PreparedCaptureLine prepare_capture_line(std::string_view line, const Clock& clock) {
  return PreparedCaptureLine{read_capture_line(line, clock, AbsentFacts::LeftOut)};
}

void handle_capture_line(CaptureContext& ctx, std::string_view line, const PeerAddress& peer, PeerGuard& guard) {
  PreparedCaptureLine prepared = prepare_capture_line(line, *ctx.state.clock);
  handle_prepared_capture_line(ctx, prepared, peer, guard);
}

void handle_prepared_capture_line(CaptureContext& ctx, PreparedCaptureLine& prepared, const PeerAddress& peer,
                                  PeerGuard& guard) {
  AppState& state = ctx.state;
  ListenerMetrics& metrics = state.listener_metrics;
  const Clock& clock = *state.clock;

  if (!prepared.read) {
    reject_capture_line(metrics, prepared.read.error());
    return;
  }
  const Json& event = *prepared.read;

  const std::string* source = string_field(event, "source");
  const std::string* type_text = string_field(event, "event_type");
  const std::string type = type_text ? *type_text : std::string();
  if (!admit_peer_event(guard, peer, source ? std::string_view(*source) : std::string_view(), type,
                        capture_now_ms(clock)))
    return;

  if (is_console_logged_type(type)) {
    // Written into room kept from line to line: a flood writes one per event,
    // and texts this long made afresh each time cost more than writing them.
    thread_local std::string text;
    text.assign("XXX:EVENT LOGGED [").append(type).append("] -> ");
    // The normalised event whole: the facts it has no value for are null.
    append_json_compact(text, event, canonical_capture_keys());
    ctx.console(text);
    if (text.capacity() > kKeptConsoleRoom) std::string().swap(text);
  }

  if (type == "bridge_started" && ctx.ableton_started) {
    auto it = event.find("payload");
    if (it != event.end() && it->is_string() && payload_flag_is(parsed_payload(event), "ableton_just_opened", true))
      ctx.ableton_started();
  }

  if (type == "heartbeat") record_heartbeat(state.connection_state, event, clock);

  {
    const uint64_t now = capture_now_ms(clock);
    const int64_t mono = clock.monotonic_ms();
    if (auto conn = state.connection_state.lock_if_healthy()) {
      if (type == "bridge_stopped") {
        (*conn)->bridge_stopped_at_ms = now;
        (*conn)->bridge_stopped_mono_ms = mono;
      } else {
        (*conn)->bridge_stopped_at_ms.reset();
        (*conn)->bridge_stopped_mono_ms.reset();
      }
    }
  }

  if (reports_set_paths(event, type)) {
    auto conn = expect_connection_lock(state.connection_state);
    track_set_paths(*conn, event);
  }

  if (auto conn = state.connection_state.lock_if_healthy()) {
    const std::optional<std::string> open = (*conn)->open_als_path;
    track_open_set_music((*conn)->open_set_music, event, open);
  }

  std::vector<TarrowEvent> released;
  if (auto pairing = ctx.pairing.lock_if_healthy()) {
    released = release_held_preset_events(**pairing, capture_now_ms(clock));
  }
  for (auto& e : released) offer(ctx, std::move(e));

  const std::optional<std::string> saving = type == "project_saved" ? active_take(state) : std::nullopt;
  apply_take_rotation(ctx);
  const std::optional<std::string> saved_take = take_the_save_ended(state, saving);

  if (type == "heartbeat") return;

  auto converted = read_capture_event(event);
  if (!converted) {
    metrics.malformed_packets.fetch_add(1);
    // The reader's message quotes the offending value, which may be long.
    log_warn(kCaptureTarget, "FAILED TO PARSE NORMALIZED JSON AS TarrowEvent -> " + cut_for_quote(converted.error()));
    return;
  }
  TarrowEvent record = std::move(*converted);

  {
    auto session = expect_session_lock(state.session_state);
    if (saved_take) {
      record.session_id = saved_take;
      // The set it names is the new take's; the ended take keeps its own.
      record.project_name.reset();
      record.project_path.reset();
      ctx.pending.add(record);
    } else if (session->active && session->session_id) {
      record.session_id = session->session_id;
      const uint64_t last = session->last_event_ms.value_or(0);
      session->last_event_ms = session->last_event_ms ? std::max(last, record.timestamp_ms) : record.timestamp_ms;
      // Counted before the session lock goes, so a rotation that ends this
      // take next sees it holding work.
      ctx.pending.add(record);
    } else {
      record.session_id.reset();
    }
  }
  if (!record.session_id) {
    report_discard(state, metrics.session_discarded.fetch_add(1) + 1);
    return;
  }

  std::vector<TarrowEvent> to_queue;
  PairingNote note;
  if (auto pairing = ctx.pairing.lock_if_healthy()) {
    to_queue = pair_preset_event(**pairing, std::move(record), capture_now_ms(clock), &note);
  } else {
    to_queue.push_back(std::move(record));
  }
  if (note.consumed) ctx.pending.done(*note.consumed);
  for (auto& e : to_queue) offer(ctx, std::move(e));
}

}  // namespace tarrow
