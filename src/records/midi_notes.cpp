/*
 * Reads note edits out of stored event payloads and writes them back as JSON. Two policies meet
 * here. A single note is read strictly against a table of keys and member pointers, and the first
 * offence comes back as an error text. The clip payload around it is read leniently, so a key of
 * the wrong kind counts as absent. The two join in note_list, which keeps the notes the strict
 * reader accepts and drops the rest. The writers list their keys by hand, apart from the table.
 */
#include "records/midi_notes.h"

#include "records/json_form.h"
#include "records/strict_read.h"

#include <array>
#include <limits>
#include <variant>

namespace tarrow {
namespace {

using N = MidiNoteSnapshot;
using NoteSlot = std::variant<std::optional<int64_t> N::*, int64_t N::*, double N::*, std::optional<double> N::*,
                              bool N::*>;

// One row ties a JSON key to the member it fills. The pointer type held in the slot also picks the
// JSON conversion in assign, so a row needs no reader of its own.
struct NoteField {
  std::string_view key;
  NoteSlot slot;
  bool required;
};

constexpr std::string_view kNoteStruct = "struct MidiNoteSnapshot";

// Row order is part of the format: in the array form element i goes to row i, so index 1 is the
// pitch and index 5 the mute flag. Moving or inserting a row changes what such arrays mean. The
// required flag matters to the object form alone, since an array must supply all nine values.
const std::array<NoteField, 9> kNoteFields = {{
    {"note_id", &N::note_id, false},
    {"pitch", &N::pitch, true},
    {"start_time", &N::start_time, true},
    {"duration", &N::duration, true},
    {"velocity", &N::velocity, false},
    {"mute", &N::mute, false},
    {"probability", &N::probability, false},
    {"velocity_deviation", &N::velocity_deviation, false},
    {"release_velocity", &N::release_velocity, false},
}};

// Returns the error text on failure and nothing on success, so a result that tests true at the
// call sites means the read must stop.
std::optional<std::string> assign(N& note, const NoteSlot& slot, const Json& v) {
  return std::visit(
      [&](auto member) -> std::optional<std::string> {
        using M = std::remove_reference_t<decltype(note.*member)>;
        // The error leaves before the member is touched, so a value that fails to convert never
        // overwrites what the note already holds.
        auto store = [&](auto result) -> std::optional<std::string> {
          if (!result) return std::move(result.error());
          note.*member = std::move(*result);
          return std::nullopt;
        };
        // The branch is chosen at compile time from the member's declared type. A new alternative
        // in NoteSlot needs its own branch, because the last else passes whatever remains to the
        // bool reader.
        if constexpr (std::is_same_v<M, std::optional<int64_t>>) return store(json_as_opt_i64(v));
        else if constexpr (std::is_same_v<M, int64_t>) return store(json_as_i64(v));
        else if constexpr (std::is_same_v<M, double>) return store(json_as_f64(v));
        else if constexpr (std::is_same_v<M, std::optional<double>>) return store(json_as_opt_f64(v));
        else return store(json_as_bool(v));
      },
      slot);
}

// Payload value rules: they never fail, a value of another kind is absent.
std::optional<std::string> text_value(const Json& payload, std::string_view key) {
  const auto it = payload.find(key);
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<int64_t> integer_value(const Json& payload, std::string_view key) {
  const auto it = payload.find(key);
  if (it == payload.end()) return std::nullopt;
  // Unsigned values are tested first because is_number_integer is true for them as well, and a
  // direct read as int64_t would wrap the large ones. 9223372036854775808, one above the maximum,
  // therefore gives none, while 60 passes through as 60. A number with a fraction or exponent,
  // such as 60.0, is held as a float and gives none too.
  if (it->is_number_unsigned()) {
    const uint64_t n = it->get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(n);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  return std::nullopt;
}

std::optional<double> number_value(const Json& payload, std::string_view key) {
  const auto it = payload.find(key);
  // Integers pass is_number as well, so a length sent as 4 reads as 4.0.
  if (it == payload.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Only a JSON true counts: an absent key, null, 1 and "true" all read as false.
bool true_value(const Json& payload, std::string_view key) {
  const auto it = payload.find(key);
  return it != payload.end() && it->is_boolean() && it->get<bool>();
}

// The notes of an array that read; the others are left out silently.
std::vector<MidiNoteSnapshot> note_list(const Json& v) {
  std::vector<MidiNoteSnapshot> out;
  if (!v.is_array()) return out;
  for (const auto& element : v) {
    if (auto note = read_midi_note(element)) out.push_back(std::move(*note));
  }
  return out;
}

}  // namespace

std::expected<MidiNoteSnapshot, std::string> read_midi_note(const Json& value) {
  MidiNoteSnapshot note;
  if (value.is_array()) {
    // A short array is refused before any element is read, but a long one only after its first
    // nine have converted. Eight elements thus always report the length, while ten with a bad
    // pitch report the pitch.
    if (value.size() < kNoteFields.size()) {
      return std::unexpected(invalid_length(value.size(), struct_with_elements(kNoteStruct, kNoteFields.size())));
    }
    for (size_t i = 0; i < kNoteFields.size(); ++i) {
      if (auto err = assign(note, kNoteFields[i].slot, value[i])) return std::unexpected(std::move(*err));
    }
    if (value.size() > kNoteFields.size()) return std::unexpected(invalid_length(value.size(), kFewerElements));
    return note;
  }
  if (!value.is_object()) return std::unexpected(invalid_type(value, kNoteStruct));
  // Marks the table rows whose key was met. Missing keys are looked for only after every present
  // value has converted, so {"duration":"x"} fails on the duration although the pitch is missing
  // too.
  std::array<bool, kNoteFields.size()> seen{};
  // A parsed object holds its keys in byte order, which is the visiting order.
  for (const auto& [key, v] : value.items()) {
    for (size_t i = 0; i < kNoteFields.size(); ++i) {
      if (kNoteFields[i].key != key) continue;
      if (auto err = assign(note, kNoteFields[i].slot, v)) return std::unexpected(std::move(*err));
      seen[i] = true;
      break;
    }
  }
  // This pass goes in table order, not key order, so an empty object is reported as lacking
  // "pitch".
  for (size_t i = 0; i < kNoteFields.size(); ++i) {
    if (kNoteFields[i].required && !seen[i]) return std::unexpected(missing_field(kNoteFields[i].key));
  }
  return note;
}

std::optional<MidiClipChange> read_midi_clip_change(int64_t event_id, int64_t changed_at_ms,
                                                    const std::optional<std::string>& track_name_column,
                                                    const std::optional<std::string>& track_id_column,
                                                    const std::optional<std::string>& payload_column) {
  if (!payload_column) return std::nullopt;
  const auto parsed = parse_json(*payload_column);
  if (!parsed) return std::nullopt;
  // A payload that is JSON but not an object reads as an empty one.
  static const Json kNoKeys = Json::object();
  // p borrows from parsed or from the static empty object, so parsed has to stay alive until the
  // last key has been read.
  const Json& p = parsed->is_object() ? *parsed : kNoKeys;

  MidiClipChange c;
  // A key that is present but holds no array still gives a list, an empty one. For
  // previous_midi_notes this matters: an absent key leaves the member unset, while null or a
  // string sets it to an empty list.
  if (const auto it = p.find("midi_notes"); it != p.end()) c.midi_notes = note_list(*it);
  if (const auto it = p.find("previous_midi_notes"); it != p.end()) c.previous_midi_notes = note_list(*it);
  // The id is derived from the event's own id, so event 42 gives "note-edit-42" on every read.
  c.id = "note-edit-" + std::to_string(event_id);
  // The test is for NULL, not for emptiness: an empty text in the column still wins over the
  // payload.
  c.track_name = track_name_column ? track_name_column : text_value(p, "track_name");
  c.track_id = track_id_column ? track_id_column : text_value(p, "track_id");
  c.clip_name = text_value(p, "clip_name");
  c.clip_id = text_value(p, "clip_id");
  c.change_kind = text_value(p, "change_kind");
  // Counts are taken as sent and not compared with the lists above, so midi_notes may hold fewer
  // notes than note_count when unreadable ones were dropped.
  c.note_count = integer_value(p, "note_count");
  c.previous_note_count = integer_value(p, "previous_note_count");
  c.distinct_pitches = integer_value(p, "distinct_pitches");
  c.pitch_min = integer_value(p, "pitch_min");
  c.pitch_max = integer_value(p, "pitch_max");
  c.previous_pitch_min = integer_value(p, "previous_pitch_min");
  c.previous_pitch_max = integer_value(p, "previous_pitch_max");
  c.pitch_range = text_value(p, "pitch_range");
  c.previous_pitch_range = text_value(p, "previous_pitch_range");
  c.velocity_mean = number_value(p, "velocity_mean");
  c.length_beats = number_value(p, "length_beats");
  c.midi_notes_truncated = true_value(p, "midi_notes_truncated");
  c.previous_midi_notes_truncated = true_value(p, "previous_midi_notes_truncated");
  c.note_snapshot_version = integer_value(p, "note_snapshot_version");
  c.summary = text_value(p, "summary");
  c.observed_arrangement_position = text_value(p, "observed_arrangement_position");
  c.observed_arrangement_beats = number_value(p, "observed_arrangement_beats");
  c.arrangement_start_beats = number_value(p, "arrangement_start_beats");
  c.arrangement_end_beats = number_value(p, "arrangement_end_beats");
  c.changed_at_ms = changed_at_ms;
  return c;
}

// These keys repeat those of kNoteFields. Renaming one there without renaming it here would stop
// written notes from reading back under the same key.
void write_json(JsonWriter& w, const MidiNoteSnapshot& n) {
  w.begin_object()
      .field("note_id", n.note_id)
      .field("pitch", n.pitch)
      .field("start_time", n.start_time)
      .field("duration", n.duration)
      .field("velocity", n.velocity)
      .field("mute", n.mute)
      .field("probability", n.probability)
      .field("velocity_deviation", n.velocity_deviation)
      .field("release_velocity", n.release_velocity)
      .end_object();
}

void write_json(JsonWriter& w, const MidiClipChange& c) {
  w.begin_object()
      .field("id", c.id)
      .field("track_name", c.track_name)
      .field("track_id", c.track_id)
      .field("clip_name", c.clip_name)
      .field("clip_id", c.clip_id)
      .field("change_kind", c.change_kind)
      .field("note_count", c.note_count)
      .field("previous_note_count", c.previous_note_count)
      .field("distinct_pitches", c.distinct_pitches)
      .field("pitch_min", c.pitch_min)
      .field("pitch_max", c.pitch_max)
      .field("previous_pitch_min", c.previous_pitch_min)
      .field("previous_pitch_max", c.previous_pitch_max)
      .field("pitch_range", c.pitch_range)
      .field("previous_pitch_range", c.previous_pitch_range)
      .field("velocity_mean", c.velocity_mean)
      .field("length_beats", c.length_beats)
      .key("midi_notes");
  write_json_list(w, c.midi_notes);
  w.key("previous_midi_notes");
  // The key is already written, so exactly one value must follow. Null tells a reader that no
  // earlier list was given, as distinct from an empty one.
  if (c.previous_midi_notes) {
    write_json_list(w, *c.previous_midi_notes);
  } else {
    w.null();
  }
  w.field("midi_notes_truncated", c.midi_notes_truncated)
      .field("previous_midi_notes_truncated", c.previous_midi_notes_truncated)
      .field("note_snapshot_version", c.note_snapshot_version)
      .field("summary", c.summary)
      .field("observed_arrangement_position", c.observed_arrangement_position)
      .field("observed_arrangement_beats", c.observed_arrangement_beats)
      .field("arrangement_start_beats", c.arrangement_start_beats)
      .field("arrangement_end_beats", c.arrangement_end_beats)
      .field("changed_at_ms", c.changed_at_ms)
      .end_object();
}

std::string write_midi_notes(const std::vector<MidiNoteSnapshot>& notes) { return to_json(notes); }

std::string write_midi_clip_changes(const std::vector<MidiClipChange>& changes) { return to_json(changes); }

}  // namespace tarrow
