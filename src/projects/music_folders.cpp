/*
 * Ranks places on disk by how many project folders they hold that the library lacks. The paths of
 * captured sets are reduced to the folders above their projects, the usual places are appended,
 * and the distinct candidates are examined in that order until the limit is met. A place with at
 * least one new project has its sets counted; sorting and cutting come last. Ranking compares keys
 * of resolved paths, while a suggestion keeps the path as its candidate spelled it.
 */
#include "projects/music_folders.h"

#include "base/text.h"
#include "platform/folder_listing.h"
#include "platform/live_paths.h"
#include "projects/project_folders.h"
#include "storage/project_paths.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace tarrow {
namespace {

constexpr std::string_view kCaptured = "captured";
constexpr std::string_view kUsual = "usual";

// The folder holding a path, as text; nothing for a root or a bare name.
std::optional<std::string> parent_text(std::string_view path) {
  while (path.size() > 1 && is_path_separator(path.back())) path.remove_suffix(1);
  // Both separators are accepted whatever the platform, so a Windows path splits the same way:
  // "C:\Music\Song" gives "C:\Music".
  const size_t sep = path.find_last_of("/\\");
  if (sep == std::string_view::npos || sep + 1 == path.size()) return std::nullopt;
  std::string_view parent = path.substr(0, sep);
  // "/Song" and "C:\Song" have the root as their parent.
  if (parent.empty() || (parent.size() == 2 && parent[1] == ':')) parent = path.substr(0, sep + 1);
  return std::string(parent);
}

std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && is_path_separator(path.back())) path.remove_suffix(1);
  const size_t sep = path.find_last_of("/\\");
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

std::string folder_name(std::string_view path) {
  const std::string_view last = last_component(path);
  // A root has no name of its own: "/" leaves an empty component and "C:\" leaves "C:", so both
  // are shown as the whole path.
  if (last.empty() || is_path_separator(last.back()) || (last.size() == 2 && last[1] == ':')) return std::string(path);
  return std::string(last);
}

bool ends_in_project_word(std::string_view name) {
  constexpr std::string_view kWord = " project";
  // The leading space is part of the match: "Night Project" and "night project" qualify,
  // "MyProject" and a plain "Project" do not.
  return name.size() >= kWord.size() && ascii_iequal(name.substr(name.size() - kWord.size()), kWord);
}

std::string joined(const std::filesystem::path& base, std::initializer_list<const char*> parts) {
  std::filesystem::path p = base;
  for (const char* part : parts) p /= part;
  return p.string();
}

struct SetsIn {
  int64_t own = 0;     // the sets lying in the folder itself
  int64_t backup = 0;  // those in its Backup folder
};

// A folder's sets, and those of the Backup folder directly in it: Live's
// copies of older saves lie one level further down than the song's own.
SetsIn sets_in(const std::filesystem::path& folder) {
  SetsIn n;
  auto listing = list_folder(folder, ListOptions{.follow_links = true});
  if (!listing) return n;
  for (const auto& entry : listing->entries) {
    if (!entry) continue;
    if (has_als_extension(entry->name)) {
      ++n.own;
    } else if (is_backup_folder_name(entry->name) && entry->target == EntryKind::Directory) {
      auto backup = list_folder(folder / entry->name);
      // An unreadable Backup folder adds nothing, and the song's own count stands.
      if (!backup) continue;
      for (const auto& b : backup->entries) n.backup += b && has_als_extension(b->name) ? 1 : 0;
    }
  }
  return n;
}

SuggestedSets count_suggested_sets(std::string_view folder, const std::vector<FoundFolder>& songs,
                                   const std::unordered_set<std::string>& known) {
  SuggestedSets c;
  bool folder_is_song = false;
  for (const auto& song : songs) {
    const SetsIn n = sets_in(song.path);
    // The project search can answer the examined folder itself as a song, when sets lie loose in
    // it.
    const bool loose = song.path == folder;
    folder_is_song = folder_is_song || loose;
    // A new song folder with three sets and two backups adds 5 to `sets`, 2 to `backup_sets` and 2
    // to `version_sets`; the remaining set is the song itself.
    c.sets += n.own + n.backup;
    c.backup_sets += n.backup;
    auto key = path_key(song.path);
    // The order of the cases matters: a known folder counts as known even when it is also the
    // loose one. The clamp keeps a new folder without sets of its own from adding -1.
    if (key && known.contains(*key)) c.known_sets += n.own;
    else if (loose) c.loose_sets += n.own;
    else c.version_sets += std::max<int64_t>(0, n.own - 1);
  }
  // When the folder was among the songs, the loop has already counted its Backup copies, and
  // adding them again would double them.
  if (!folder_is_song) {
    const SetsIn n = sets_in(std::filesystem::path(folder));
    c.sets += n.backup;
    c.backup_sets += n.backup;
  }
  return c;
}

}  // namespace

void write_json(JsonWriter& w, const MusicFolderSuggestion& s) {
  w.begin_object()
      .field("path", s.path)
      .field("name", s.name)
      .field("newSongs", s.new_songs)
      .field("source", s.source)
      .field("sets", s.counted.sets)
      .field("versionSets", s.counted.version_sets)
      .field("looseSets", s.counted.loose_sets)
      .field("knownSets", s.counted.known_sets)
      .field("backupSets", s.counted.backup_sets)
      .end_object();
}

