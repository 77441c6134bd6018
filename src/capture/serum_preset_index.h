// The Serum 2 preset files on disk, indexed by a loose key of their names, so
// that the rough text read off the plug-in's window can be turned into the
// name (and, when it names one file, the path) of a real preset. Owned by the
// observer's thread and rebuilt whole; never shared, never stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarrow {

inline constexpr std::string_view kMatchExact = "filename_exact";
inline constexpr std::string_view kMatchFuzzy = "filename_fuzzy";
// Folders below a preset root that the walk goes into. Preset packs are a few
// levels deep; a deeper tree is a link maze, not a library.
inline constexpr size_t kMaxPresetFolderDepth = 32;

struct SerumPresetFile {
  std::string name;  // the file name without its extension
  std::string path;
  std::string key;   // preset_name_key(name)
};

struct SerumPresetIndex {
  std::vector<SerumPresetFile> files;  // in the order the walk found them
  std::unordered_map<std::string, std::vector<size_t>> by_key;

  // Appends a file under its key; a name whose key is too short is refused.
  bool add(std::string name, std::string path);
};

struct PresetMatch {
  std::string preset_name;
  std::string ocr_text;  // the recognised text, trimmed
  std::optional<std::string> preset_path;  // only when the match names one file
  std::string match_kind;  // kMatchExact or kMatchFuzzy
};

// The text's ASCII letters and digits, in order, lower-cased; everything else
// (blanks, punctuation, any non-ASCII character) is dropped.
std::string preset_name_key(std::string_view text);

// Edits a text key of `key_length` characters may be away from a file's key.
size_t fuzzy_tolerance(size_t key_length);

// Insertions, deletions and substitutions of single bytes.
size_t levenshtein_distance(std::string_view a, std::string_view b);

// The two preset roots below a user profile folder, in the order they are
// walked; none without a profile folder.
std::vector<std::filesystem::path> serum_preset_roots(const std::optional<std::string>& user_profile);

// Indexes every root in order. Missing and unreadable folders add nothing.
SerumPresetIndex build_serum_preset_index(const std::optional<std::string>& user_profile);

// Adds the preset files below `folder`, depth first, each path at most once
// (`indexed` is shared by every root of one build). Links to folders are
// followed, but never back into a folder the walk is inside, and never more
// than kMaxPresetFolderDepth folders down.
void index_preset_folder(SerumPresetIndex& index, const std::filesystem::path& folder, std::set<std::string>& indexed);

// The preset the text names: an exact key, else the one closest key within
// the tolerance; none for a short text, nothing close, or a tie between
// different names.
std::optional<PresetMatch> match_preset_text(const SerumPresetIndex& index, std::string_view text);

}  // namespace tarrow
