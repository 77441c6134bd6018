/*
 * Answers from the journals in the root which run can be undone and which runs never ended. Both
 * queries take their folders from run_names, sorted oldest first, read each log with read_journal
 * and judge its projects through journal_projects. The RunEnded entry splits the two: a run that
 * has one can only be the latest run, a run without one only an interrupted run. A journal that
 * can't be read counts for neither.
 */
#include "organize/organize_runs.h"

#include "organize/organize_journal.h"
#include "organize/organize_undo.h"

#include <algorithm>

namespace tarrow {
namespace {

struct RunName {
  std::string name;
  RunIdParts parts;
};

// The names in the root that are run ids, oldest first.
std::vector<RunName> run_names(OrganizeFiles& files, const std::filesystem::path& root) {
  std::vector<RunName> runs;
  auto names = files.list_names(root);
  // A root that can't be listed gives the same answer as one without runs.
  if (!names) return runs;
  for (std::string& name : *names) {
    if (auto parts = parse_run_id(name)) runs.push_back({std::move(name), std::move(*parts)});
  }
  std::sort(runs.begin(), runs.end(), [](const RunName& a, const RunName& b) { return run_id_before(a.parts, b.parts); });
  return runs;
}

std::string first_destination(std::span<const Entry> entries) {
  for (const Entry& e : entries) {
    if (const auto* r = std::get_if<RunStarted>(&e)) return r->destination;
  }
  return {};
}

}  // namespace

std::optional<std::string> kept_copy(std::span<const Entry> entries) {
  // A CopyRemoved anywhere outweighs the CopyDone, whatever their order.
  if (!has_entry<CopyDone>(entries) || has_entry<CopyRemoved>(entries)) return std::nullopt;
  for (const Entry& e : entries) {
    if (const auto* c = std::get_if<CopyStarted>(&e)) return c->path;
  }
  return std::nullopt;
}

std::optional<LatestOrganizeRun> read_latest_organize_run(OrganizeFiles& files, const std::filesystem::path& root) {
  const std::vector<RunName> runs = run_names(files, root);
  if (runs.empty()) return std::nullopt;
  const RunName& newest = runs.back();
  const std::filesystem::path folder = root / newest.name;
  auto journal = read_journal(files, folder / std::string(kLogFile));
  // Only the newest run is looked at: when it is unreadable or never ended, no older run is
  // offered in its place.
  if (!journal || !has_entry<RunEnded>(journal->entries)) return std::nullopt;
  uint64_t organized = 0;
  // Each true test adds 1: with three projects done and one of them undone, organized is 2.
  for (const JournalProject& p : journal_projects(journal->entries)) organized += p.done && !p.undone;
  if (organized == 0) return std::nullopt;
  if (!has_entry<RunStarted>(journal->entries)) return std::nullopt;
  auto source = read_stored_source(files, folder);
  return LatestOrganizeRun{newest.name, source ? source->source : std::string(), first_destination(journal->entries),
                           organized, kept_copy(journal->entries)};
}

std::vector<InterruptedOrganizeRun> find_interrupted_organize_runs(OrganizeFiles& files,
                                                                   const std::filesystem::path& root) {
  std::vector<InterruptedOrganizeRun> found;
  for (const RunName& run : run_names(files, root)) {
    auto journal = read_journal(files, root / run.name / std::string(kLogFile));
    if (!journal || has_entry<RunEnded>(journal->entries)) continue;
    InterruptedOrganizeRun listed{run.name, first_destination(journal->entries), 0, std::nullopt};
    for (const JournalProject& p : journal_projects(journal->entries)) {
      listed.finished_projects += p.done;
      // The first project neither done nor rolled back is the one named.
      if (!listed.half_done && !p.done && !p.rolled_back) listed.half_done = p.name;
    }
    found.push_back(std::move(listed));
  }
  return found;
}

}  // namespace tarrow
