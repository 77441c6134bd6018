/*
 * Runs a reviewed organize plan from its last checks to the closing journal entry. preflight
 * refuses a plan that no longer fits the disk; only then does execute_organize_plan open the
 * journal, make the optional copy of the source and take the projects in plan order. These steps
 * share one Journal: what they append is both the record on disk and the list from which a failed
 * copy or project is rolled back. Trouble before the first project comes back as an error text,
 * while later trouble is collected in the OrganizeRunResult, which is still returned.
 */
#include "organize/organize_execute.h"

#include "base/text.h"

#include "organize/organize_journal.h"
#include "organize/organize_keep_copy.h"
#include "organize/organize_project.h"
#include "organize/organize_rollback.h"
#include "organize/organize_scan.h"
#include "organize/organize_steps.h"
#include "sets/set_paths.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarrow {
namespace {

using std::filesystem::path;

std::unexpected<std::string> refuse(std::string text) { return std::unexpected(std::move(text)); }

// A sum that would pass the top of uint64_t stays at the top. Plain addition would wrap round to a
// small number, and a volume with far too little room would then pass the free space check.
uint64_t add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// Adds a tenth and rounds down: 1000 bytes become 1100, 15 become 16. The limit is tested while
// the value is still a double, because converting a double beyond the range of uint64_t is
// undefined.
uint64_t with_room_to_spare(uint64_t bytes) {
  const double need = static_cast<double>(bytes) * 1.1;
  if (need >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(need);
}

// Compares the cleaned paths component by component under the host's path rules, so two spellings
// of one path can match where the raw strings would differ.
bool same_path(const path& a, const path& b) {
  return path_components(clean_path(a).native(), kHostPathStyle) == path_components(clean_path(b).native(), kHostPathStyle);
}

// The checks before anything is written; the bytes of the planned sets as
// they are now, or the refusal.
std::expected<uint64_t, std::string> preflight(const OrganizePlan& plan, const OrganizeRunInputs& in,
                                               OrganizeFiles& files) {
  if (plan.projects.empty()) return refuse(std::string(kNothingToOrganize));
  {
    auto facts = files.look_through(plan.destination);
    if (!facts || facts->kind != EntryKind::Directory) return refuse(plan.destination + " isn't there any more.");
  }
  for (const PlannedProject& project : plan.projects) {
    // A folder that can't be checked refuses the run as well; taking the error for absence could
    // let the run write into a folder that is there.
    auto here = presence_of(files, project.folder);
    if (!here) return refuse("Tarrow won't start: " + here.error());
    if (here->present)
      return refuse(project.folder + " already exists. Review the plan again so Tarrow can pick another name.");
  }
  if (in.open_set) {
    const path open = clean_path(*in.open_set);
    for (const PlannedProject& project : plan.projects) {
      for (const PlannedSet& set : project.sets) {
        if (same_path(open, set.from)) return refuse(shown(open) + " is open in Ableton. Close it, then organize.");
      }
    }
  }
  // Adds up the sizes as they are now. Unlike those of the files below, they aren't held against
  // the plan; the sum feeds the space check.
  uint64_t set_bytes = 0;
  auto changed = [](const std::string& from) {
    return from + " changed since the review. Review the plan again before organizing.";
  };
  // Only a file that is gone has changed; one that can't be looked at says why.
  auto unseen = [&](const std::string& from, const FsError& error) {
    return is_absent(error) ? changed(from) : "Tarrow won't start: " + check_failure(path(from), error);
  };
  for (const PlannedProject& project : plan.projects) {
    for (const PlannedSet& set : project.sets) {
      auto facts = files.look_through(set.from);
      if (!facts) return refuse(unseen(set.from, facts.error()));
      set_bytes = add(set_bytes, facts->size);
    }
    for (const PlannedFile& file : project.files) {
      auto facts = files.look_through(file.from);
      if (!facts) return refuse(unseen(file.from, facts.error()));
      if (facts->size != file.bytes) return refuse(changed(file.from));
    }
  }
  // Has to come before the space check: volume_needs looks at the journal root to learn its
  // volume, and a folder that isn't there has none to report.
  if (auto made = make_missing_folders(files, in.journal_root); !made)
    return refuse("Tarrow couldn't create its journal folder: " + made.error().error.text);
  for (const VolumeNeed& need : volume_needs(files, plan, set_bytes, in.journal_root, in.keep_copy)) {
    const auto free = free_space_of(files, need.place);
    if (!free) return refuse("Tarrow couldn't check the free space on " + shown(need.place) + ", so it won't start.");
    if (*free < need.bytes)
      return refuse("Organizing needs " + free_space_text(need.bytes) + " free on " + shown(need.place) +
                    " and only " + free_space_text(*free) + " is available.");
  }
  return set_bytes;
}

// A failed keep-copy: what it made is removed, the run is closed.
std::string end_after_failed_copy(OrganizeFiles& files, Journal& journal, std::string_view run_id,
                                  LibraryHistory& history, const std::string& failure) {
  std::vector<std::string> beside;
  const RollbackResult rolled = rollback_project(files, keep_copy_entries(journal.entries), run_id, history, beside);
  // Without this entry the journal would count as never closed and be left to recovery. If it
  // can't be written, that error is returned in place of the copy's own.
  if (auto ended = append_journal_entry(journal, RunEnded{true}); !ended) return ended.error();
  if (!rolled.complete() || !rolled.kept.empty())
    return "Tarrow couldn't make the copy and couldn't remove all of it: " + join_texts(rolled.texts(), "; ");
  return "Tarrow couldn't make the copy, so it didn't start organizing. " + failure;
}

}  // namespace

void note_journal_problem(OrganizeRunResult& result, std::string_view journal_error) {
  // The first problem stays; a later call changes nothing.
  if (result.journal_problem) return;
  result.journal_problem =
      "Tarrow stopped organizing because it couldn't keep its record of this run, so Undo may not put everything "
      "back. " +
      std::string(journal_error);
}

// Sums the bytes per volume, so that places sharing one aren't each measured against the same free
// space. With 100 bytes of sets, 50 copied, 200 moved, a kept copy and everything on one volume,
// the places need 150, 100 and 300; the result is a single entry of 605 bytes, placed at the
// destination.
std::vector<VolumeNeed> volume_needs(OrganizeFiles& files, const OrganizePlan& plan, uint64_t set_bytes,
                                     const path& journal_root, bool keep_copy) {
  const uint64_t moved = plan.totals.bytes_moved;
  const uint64_t copied = plan.totals.bytes_copied;
  uint64_t at_destination = add(set_bytes, copied);
  // Within one volume a moved file takes no new space, so its bytes count here only when the move
  // crosses volumes.
  if (!same_volume(plan.source, plan.destination)) at_destination = add(at_destination, moved);
  // The order matters: the first place found on a volume is the one its entry, and so the refusal
  // text, names.
  std::vector<std::pair<path, uint64_t>> places = {{plan.destination, at_destination}, {journal_root, set_bytes}};
  if (keep_copy) places.emplace_back(clean_path(plan.source).parent_path(), add(set_bytes, moved));

  struct Group {
    std::optional<uint64_t> volume;
    VolumeNeed need;
  };
  std::vector<Group> groups;
  for (const auto& [place, bytes] : places) {
    auto facts = files.look_through(place);
    const std::optional<uint64_t> volume = facts ? std::optional<uint64_t>(facts->volume) : std::nullopt;
    // A place whose volume can't be learned matches no group and gets an entry of its own.
    auto same = std::find_if(groups.begin(), groups.end(),
                             [&](const Group& g) { return volume && g.volume && *g.volume == *volume; });
    if (same != groups.end()) {
      same->need.bytes = add(same->need.bytes, bytes);
    } else {
      groups.push_back({volume, {place, bytes}});
    }
  }
  std::vector<VolumeNeed> needs;
  for (Group& g : groups) needs.push_back({g.need.place, with_room_to_spare(g.need.bytes)});
  return needs;
}

std::expected<OrganizeRunResult, std::string> execute_organize_plan(const OrganizePlan& plan,
                                                                    const OrganizeRunInputs& in,
                                                                    const OrganizeRunContext& context) {
  OrganizeFiles& files = context.files;
  LibraryHistory& history = *in.history;
  if (auto checked = preflight(plan, in, files); !checked) return std::unexpected(checked.error());

  auto made = create_journal(files, in.journal_root, plan, context.clock);
  if (!made) return std::unexpected(made.error());
  // Refers into made, which must therefore live as long as the run uses the journal.
  Journal& journal = made->journal;
  const std::string run_id = made->run_folder.filename().string();

  OrganizeRunResult result;
  result.run_id = run_id;
  result.destination = plan.destination;
  result.kept_in_place = plan.delete_after;
  // The copy has to be complete before the first project takes anything out of the source; if it
  // fails, no project starts.
  if (in.keep_copy) {
    auto copy = copy_source_first(files, plan, journal);
    if (!copy) return std::unexpected(end_after_failed_copy(files, journal, run_id, history, copy.error()));
    result.copy = *copy;
  }

  const uint64_t total = plan.projects.size();
  bool left_open = false;  // a project neither finished nor fully put back
  for (uint64_t i = 0; i < total; ++i) {
    const PlannedProject& project = plan.projects[i];
    if (in.between_projects) in.between_projects(i);
    // The page hears of a project only when it starts: a stop asked for
    // during the one before never shows the next one as under way.
    if (in.cancel_requested && in.cancel_requested->load()) {
      result.cancelled = true;
      break;
    }
    emit_organize_progress(context.events, {i, total, project.name});
    // Taken before ProjectStarted is appended, so the slice for a rollback begins with that entry.
    // With 7 entries so far this is 7, the position ProjectStarted gets.
    const size_t first_entry = journal.entries.size();
    // Nothing of the project has been done yet, so a failure here ends the loop without a
    // rollback.
    if (auto started = append_journal_entry(journal, ProjectStarted{i, project.name}); !started) {
      note_journal_problem(result, started.error());
      break;
    }
    auto outcome = organize_project(files, journal, made->run_folder, run_id, i, project, history);
    if (outcome) {
      result.organized.push_back(project.folder);
      // Lost only with the power: the project is then put back by recovery.
      if (auto done = append_journal_entry(journal, ProjectDone{i}, /*sync=*/false); !done) {
        note_journal_problem(result, done.error());
        break;
      }
      continue;
    }
    // Holds this project's entries alone, so the rollback isn't given those of projects finished
    // earlier.
    const std::vector<Entry> entries(journal.entries.begin() + static_cast<std::ptrdiff_t>(first_entry),
                                     journal.entries.end());
    const RollbackResult rolled = rollback_project(files, entries, run_id, history, result.restored_beside);
    for (std::string& text : rolled.texts()) result.unrestored.push_back(std::move(text));
    result.failed.push_back({project.name, outcome.error()});
    if (!rolled.complete()) {
      // Not closed as put back: recovery tries again what is left of it.
      left_open = true;
      continue;
    }
    // Written only once the rollback is complete, so that the journal doesn't call a project put
    // back while parts of it are still out of place.
    if (auto rolled_back = append_journal_entry(journal, ProjectRolledBack{i, outcome.error()}); !rolled_back) {
      note_journal_problem(result, rolled_back.error());
      break;
    }
  }

  // A run whose record is incomplete, or that left a project half put back,
  // stays open: the journal then tells recovery what to finish.
  if (!result.journal_problem && !left_open) {
    // A cancelled run is closed too, with its flag set: the projects it finished stay organized.
    if (auto ended = append_journal_entry(journal, RunEnded{result.cancelled}); !ended)
      note_journal_problem(result, ended.error());
  }
  // The last word counts the projects the run handled, so a stopped run
  // never reads as all of them done.
  emit_organize_progress(context.events, {result.organized.size() + result.failed.size(), total, ""});
  return result;
}

}  // namespace tarrow
