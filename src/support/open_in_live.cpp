/*
 * Decides whether a path from the page may be opened in Live and reports what came of it.
 * launch_set_in_live maps the path to this machine, tests its name, its kind and the target of its
 * links, compares it with the set Live has open, and calls the opener last. A check that fails
 * returns formatted error text before the opener is reached. to_json and debug_text then word the
 * same outcome for the page and for the log.
 */
#include "support/open_in_live.h"

#include "base/json_write.h"
#include "base/small_files.h"
#include "base/text.h"
#include "command/command_error.h"
#include "platform/live_paths.h"
#include "sets/set_paths.h"

#include <filesystem>
#include <system_error>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOpening = "Opening the set in Live";
constexpr std::string_view kFinding = "Finding the set";
constexpr std::string_view kNoPath = "no file path is known for this version";
constexpr std::string_view kOnlySets = "only Ableton Live sets (.als) can be opened";
constexpr std::string_view kFolder = "that path is a folder, not a set";
constexpr std::string_view kLinksElsewhere = "that file links to something that is not a set";

std::string failure(const CommandError& error) { return format_command_error(error); }

}  // namespace

bool has_set_extension(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  // "Song.v2.ALS" passes on its last extension, while ".als" has none, since a dot at the start
  // belongs to the name. Only "/" parts folders here, so a Windows path has to be mapped first, as
  // launch_set_in_live does.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  return extension.size() == 3 && is_valid_utf8(extension) && ascii_iequal(extension, "als");
}

std::expected<OpenSetOutcome, std::string> launch_set_in_live(std::string_view raw_path,
                                                              const std::optional<std::string>& open_set_path,
                                                              bool connected, Opener& opener) {
  // A path Live wrote under the compatibility layer is checked, compared and
  // handed on as the path of this machine it maps to.
  const std::string path = machine_path_text(trim_text(raw_path));
  if (path.empty()) return std::unexpected(failure(new_command_error_str(kOpenPathCode, kOpening, kNoPath)));
  const fs::path file(path);
  if (!has_set_extension(path))
    return std::unexpected(failure(command_error_str_with_path(kOpenNotASetCode, kOpening, kOnlySets, file)));

  std::error_code ec;
  // status follows links, so a link to a folder is judged as a folder.
  const fs::file_status status = fs::status(file, ec);
  if (ec || status.type() == fs::file_type::not_found) {
    // A missing file can be reported by its type alone; the error text below needs a code to
    // describe.
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return std::unexpected(failure(command_error_from_display(kOpenFindCode, kFinding, ec, file)));
  }
  if (status.type() == fs::file_type::directory)
    return std::unexpected(failure(command_error_str_with_path(kOpenNotASetCode, kOpening, kFolder, file)));
  // Pipes, sockets and devices can carry an .als name too, so the kind is tested as well as the
  // extension.
  if (status.type() != fs::file_type::regular) {
    const std::string names = not_a_file_text(not_a_file_kind(status.type()));
    return std::unexpected(failure(command_error_str_with_path(kOpenNotASetCode, kOpening, names, file)));
  }
  const fs::path canonical = fs::canonical(file, ec);
  if (ec) return std::unexpected(failure(command_error_from_display(kOpenFindCode, kFinding, ec, file)));
  // The first test saw only the name given: "Song.als" linking to "notes.txt" passes there and is
  // stopped here.
  if (!has_set_extension(canonical.string()))
    return std::unexpected(failure(command_error_str_with_path(kOpenNotASetCode, kOpening, kLinksElsewhere, file)));

  // The path as the page named it, not where its links lead: Live reports
  // the path it opened, which is the one the producer chose.
  if (connected && open_set_path &&
      slash_path_text(file) == slash_path_text(fs::path(machine_path_text(*open_set_path))))
    return OpenSetOutcome{.already_open = true};

  (void)fs::status(file, ec);
  // Looked at again right before the launch, since the file may have become unreachable since the
  // first check.
  if (ec) return std::unexpected(failure(command_error_from_display(kOpenLaunchCode, kOpening, ec, file)));
  if (auto opened = opener.open_file(path); !opened)
    return std::unexpected(failure(command_error_with_path(kOpenLaunchCode, kOpening, opened.error(), file)));
  // Both flags come from `connected` alone, so replaces_open_set is true for a connected Live even
  // when no open set path is known.
  return OpenSetOutcome{.already_open = false, .live_running = connected, .replaces_open_set = connected};
}

std::string to_json(const OpenSetOutcome& outcome) {
  JsonWriter w;
  w.begin_object();
  // In this outcome the two flags still hold their default false although Live was connected, so
  // they are left out and not reported as facts.
  if (outcome.already_open) {
    w.field("outcome", "already_open");
  } else {
    w.field("outcome", "opened").field("live_running", outcome.live_running);
    w.field("replaces_open_set", outcome.replaces_open_set);
  }
  w.end_object();
  return w.take();
}

std::string debug_text(const OpenSetOutcome& outcome) {
  if (outcome.already_open) return "AlreadyOpen";
  return std::string("Opened { live_running: ") + (outcome.live_running ? "true" : "false") +
         ", replaces_open_set: " + (outcome.replaces_open_set ? "true" : "false") + " }";
}

}  // namespace tarrow
