// Putting organized files back from a run's journal. rollback_project
// replays the entries of one project, or of a keep-copy, from the last to
// the first and undoes each step: the library first, then the archived sets
// (back to their places), the rewritten sets, the moved and copied files,
// the folder mark, and the folders the run made, innermost first, as far as
// they are empty. It removes only what the journal shows the run wrote and
// what still is exactly that (a file that was there before, or was changed
// since, stays and is reported), never removes a file before its
// replacement is durable, and puts a file whose old place is taken beside it
// under a "(restored)" name. A file the producer changed since the run put
// it in place stays where it is and is named, and a fresh analysis file
// (".asd") Live wrote beside a sample the run brought follows that sample
// back. The files are put back whatever the library answers; a library
// that can't be put back is said apart, in a text that names the files
// kept, and the caller tells it from a replay that went through whole.
#pragma once

#include "organize/organize_journal.h"
#include "organize/storage_organize.h"
#include "platform/organize_files.h"

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

struct RollbackResult {
  std::vector<std::string> problems;  // one per step that could not be undone, newest entry first
  std::vector<std::string> kept;      // one per file left in place because it changed since
  bool library_failed = false;        // the library could not be put back (its text is among the problems)
  // Nothing failed: whatever is not back was kept on purpose.
  bool complete() const { return problems.empty() && !library_failed; }
  // Every text for the producer: the failures, then the files kept.
  std::vector<std::string> texts() const;
};

RollbackResult rollback_project(OrganizeFiles& files, std::span<const Entry> entries, std::string_view run_id,
                                LibraryHistory& history, std::vector<std::string>& restored_beside);

enum class RestoreMode { Move, CopyThenRemove };

// "Song (restored).als", then "Song (restored 2).als" … beside `old_place`.
std::expected<std::string, std::string> restore_beside(OrganizeFiles& files, const std::filesystem::path& file,
                                                       const std::filesystem::path& old_place, RestoreMode mode);

// Both files can be read and have the same size and CRC-32.
bool same_file_contents(OrganizeFiles& files, const std::filesystem::path& a, const std::filesystem::path& b);

// The keep-copy's entries: from the first copyStarted up to the first
// projectStarted or runEnded after it; empty without a copyStarted.
std::span<const Entry> keep_copy_entries(std::span<const Entry> entries);

// "{} was changed after Tarrow put it there, so it was kept".
std::string changed_since_text(const std::filesystem::path& path);

// Whether a path names an analysis file Live writes beside a sample
// (".asd" in any letter case): Live rewrites them whenever it likes, so
// they never count as the producer's work.
bool is_analysis_file(std::string_view path);

}  // namespace tarrow
