/*
 * Carries one planned project through two announced groups of changes. The sets are first
 * rewritten in memory; announce_first_group then lists the folders, marking, files and new sets as
 * entries, and carry_out performs them one at a time, collecting sizes and checksums. Those proofs
 * open the second group, which also announces the archive and the library change. After it is
 * journaled, the new sets get their final names, the old ones are archived and removed, and the
 * library follows. A failing step returns its text at once and puts nothing back here.
 */
#include "organize/organize_project.h"

#include "base/text.h"
#include "organize/organize_steps.h"
#include "sets/als_rewrite.h"
#include "sets/gzip_stream.h"
#include "sets/set_paths.h"

#include <algorithm>
#include <cerrno>
#include <set>

namespace tarrow {
namespace {

using std::filesystem::path;

std::unexpected<std::string> failing(std::string text) { return std::unexpected(std::move(text)); }

// One set on its way from the old file to the new one: filled in memory first, given its temporary
// file by write_and_check_set, and named last. The plan pointer is borrowed from the
// PlannedProject, which must outlive it.
struct PreparedSet {
  const PlannedSet* plan = nullptr;
  // Kept after the rewrite because the written file is checked against it.
  std::string old_text;
  SetRewrite rewrite;
  path temporary;  // the written set before it gets its name
};

// Every change before the archive, announced in the order it is made.
struct FirstGroup {
  std::vector<Entry> entries;
  std::optional<path> icon;
};

// Only looks at the disk and changes nothing. The order of the entries is the order in which they
// are carried out, so each target's folders are pushed before the target, and the sets come last,
// in the order of project.sets.
std::expected<FirstGroup, std::string> announce_first_group(OrganizeFiles& files, const PlannedProject& project) {
  FirstGroup group;
  std::set<std::string> planned;
  const path folder = project.folder;
  for (const path& f : {folder, folder / std::string(kProjectInfoFolder)}) {
    auto here = presence_of(files, f);
    if (!here) return failing(here.error());
    if (here->present && here->facts.kind == EntryKind::Directory) continue;
    group.entries.push_back(CreatedDir{entry_path(f)});
    // Nothing is made yet, so a later look would still find this folder missing; the set remembers
    // that it is announced already.
    planned.insert(f.native());
  }
  group.icon = find_project_icon(files);
  if (group.icon) {
    for (Entry& e : project_marking_entries(*group.icon, folder)) group.entries.push_back(std::move(e));
  }
  auto folders_for = [&](const path& target) -> std::expected<void, std::string> {
    if (!target.has_parent_path()) return {};
    auto missing = missing_folders(files, target.parent_path(), planned);
    if (!missing) return failing(missing.error());
    for (const path& m : *missing) group.entries.push_back(CreatedDir{entry_path(m)});
    return {};
  };
  for (const PlannedFile& file : project.files) {
    if (auto made = folders_for(file.to); !made) return std::unexpected(made.error());
    if (file.action == OrganizeAction::Copy) {
      group.entries.push_back(Copied{file.from, file.to});
    } else {
      group.entries.push_back(Moved{file.from, file.to});
    }
  }
  for (const PlannedSet& set : project.sets) {
    if (auto made = folders_for(set.to); !made) return std::unexpected(made.error());
    group.entries.push_back(WroteSet{set.to});
  }
  return group;
}

// Writes a rewritten set under its temporary name and proves it: read back,
// checked against the old text, dated like the set it replaces.
std::expected<SetVerified, std::string> write_and_check_set(OrganizeFiles& files, PreparedSet& prepared) {
  const path target = prepared.plan->to;
  const std::string bytes = gzip_bytes(prepared.rewrite.text);
  // The new set is readable by whom the set it replaces was.
  std::optional<uint32_t> permissions;
  // A failed look isn't an error here: the permissions stay empty and the set is written without
  // them.
  if (auto facts = files.look_through(prepared.plan->from)) permissions = facts->permissions;
  auto temporary = write_temporary(files, bytes, target, Durability::Later, permissions);
  if (!temporary) {
    // The error tells whether the temporary file had been made before the failure, which decides
    // between "can't write" and "can't create".
    const std::string_view lead = temporary.error().made ? "can't write " : "can't create ";
    return failing(std::string(lead) + shown(target) + ": " + temporary.error().error.text);
  }
  prepared.temporary = *temporary;
  auto back = read_set_for_rewrite(*temporary);
  // The reader's text names the temporary file; the target's name is put in its place, since that
  // is the one the plan shows.
  if (!back) return failing(replace_all(back.error(), shown(*temporary), shown(target)));
  // The references are judged from the target's folder and against the list of those rewritten,
  // using the text read back from the disk rather than the one in memory.
  if (auto checked = check_set_rewrite(prepared.old_text, *back, target.parent_path(), prepared.rewrite.rewritten);
      !checked)
    return failing(shown(target) + " didn't check out after rewriting: " + join_texts(checked.error(), "; "));
  copy_file_times(files, prepared.plan->from, *temporary);
  // Taken from the compressed file on the disk, not from the set's text, so it can later be
  // compared with the file itself.
  auto sum = file_size_and_crc32(files, *temporary);
  if (!sum) return failing(replace_all(sum.error(), shown(*temporary), shown(target)));
  // The entry names the final path although the file still has its temporary name:
  // organize_project renames it only once this entry is in the journal.
  return SetVerified{entry_path(target), sum->bytes, sum->crc};
}

// What the first group proved it wrote: each new set, and each file it
// copied in.
struct Proofs {
  std::vector<SetVerified> sets;
  std::vector<CopyVerified> copies;
};

// Carries out one announced change of the first group.
std::expected<void, std::string> carry_out(OrganizeFiles& files, const Entry& entry, std::vector<PreparedSet>& sets,
                                           size_t& next_set, Proofs& proofs) {
  if (const auto* e = std::get_if<CreatedDir>(&entry)) {
    if (auto made = files.make_folder(e->path); !made)
      return failing("couldn't create " + e->path + ": " + made.error().text);
    return {};
  }
  if (const auto* e = std::get_if<Copied>(&entry)) {
    if (e->from.empty()) {
      auto written = write_new_verified(files, kDesktopIniContent, e->to, Durability::Later);
      if (!written) return std::unexpected(written.error());
      set_file_attribute_bits(files, e->to, kAttributeHidden, 0);
      return {};
    }
    SizeAndCrc sum;
    if (auto copied = copy_verified(files, e->from, e->to, Durability::Later, &sum); !copied) return copied;
    // Only copies leave a proof here; the move branch below records no size or checksum.
    proofs.copies.push_back(CopyVerified{e->to, sum.bytes, sum.crc});
    return {};
  }
  if (const auto* e = std::get_if<Moved>(&entry)) return move_file(files, e->from, e->to);
  if (const auto* e = std::get_if<MarkedFolder>(&entry)) {
    set_file_attribute_bits(files, e->path, kAttributeReadOnly, 0);
    return {};
  }
  if (std::holds_alternative<WroteSet>(entry)) {
    // WroteSet entries are paired with the prepared sets by count alone: the first takes sets[0],
    // the second sets[1]. This holds because both lists follow project.sets.
    auto checked = write_and_check_set(files, sets[next_set++]);
    if (!checked) return std::unexpected(checked.error());
    proofs.sets.push_back(std::move(*checked));
    return {};
  }
  // Any other kind of entry counts as done without work, so a new kind added to the first group
  // needs a branch above.
  return {};
}

// The number keeps sets with equal file names apart in one archive folder: two sets named
// Song.als, at places 0 and 1, become "0 Song.als" and "1 Song.als".
std::string archive_name(size_t k, const std::string& from) {
  return std::to_string(k) + " " + to_valid_utf8(std::string(last_path_piece(path(from).native())));
}

}  // namespace

// Each project has a folder of its own, so the numbering of archive_name can start at 0 every
// time: index 3 gives originals/3 in the run folder.
path archive_folder(const path& run_folder, uint64_t index) {
  return run_folder / std::string(kOriginalsFolder) / std::to_string(index);
}

// The vectors sets, archived and originals all run parallel to project.sets, so place k means the
// same set in each of them. Reordering or skipping an item in one would archive or remove the
// wrong file.
std::expected<void, std::string> organize_project(OrganizeFiles& files, Journal& journal, const path& run_folder,
                                                  std::string_view run_id, uint64_t index,
                                                  const PlannedProject& project, LibraryHistory& history) {
  // 1-2. Every set rewritten in memory before the disk is touched.
  std::vector<PlannedFileMove> moves;
  moves.reserve(project.files.size());
  // Copied files are in the map as well as moved ones, so the rewritten sets use the project's own
  // copies and not the originals.
  for (const PlannedFile& f : project.files) moves.push_back({f.from, f.to});
  auto map = moved_reference_map(project.folder, moves);
  if (!map) return failing(map.error());
  std::vector<PreparedSet> sets;
  sets.reserve(project.sets.size());
  for (const PlannedSet& set : project.sets) {
    auto text = read_set_for_rewrite(set.from);
    if (!text) return failing(text.error());
    // The old set's folder is passed because relative references in the old text start from there.
    auto rewrite = rewrite_set_references(*text, path(set.from).parent_path(), *map);
    if (!rewrite) return failing(set.from + ": " + rewrite.error());
    sets.push_back({&set, std::move(*text), std::move(*rewrite), {}});
  }

  // 3-6. Folders, marking, files and the new sets: announced, then made.
  auto first = announce_first_group(files, project);
  if (!first) return failing(first.error());
  if (auto appended = append_journal_entries(journal, first->entries); !appended) return appended;
  size_t next_set = 0;
  Proofs proofs;
  for (const Entry& entry : first->entries) {
    if (auto done = carry_out(files, entry, sets, next_set, proofs); !done) return done;
  }

  // The proofs of the copies and the new sets, the archive and the library,
  // announced before the sets get their names, the archive is written or
  // the library changes.
  std::vector<Entry> second;
  for (const CopyVerified& c : proofs.copies) second.push_back(c);
  for (const SetVerified& v : proofs.sets) second.push_back(v);
  const path archive = archive_folder(run_folder, index);
  std::vector<path> archived;
  for (size_t k = 0; k < project.sets.size(); ++k) {
    archived.push_back(archive / archive_name(k, project.sets[k].from));
    second.push_back(Archived{project.sets[k].from, entry_path(archived.back())});
  }
  second.push_back(HistoryMoved{index});
  if (auto appended = append_journal_entries(journal, second); !appended) return appended;

  for (PreparedSet& set : sets) {
    const path target = set.plan->to;
    if (auto named = name_temporary_file(files, set.temporary, target, Durability::Later); !named) {
      // EEXIST means something already has the target's name, so the set couldn't be created
      // rather than couldn't be written.
      const std::string_view lead = named.error().code == EEXIST ? "can't create " : "can't write ";
      return failing(std::string(lead) + shown(target) + ": " + named.error().text);
    }
  }

  // 7. Archive: a verified copy of each old set in the run folder.
  if (auto made = make_missing_folders(files, archive); !made) return failing(made.error().error.text);
  // Each copy fills its place here, and the removal below hands it back together with the archived
  // path.
  std::vector<CopiedOriginal> originals(project.sets.size());
  for (size_t k = 0; k < project.sets.size(); ++k) {
    if (auto copied =
            copy_verified(files, project.sets[k].from, archived[k], Durability::Later, nullptr, &originals[k]);
        !copied)
      return copied;
  }
  // Everything new of this project is on the disk before any old set goes.
  std::vector<uint64_t> synced_volumes;
  for (const path& place : {path(project.folder), archive}) {
    // One sync serves both places when they share a volume: the second finds the first one's
    // volume in the list and is skipped. When the look fails the volume is unknown, so the place
    // is synced anyway.
    auto facts = files.look_through(place);
    if (facts && std::find(synced_volumes.begin(), synced_volumes.end(), facts->volume) != synced_volumes.end())
      continue;
    if (auto synced = files.sync_volume(place); !synced)
      return failing("couldn't make sure " + shown(place) + " is safely on the disk: " + synced.error().text);
    if (facts) synced_volumes.push_back(facts->volume);
  }
  // Removal has a loop of its own: done right after each copy, it would take the first set away
  // while the second could still fail to be archived, and before the sync.
  for (size_t k = 0; k < project.sets.size(); ++k) {
    const std::string& from = project.sets[k].from;
    if (auto removed = remove_copied_original(files, from, originals[k], archived[k]); !removed)
      return failing(removed.error().text("couldn't remove " + from + " after archiving"));
  }

  // 8-9. The library follows; the folder takes its sets' dates.
  if (auto moved = history.history_move(run_id, index, project); !moved) return moved;
  // Adding or renaming files changes a folder's modification time, so the dates are set after all
  // of that.
  date_project_folder(files, project.sets, project.folder);
  return {};
}

}  // namespace tarrow