std::vector<std::string> music_folder_candidates(const KnownFolders& folders) {
  std::optional<std::filesystem::path> documents = folders.documents;
  std::optional<std::filesystem::path> music = folders.music;
  std::optional<std::filesystem::path> desktop = folders.desktop;
  // The home folder only fills gaps; a location the system reported is kept.
  if (folders.home) {
    if (!documents) documents = *folders.home / "Documents";
    if (!music) music = *folders.home / "Music";
    if (!desktop) desktop = *folders.home / "Desktop";
  }
  std::vector<std::string> out;
  // The narrower places come before the folders that contain them, because ranking examines
  // candidates in order and stops at its limit.
  if (documents) out.push_back(joined(*documents, {"Ableton", "Projects"}));
  if (documents) out.push_back(joined(*documents, {"Ableton"}));
  if (music) out.push_back(joined(*music, {"Ableton", "Projects"}));
  if (music) out.push_back(joined(*music, {"Ableton"}));
  if (documents) out.push_back(documents->string());
  if (music) out.push_back(music->string());
  if (desktop) out.push_back(desktop->string());
  return out;
}

std::vector<std::string> captured_music_roots(const std::vector<std::string>& captured_set_paths) {
  struct Root {
    std::string path;
    size_t sets = 0;
  };
  std::vector<Root> roots;
  std::unordered_map<std::string, size_t> index;
  for (const auto& raw : captured_set_paths) {
    const std::string_view set = trim_text(raw);
    if (!has_als_extension(set)) continue;
    auto root = parent_text(set);
    // Backup has to be stripped before the project folder. "/Music/Night Project/Backup/Night.als"
    // goes from "/Music/Night Project/Backup" to "/Music/Night Project" and then to "/Music"; in
    // the other order it would stop at the project folder.
    if (root && is_backup_folder_name(last_component(*root))) root = parent_text(*root);
    if (root && ends_in_project_word(last_component(*root))) root = parent_text(*root);
    if (!root) continue;
    auto key = path_key(*root);
    if (!key) continue;
    // The map holds positions in `roots`, which stay valid while the vector grows. Spellings with
    // the same key share one entry, which keeps the first spelling seen.
    auto [it, fresh] = index.try_emplace(*key, roots.size());
    if (fresh) roots.push_back(Root{*root, 0});
    ++roots[it->second].sets;
  }
  std::stable_sort(roots.begin(), roots.end(), [](const Root& a, const Root& b) { return a.sets > b.sets; });
  std::vector<std::string> out;
  out.reserve(roots.size());
  for (auto& r : roots) out.push_back(std::move(r.path));
  return out;
}

std::vector<MusicFolderSuggestion> rank_music_folder_suggestions(const std::vector<std::string>& captured_set_paths,
                                                                 const std::vector<std::string>& usual_candidates,
                                                                 const std::vector<std::string>& library_folders) {
  std::unordered_set<std::string> known;
  for (const auto& folder : library_folders) {
    if (auto key = path_key(folder)) known.insert(std::move(*key));
  }
  // Folders are told apart by where they really lie: the home's Music and
  // the Music of Live's prefix that links to it are one place.
  std::vector<std::string> captured;
  captured.reserve(captured_set_paths.size());
  // Resolved before the roots are taken, so sets reached through different links are tallied under
  // one root.
  for (const auto& set : captured_set_paths) captured.push_back(real_machine_path(trim_text(set)));
  std::vector<std::pair<std::string, std::string_view>> candidates;
  for (auto& root : captured_music_roots(captured)) candidates.emplace_back(std::move(root), kCaptured);
  for (const auto& usual : usual_candidates) candidates.emplace_back(usual, kUsual);

  std::vector<MusicFolderSuggestion> found;
  std::unordered_set<std::string> seen;
  for (const auto& [path, source] : candidates) {
    auto key = path_key(real_machine_path(path));
    // A repeated place is dropped without using up the limit. Captured roots come first, so a
    // place that is both captured and usual stays "captured".
    if (!key || !seen.insert(*key).second) continue;
    // The thirteenth distinct place ends the loop. A place that turns out to be missing still
    // counts towards the twelve, since its key is inserted before the disk is asked.
    if (seen.size() > kMaxExaminedMusicFolders) break;
    auto facts = read_path_facts(path);
    if (!facts || facts->kind != EntryKind::Directory) continue;
    auto folders = find_project_folders(path);
    if (!folders) continue;
    int64_t fresh = 0;
    for (const auto& f : *folders) {
      auto k = path_key(real_machine_path(f.path));
      // A project folder for which no key can be made counts as new.
      if (!k || !known.contains(*k)) ++fresh;
    }
    // The sets are counted only for a folder worth suggesting, which spares the further disk reads
    // for the others.
    if (fresh > 0)
      found.push_back(MusicFolderSuggestion{path, folder_name(path), fresh, std::string(source),
                                            count_suggested_sets(path, *folders, known)});
  }
  // The source outranks the number: a captured folder with one new song goes before a usual one
  // with twenty. Ties keep the order in which the candidates were examined.
  std::stable_sort(found.begin(), found.end(), [](const MusicFolderSuggestion& a, const MusicFolderSuggestion& b) {
    const bool a_captured = a.source == kCaptured, b_captured = b.source == kCaptured;
    if (a_captured != b_captured) return a_captured;
    return a.new_songs > b.new_songs;
  });
  // Cut only after sorting, or a better folder examined late would be lost.
  if (found.size() > kMaxMusicFolderSuggestions) found.resize(kMaxMusicFolderSuggestions);
  return found;
}

}  // namespace tarrow
