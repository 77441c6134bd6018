#include "records/history_records.h"

#include "records/json_form.h"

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

void write_json(JsonWriter& w, const TimelineEvent& e) {
  w.begin_object()
      .field("id", e.id)
      .field("type", e.type)
      .field("timestamp_ms", e.timestamp_ms)
      .field("summary", e.summary)
      .field("title", e.title)
      .field("description", e.description)
      .field("source", e.source)
      .field("payload", e.payload)
      .field("session_id", e.session_id)
      .field("track", e.track)
      .field("track_type", e.track_type)
      .field("device_id", e.device_id)
      .field("device", e.device)
      .field("device_chain", e.device_chain)
      .field("parameter", e.parameter)
      .field("parameter_value", e.parameter_value)
      .field("previous_parameter_value", e.previous_parameter_value)
      .field("parameter_value_percent", e.parameter_value_percent)
      .field("previous_parameter_value_percent", e.previous_parameter_value_percent)
      .field("parameter_display_value", e.parameter_display_value)
      .field("previous_parameter_display_value", e.previous_parameter_display_value)
      .field("parameter_is_quantized", e.parameter_is_quantized)
      .field("clip_name", e.clip_name)
      .field("sample_name", e.sample_name)
      .field("file_path", e.file_path)
      .field("bpm", e.bpm)
      .field("playing", e.playing)
      .field("observed_arrangement_position", e.observed_arrangement_position)
      .field("observed_arrangement_beats", e.observed_arrangement_beats)
      .field("arrangement_start_beats", e.arrangement_start_beats)
      .field("arrangement_end_beats", e.arrangement_end_beats)
      .field("is_heartbeat", e.is_heartbeat)
      .field("action_id", e.action_id)
      .field("action_cause", e.action_cause)
      .end_object();
}

}  // namespace tarrow
