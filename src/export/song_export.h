// Song export: the sets a producer ticks, every file those sets play and a
// plug-in list, packed as one project inside one ZIP that another producer
// unzips and opens in Live. Gathering only reads (the preview shows its
// result); writing rewrites each set's references to the copies, writes the
// ZIP under a hidden temporary name beside the chosen file, reads every entry
// back against what was written, and only then puts it in place. Every ZIP
// path is "/"-separated, relative to the ZIP's top folder, and never carries
// a "\", a "." or ".." component, a control character or a root, whatever
// the files on disk are called.
#pragma once

#include "base/json_write.h"
#include "sets/als_rewrite.h"
#include "sets/als_sound.h"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

namespace tarrow {

// --- Texts -------------------------------------------------------------------

inline constexpr std::string_view kChooseASet = "Choose at least one set to export.";
inline constexpr std::string_view kNotASet = "That isn't an Ableton set.";
inline constexpr std::string_view kOneProject = "Choose sets from one project. A zip holds one project.";
inline constexpr std::string_view kNotZip = "Save the export as a .zip file.";
inline constexpr std::string_view kNoExportFolder = "Choose an existing folder for the export.";
inline constexpr std::string_view kOutputIsSource = "Save the export somewhere other than one of the set's own files.";
inline constexpr std::string_view kImportedFolder = "Samples/Imported";
inline constexpr std::string_view kPluginsFile = "Plugins.txt";
inline constexpr std::string_view kNoPlugins = "None. Only Ableton's own devices are used.";

inline constexpr std::string_view kSongExportReadCode = "SONG_EXPORT_READ";
inline constexpr std::string_view kSongExportReadAction = "Reading the set to export";
inline constexpr std::string_view kSongExportWriteCode = "SONG_EXPORT_WRITE";
inline constexpr std::string_view kSongExportWriteAction = "Exporting the song";

// The survey of a project folder stops after this many entries.
inline constexpr uint64_t kProjectWalkEntries = 5'000;
inline constexpr unsigned kLiveProjectWalkDepth = 6;
// Copied files are read, hashed and written in pieces of this size.
inline constexpr size_t kCopyChunkBytes = 262'144;

// --- Records -------------------------------------------------------------------

struct ExportFile {
  std::string name;     // the file's own name ("file" when it has none usable)
  std::string source;   // full path on disk
  std::string zip_path; // inside the ZIP's top folder
  std::string kind;     // "sample", "device" or "other"
  uint64_t size = 0;
  bool in_project = false;  // keeps its place inside the project

  bool operator==(const ExportFile&) const = default;
};

struct ExportMissingFile {
  std::string name;
  std::string written_path;  // as the set stores it
  std::vector<std::string> sets;

  bool operator==(const ExportMissingFile&) const = default;
};

struct ExportPlugin {
  std::string name;
  std::string format;
  std::vector<std::string> tracks;
  std::vector<std::string> presets;
  std::vector<std::string> sets;

  bool operator==(const ExportPlugin&) const = default;
};

struct ExportRackDevice {
  std::string name;
  std::string kind;

  bool operator==(const ExportRackDevice&) const = default;
};

struct ExportRack {
  std::string name;
  std::vector<std::string> tracks;
  std::vector<ExportRackDevice> devices;
  std::vector<std::string> sets;

  bool operator==(const ExportRack&) const = default;
};

struct ExportSetChoice {
  std::optional<uint64_t> saved_at_ms;
  std::string path;
  std::string name;
  bool newest = false;
  bool chosen = false;

  bool operator==(const ExportSetChoice&) const = default;
};

struct ExportStaysOut {
  std::vector<std::string> other_sets;
  std::vector<std::string> unused_audio;
  uint64_t backups = 0;
  bool truncated = false;

