/*
 * Walks the preset folders below a user profile, files each preset under a loose key of its name,
 * and looks recognised text up by the same kind of key. build_serum_preset_index hands one set of
 * seen paths to index_preset_folder for each root; walk_folder recurses from there and feeds
 * SerumPresetIndex::add. match_preset_text tries by_key first and falls back to edit distances
 * over all of files. by_key stores positions in files, so erasing or reordering files would make
 * those positions point at the wrong presets.
 */
#include "capture/serum_preset_index.h"

#include "base/text.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

// Applies to file names and recognised text alike, so an empty or one-character key neither enters
// the index nor searches it.
constexpr size_t kMinKeyLength = 2;

// A folder as the file system knows it, whatever path led there.
struct PresetFolderId {
  // Inode numbers repeat across file systems, so a folder is identified by the device and inode
  // together.
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const PresetFolderId&) const = default;
};

// stat follows links, so a link and the folder it leads to give the same id, which is how
// walk_folder notices a loop.
std::optional<PresetFolderId> folder_id(const fs::path& folder) {
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
  return PresetFolderId{st.st_dev, st.st_ino};
}

bool is_preset_extension(std::string_view extension) {
  const std::string lower = ascii_lower(extension);
  return lower == "fxp" || lower == "serumpreset";
}

// `inside` holds the folders the walk is in, outermost first: a link that
// leads to one of them would walk the same tree again for ever.
void walk_folder(SerumPresetIndex& index, const fs::path& folder, std::set<std::string>& indexed,
                 std::vector<PresetFolderId>& inside) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::path path = it->path();
    std::error_code kind_ec;
    if (fs::is_directory(path, kind_ec)) {
      // With the root's id in the list, a size of 33 means the walk is already 32 folders down,
      // and it goes no deeper.
      if (inside.size() > kMaxPresetFolderDepth) continue;
      auto id = folder_id(path);
      if (!id || std::find(inside.begin(), inside.end(), *id) != inside.end()) continue;
      inside.push_back(*id);
      walk_folder(index, path, indexed, inside);
      // Leaving a folder takes it off the list, so only the folders above block a descent; two
      // sibling links to one folder are both walked.
      inside.pop_back();
      continue;
    }
    const std::string extension = path.extension().string();
    // The extension keeps its dot: a size below 2 is no extension or a lone dot, and substr(1)
    // drops the dot before the comparison.
    if (extension.size() < 2 || !is_valid_utf8(extension) || !is_preset_extension(extension.substr(1))) continue;
    if (!indexed.insert(path.string()).second) continue;
    const std::string stem = path.stem().string();
    if (!is_valid_utf8(stem)) continue;
    index.add(stem, path.string());
  }
}

}  // namespace

bool SerumPresetIndex::add(std::string name, std::string path) {
  std::string key = preset_name_key(name);
  if (key.size() < kMinKeyLength) return false;
  // The size before the push_back below is the position the new file gets; files with equal keys
  // share one list in the order added.
  by_key[key].push_back(files.size());
  files.push_back(SerumPresetFile{std::move(name), std::move(path), std::move(key)});
  return true;
}

std::string preset_name_key(std::string_view text) {
  std::string key;
  key.reserve(text.size());
  for (const char c : text) {
    if (c >= 'A' && c <= 'Z') {
      key.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      key.push_back(c);
    }
  }
  return key;
}

// One edit per eight characters, held between 1 and 4: a key of 5 allows 1, one of 20 allows 2,
// and from 32 on it stays 4.
size_t fuzzy_tolerance(size_t key_length) { return std::clamp<size_t>(key_length / 8, 1, 4); }

// Keeps two rows of the edit table: previous[j] is the cost of turning the first i - 1 bytes of a
// into the first j bytes of b.
size_t levenshtein_distance(std::string_view a, std::string_view b) {
  std::vector<size_t> previous(b.size() + 1);
  std::vector<size_t> current(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t substitute = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitute});
    }
    std::swap(previous, current);
  }
  // The swap leaves the last finished row in previous; with an empty a that is the starting row,
  // so the answer is b.size().
  return previous[b.size()];
}

std::vector<fs::path> serum_preset_roots(const std::optional<std::string>& user_profile) {
  if (!user_profile) return {};
  const fs::path profile(*user_profile);
  const fs::path below = fs::path("Xfer") / "Serum 2 Presets" / "Presets";
  return {profile / "Documents" / below, profile / "OneDrive" / "Documents" / below};
}

SerumPresetIndex build_serum_preset_index(const std::optional<std::string>& user_profile) {
  SerumPresetIndex index;
  std::set<std::string> indexed;
  for (const auto& root : serum_preset_roots(user_profile)) index_preset_folder(index, root, indexed);
  return index;
}

void index_preset_folder(SerumPresetIndex& index, const fs::path& folder, std::set<std::string>& indexed) {
  std::vector<PresetFolderId> inside;
  if (auto id = folder_id(folder)) inside.push_back(*id);
  walk_folder(index, folder, indexed, inside);
}

std::optional<PresetMatch> match_preset_text(const SerumPresetIndex& index, std::string_view text) {
  const std::string key = preset_name_key(text);
  if (key.size() < kMinKeyLength) return std::nullopt;
  const std::string trimmed(trim_text(text));

  if (auto exact = index.by_key.find(key); exact != index.by_key.end() && !exact->second.empty()) {
    const SerumPresetFile& file = index.files[exact->second.front()];
    std::optional<std::string> path;
    // Names such as "Big Bass" and "big-bass" share the key "bigbass"; the first one found gives
    // the name, but no path is claimed.
    if (exact->second.size() == 1) path = file.path;
    return PresetMatch{file.name, trimmed, std::move(path), std::string(kMatchExact)};
  }

  const size_t tolerance = fuzzy_tolerance(key.size());
  std::optional<size_t> best;
  std::vector<size_t> closest;
  for (size_t i = 0; i < index.files.size(); ++i) {
    const std::string& candidate = index.files[i].key;
    // Two keys are at least as many edits apart as their lengths differ, so a larger gap rules a
    // file out without the costly table.
    const size_t gap = candidate.size() > key.size() ? candidate.size() - key.size() : key.size() - candidate.size();
    if (gap > tolerance) continue;
    const size_t distance = levenshtein_distance(candidate, key);
    if (!best || distance < *best) {
      best = distance;
      closest.assign(1, i);
    } else if (distance == *best) {
      closest.push_back(i);
    }
  }
  if (!best || *best > tolerance) return std::nullopt;
  const SerumPresetFile& first = index.files[closest.front()];
  // Equally close files may still agree on the name, as copies in two folders do; then the name is
  // answered without a path.
  for (size_t i : closest) {
    if (index.files[i].name != first.name) return std::nullopt;
  }
  std::optional<std::string> path;
  if (closest.size() == 1) path = first.path;
  return PresetMatch{first.name, trimmed, std::move(path), std::string(kMatchFuzzy)};
}

}  // namespace tarrow
