// Takes: the capture sessions under which telemetry is filed, one row of
// `sessions` each. These operations open, finish, end, delete, reopen and
// recover takes, and tie them to Live set files; they keep no state of their
// own (the capture pipeline holds which take is current). Ids made from the
// millisecond clock step to the next free millisecond instead of colliding.
#pragma once

#include "records/status_records.h"
#include "storage/storage.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

inline constexpr int64_t kRecoverStaleMs = 14'400'000;

std::expected<SessionStatus, std::string> start_fresh_session(const Storage& storage);
// A fresh take that is in no library yet (while the library is refused its
// writes), stamped `now_ms`; insert_active_session files it later.
SessionStatus unfiled_fresh_session(int64_t now_ms);
std::expected<void, std::string> insert_active_session(const Storage& storage, const SessionStatus& status);
std::expected<void, std::string> finish_session(const Storage& storage, const SessionStatus& status);
std::expected<void, std::string> end_session(const Storage& storage, std::string_view session_id,
                                             std::optional<int64_t> started_at_ms, int64_t ended_at_ms);
std::expected<void, std::string> delete_session(const Storage& storage, std::string_view session_id);
std::expected<SessionStatus, std::string> recover_active_session(const Storage& storage);
std::expected<std::optional<int64_t>, std::string> read_session_time_span(const Storage& storage,
                                                                         std::string_view session_id);
std::expected<SessionStatus, std::string> create_fresh_take(const Storage& storage,
                                                            const std::optional<std::string>& project_id,
                                                            const std::optional<std::string>& als_path);
std::expected<SessionStatus, std::string> resume_scanned_take(Connection& conn, int64_t now,
                                                              std::string_view session_id, int64_t started_at_ms,
                                                              std::string_view take_origin);

// A set file found in a project folder: its trimmed stem, full path and
// modification time (0 when unknown).
struct FolderSet {
  std::string name;
  std::string path;
  int64_t modified_ms = 0;
};

std::expected<SessionStatus, std::string> resolve_open_file_take(const Storage& storage,
                                                                 const std::optional<std::string>& project_id,
                                                                 const std::optional<std::string>& als_path);
std::expected<bool, std::string> anchor_take(const Storage& storage, std::string_view session_id,
                                             std::string_view saved_path);
std::expected<void, std::string> relink_take_to_set(const Storage& storage, std::string_view session_id,
                                                    std::string_view als_path);
std::expected<int64_t, std::string> rescan_project_takes(const Storage& storage, std::string_view project_id,
                                                         const std::vector<FolderSet>& sets);

// The name a take gets from its set path: the last component without its
// final extension, "Take" when there is none.
std::string take_name_from_path(std::string_view path);

}  // namespace tarrow
