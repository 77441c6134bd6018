/*
 * Takes an organize run apart again from its journal, through rollback_project: undo for a run
 * that ended, recovery for one that stopped. Both check the run id, read the journal in the run's
 * folder, cut out each project's slice of entries, roll it back and then append a closing entry.
 * Later calls go by those entries, so a repeated call skips what is already closed. RunEnded
 * decides the way: undo refuses without it, and recovery takes one of two branches by it. Only
 * undo compares the files on the disk with the journal first.
 */
#include "organize/organize_undo.h"

#include "base/text.h"

#include "organize/organize_execute.h"
#include "organize/organize_rollback.h"
#include "organize/organize_steps.h"
#include "sets/set_paths.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace tarrow {
namespace {

using std::filesystem::path;

// Keeps the last digit, so "000" becomes "0" and not an empty text.
std::string_view without_leading_zeros(std::string_view digits) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return digits;
}

// Compares two digit texts as numbers.
int compare_numbers(std::string_view a, std::string_view b) {
  // With the zeros gone the longer text is the larger number: "0099" against "100" becomes two
  // digits against three, so -1. Nothing is converted to an integer, so a long id can't overflow.
  a = without_leading_zeros(a);
  b = without_leading_zeros(b);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  // At equal length, the order of the characters is the order of the numbers.
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// Strictly later: equal times answer false. Nanoseconds count only when the seconds are equal.
bool later(const FileTime& a, const FileTime& b) {
  return a.seconds != b.seconds ? a.seconds > b.seconds : a.nanoseconds > b.nanoseconds;
}

std::string changed_text(const path& p) { return shown(p) + " changed after organizing, so it was kept."; }

// Used by recovery, which answers in plain texts. Undo returns the bare names in `restored_beside`
// instead.
std::vector<std::string> restored_beside_texts(const std::vector<std::string>& beside) {
  std::vector<std::string> texts;
  for (const std::string& p : beside)
    texts.push_back(p + " was put back under this name, because another file now has its original name");
  return texts;
}

void append_all(std::vector<std::string>& to, std::vector<std::string> from) {
  for (auto& t : from) to.push_back(std::move(t));
}

}  // namespace

std::optional<RunIdParts> parse_run_id(std::string_view id) {
  // Splits at the first dash. A second one lands in the pid part and fails the digit test, so
  // "1-2-3" is rejected.
  const size_t dash = id.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view ms = id.substr(0, dash);
  const std::string_view pid = id.substr(dash + 1);
  if (ms.empty() || pid.empty() || !all_ascii_digits(ms) || !all_ascii_digits(pid)) return std::nullopt;
  return RunIdParts{std::string(ms), std::string(pid)};
}

bool run_id_before(const RunIdParts& a, const RunIdParts& b) {
  // The time decides first and the process id only breaks a tie: "9-50" comes before "10-1",
  // though as plain text it would come after.
  if (int c = compare_numbers(a.ms, b.ms); c != 0) return c < 0;
  if (int c = compare_numbers(a.pid, b.pid); c != 0) return c < 0;
  // Equal numbers written differently ("07-1" and "7-1"): any fixed order.
  return std::tie(a.ms, a.pid) < std::tie(b.ms, b.pid);
}

std::expected<path, std::string> resolve_run_folder(const path& root, std::string_view run_id) {
  // The digits-and-dash form must be checked before the join: it keeps separators and ".." out, so
  // the result is a folder directly under `root`.
  if (!parse_run_id(run_id)) return std::unexpected(std::string(kUnknownOrganizeRun));
  return root / std::string(run_id);
}