  bool operator==(const ExportStaysOut&) const = default;
};

struct ExportPreview {
  std::string project_name;
  std::vector<std::string> sets;
  std::vector<ExportSetChoice> choices;
  std::vector<ExportFile> files;
  std::vector<ExportMissingFile> missing;
  std::vector<ExportPlugin> plugins;
  std::vector<ExportRack> racks;
  ExportStaysOut stays_out;
  uint64_t total_bytes = 0;
  std::optional<std::string> open_in_live;
};

struct GatheredSet {
  std::filesystem::path path;  // as the caller gave it
  std::string name;            // its ZIP path
  std::string text;            // the whole decompressed set
};

struct GatheredExport {
  std::vector<GatheredSet> sets;
  ExportPreview preview;
};

struct ProjectWalk {
  std::vector<std::filesystem::path> files;
  uint64_t backups = 0;
  bool truncated = false;
};

using PathKeys = std::unordered_set<std::string>;

// --- Gathering -------------------------------------------------------------------

// Reads and decides everything an export needs; writes nothing.
std::expected<GatheredExport, std::string> gather_song_export(const std::vector<std::filesystem::path>& paths);

ProjectWalk walk_project_folder(const std::filesystem::path& base, unsigned depth_limit);
ExportStaysOut collect_stays_out(const ProjectWalk& walk, const std::filesystem::path& base, const PathKeys& chosen,
                                 const PathKeys& exported);
std::vector<ExportSetChoice> collect_set_choices(const std::vector<std::filesystem::path>& files,
                                                 const std::filesystem::path& base, const PathKeys& chosen);
PathKeys exported_source_keys(const std::vector<ExportFile>& files);
// Source path key -> (destination / zipPath, zipPath).
MovedFileMap export_relocations(const std::vector<ExportFile>& files, const std::filesystem::path& destination);

// The normal components of a relative path joined with "/", each made safe
// for a ZIP (see zip_safe_component); nothing when there is none, when one is
// a root, a prefix, "." or "..", or when one is not valid UTF-8.
std::optional<std::string> zip_relative_path(const std::filesystem::path& relative);
// A file or folder name as a ZIP path component: every "\" and every control
// character becomes "_". On Linux "\" is an ordinary name character, but
// Windows extractors split at it, and a name like "..\..\x" must not climb out
// of the folder it is unpacked into.
std::string zip_safe_component(std::string_view name);
std::string zip_name_in_project(const std::filesystem::path& path, const std::filesystem::path& base);
std::string sanitize_project_name(std::string_view name);
std::string sample_kind(std::string_view file_name);
void push_unique(std::vector<std::string>& list, std::string_view text);
void collect_rack_devices(const std::vector<std::vector<SoundNode>>& branches, std::vector<ExportRackDevice>& out);
std::string couldnt_read_error(const std::filesystem::path& path, const std::error_code& error);

// The path key: slash_path_text of clean_path.
std::string export_path_key(const std::filesystem::path& path);

// --- Preview -------------------------------------------------------------------

std::expected<ExportPreview, std::string> gather_export_preview(const std::vector<std::filesystem::path>& paths);
std::optional<std::string> chosen_set_open_in_live(const std::vector<std::filesystem::path>& asked,
                                                   const std::vector<std::string>& set_names,
                                                   std::string_view open_path);
void write_json(JsonWriter& w, const ExportPreview& preview);
std::string export_preview_json(const ExportPreview& preview);

// --- Writing and verification ------------------------------------------------------

struct RewrittenSet {
  std::string name;
  std::string bytes;  // the gzip stream of the rewritten text
  uint64_t rewrites = 0;
};

struct WrittenFile {
  std::string zip_path;
  std::array<uint8_t, 32> sha256{};
};

struct SongExportResult {
  std::string zip_path;
  uint64_t set_count = 0;
  uint64_t file_count = 0;
  uint64_t total_bytes = 0;
};

std::string song_export_result_json(const SongExportResult& result);

// What a test can make go wrong between writing and checking: called with
// the finished temporary ZIP before it is read back, as a failing disk would
// change it.
struct SongExportFaults {
  std::function<void(const std::filesystem::path& temporary)> after_write;
};

std::expected<SongExportResult, std::string> export_song_zip(const std::vector<std::filesystem::path>& set_paths,
                                                             const std::filesystem::path& output, bool allow_missing,
                                                             const SongExportFaults* faults = nullptr);
std::expected<void, std::string> write_song_zip(const std::filesystem::path& temporary, const GatheredExport& gathered,
                                                const std::vector<RewrittenSet>& sets,
                                                const SongExportFaults* faults = nullptr);
std::expected<void, std::string> verify_song_zip(const std::filesystem::path& temporary,
                                                 std::string_view project_name, const std::vector<RewrittenSet>& sets,
                                                 const std::vector<WrittenFile>& files);
std::expected<void, std::string> replace_export_file(const std::filesystem::path& temporary,
                                                     const std::filesystem::path& output);

// "Plugins.txt" as the other producer reads it.
std::string plugin_report(const ExportPreview& preview);
// True for the copied files that go in uncompressed (already compressed audio
// and archives).
bool stored_in_zip(std::string_view file_name);
// ".{name}.tmp" and ".{name}.old" beside the output (shortened to fit a file
// name when the output's name is long).
std::filesystem::path export_temporary_path(const std::filesystem::path& output);
std::filesystem::path export_old_path(const std::filesystem::path& output);

}  // namespace tarrow
