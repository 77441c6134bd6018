#include "records/history_records.h"

#include "records/json_form.h"

#include <type_traits>

namespace tarrow {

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
  w.key("events");
  write_json_list(w, detail.events);
  w.end_object();
}

namespace {

// The pieces of a timeline event's object. Its keys are fixed plain words,
// so each goes in with the punctuation around it as one literal: a long
// take's answer is a hundred thousand of these objects.
void put(std::string& out, std::string_view text) { append_json_string(out, text); }
void put(std::string& out, uint64_t number) { append_json_number(out, number); }
void put(std::string& out, bool flag) { out += flag ? "true" : "false"; }
template <class T>
void put(std::string& out, const std::optional<T>& v) {
  if (!v) {
    out += "null";
  } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, int64_t>) {
    append_json_number(out, *v);
  } else {
    put(out, *v);
  }
}

template <class T>
void put_field(std::string& out, std::string_view key_with_punctuation, const T& v) {
  out += key_with_punctuation;
  put(out, v);
}

template <class Text>
void append_event(std::string& out, const BasicTimelineEvent<Text>& e) {
  put_field(out, R"({"id":)", std::string_view(e.id));
  put_field(out, R"(,"type":)", std::string_view(e.type));
  put_field(out, R"(,"timestamp_ms":)", e.timestamp_ms);
  put_field(out, R"(,"summary":)", e.summary);
  put_field(out, R"(,"title":)", std::string_view(e.title));
  put_field(out, R"(,"description":)", std::string_view(e.description));
  put_field(out, R"(,"source":)", std::string_view(e.source));
  put_field(out, R"(,"payload":)", e.payload);
  put_field(out, R"(,"session_id":)", e.session_id);
  put_field(out, R"(,"track":)", e.track);
  put_field(out, R"(,"track_type":)", e.track_type);
  put_field(out, R"(,"device_id":)", e.device_id);
  put_field(out, R"(,"device":)", e.device);
  put_field(out, R"(,"device_chain":)", e.device_chain);
  put_field(out, R"(,"parameter":)", e.parameter);
  put_field(out, R"(,"parameter_value":)", e.parameter_value);
  put_field(out, R"(,"previous_parameter_value":)", e.previous_parameter_value);
  put_field(out, R"(,"parameter_value_percent":)", e.parameter_value_percent);
  put_field(out, R"(,"previous_parameter_value_percent":)", e.previous_parameter_value_percent);
  put_field(out, R"(,"parameter_display_value":)", e.parameter_display_value);
  put_field(out, R"(,"previous_parameter_display_value":)", e.previous_parameter_display_value);
  put_field(out, R"(,"parameter_is_quantized":)", e.parameter_is_quantized);
  put_field(out, R"(,"clip_name":)", e.clip_name);
  put_field(out, R"(,"sample_name":)", e.sample_name);
  put_field(out, R"(,"file_path":)", e.file_path);
  put_field(out, R"(,"bpm":)", e.bpm);
  put_field(out, R"(,"playing":)", e.playing);
  put_field(out, R"(,"observed_arrangement_position":)", e.observed_arrangement_position);
  put_field(out, R"(,"observed_arrangement_beats":)", e.observed_arrangement_beats);
  put_field(out, R"(,"arrangement_start_beats":)", e.arrangement_start_beats);
  put_field(out, R"(,"arrangement_end_beats":)", e.arrangement_end_beats);
  put_field(out, R"(,"is_heartbeat":)", e.is_heartbeat);
  put_field(out, R"(,"action_id":)", e.action_id);
  put_field(out, R"(,"action_cause":)", e.action_cause);
  out += '}';
}

}  // namespace

void append_timeline_event(std::string& out, const TimelineEvent& e) { append_event(out, e); }
void append_timeline_event(std::string& out, const TimelineEventView& e) { append_event(out, e); }

void write_json(JsonWriter& w, const TimelineEvent& e) { append_event(w.raw_value(), e); }

}  // namespace tarrow
