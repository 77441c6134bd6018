// Two reads of a take's event log beside its parameter changes: the clip and
// sample events (a sample dropped in, a clip added, created or recorded) and
// the MIDI note edits with their note snapshots. Neither needs the
// projection. A note edit whose payload cannot be read is left out.
#pragma once

#include "records/change_records.h"
#include "records/midi_notes.h"
#include "storage/storage.h"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

std::expected<std::vector<ClipChange>, std::string> read_timeline_clip_events(Connection& conn,
                                                                              std::string_view session_id);
std::expected<std::vector<ClipChange>, std::string> read_timeline_clip_events(const Storage& storage,
                                                                              std::string_view session_id);

std::expected<std::vector<MidiClipChange>, std::string> read_note_edits(Connection& conn, std::string_view session_id);
std::expected<std::vector<MidiClipChange>, std::string> read_note_edits(const Storage& storage,
                                                                        std::string_view session_id);

}  // namespace tarrow
