// Reading the capture history back: the list of saved takes with their
// status and counts, one take with its timeline, and small lookups. Also the
// payload readers every query of stored events shares: a field missing from
// its column falls back to the first usable value under a list of keys.
#pragma once

#include "base/json_read.h"
#include "records/history_records.h"
#include "storage/read_stop.h"
#include "storage/storage.h"

#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

std::expected<std::vector<SavedSession>, std::string> read_saved_sessions(
    const Storage& storage, const std::optional<std::string>& session_id = std::nullopt);
std::expected<std::optional<SavedSession>, std::string> read_saved_session(const Storage& storage,
                                                                          std::string_view session_id);
// The same record without its counts (they read 0, its latest activity its
// end or start), with the same failure texts: for a reader that needs only
// the take's own columns, as counting reads every event of the take.
std::expected<std::optional<SavedSession>, std::string> read_saved_session_head(const Storage& storage,
                                                                               std::string_view session_id);
// The set paths the saved sessions name, each once and as stored, with the
// saved-sessions read's own failure texts: what a reader of set files checks
// a path against, without counting every take's events as the full list does.
std::expected<std::vector<std::string>, std::string> read_saved_session_set_paths(const Storage& storage);
// A long take is read in up to `parts` ranges at once (0: as many as there
// are idle cores for, up to four; 1: in one go), as read_session_events_json
// reads it. With `stop` asked, the read ends early with kReadGivenUp.
std::expected<SessionDetail, std::string> read_session_events(const Storage& storage, std::string_view session_id,
                                                              ReadStop stop = {}, size_t parts = 0);
// The same take as read_session_events, as the JSON text of its detail (the
// very text to_json gives of it), written while the rows are read so that no
// list of records is built; with the number of events written. A long take
// is read in up to `parts` ranges at once, on threads of their own, all in
// one state of the library (0: as many as the idle cores allow); the text
// is the same however it was read.
struct TimelineAnswer {
  std::string json;
  uint64_t event_count = 0;
};
std::expected<TimelineAnswer, std::string> read_session_events_json(const Storage& storage,
                                                                   std::string_view session_id, size_t parts = 0);
// A take's record (its counts as stored) and only its latest `rows` events,
// in time order: what a first look at a long take needs before the rest.
std::expected<SessionDetail, std::string> read_session_tail(const Storage& storage, std::string_view session_id,
                                                           size_t rows);
std::expected<std::optional<std::string>, std::string> read_session_als_path(const Storage& storage,
                                                                            std::string_view session_id);
std::expected<std::optional<std::string>, std::string> latest_capture_id(const Storage& storage);
std::expected<std::vector<std::string>, std::string> read_captured_set_paths(const Storage& storage);

// "Session <digits>" for an id made of "session-" and its start time; the id
// without that prefix otherwise.
std::string session_display_name(std::string_view session_id, int64_t started_at_ms);
size_t count_heartbeats(const std::vector<TimelineEvent>& events);

// The JSON value of a payload text, or nothing when it is not one value.
std::optional<Json> parse_payload(std::string_view text);
// The first key holding a string with a non-blank character (copied as stored).
std::optional<std::string> payload_text(const Json& payload, std::initializer_list<std::string_view> keys);
// The first key holding any JSON number.
std::optional<double> payload_number(const Json& payload, std::initializer_list<std::string_view> keys);
// The first key holding a boolean, or an integer (1 is true, any other false).
std::optional<bool> payload_flag(const Json& payload, std::initializer_list<std::string_view> keys);

}  // namespace tarrow
