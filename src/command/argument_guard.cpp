/*
 * Checks the arguments of a named command against a table of the keys that carry paths or id
 * lists, and answers either nothing or the message for the first argument refused. guard_arguments
 * picks the command's rows and hands each value to a check: one for single paths, which may also
 * rewrite the value in place, and one for lists and records, which only reads. Both leave the
 * judging of a path's text to path_refusal. Throughout, an empty optional means no objection, and
 * a value of an unexpected JSON type passes unjudged here.
 */
#include "command/argument_guard.h"

#include "base/text.h"
#include "platform/live_paths.h"

#include <array>
#include <expected>
#include <utility>

namespace tarrow {
namespace {

using S = GuardedArgument::Shape;

// A command has one row for each argument to check, and its rows are tried in this order:
// plan_organize_projects has three, so a bad "songs" is reported before a bad "destination". Keep
// the array size equal to the number of rows, since a larger one compiles and fills up with blank
// rows.
constexpr std::array<GuardedArgument, 27> kGuarded{{
    {"get_observed_saves", "sessionIds", S::IdList},
    {"get_capture_script_versions", "sessionIds", S::IdList},
    {"load_version_bundle", "sessionIds", S::IdList},
    {"save_session_change_counts", "counts", S::IdList},
    {"import_producer_notes", "notes", S::IdList},
    {"get_als_presets", "paths", S::PathList, {}, false, true},
    {"get_als_file_times", "paths", S::PathList},
    {"list_set_samples", "alsPath", S::Path, {}, false, true},
    {"relink_take", "alsPath", S::Path},
    {"connect_project_folder", "path", S::Path},
    {"list_organize_candidates", "path", S::Path},
    {"plan_organize_projects", "path", S::Path, {}, false, false, true},
    {"plan_organize_projects", "songs", S::RecordPathList, "sets"},
    {"read_organizer_audio", "path", S::Path, {}, false, true},
    {"get_organizer_audio_time", "path", S::Path},
    {"export_organizer_preview", "outputPath", S::Path, {}, false, false, true},
    {"export_organizer_preview", "files", S::RecordPath, "sourcePath", false, true},
    {"share_prepare", "files", S::RecordPath, "sourcePath", false, true},
    {"import_shared_release", "zipPath", S::Path, {}, false, true},
    {"export_song", "alsPaths", S::PathList, {}, false, true},
    {"export_song", "outputPath", S::Path, {}, false, false, true},
    {"preview_song_export", "alsPaths", S::PathList, {}, false, true},
    {"install_bridge", "targetRoot", S::Path, {}, false, false, true},
    {"is_remote_script_installed", "targetRoot", S::Path},
    {"open_set_in_live", "alsPath", S::Path, {}, false, true},
    {"write_text_file", "path", S::Path, {}, false, false, true},
    {"plan_organize_projects", "destination", S::Path, {}, true, false, true},
}};

std::string argument_error(std::string_view command, std::string_view key, std::string_view message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
         std::string(message);
}

// 10000 as "10,000".
std::string grouped(size_t n) {
  std::string digits = std::to_string(n);
  // The index is signed so that short numbers end the loop: 999 starts at 0 and gets no comma.
  // 1234567 gets one at 4, then one at 1, giving "1,234,567"; working from the right keeps the
  // positions still to come valid.
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ",");
  return digits;
}

std::optional<std::string> check_text(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return path_refusal(value.get_ref<const std::string&>());
}

std::optional<std::string> check_texts(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  for (const auto& item : value) {
    if (auto r = check_text(item)) return r;
  }
  return std::nullopt;
}

namespace fs = std::filesystem;

// Where a path leads once every link on the way is followed, as far as it
// exists; the rest as written.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  // The file to be written may not exist yet, so the weak form is needed: it follows links in the
  // part that exists and keeps the rest.
  auto real = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : real;
}

