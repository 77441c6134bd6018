// Which songs lie in one folder of Live sets. Sets saved under new names as a
// song grew (a version, a date, "copy", a counter in brackets) and the
// backups Live made of them are sorted into set groups (one set with its
// backups) and the groups into song candidates. Only file names and folder
// listings are looked at: no set is opened and nothing is written.
// Also here: the folder-name cleaner, the media-file test and the volume test
// that the plan builder and the run share.
//
// On a file system that tells letter case apart, Song.als and song.als are two
// sets: each keeps a group of its own (both land in one song candidate), so no
// listed set ever drops out of a plan unseen.
#pragma once

#include "organize/organizer.h"
#include "platform/folder_listing.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

inline constexpr std::string_view kNotAFolder = "That path is not a folder.";

struct BackupName {
  std::string base;   // the name in front of the stamp, as written
  std::string stamp;  // "YYYY-MM-DD HHMMSS": when Live made the backup
};

enum class FolderKind {
  SharedProject = 0,      // a project folder whose sets form two or more songs
  LooseSets = 1,          // loose sets outside any project that form two or more groups
  NothingToOrganize = 2,  // anything else
};

// The name without a final ".als" (any letter case), or nothing.
std::optional<std::string_view> strip_set_extension(std::string_view name);

// "Night Drive [2024-03-12 142311].als" → {"Night Drive", "2024-03-12 142311"}.
std::optional<BackupName> parse_backup_name(std::string_view name);

// The sets lying directly in `folder` (regular files, links followed, with the
// extension "als" in any letter case), in path order; empty when it can't be
// listed.
std::vector<std::filesystem::path> list_set_files(const std::filesystem::path& folder);

// The same for a folder already listed with links followed: the set files
// among its entries.
std::vector<std::filesystem::path> set_files_among(const std::filesystem::path& folder, const FolderListing& listing);

// What is at a path, links followed; a path the system can't look at counts
// as nothing.
bool is_folder_at(const std::filesystem::path& path);
bool is_file_at(const std::filesystem::path& path);
// The file's size, links followed; nothing when it can't be read.
std::optional<uint64_t> file_size_at(const std::filesystem::path& path);

// Set groups of set files given in path order, ordered by lower-case name.
std::vector<CandidateSet> group_sets_into_songs(const std::vector<std::filesystem::path>& sets);

// The key under which set groups count as one song: the lower-case name
// without trailing dates, versions, "copy" marks and bracketed counters.
std::string song_key(std::string_view group_name);

// Song candidates of the groups (as group_sets_into_songs orders them),
// ordered by lower-case name.
std::vector<OrganizeCandidate> build_song_candidates(std::vector<CandidateSet> groups);

// The songs of a folder, each set marked when Live 10 or older saved it, or
// kNotAFolder when the path names no folder.
std::expected<std::vector<OrganizeCandidate>, std::string> scan_song_candidates(const std::filesystem::path& folder);

// True when `folder` holds an "Ableton Project Info" folder.
bool is_ableton_project_folder(const std::filesystem::path& folder);

FolderKind classify_project_folder(const std::filesystem::path& folder);

// A text fit to be a folder name: characters Windows refuses and control
// characters become spaces, white space runs become one space, trailing dots
// and spaces go. Possibly empty.
std::string safe_folder_name(std::string_view text);

// wav, wave, aif, aiff, flac, mp3, m4a, aac, ogg, mp4 or mov in any ASCII case.
bool is_media_file(const std::filesystem::path& path);
bool has_extension(const std::filesystem::path& path, std::string_view extension);

// The lower-case drive or share a Windows path text starts with ("c:",
// "\\server\share", "\\?\c:", "\\?\unc\server\share"), or nothing.
std::optional<std::string> volume_prefix(std::string_view path);

// True when two folders lie on one volume, so a move between them is a
// rename. Windows path texts compare their volume prefixes; absolute paths of
// this system ask the file system which volume holds them (or their nearest
// existing folder). Relative paths, and a mix of the two kinds, never do.
bool same_volume(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tarrow
