// The journal of one organize run: a folder of its own under the journal
// root ("{start ms}-{pid}") holding the plan being carried out (plan.json),
// the archive of the sets the run replaced (originals/), two date markers and
// log.jsonl, one JSON entry per line. An entry that announces a change is on
// the disk before the change is made, so after a crash the log names every
// change that may have happened; rollback, recovery, undo, the run listings
// and the start-up date fix-up all read it back.
//
// Several entries may go to the disk in one write and one sync: every one of
// them is durable before any change it announces is made. A line torn by a
// crash or a failed write is skipped when read back, and the next entry
// always starts a line of its own.
#pragma once

#include "base/clock.h"
#include "organize/organizer.h"
#include "platform/organize_files.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarrow {

inline constexpr std::string_view kOriginalsFolder = "originals";
inline constexpr std::string_view kPlanFile = "plan.json";
inline constexpr std::string_view kLogFile = "log.jsonl";
inline constexpr std::string_view kDatesKeptMarker = "dates-kept";
inline constexpr std::string_view kFoldersDatedMarker = "folders-dated";

inline constexpr std::string_view kJournalCreateFailed = "Tarrow couldn't create its journal: ";
inline constexpr std::string_view kJournalWriteFailed = "Tarrow couldn't write its journal: ";
inline constexpr std::string_view kJournalStartFailed = "Tarrow couldn't start its journal: ";
inline constexpr std::string_view kJournalOpenFailed = "couldn't open the journal: ";
inline constexpr std::string_view kJournalReadFailed = "couldn't read the journal: ";

// The entries, in the order of their tags (their variant index is that
// order). Paths are held as UTF-8 text, invalid parts replaced.
struct RunStarted { std::string destination; bool operator==(const RunStarted&) const = default; };
struct CopyStarted { std::string path; bool operator==(const CopyStarted&) const = default; };
struct CopyDone { bool operator==(const CopyDone&) const = default; };
struct CopyRemoved { bool operator==(const CopyRemoved&) const = default; };
struct ProjectStarted { uint64_t index = 0; std::string name; bool operator==(const ProjectStarted&) const = default; };
struct CreatedDir { std::string path; bool operator==(const CreatedDir&) const = default; };
// An empty `from` marks a file the run wrote from nothing (Desktop.ini).
struct Copied { std::string from; std::string to; bool operator==(const Copied&) const = default; };
struct Moved { std::string from; std::string to; bool operator==(const Moved&) const = default; };
struct WroteSet { std::string path; bool operator==(const WroteSet&) const = default; };
struct SetVerified {
  std::string path;
  uint64_t bytes = 0;
  uint32_t crc = 0;
  bool operator==(const SetVerified&) const = default;
};
struct Archived { std::string from; std::string to; bool operator==(const Archived&) const = default; };
struct MarkedFolder { std::string path; bool operator==(const MarkedFolder&) const = default; };
struct HistoryMoved { uint64_t index = 0; bool operator==(const HistoryMoved&) const = default; };
struct ProjectDone { uint64_t index = 0; bool operator==(const ProjectDone&) const = default; };
struct ProjectRolledBack {
  uint64_t index = 0;
  std::string reason;
  bool operator==(const ProjectRolledBack&) const = default;
};
struct ProjectUndone { uint64_t index = 0; bool operator==(const ProjectUndone&) const = default; };
struct RunEnded { bool cancelled = false; bool operator==(const RunEnded&) const = default; };
// Written before an undo changes anything of a project, so an undo cut short
// is finished by the next one instead of reading its own half-done work as
// the producer's changes.
struct ProjectUndoStarted { uint64_t index = 0; bool operator==(const ProjectUndoStarted&) const = default; };
// The size and CRC-32 of a file the run copied into a project, as it was
// verified: rollback and undo tell by it whether the copy is still the
// run's own, whatever has become of the original since.
struct CopyVerified {
  std::string path;
  uint64_t bytes = 0;
  uint32_t crc = 0;
  bool operator==(const CopyVerified&) const = default;
};

using Entry = std::variant<RunStarted, CopyStarted, CopyDone, CopyRemoved, ProjectStarted, CreatedDir, Copied, Moved,
                           WroteSet, SetVerified, Archived, MarkedFolder, HistoryMoved, ProjectDone, ProjectRolledBack,
                           ProjectUndone, RunEnded, ProjectUndoStarted, CopyVerified>;

// The "op" tag of an entry.
std::string_view entry_tag(const Entry& entry);

// The entry's line: one compact JSON object, "op" first, then its fields in
// their declared order, ended by one line feed.
std::string journal_line(const Entry& entry);

// The entry a line holds (without its line feed), or nothing when the line
// is not exactly one entry: not UTF-8, not one JSON object, an unknown tag, a
// field missing, given twice or of the wrong type or range.
std::optional<Entry> decode_journal_line(std::string_view line);

// The text of a path as entries hold it.
std::string entry_path(const std::filesystem::path& path);

// An open journal: the entries read or written so far, and the log opened
// for appending. One thread uses it at a time.
struct Journal {
  std::vector<Entry> entries;
  std::unique_ptr<WriteHandle> file;
  // The log may end inside a line (a torn write): the next entry starts a
  // new line first.
  bool line_open = false;
};

struct NewJournal {
  std::filesystem::path run_folder;  // its name is the run id
  Journal journal;
};

// Makes a new run folder under `root` (the root too when missing) with
// originals/, plan.json, the two markers and a log holding runStarted. The
// folder is made exclusively: a name already taken moves on to the next
// millisecond, so no earlier run's record is ever touched.
std::expected<NewJournal, std::string> create_journal(OrganizeFiles& files, const std::filesystem::path& root,
                                                      const OrganizePlan& plan, const Clock& clock);

// Adds one entry: written, and (with `sync`) forced to the disk, before this
// returns. Without `sync` the entry reaches the disk with the next synced
// one; only facts whose loss merely costs a redo may wait like that.
std::expected<void, std::string> append_journal_entry(Journal& journal, const Entry& entry, bool sync = true);

// Adds several entries with one write and one sync. On failure none of them
// counts as added (though some may be on the disk).
std::expected<void, std::string> append_journal_entries(Journal& journal, std::span<const Entry> entries);

// Reopens the journal of a run from its log, ready for appending.
std::expected<Journal, std::string> read_journal(OrganizeFiles& files, const std::filesystem::path& log);

// What the journal says of one project of its run.
struct JournalProject {
  std::string name;
  uint64_t index = 0;
  size_t start = 0;  // its projectStarted entry
  size_t end = 0;    // one past its last step entry
  bool done = false;
  bool rolled_back = false;
  bool undone = false;
  bool undo_started = false;  // an undo began putting it back
};

std::vector<JournalProject> journal_projects(std::span<const Entry> entries);

// Whether an entry of this kind is among the entries.
template <class T>
bool has_entry(std::span<const Entry> entries) {
  for (const Entry& e : entries) {
    if (std::holds_alternative<T>(e)) return true;
  }
  return false;
}

struct StoredProject {
  std::string name;
  std::string folder;
};

struct StoredPlan {
  std::vector<StoredProject> projects;
};

struct StoredSource {
  std::string source;
};

std::expected<StoredPlan, std::string> read_stored_plan(OrganizeFiles& files, const std::filesystem::path& run_folder);
std::expected<StoredSource, std::string> read_stored_source(OrganizeFiles& files,
                                                            const std::filesystem::path& run_folder);

}  // namespace tarrow