// Compares whole components, not characters, so "/a/bc" does not lie in "/a/b". A folder lies in
// itself.
bool lies_in(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a folder given with a trailing slash
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

// A written path as the body will use it, or why it may not be.
std::expected<std::string, std::string> written_path(const std::string& text, std::span<const fs::path> off_limits) {
  const std::string_view whole = trim_text(text);
  if (whole.empty()) return std::unexpected(std::string("no path was given; Tarrow needs the whole path of where to write"));
  std::string path(whole);
  if (looks_like_drive_path(path)) {
    path = machine_path_text(path);
    if (looks_like_drive_path(path))
      return std::unexpected("\"" + text + "\" names a drive of the Wine prefix that no folder of this computer stands for");
  }
  // The resolved form serves the comparison alone, so that a link leading into an off-limits
  // folder is noticed; the path answered keeps its links as written.
  const fs::path target = resolved(fs::path(path));
  for (const auto& folder : off_limits) {
    // lies_in answers true for a folder without components, so an empty entry could refuse every
    // path.
    if (folder.empty()) continue;
    if (lies_in(target, resolved(folder)))
      return std::unexpected("\"" + text + "\" is in the folder where Tarrow keeps its library and settings, which "
                             "Tarrow never writes into for the page; choose a place outside " + folder.string());
  }
  return path;
}

std::optional<std::string> check(const GuardedArgument& g, Json& value, std::span<const fs::path> off_limits) {
  // Must come first, because written_path refuses a blank text.
  if (g.blank_means_none && value.is_string() && trim_text(value.get_ref<const std::string&>()).empty())
    return std::nullopt;
  if (auto refusal = check_text(value); refusal || !g.writes || !value.is_string()) return refusal;
  auto path = written_path(value.get_ref<const std::string&>(), off_limits);
  if (!path) return path.error();
  // Surrounding blanks alone do not cause a rewrite; the value changes when a drive path was
  // translated.
  if (*path != trim_text(value.get_ref<const std::string&>())) value = *path;
  return std::nullopt;
}

std::optional<std::string> check(const GuardedArgument& g, const Json& value) {
  switch (g.shape) {
    case S::Path:
      return check_text(value);
    case S::PathList:
      return check_texts(value);
    case S::RecordPath:
    case S::RecordPathList: {
      if (!value.is_array()) return std::nullopt;
      for (const auto& item : value) {
        if (!item.is_object()) continue;
        const auto it = item.find(std::string(g.field));
        if (it == item.end()) continue;
        auto r = g.shape == S::RecordPath ? check_text(*it) : check_texts(*it);
        if (r) return r;
      }
      return std::nullopt;
    }
    case S::IdList:
      // Only the number of entries counts here, not what they hold; exactly kMaxIdsPerCall still
      // passes.
      if (value.is_array() && value.size() > kMaxIdsPerCall)
        return grouped(value.size()) + " entries, more than the " + grouped(kMaxIdsPerCall) + " one call may name";
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::span<const GuardedArgument> guarded_arguments() { return kGuarded; }

std::optional<std::string> path_refusal(std::string_view path) {
  // Looked for in the untrimmed text and before the shape is judged: system calls end a path at
  // its first NUL, so they would use a shorter path than the one checked.
  if (path.find('\0') != std::string_view::npos) return "the path holds a NUL character, which no file name can hold";
  // The commands read their paths trimmed.
  const std::string_view whole = trim_text(path);
  // No path at all is each command's own to word ("No file chosen …").
  if (whole.empty()) return std::nullopt;
  if (whole.front() == '/' || looks_like_drive_path(whole)) return std::nullopt;
  return "\"" + std::string(path) + "\" is a relative path; Tarrow only takes a whole path, from the top of the disk";
}

std::optional<std::string> guard_arguments(std::string_view command, Json& args,
                                           std::span<const std::filesystem::path> off_limits) {
  if (!args.is_object()) return std::nullopt;
  for (const auto& g : kGuarded) {
    if (g.command != command) continue;
    const auto it = args.find(std::string(g.key));
    if (it == args.end() || it->is_null()) continue;
    // Only the Path shape reaches the check that looks at writes and off_limits. A refusal can
    // follow the rewrite of an earlier argument, so args may already be changed when an error is
    // answered.
    auto refusal = g.shape == S::Path ? check(g, *it, off_limits) : check(g, std::as_const(*it));
    if (refusal) return argument_error(command, g.key, *refusal);
  }
  return std::nullopt;
}

std::optional<std::string> check_guarded_arguments(std::string_view command, const Json& args) {
  // The copy takes any rewriting, so the caller's arguments stay as they were and only the verdict
  // is answered.
  Json copy = args;
  return guard_arguments(command, copy);
}

}  // namespace tarrow
