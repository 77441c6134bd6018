/*
 * Gives organized sets and their project folders back the dates they had before a run copied them,
 * working from the run journals under the root. For each ended run, sets take their times from the
 * archived originals, then folders take theirs from the sets inside. That order matters, because
 * the folder step reads the times the set step has just written. A marker file per step in the run
 * folder keeps finished work from being repeated.
 */
#include "organize/organize_dates.h"

#include "base/log.h"
#include "organize/organize_journal.h"
#include "organize/organize_steps.h"

#include <optional>
#include <string>
#include <vector>

namespace tarrow {
namespace {

using std::filesystem::path;

bool before(const FileTime& a, const FileTime& b) {
  // Nanoseconds decide only when the seconds are equal: 5 s 900 ns comes before 6 s 100 ns.
  return a.seconds != b.seconds ? a.seconds < b.seconds : a.nanoseconds < b.nanoseconds;
}

bool is_set_name(const std::string& name) {
  // Only the text after the last dot counts, in either case: "Song.ALS" is a set, "Song.als.bak"
  // isn't.
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return extension == "als";
}

void add_sets_in(OrganizeFiles& files, const path& folder, std::vector<path>& out) {
  auto names = files.list_names(folder);
  // A folder that can't be listed adds nothing, which also covers a project without a Backup
  // folder.
  if (!names) return;
  for (const std::string& name : *names) {
    if (!is_set_name(name)) continue;
    const path p = folder / name;
    auto facts = files.look_through(p);
    if (facts && facts->kind == EntryKind::File) out.push_back(p);
  }
}

// The range is half-open, with end not included. The span points into the journal's entries, so
// the journal must outlive it.
std::span<const Entry> range_of(const Journal& journal, const JournalProject& p) {
  return std::span(journal.entries).subspan(p.start, p.end - p.start);
}

uint64_t date_sets(OrganizeFiles& files, const Journal& journal) {
  uint64_t dated = 0;
  for (const JournalProject& p : journal_projects(journal.entries)) {
    if (!p.done || p.undone) continue;
    const auto range = range_of(journal, p);
    size_t next_verified = 0;
    size_t next_archived = 0;
    // Pairs the first verified set with the first archived one, the second with the second, and so
    // on. Each index moves on by itself, so the order verified A, archived A, verified B, archived
    // B gives the pairs A and B. The loop ends when either kind runs out.
    for (;;) {
      const SetVerified* verified = nullptr;
      const Archived* archived = nullptr;
      for (; next_verified < range.size() && !verified; ++next_verified)
        verified = std::get_if<SetVerified>(&range[next_verified]);
      for (; next_archived < range.size() && !archived; ++next_archived)
        archived = std::get_if<Archived>(&range[next_archived]);
      if (!verified || !archived) break;
      if (!files.look(archived->to)) continue;
      auto now = file_size_and_crc32(files, verified->path);
      // A set whose size or checksum differs from the journal has changed since the run, so its
      // newer date is kept.
      if (!now || now->bytes != verified->bytes || now->crc != verified->crc) continue;
      auto times = files.read_times(archived->to);
      if (!times) continue;
      if (files.set_times(verified->path, *times)) ++dated;
    }
  }
  return dated;
}

void date_folders(OrganizeFiles& files, const Journal& journal) {
  for (const JournalProject& p : journal_projects(journal.entries)) {
    if (!p.done || p.undone || p.end <= p.start) continue;
    const auto range = range_of(journal, p);
    std::optional<path> folder;
    // The first folder the journal says was created for the project is taken as the project's
    // folder.
    for (const Entry& e : range) {
      if (const auto* d = std::get_if<CreatedDir>(&e)) {
        folder = path(d->path);
        break;
      }
    }
    if (!folder) continue;
    auto facts = files.look_through(*folder);
    if (!facts || facts->kind != EntryKind::Directory) continue;
    std::vector<path> gathered;
    for (const Entry& e : range) {
      if (const auto* v = std::get_if<SetVerified>(&e)) gathered.emplace_back(v->path);
    }
    add_sets_in(files, *folder, gathered);
    add_sets_in(files, *folder / "Backup", gathered);
    std::optional<FileTime> created;
    std::optional<FileTime> written;
    for (const path& g : gathered) {
      auto times = files.read_times(g);
      if (!times) continue;
      // Keeps the earliest creation and the latest change: sets created at 3 and 5 and changed at
      // 8 and 6 give the folder 3 and 8. A set gathered twice, from the journal and from the
      // folder, doesn't alter either.
      if (!created || before(times->created, *created)) created = times->created;
      if (!written || before(*written, times->modified)) written = times->modified;
    }
    // Both times are filled from the same readings, so a created time means written has a value
    // too.
    if (!created) continue;
    if (auto set = files.set_times(*folder, FileTimes{*created, *written, *written}); !set)
      log_warn(kOrganizeLogTarget, "Organize: " + shown(*folder) + " kept today's date: " + set.error().text);
  }
}

// An empty marker, made or replaced; a failure only means another try next start.
void write_marker(OrganizeFiles& files, const path& marker) {
  (void)files.remove_file(marker);
  if (auto file = files.create_new(marker)) (void)(*file)->close();
}

}  // namespace

uint64_t restore_organized_dates(OrganizeFiles& files, const path& root) {
  auto names = files.list_names(root);
  if (!names) return 0;
  uint64_t dated = 0;
  for (const std::string& name : *names) {
    const path run = root / name;
    const bool dates_missing = !files.look(run / std::string(kDatesKeptMarker));
    const bool folders_missing = !files.look(run / std::string(kFoldersDatedMarker));
    if (!dates_missing && !folders_missing) continue;
    auto journal = read_journal(files, run / std::string(kLogFile));
    // A run with no end entry is passed over without markers, so a later call looks at it again
    // once it has ended.
    if (!journal || !has_entry<RunEnded>(journal->entries)) continue;
    if (dates_missing) {
      dated += date_sets(files, *journal);
      // Written after the work, so a stop in between means the step is done again. It is written
      // however many sets were dated, so skipped ones aren't tried again.
      write_marker(files, run / std::string(kDatesKeptMarker));
    }
    if (folders_missing) {
      date_folders(files, *journal);
      write_marker(files, run / std::string(kFoldersDatedMarker));
    }
  }
  return dated;
}

void restore_organized_dates_at_start(OrganizeFiles& files, const path& root) {
  const uint64_t dated = restore_organized_dates(files, root);
  // The count covers sets only, so a start that dated nothing but folders logs no line here.
  if (dated == 0) return;
  std::string line(kDatesGivenBack);
  // The text must contain "{}"; without it, find gives npos and replace throws.
  line.replace(line.find("{}"), 2, std::to_string(dated));
  log_info(kLibTarget, line);
}

}  // namespace tarrow
