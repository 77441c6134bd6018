/*
 * Connects the page's export commands to the code that does the work. Each handler reads its
 * arguments from the call, runs one gathering, writing or packing function, and turns the result
 * into either a JSON answer or an error answer. The handlers capture nothing; what they need of
 * the application state is reached through the call.
 */
#include "export/export_commands.h"

#include "app_state/app_handle.h"
#include "app_state/app_state.h"
#include "base/log.h"
#include "capture/metrics.h"
#include "command/command_error.h"
#include "export/capture_bundle.h"
#include "export/song_export.h"
#include "platform/live_paths.h"

namespace tarrow {
namespace {

// The sets asked for, as paths of this machine: the page may hold a set's
// path as Live wrote it under the compatibility layer (C:\users\…).
std::vector<std::filesystem::path> as_paths(const std::vector<std::string>& texts) {
  // Count and order are kept, because the preview later matches set names to these paths by
  // position.
  std::vector<std::filesystem::path> paths;
  paths.reserve(texts.size());
  for (const auto& text : texts) paths.emplace_back(machine_path_text(text));
  return paths;
}

// Failures carry the first set asked for as their subject, whichever set
// caused them; without any set there is no subject.
std::string preview_error(const std::vector<std::filesystem::path>& asked, const std::string& text) {
  // Without this branch front() would be called on an empty list.
  if (asked.empty()) return map_command_error(kSongExportReadCode, kSongExportReadAction, text);
  // The mapper takes a whole result, so the text is wrapped in a failed one and only the mapped
  // error is taken out again.
  return map_result_error_with_subject(std::expected<void, std::string>(std::unexpected(text)), kSongExportReadCode,
                                       kSongExportReadAction, asked.front())
      .error();
}

}  // namespace

void register_export_commands(Dispatcher& d) {
  d.add("preview_song_export", Mode::Async, [](CommandCall& c) {
    auto& state = c.state();
    const auto paths = as_paths(c.text_list("alsPaths"));
    auto preview = gather_export_preview(paths);
    if (!preview) return Answer::error(preview_error(paths, preview.error()));
    const ConnectionStatus status = get_connection_status(state.connection_state, *state.clock);
    // The path reported for Live gets the same conversion as the asked ones, since the two are
    // compared as keys.
    if (status.open_als_path)
      preview->open_in_live = chosen_set_open_in_live(paths, preview->sets, machine_path_text(*status.open_als_path));
    return Answer::result(export_preview_json(*preview));
  });

  d.add("export_song", Mode::Async, [](CommandCall& c) {
    const std::vector<std::string> asked = c.text_list("alsPaths");
    const std::string output = c.text("outputPath");
    const bool allow_missing = c.boolean("allowMissing");
    // Here the subject of a failure is the output file, unlike the preview, which names a set.
    auto result = map_result_error_with_subject(export_song_zip(as_paths(asked), output, allow_missing),
                                                kSongExportWriteCode, kSongExportWriteAction, output);
    if (!result) return Answer::error(result.error());
    log_info(kLibTarget, "SONG_EXPORT -> " + std::to_string(result->set_count) + " sets, " +
                             std::to_string(result->file_count) + " files, " + std::to_string(result->total_bytes) +
                             " bytes");
    return Answer::result(song_export_result_json(*result));
  });

  d.add("export_capture_bundle", Mode::Async, [](CommandCall& c) {
    auto& state = c.state();
    auto& app = c.app();
    const auto session_id = c.opt_text("sessionId");
    const auto now = now_ms(*state.clock);
    // A clock that fails or reads zero or less gives 0. Casting -1 directly would give
    // 18446744073709551615.
    const uint64_t exported_at = now && *now > 0 ? static_cast<uint64_t>(*now) : 0;
    auto file = pack_capture_bundle(state.session_state, state.storage_state, session_id, app.version, exported_at);
    if (!file) return Answer::error(file.error());
    return Answer::result(capture_bundle_file_json(*file));
  });
}

}  // namespace tarrow
