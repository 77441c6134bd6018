/*
 * Writes a session schema as nested JSON, going from the session through its tracks and devices
 * down to parameter trees. Each level opens an object, writes its own fields, hands its child list
 * to write_json_list and closes the object. Keys appear in the order of the calls, and a bare
 * key() has to be followed at once by its one value.
 */
#include "records/session_schema_records.h"

#include "records/json_form.h"

namespace tarrow {

// Children are written as a list of their own under each parameter, so the call depth follows the
// depth of the tree.
void write_json(JsonWriter& w, const SchemaParameter& p) {
  w.begin_object()
      .field("id", p.id)
      .field("device_id", p.device_id)
      .field("parent_parameter_id", p.parent_parameter_id)
      .field("name", p.name)
      .field("value", p.value)
      .field("display_value", p.display_value)
      .field("initial_value", p.initial_value)
      .field("initial_display_value", p.initial_display_value)
      .field("default_value", p.default_value)
      .field("unit", p.unit)
      .field("min", p.min)
      .field("max", p.max)
      .field("normalized_value", p.normalized_value)
      .field("is_quantized", p.is_quantized)
      .field("value_items", p.value_items)
      .field("automation_state", p.automation_state)
      .field("state", p.state)
      .field("is_enabled", p.is_enabled)
      .key("children");
  // The tree is as deep as the snapshots it was projected from, and those
  // were capped at the parser's nesting limit.
  write_json_list(w, p.children);
  w.end_object();
}

void write_json(JsonWriter& w, const SchemaDevice& d) {
  w.begin_object().field("id", d.id).field("track_id", d.track_id).field("ableton_id", d.ableton_id);
  // The key is left out altogether when there is no value, unlike "rack" below, which is kept and
  // set to null.
  if (d.als_id) w.field("als_id", *d.als_id);
  // The role goes out as its text, not as the enum's number, so renumbering DeviceRole would not
  // change the output.
  w.field("name", d.name)
      .field("role", device_role_text(d.role))
      .field("chain_index", d.chain_index)
      .field("enabled", d.enabled)
      .field("initial_enabled", d.initial_enabled)
      .field("host_parameter_count", d.host_parameter_count)
      .field("class_name", d.class_name)
      .field("preset_name", d.preset_name)
      .key("parameters");
  write_json_list(w, d.parameters);
  w.key("rack");
  // The "rack" key is already open at this point, so both branches must write exactly one value.
  if (d.rack) {
    write_json(w, *d.rack);
  } else {
    w.null();
  }
  w.end_object();
}

void write_json(JsonWriter& w, const SchemaTrack& t) {
  w.begin_object().field("id", t.id).field("ableton_id", t.ableton_id);
  // As with devices, a track without this value has no such key.
  if (t.als_id) w.field("als_id", *t.als_id);
  w.field("name", t.name)
      .field("number", t.number)
      .field("type", track_type_text(t.type))
      .field("color", t.color)
      .field("group_id", t.group_id)
      .field("chain_index", t.chain_index)
      .key("devices");
  write_json_list(w, t.devices);
  w.end_object();
}

void write_json(JsonWriter& w, const SessionSchema& s) {
  w.begin_object().field("session_id", s.session_id).field("name", s.name).field("has_snapshot", s.has_snapshot);
  w.key("tracks");
  write_json_list(w, s.tracks);
  w.field("signature_numerator", s.signature_numerator)
      .field("signature_denominator", s.signature_denominator)
      .field("meter_changed", s.meter_changed)
      .end_object();
}

}  // namespace tarrow
