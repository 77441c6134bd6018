// Undoing a finished organize run and recovering one that stopped part-way,
// both from the run's journal.
//
// Undo puts back the run's projects newest first, each through
// rollback_project. A project the producer changed since organizing (a set
// saved again, a copied or moved file edited) stays organized, so newer
// work is never taken apart; only what the run itself wrote into the
// project counts (an original that stayed in the source folder may be
// edited freely), and Live's analysis files never do. A file the producer
// added to the project folder is no change of the run's work: the project
// is put back around it, and the folder holding it stays. Before it touches
// a project, undo journals that it started on it: an undo cut short is
// finished by the next undo, which then skips the changed test that its own
// half-done work would fail. A project put back is undone for good, also
// when a step of it failed: that step is named, and the rest is back.
//
// Recovery rolls back the project a run was in the middle of, removes an
// unfinished keep-copy and closes the journal as a cancelled run; it also
// finishes an undo that was cut short. Whatever can't be put back (a file
// the producer changed since the run put it in place, a step that failed)
// stays where it is and is named in the answer; the run is closed all the
// same, so the producer can move on. It refuses a run that ended with
// nothing left to finish.
#pragma once

#include "organize/organize_journal.h"
#include "organize/organizer.h"
#include "organize/storage_organize.h"
#include "platform/organize_files.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

inline constexpr std::string_view kUnknownOrganizeRun = "That organize run isn't one Tarrow recorded.";
inline constexpr std::string_view kRunDidNotFinish = "This organize didn't finish. Recover it first.";
inline constexpr std::string_view kNothingToRecover = "That organize run already finished, so there is nothing to recover.";

// A run id split into its two numbers, kept as digit texts so ids of any
// length compare as numbers: the start time in milliseconds, then the
// process id.
struct RunIdParts {
  std::string ms;
  std::string pid;
};

// "{digits}-{digits}", or nothing.
std::optional<RunIdParts> parse_run_id(std::string_view id);

// Whether run id `a` names an earlier run than `b` (by time, then process id).
bool run_id_before(const RunIdParts& a, const RunIdParts& b);

// The run's folder under the journal root; nothing on the disk is looked at.
std::expected<std::filesystem::path, std::string> resolve_run_folder(const std::filesystem::path& root,
                                                                     std::string_view run_id);

// The first sign that the run's work in an organized project was changed
// since, as the reason it is kept; nothing when it is as the run left it.
// `entries` are the project's own journal entries; files written after
// `organized_at` count as edited.
std::optional<std::string> changed_since_organizing(OrganizeFiles& files, std::span<const Entry> entries,
                                                    const std::optional<FileTime>& organized_at);

std::expected<OrganizeUndoResult, std::string> undo_organize_run(OrganizeFiles& files,
                                                                 const std::filesystem::path& root,
                                                                 std::string_view run_id,
                                                                 const std::optional<std::string>& open_set,
                                                                 LibraryHistory& history);

// The texts for the producer: what could not be put back, then each file
// put back under another name.
std::expected<std::vector<std::string>, std::string> recover_organize_run_body(OrganizeFiles& files,
                                                                               const std::filesystem::path& root,
                                                                               std::string_view run_id,
                                                                               LibraryHistory& history);

}  // namespace tarrow
