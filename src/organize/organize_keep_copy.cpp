/*
 * Builds the keep-copy as one list of journal entries and then uses that same list as its work
 * list. The folder name is settled first, then each set and moved file adds its missing folders
 * and its own entry, and the whole list is appended to the journal before the first folder is
 * made. The order of the list therefore matters: a file's folders stand ahead of the file.
 */
#include "organize/organize_keep_copy.h"

#include "organize/organize_steps.h"
#include "sets/set_paths.h"

#include <algorithm>
#include <set>

namespace tarrow {
namespace {

using std::filesystem::path;

// The folder beside the source: "Songs (before organizing)", then " 2", " 3" …
std::expected<path, std::string> free_keep_folder(OrganizeFiles& files, const path& source) {
  const std::string base = source.filename().string() + " (before organizing)";
  for (unsigned n = 1;; ++n) {
    const path candidate = source.parent_path() / (n == 1 ? base : base + " " + std::to_string(n));
    // Anything at the candidate's path, file or folder, makes the name taken. A look that fails
    // ends the search instead of passing for a free name.
    auto here = presence_of(files, candidate);
    if (!here) return std::unexpected(here.error());
    if (!here->present) return candidate;
  }
}

}  // namespace

std::expected<std::string, std::string> copy_source_first(OrganizeFiles& files, const OrganizePlan& plan,
                                                          Journal& journal) {
  const path source = clean_path(plan.source);
  const path name = source.filename();
  // The copy goes beside the source under its name, so a source with no name or no parent of its
  // own, such as "/", is refused before anything is journaled.
  if (name.empty() || name == ".." || name == "." || !source.has_parent_path() || source.parent_path() == source)
    return std::unexpected(std::string(kWholeDrive));
  auto keep = free_keep_folder(files, source);
  if (!keep) return std::unexpected(keep.error());

  std::vector<Entry> entries{CopyStarted{entry_path(*keep)}, CreatedDir{entry_path(*keep)}};
  std::set<std::string> planned{keep->native()};
  const std::vector<std::string> source_parts = path_components(source.native(), kHostPathStyle);
  auto add = [&](const std::string& file) -> std::expected<void, std::string> {
    const path cleaned = clean_path(file);
    const std::vector<std::string> parts = path_components(cleaned.native(), kHostPathStyle);
    // Whole components are compared, not text: with the source /a/Songs, the file /a/Songs
    // 2/kick.wav is outside, while /a/Songs/Drums/kick.wav goes on to become "Drums/kick.wav"
    // below the keep folder.
    if (parts.size() <= source_parts.size() || !std::equal(source_parts.begin(), source_parts.end(), parts.begin()))
      return {};  // outside the source: not taken out of it, so not copied
    path target = *keep;
    for (size_t i = source_parts.size(); i < parts.size(); ++i) target /= parts[i];
    auto missing = missing_folders(files, target.parent_path(), planned);
    if (!missing) return std::unexpected(missing.error());
    for (const path& m : *missing) entries.push_back(CreatedDir{entry_path(m)});
    entries.push_back(Copied{file, entry_path(target)});
    return {};
  };
  for (const PlannedProject& project : plan.projects) {
    for (const PlannedSet& set : project.sets) {
      if (auto added = add(set.from); !added) return std::unexpected(added.error());
    }
    for (const PlannedFile& file : project.files) {
      if (file.action != OrganizeAction::Move) continue;
      if (auto added = add(file.from); !added) return std::unexpected(added.error());
    }
  }

  if (auto appended = append_journal_entries(journal, entries); !appended) return std::unexpected(appended.error());
  for (const Entry& entry : entries) {
    if (const auto* made = std::get_if<CreatedDir>(&entry)) {
      if (auto done = files.make_folder(made->path); !done)
        return std::unexpected("couldn't create " + made->path + ": " + done.error().text);
    } else if (const auto* copy = std::get_if<Copied>(&entry)) {
      if (auto done = copy_verified(files, copy->from, copy->to, Durability::Later); !done)
        return std::unexpected(done.error());
    }
  }
  // The copies were made with Durability::Later, so this sync must come before CopyDone; otherwise
  // the log could call a copy finished whose files a crash had lost.
  if (auto synced = files.sync_volume(*keep); !synced)
    return std::unexpected("couldn't make sure " + shown(*keep) + " is safely on the disk: " + synced.error().text);
  if (auto appended = append_journal_entry(journal, CopyDone{}); !appended) return std::unexpected(appended.error());
  return shown(*keep);
}

}  // namespace tarrow
