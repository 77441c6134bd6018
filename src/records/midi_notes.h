// MIDI note edits as the control surface reports them in "clip_notes_changed"
// events: the clip, the note counts and ranges before and after, and the
// notes themselves. Every figure is the script's own; nothing is derived or
// capped here, so the truncation flags say exactly what the script left out.
#pragma once

#include "base/json_read.h"
#include "base/json_write.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tarrow {

struct MidiNoteSnapshot {
  std::optional<int64_t> note_id;
  int64_t pitch = 0;
  double start_time = 0;
  double duration = 0;
  std::optional<double> velocity;
  bool mute = false;
  std::optional<double> probability;
  std::optional<double> velocity_deviation;
  std::optional<double> release_velocity;

  bool operator==(const MidiNoteSnapshot&) const = default;
};

struct MidiClipChange {
  std::string id;
  std::optional<std::string> track_name;
  std::optional<std::string> track_id;
  std::optional<std::string> clip_name;
  std::optional<std::string> clip_id;
  std::optional<std::string> change_kind;
  std::optional<int64_t> note_count;
  std::optional<int64_t> previous_note_count;
  std::optional<int64_t> distinct_pitches;
  std::optional<int64_t> pitch_min;
  std::optional<int64_t> pitch_max;
  std::optional<int64_t> previous_pitch_min;
  std::optional<int64_t> previous_pitch_max;
  std::optional<std::string> pitch_range;
  std::optional<std::string> previous_pitch_range;
  std::optional<double> velocity_mean;
  std::optional<double> length_beats;
  std::vector<MidiNoteSnapshot> midi_notes;
  std::optional<std::vector<MidiNoteSnapshot>> previous_midi_notes;
  bool midi_notes_truncated = false;
  bool previous_midi_notes_truncated = false;
  std::optional<int64_t> note_snapshot_version;
  std::optional<std::string> summary;
  std::optional<std::string> observed_arrangement_position;
  std::optional<double> observed_arrangement_beats;
  std::optional<double> arrangement_start_beats;
  std::optional<double> arrangement_end_beats;
  int64_t changed_at_ms = 0;

  bool operator==(const MidiClipChange&) const = default;
};

// The event type whose payload this module reads.
inline constexpr std::string_view kClipNotesChangedType = "clip_notes_changed";

// One note in its declared form: an object by key (unknown keys skipped,
// "pitch", "start_time" and "duration" required) or an array of the nine
// values in field order. Fails with one text naming the first offence.
std::expected<MidiNoteSnapshot, std::string> read_midi_note(const Json& value);

// One stored "clip_notes_changed" event as a note edit. None when the payload
// column is NULL or not JSON; never an error. The row's track columns win
// over the payload's keys of the same name unless they are NULL.
std::optional<MidiClipChange> read_midi_clip_change(int64_t event_id, int64_t changed_at_ms,
                                                    const std::optional<std::string>& track_name_column,
                                                    const std::optional<std::string>& track_id_column,
                                                    const std::optional<std::string>& payload_column);

void write_json(JsonWriter& w, const MidiNoteSnapshot& note);
void write_json(JsonWriter& w, const MidiClipChange& change);

// Compact JSON arrays of the records, in list order.
std::string write_midi_notes(const std::vector<MidiNoteSnapshot>& notes);
std::string write_midi_clip_changes(const std::vector<MidiClipChange>& changes);

}  // namespace tarrow