std::optional<std::string> changed_since_organizing(OrganizeFiles& files, std::span<const Entry> entries,
                                                    const std::optional<FileTime>& organized_at) {
  // Sizes and checksums of verified copies, by path. They are gathered in a pass of their own so
  // that the second pass finds them wherever they stand in the entries; a later entry for the same
  // path replaces the earlier one.
  std::unordered_map<std::string, SizeAndCrc> copies;
  for (const Entry& e : entries) {
    if (const auto* c = std::get_if<CopyVerified>(&e)) copies.insert_or_assign(c->path, SizeAndCrc{c->bytes, c->crc});
  }
  for (const Entry& e : entries) {
    if (const auto* v = std::get_if<SetVerified>(&e)) {
      // A set that can't be read counts as changed, just like one whose size or checksum differs
      // from the recorded one.
      auto now = file_size_and_crc32(files, v->path);
      if (!now || now->bytes != v->bytes || now->crc != v->crc) return changed_text(v->path);
    } else if (const auto* c = std::get_if<Copied>(&e)) {
      // Live rewrites a sample's analysis whenever it analyses it again.
      if (is_analysis_file(c->to)) continue;
      // A failed lookup becomes the reason to keep the project, since its state is unknown. A copy
      // that is simply gone is no change, and the check goes on.
      auto at_to = presence_of(files, c->to);
      if (!at_to) return at_to.error();
      if (!at_to->present) continue;
      // A copy without a source path has no original to compare with, so it is held against the
      // fixed desktop.ini text. One that can't be read counts as changed.
      if (c->from.empty()) {
        auto text = read_whole_file(files, c->to);
        if (!text || *text != kDesktopIniContent) return changed_text(c->to);
        continue;
      }
      // The copy is the project's own: only a change to it counts, never
      // one to the original it was made from (a shared sample that stays
      // in the source folder may well be edited there).
      if (auto proof = copies.find(c->to); proof != copies.end()) {
        auto now = file_size_and_crc32(files, c->to);
        if (!now || *now != proof->second) return changed_text(c->to);
        continue;
      }
      // Without a recorded checksum the original is the only measure left, so here an edit to
      // either file makes them differ and keeps the project.
      auto at_from = presence_of(files, c->from);
      if (!at_from) return at_from.error();
      // Without its original the copy is the only one left: it stays.
      if (!at_from->present || !same_file_contents(files, c->from, c->to)) return changed_text(c->to);
    } else if (const auto* m = std::get_if<Moved>(&e)) {
      // Without a time to compare with, moved files are not tested at all.
      if (!organized_at || is_analysis_file(m->to)) continue;
      // A moved file keeps its own dates; one written since was edited here.
      auto times = files.read_times(m->to);
      // Unlike the sets and copies above, a moved file whose times can't be read gives no reason
      // to keep the project.
      if (times && later(times->modified, *organized_at)) return changed_text(m->to);
    }
  }
  return std::nullopt;
}

std::expected<OrganizeUndoResult, std::string> undo_organize_run(OrganizeFiles& files, const path& root,
                                                                 std::string_view run_id,
                                                                 const std::optional<std::string>& open_set,
                                                                 LibraryHistory& history) {
  auto run_folder = resolve_run_folder(root, run_id);
  if (!run_folder) return std::unexpected(run_folder.error());
  auto journal = read_journal(files, *run_folder / std::string(kLogFile));
  if (!journal) return std::unexpected(journal.error());
  auto plan = read_stored_plan(files, *run_folder);
  if (!plan) return std::unexpected(plan.error());
  // Recovery appends RunEnded to a run that stopped, and from then on undo accepts it.
  if (!has_entry<RunEnded>(journal->entries)) return std::unexpected(std::string(kRunDidNotFinish));
  if (open_set) {
    // Both paths go through clean_path so that two spellings of one place compare alike. One open
    // set inside any planned project refuses the whole undo, before any file is touched.
    const std::string open = clean_path(path(*open_set)).string();
    for (const StoredProject& p : plan->projects) {
      if (p.folder.empty()) continue;
      if (path_starts_with(open, clean_path(path(p.folder)).string(), kHostPathStyle))
        return std::unexpected(open + " is open in Ableton. Close it, then undo.");
    }
  }

  // The modified time of the stored plan file stands for the moment of organizing. If it can't be
  // read, the value stays empty and the test of moved files is skipped.
  std::optional<FileTime> organized_at;
  if (auto times = files.read_times(*run_folder / std::string(kPlanFile))) organized_at = times->modified;

  OrganizeUndoResult result;
  const std::vector<JournalProject> projects = journal_projects(journal->entries);
  for (auto it = projects.rbegin(); it != projects.rend(); ++it) {
    const JournalProject& p = *it;
    // A project kept by an earlier undo got no entry for it, so it is tried again here. Projects
    // that never finished, or are already undone, are passed over.
    if (!p.done || p.undone) continue;
    // An index beyond the stored plan costs only the name: the project is still put back, and
    // reported with an empty one.
    const StoredProject* stored = p.index < plan->projects.size() ? &plan->projects[p.index] : nullptr;
    const std::string name = stored ? stored->name : std::string();
    // Copied out: the appends below may grow the list the journal holds.
    const std::vector<Entry> range(journal->entries.begin() + static_cast<std::ptrdiff_t>(p.start),
                                   journal->entries.begin() + static_cast<std::ptrdiff_t>(p.end));
    // Only a first attempt is tested. The note must be in the journal before the rollback touches
    // a file; if it can't be written, the undo ends with this project still as it was.
    if (!p.undo_started) {
      if (auto why = changed_since_organizing(files, range, organized_at)) {
        result.kept.push_back({name, *why});
        continue;
      }
      if (auto noted = append_journal_entry(*journal, ProjectUndoStarted{p.index}); !noted)
        return std::unexpected(noted.error());
    }
    RollbackResult rolled = rollback_project(files, range, run_id, history, result.restored_beside);
    append_all(result.unrestored, rolled.texts());
    // If this append fails, the project is left started but not undone, so the next undo or
    // recovery rolls it back again without the changed test.
    if (auto undone = append_journal_entry(*journal, ProjectUndone{p.index}); !undone)
      return std::unexpected(undone.error());
    result.restored.push_back(name);
  }

  // The copy kept before organizing goes last, and only once no project is left organized. With
  // three projects and one of them kept, it stays.
  if (!has_entry<CopyRemoved>(journal->entries) && result.kept.empty()) {
    bool anything_organized = false;
    // The projects are worked out anew from the journal, because `projects` dates from before the
    // ProjectUndone entries appended above.
    for (const JournalProject& p : journal_projects(journal->entries)) anything_organized |= p.done && !p.undone;
    const std::vector<Entry> copy = [&] {
      auto span = keep_copy_entries(journal->entries);
      return std::vector<Entry>(span.begin(), span.end());
    }();
    if (!anything_organized && !copy.empty()) {
      RollbackResult rolled = rollback_project(files, copy, run_id, history, result.restored_beside);
      const bool whole = rolled.complete();
      append_all(result.unrestored, rolled.texts());
      // An incomplete removal isn't journaled, so a later undo finds no project left to put back
      // and tries the copy again.
      if (whole) {
        if (auto removed = append_journal_entry(*journal, CopyRemoved{}); !removed)
          return std::unexpected(removed.error());
      }
    }
  }
  return result;
}

