/*
 * Writes sessions and timeline events as JSON text. A session goes through the JsonWriter field by
 * field, whereas an event is written through a bare char pointer into room reserved beforehand.
 * For an event, event_room works out an upper bound, append_event grows the string by it,
 * write_event fills it from left to right, and the end it returns sets the final length. The event
 * entry points share append_event, so owned and viewed events come out in the same form. The
 * writing itself checks no bounds, so event_room has to cover whatever write_event puts out.
 */
#include "records/history_records.h"

#include "records/json_form.h"

#include <cstring>
#include <type_traits>

namespace tarrow {

// The order of this chain is the order of the keys in the output. A session alone and a session
// with its events both take their keys from here, so a change shows in both.
void write_session_fields(JsonWriter& w, const SavedSession& s) {
  w.field("id", s.id)
      .field("name", s.name)
      .field("project_id", s.project_id)
      .field("capture_name", s.capture_name)
      .field("capture_status", s.capture_status)
      .field("project_name", s.project_name)
      .field("project_path", s.project_path)
      .field("als_path", s.als_path)
      .field("take_origin", s.take_origin)
      .field("display_name", s.display_name)
      .field("started_at_ms", s.started_at_ms)
      .field("ended_at_ms", s.ended_at_ms)
      .field("last_updated_at_ms", s.last_updated_at_ms)
      .field("event_count", s.event_count)
      .field("creative_event_count", s.creative_event_count)
      .field("heartbeat_count", s.heartbeat_count);
}

void write_json(JsonWriter& w, const SavedSession& session) {
  w.begin_object();
  write_session_fields(w, session);
  w.end_object();
}

void write_json(JsonWriter& w, const SessionDetail& detail) {
  w.begin_object();
  write_session_fields(w, detail.session);
  // Still inside the object opened above, so the events sit beside the session's keys rather than
  // around them.
  w.key("events");
  write_json_list(w, detail.events);
  w.end_object();
}

namespace {

// A timeline event's object is written in one go into room made for all of
// it: its keys are fixed plain words, each put in with the punctuation
// around it as one literal, and its values written where they go. A long
// take's answer is a hundred thousand of these objects.
template <size_t N>
char* put(char* at, const char (&literal)[N]) {
  // N counts the literal's closing zero byte, which must not reach the output: "null" has N = 5,
  // so 4 bytes are copied and the next write starts at at + 4.
  std::memcpy(at, literal, N - 1);
  return at + N - 1;
}
char* put_value(char* at, std::string_view text) {
  // Text that needs no escaping takes the plain writer; either way the result has to fit the room
  // json_string_room gave for it.
  return needs_no_escape(text) ? write_plain_json_string(at, text) : write_json_string(at, text);
}
char* put_value(char* at, uint64_t number) { return write_json_number(at, number); }
char* put_value(char* at, bool flag) { return flag ? put(at, "true") : put(at, "false"); }
template <class T>
char* put_value(char* at, const std::optional<T>& v) {
  if (!v) return put(at, "null");
  // Doubles and signed integers go to write_json_number directly: put_value has no overload of
  // their own, and a call with either would be ambiguous between the uint64_t and bool ones.
  if constexpr (std::is_same_v<T, double> || std::is_same_v<T, int64_t>) {
    return write_json_number(at, *v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return put_value(at, *v);
  } else {
    // The conversion to a view lets one branch serve events that own their texts and events that
    // only point at them.
    return put_value(at, std::string_view(*v));
  }
}

template <size_t N, class T>
char* put_field(char* at, const char (&key_with_punctuation)[N], const T& v) {
  // The inner put returns the position just after the key, which is where the value begins.
  return put_value(put(at, key_with_punctuation), v);
}

// Must equal the number of put_field calls in write_event. event_room multiplies the fixed room by
// it, so a field added there without raising this could write past the buffer.
constexpr size_t kEventFields = 34;
// The longest key with its punctuation, and the longest value that is not a
// text.
constexpr size_t kFieldRoom = sizeof(R"(,"previous_parameter_value_percent":)") + kJsonNumberRoom;

template <class Text>
size_t text_room(const Text& text) {
  return json_string_room(text);
}
// An absent text adds nothing, since its null goes into the fixed room that kFieldRoom already
// grants each field.
template <class Text>
size_t text_room(const std::optional<Text>& text) {
  return text ? json_string_room(*text) : 0;
}

template <class Text>
size_t event_room(const BasicTimelineEvent<Text>& e) {
  size_t room = kEventFields * kFieldRoom + 2;
  // Every text that write_event puts out has to be in this list. The other 13 of the 34 fields are
  // numbers or booleans and are covered by the fixed part above.
  for (const size_t r :
       {text_room(e.id), text_room(e.type), text_room(e.summary), text_room(e.title), text_room(e.description),
        text_room(e.source), text_room(e.payload), text_room(e.session_id), text_room(e.track),
        text_room(e.track_type), text_room(e.device_id), text_room(e.device), text_room(e.device_chain),
        text_room(e.parameter), text_room(e.parameter_display_value), text_room(e.previous_parameter_display_value),
        text_room(e.clip_name), text_room(e.sample_name), text_room(e.file_path),
        text_room(e.observed_arrangement_position), text_room(e.action_cause)})
    room += r;
  return room;
}

// Each call starts where the last one ended. The first key carries the opening brace and the later
// ones their leading comma, so no separator has to be decided while writing.
template <class Text>
char* write_event(char* at, const BasicTimelineEvent<Text>& e) {
  at = put_field(at, R"({"id":)", std::string_view(e.id));
  at = put_field(at, R"(,"type":)", std::string_view(e.type));
  at = put_field(at, R"(,"timestamp_ms":)", e.timestamp_ms);
  at = put_field(at, R"(,"summary":)", e.summary);
  at = put_field(at, R"(,"title":)", std::string_view(e.title));
  at = put_field(at, R"(,"description":)", std::string_view(e.description));
  at = put_field(at, R"(,"source":)", std::string_view(e.source));
  at = put_field(at, R"(,"payload":)", e.payload);
  at = put_field(at, R"(,"session_id":)", e.session_id);
  at = put_field(at, R"(,"track":)", e.track);
  at = put_field(at, R"(,"track_type":)", e.track_type);
  at = put_field(at, R"(,"device_id":)", e.device_id);
  at = put_field(at, R"(,"device":)", e.device);
  at = put_field(at, R"(,"device_chain":)", e.device_chain);
  at = put_field(at, R"(,"parameter":)", e.parameter);
  at = put_field(at, R"(,"parameter_value":)", e.parameter_value);
  at = put_field(at, R"(,"previous_parameter_value":)", e.previous_parameter_value);
  at = put_field(at, R"(,"parameter_value_percent":)", e.parameter_value_percent);
  at = put_field(at, R"(,"previous_parameter_value_percent":)", e.previous_parameter_value_percent);
  at = put_field(at, R"(,"parameter_display_value":)", e.parameter_display_value);
  at = put_field(at, R"(,"previous_parameter_display_value":)", e.previous_parameter_display_value);
  at = put_field(at, R"(,"parameter_is_quantized":)", e.parameter_is_quantized);
  at = put_field(at, R"(,"clip_name":)", e.clip_name);
  at = put_field(at, R"(,"sample_name":)", e.sample_name);
  at = put_field(at, R"(,"file_path":)", e.file_path);
  at = put_field(at, R"(,"bpm":)", e.bpm);
  at = put_field(at, R"(,"playing":)", e.playing);
  at = put_field(at, R"(,"observed_arrangement_position":)", e.observed_arrangement_position);
  at = put_field(at, R"(,"observed_arrangement_beats":)", e.observed_arrangement_beats);
  at = put_field(at, R"(,"arrangement_start_beats":)", e.arrangement_start_beats);
  at = put_field(at, R"(,"arrangement_end_beats":)", e.arrangement_end_beats);
  at = put_field(at, R"(,"is_heartbeat":)", e.is_heartbeat);
  at = put_field(at, R"(,"action_id":)", e.action_id);
  at = put_field(at, R"(,"action_cause":)", e.action_cause);
  return put(at, "}");
}

template <class Text>
void append_event(std::string& out, const BasicTimelineEvent<Text>& e, bool after_another) {
  const size_t used = out.size();
  // The bytes already in the string are kept, and the length returned by the callback cuts off
  // unused room. With 10 bytes used, a comma and an object of 500 bytes, it returns 511. The extra
  // 1 is for the comma. Growing may move the string's storage, so the callback works from buf, and
  // the event's texts must not point into out.
  out.resize_and_overwrite(used + 1 + event_room(e), [&](char* buf, size_t) {
    char* at = buf + used;
    if (after_another) *at++ = ',';
    return write_event(at, e) - buf;
  });
}

}  // namespace

void append_timeline_event(std::string& out, const TimelineEvent& e, bool after_another) {
  append_event(out, e, after_another);
}
void append_timeline_event(std::string& out, const TimelineEventView& e, bool after_another) {
  append_event(out, e, after_another);
}

// Passes false because the comma between list elements is not written here but left to the writer.
void write_json(JsonWriter& w, const TimelineEvent& e) { append_event(w.raw_value(), e, false); }

}  // namespace tarrow
