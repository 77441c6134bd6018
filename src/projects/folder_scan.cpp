/*
 * Turns a project's folder into scanned takes and stored folder facts. A full scan resolves the
 * stored source to a folder, lists the sets lying directly in it, hands them to the take store and
 * only then measures the tree, so a failed measurement returns an error after the takes were
 * already handed over. The refresh after a save skips the listing and just measures again. Both
 * measure from nothing instead of adjusting earlier totals, and save the facts as their last step.
 */
#include "projects/folder_scan.h"

#include "base/text.h"
#include "platform/folder_listing.h"
#include "projects/project_folders.h"
#include "projects/project_store.h"
#include "storage/project_lookups.h"
#include "storage/project_paths.h"

#include <array>
#include <limits>
#include <optional>
#include <unordered_set>

namespace tarrow {
namespace {

constexpr std::array<std::string_view, 9> kAudioExtensions = {"wav", "wave", "aif", "aiff", "flac",
                                                              "mp3", "m4a",  "aac", "ogg"};

// The text after the last dot: "take.wav" gives "wav", while ".wav" counts as a hidden name
// without an extension and gives an empty one, as "take." does.
std::string_view extension_of(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

struct FolderIdHash {
  // Inode numbers repeat between file systems, so the device is mixed in; a collision only costs
  // time, since the set still compares the ids themselves.
  size_t operator()(const FolderId& id) const { return std::hash<uint64_t>{}(id.inode * 31 + id.device); }
};

uint64_t add_saturating(uint64_t a, uint64_t b) {
  // The std::min keeps the subtraction from wrapping when `a` is already past the limit. With `a`
  // five below kMax and `b` 10, 10 > 5 answers kMax.
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();  // what the library can store
  return b > kMax - std::min(a, kMax) ? kMax : a + b;
}

}  // namespace

bool is_audio_file_name(std::string_view name) {
  const std::string_view ext = extension_of(name);
  for (auto audio : kAudioExtensions) {
    if (ascii_iequal(ext, audio)) return true;
  }
  return false;
}

std::vector<FolderSet> list_folder_sets(const std::filesystem::path& folder) {
  std::vector<FolderSet> sets;
  // Links are followed here, unlike in the measuring walk, so `target` tells what a linked set
  // really is.
  auto listing = list_folder(folder, ListOptions{.follow_links = true, .file_stamps = true});
  if (!listing) return sets;
  for (const auto& entry : listing->entries) {
    if (!entry || entry->target != EntryKind::File || !has_als_extension(entry->name)) continue;
    FolderSet set;
    // Only the last extension goes: "Song.v2.als" is named "Song.v2". A stem that is not valid
    // UTF-8 leaves the name unset, but the set is still listed.
    const std::string_view stem = std::string_view(entry->name).substr(0, entry->name.rfind('.'));
    if (is_valid_utf8(stem)) set.name = std::string(trim_text(stem));
    set.path = to_valid_utf8((folder / entry->name).native());
    if (entry->modified) set.modified_ms = static_cast<int64_t>(unix_ms(*entry->modified).value_or(0));
    sets.push_back(std::move(set));
  }
  sort_by_lower_name(sets);
  return sets;
}

std::expected<ProjectFolderMetadata, std::string> inspect_project_folder(const std::filesystem::path& folder,
                                                                        const Clock& clock) {
  auto facts = read_path_facts(folder);
  if (!facts) return std::unexpected("Failed to inspect project folder: " + facts.error());
  if (facts->kind != EntryKind::Directory) return std::unexpected(std::string(kSourceNotAFolder));

  ProjectFolderMetadata m;
  struct Pending {
    std::filesystem::path path;
    size_t depth;
  };
  // An explicit stack replaces recursion; the project folder itself is depth 0.
  std::vector<Pending> stack{{folder, 0}};
  std::unordered_set<FolderId, FolderIdHash> seen;
  while (!stack.empty()) {
    Pending dir = std::move(stack.back());
    stack.pop_back();
    auto listing = list_folder(dir.path, ListOptions{.file_stamps = true});
    // A folder that cannot be listed is left out of the totals; it does not fail the scan.
    if (!listing) continue;
    if (!seen.insert(listing->id).second) continue;  // reached again through a mount
    for (const auto& entry : listing->entries) {
      if (!entry) continue;
      if (entry->kind == EntryKind::Directory) {
        // A folder at depth 64 is still listed and its files counted, but its subfolders are not
        // pushed.
        if (dir.depth < kMaxFolderDepth) stack.push_back({dir.path / entry->name, dir.depth + 1});
        continue;
      }
      if (entry->kind != EntryKind::File) continue;  // links are neither counted nor followed
      ++m.file_count;
      m.total_size_bytes = add_saturating(m.total_size_bytes, entry->size_bytes);
      if (entry->modified) {
        if (auto ms = unix_ms(*entry->modified))
          m.latest_file_modified_at_ms = std::max(m.latest_file_modified_at_ms.value_or(0), *ms);
      }
      // Counts sets in the top folder alone. A linked set can become a take yet is missing from
      // this number, because links were skipped above.
      if (dir.depth == 0 && has_als_extension(entry->name)) ++m.als_file_count;
      if (is_audio_file_name(entry->name)) ++m.audio_file_count;
    }
  }
  if (facts->stamps.created) m.created_at_ms = unix_ms(*facts->stamps.created);
  m.modified_at_ms = unix_ms(facts->stamps.modified);
  auto now = now_ms(clock);
  if (!now) return std::unexpected(now.error());
  m.scanned_at_ms = static_cast<uint64_t>(*now);
  return m;
}

std::expected<int64_t, std::string> scan_project_folder(const Storage& storage, std::string_view project_id) {
  auto source = read_project_folder(storage, project_id);
  if (!source) return std::unexpected(source.error());
  if (!*source) return 0;
  // Captured projects often hold the set they were made from; its folder is
  // what there is to scan.
  const auto folder = project_folder_of(**source);
  if (!folder) return 0;
  const auto sets = list_folder_sets(*folder);
  auto added = rescan_project_takes(storage, project_id, sets);
  if (!added) return std::unexpected(added.error());
  auto facts = inspect_project_folder(*folder, *storage.clock);
  if (!facts) return std::unexpected(facts.error());
  if (auto saved = save_folder_metadata(storage, project_id, *facts); !saved) return std::unexpected(saved.error());
  return *added;
}

std::expected<bool, std::string> refresh_folder_after_save(const Storage& storage, std::string_view session_id,
                                                           std::string_view set_path) {
  // The block closes the statement and connection before the disk is walked; only the copied id
  // outlives it.
  std::optional<std::string> project_id;
  {
    auto conn = open_connection(storage);
    if (!conn) return std::unexpected(conn.error());
    // A take without a project, or one whose project is archived, yields no row, and the answer is
    // then false, not an error.
    auto st = conn->prepare(
        "SELECT projects.id FROM sessions JOIN projects ON projects.id = sessions.project_id "
        "WHERE sessions.id = ?1 AND projects.archived_at_ms IS NULL");
    if (!st) return std::unexpected("Failed to read the project of a take: " + st.error());
    st->bind(1, session_id);
    auto row = st->step();
    if (!row) return std::unexpected("Failed to read the project of a take: " + row.error());
    if (!*row) return false;
    project_id = st->text(0);
  }
  auto source = read_project_folder(storage, *project_id);
  if (!source) return std::unexpected(source.error());
  const auto folder = *source ? project_folder_of(**source) : std::nullopt;
  const auto folder_key = folder ? path_key(*folder) : std::nullopt;
  const auto set_key = path_key(set_path);
  if (!folder_key || !set_key) return false;
  // The added "/" keeps sibling folders apart: "/Music/Song" must not claim "/Music/Song 2/a.als".
  if (*set_key != *folder_key && !set_key->starts_with(*folder_key + "/")) return false;
  auto facts = inspect_project_folder(*folder, *storage.clock);
  if (!facts) return std::unexpected(facts.error());
  if (auto saved = save_folder_metadata(storage, *project_id, *facts); !saved) return std::unexpected(saved.error());
  return true;
}

}  // namespace tarrow
