// Suggesting the folders most likely to hold the producer's Ableton projects,
// for a library that knows few of them yet: first where the captured sets
// live, then the usual places (Documents and Music with their Ableton
// folders, the Desktop). The disk is read for at most
// kMaxExaminedMusicFolders folders, each one level deep.
#pragma once

#include "base/json_write.h"
#include "platform/known_folders.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarrow {

inline constexpr size_t kMaxExaminedMusicFolders = 12;
inline constexpr size_t kMaxMusicFolderSuggestions = 3;

// What a suggested folder holds beside its new songs, so the page can say
// why its sets are more than its songs. Every set counted is in exactly one
// of these or is the first set of a new song folder.
struct SuggestedSets {
  int64_t sets = 0;          // every set in the folder, its song folders and their Backup folders
  int64_t version_sets = 0;  // the sets of a new song folder beyond its first
  int64_t loose_sets = 0;    // sets lying in the folder itself, which make one song together
  int64_t known_sets = 0;    // sets of song folders the library already has
  int64_t backup_sets = 0;   // sets in Backup folders, Live's copies of older saves
  bool operator==(const SuggestedSets&) const = default;
};

struct MusicFolderSuggestion {
  std::string path;
  std::string name;  // the last component; the whole path when it has none
  int64_t new_songs = 0;  // project folders in it that no library project has
  std::string source;  // "captured" or "usual"
  SuggestedSets counted;
  bool operator==(const MusicFolderSuggestion&) const = default;
};

void write_json(JsonWriter& w, const MusicFolderSuggestion& suggestion);

// The usual places, in the order they are worth looking at. Documents and
// Music fall back to those folders of the home folder, the Desktop to
// home/Desktop; a place whose base is unknown is left out.
std::vector<std::string> music_folder_candidates(const KnownFolders& folders);

// The folders that hold the captured sets' project folders, most sets first
// (first appearance breaks ties): a set's folder, above a Backup folder, and
// above a folder named "… Project".
std::vector<std::string> captured_music_roots(const std::vector<std::string>& captured_set_paths);

// Examines the captured roots, then the usual candidates, and answers up to
// three folders with new songs: captured before usual, most new songs first.
// Folders are compared by where they really lie (real_machine_path); the
// library's folders are taken as already resolved.
std::vector<MusicFolderSuggestion> rank_music_folder_suggestions(const std::vector<std::string>& captured_set_paths,
                                                                 const std::vector<std::string>& usual_candidates,
                                                                 const std::vector<std::string>& library_folders);

}  // namespace tarrow