std::expected<std::vector<std::string>, std::string> recover_organize_run_body(OrganizeFiles& files,
                                                                               const path& root,
                                                                               std::string_view run_id,
                                                                               LibraryHistory& history) {
  // Recovery works from the journal alone and doesn't read the stored plan.
  auto run_folder = resolve_run_folder(root, run_id);
  if (!run_folder) return std::unexpected(run_folder.error());
  auto journal = read_journal(files, *run_folder / std::string(kLogFile));
  if (!journal) return std::unexpected(journal.error());

  std::vector<std::string> answer;
  std::vector<std::string> beside;
  const bool ended = has_entry<RunEnded>(journal->entries);
  const std::vector<JournalProject> projects = journal_projects(journal->entries);

  if (ended) {
    // A finished run only has an undo left to finish, if one was cut short.
    bool finished_any = false;
    for (auto it = projects.rbegin(); it != projects.rend(); ++it) {
      const JournalProject& p = *it;
      // Only an undo that was started and not closed is taken up. A finished project without that
      // note stays organized.
      if (!p.done || p.undone || !p.undo_started) continue;
      finished_any = true;
      const std::vector<Entry> range(journal->entries.begin() + static_cast<std::ptrdiff_t>(p.start),
                                     journal->entries.begin() + static_cast<std::ptrdiff_t>(p.end));
      RollbackResult rolled = rollback_project(files, range, run_id, history, beside);
      append_all(answer, rolled.texts());
      if (auto undone = append_journal_entry(*journal, ProjectUndone{p.index}); !undone)
        return std::unexpected(undone.error());
    }
    if (!finished_any) return std::unexpected(std::string(kNothingToRecover));
    append_all(answer, restored_beside_texts(beside));
    return answer;
  }

  // Whatever can't be put back is named in the answer and stays where it
  // is; the run ends all the same, so its finished projects can be undone.
  for (const JournalProject& p : projects) {
    // Finished projects stay organized. Those rolled back before are skipped, so a recovery that
    // was itself cut short goes on where it stopped.
    if (p.done || p.rolled_back) continue;
    const std::vector<Entry> range(journal->entries.begin() + static_cast<std::ptrdiff_t>(p.start),
                                   journal->entries.begin() + static_cast<std::ptrdiff_t>(p.end));
    RollbackResult rolled = rollback_project(files, range, run_id, history, beside);
    append_all(answer, rolled.texts());
    // Written even when some steps failed; their texts are already in the answer.
    if (auto closed = append_journal_entry(*journal, ProjectRolledBack{p.index, std::string(kStoppedPartway)});
        !closed)
      return std::unexpected(closed.error());
  }
  // Without CopyDone the copy was still being made, so what there is of it is taken away. A
  // completed copy stays.
  if (!has_entry<CopyDone>(journal->entries)) {
    auto span = keep_copy_entries(journal->entries);
    const std::vector<Entry> copy(span.begin(), span.end());
    if (!copy.empty()) {
      RollbackResult rolled = rollback_project(files, copy, run_id, history, beside);
      append_all(answer, rolled.texts());
    }
  }
  // This entry comes last: if recovery stops earlier, the run still counts as unfinished and the
  // next call takes this same branch again.
  if (auto closed = append_journal_entry(*journal, RunEnded{true}); !closed) return std::unexpected(closed.error());
  append_all(answer, restored_beside_texts(beside));
  return answer;
}

}  // namespace tarrow
