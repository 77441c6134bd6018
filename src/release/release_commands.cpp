/*
 * Registers the organizer's commands with the dispatcher and does the file work of the two audio
 * commands. The commands that use the store decode their arguments first and then take the storage
 * lock, so the lock isn't held while a request is parsed; the two that build their own JSON
 * release it again before writing the answer. Reading audio runs without that lock and is bounded
 * by one process-wide byte budget, whose share travels with the bytes into the raw answer.
 */
#include "release/release_commands.h"

#include "app_state/app_state.h"
#include "base/small_files.h"
#include "command/command_error.h"
#include "command/lock_helpers.h"
#include "platform/file_stamps.h"
#include "platform/os_error.h"
#include "release/file_names.h"
#include "release/mix_move.h"
#include "release/release_package.h"
#include "release/release_store.h"

namespace tarrow {
namespace {

// Success has no value to report, so it becomes null; a failure goes through map_command_error
// with the calling command's own code and action.
Answer null_or_error(const std::expected<void, std::string>& r, std::string_view code, std::string_view action) {
  if (r) return Answer::null();
  return Answer::error(map_command_error(code, action, r.error()));
}

}  // namespace

// Built on the first call and kept for the life of the process, so concurrent reads count against
// one total; a budget per call would bound nothing.
ReadBudget& audio_read_budget() {
  static ReadBudget budget(kAudioReadBudgetBytes);
  return budget;
}

std::expected<AudioRead, std::string> read_organizer_audio(const std::string& path, ReadBudget& budget,
                                                           uint64_t limit_bytes) {
  const std::filesystem::path file(path);
  const std::string name = file.filename().native();
  const auto extension = file_extension(name);
  // Judged by the name's extension alone, before the file is opened; a name without one is refused
  // too.
  if (!extension || !is_mix_extension(*extension)) return std::unexpected(std::string(kNotAudioExport));
  const auto failed = [&](const std::string& detail) {
    return std::unexpected(
        format_command_error(command_error_with_path("AUDIO_READ", "Reading the audio export", detail, file)));
  };
  auto opened = open_regular_file(file);
  if (!opened) return failed(open_refusal_text(opened.error()));
  // The page decodes what it is given in full, so a file past the limit is
  // refused rather than exhausting the webview; the limit holds while the
  // file is read, for one that grows meanwhile.
  if (opened->size() > limit_bytes) return std::unexpected(std::string(kMixTooLarge));
  AudioRead read;
  // Comes after the size check, so a file over the limit is refused at once instead of waiting for
  // room. A file of 1,000 bytes asks for 1,001, and an empty one for 1.
  read.share = budget.take(opened->size() + 1);
  // The number handed to grow is the share's new total, not an addition: with 1,001 held, a call
  // with 1,500 adds 499 to the budget. grow doesn't wait for room, so a growing file can't queue
  // here.
  auto bytes = read_file_within(*opened, limit_bytes, [&](uint64_t more) { return budget.grow(*read.share, more); });
  if (!bytes) {
    if (bytes.error().why == ReadFailure::Why::TooLarge) return std::unexpected(std::string(kMixTooLarge));
    if (bytes.error().why == ReadFailure::Why::Grew) return std::unexpected(std::string(kMixGrew));
    return failed(os_error_text(bytes.error().error));
  }
  read.bytes = std::move(*bytes);
  return read;
}

std::expected<std::optional<int64_t>, std::string> organizer_audio_modified_ms(const std::string& path) {
  const std::filesystem::path file(path);
  const auto extension = file_extension(file.filename().native());
  if (!extension || !is_mix_extension(*extension)) return std::unexpected(std::string(kNotAudioExport));
  auto stamps = read_file_stamps(file);
  if (!stamps) {
    return std::unexpected(format_command_error(
        command_error_with_path("AUDIO_READ", "Reading the audio export", stamps.error(), file)));
  }
  const auto ms = unix_ms(stamps->modified);
  // No millisecond value is a successful answer without a time, which get_organizer_audio_time
  // sends as null.
  if (!ms) return std::optional<int64_t>{};
  return std::optional<int64_t>(static_cast<int64_t>(*ms));
}

void register_release_commands(Dispatcher& d) {
  d.add("list_organizer_projects", Mode::Async, [](CommandCall& c) {
    auto& state = c.state();
    auto storage = expect_storage_lock(state.storage_state);
    // The list leaves waveforms out; read_organizer_waveform fetches them for one mix at a time.
    auto releases = list_releases(*storage, WaveformLoad::None);
    storage.unlock();
    if (!releases) return Answer::error(map_command_error("ORGANIZER_LIST", "Reading your releases", releases.error()));
    return Answer::result(release_list_json(*releases));
  });

  d.add("save_organizer_project", Mode::Sync, [](CommandCall& c) {
    auto& state = c.state();
    const auto release = c.record<OrganizerProject>("project", read_organizer_project);
    auto storage = expect_storage_lock(state.storage_state);
    return null_or_error(save_release(*storage, release), "ORGANIZER_SAVE", "Saving the release");
  });

  d.add("delete_organizer_project", Mode::Sync, [](CommandCall& c) {
    auto& state = c.state();
    const std::string id = c.text("projectId");
    auto storage = expect_storage_lock(state.storage_state);
    return null_or_error(delete_release(*storage, id), "ORGANIZER_DELETE", "Deleting the release");
  });

  d.add("move_organizer_bounce", Mode::Sync, [](CommandCall& c) {
    auto& state = c.state();
    const auto request = c.record<MoveBounceRequest>("request", read_move_bounce_request);
    auto storage = expect_storage_lock(state.storage_state);
    // move_bounce works on a connection rather than the storage, so it is opened here and its
    // failure is answered under the same code.
    auto conn = open_connection(*storage);
    if (!conn) return Answer::error(map_command_error("BOUNCE_MOVE", "Moving the mix to another track", conn.error()));
    return null_or_error(move_bounce(*conn, request), "BOUNCE_MOVE", "Moving the mix to another track");
  });

  d.add("read_organizer_waveform", Mode::Async, [](CommandCall& c) {
    auto& state = c.state();
    const std::string id = c.text("bounceId");
    auto storage = expect_storage_lock(state.storage_state);
    auto channels = read_mix_waveform(*storage, id);
    storage.unlock();
    if (!channels) return Answer::error(map_command_error("WAVEFORM_READ", "Reading the mix's waveform", channels.error()));
    JsonWriter w;
    // Two layers: the outer result holds a failure, the inner one a mix without a usable waveform,
    // which is null and no error.
    if (*channels) w.value(**channels);
    else w.null();
    return Answer::result(w.take());
  });

  d.add("read_organizer_audio", Mode::Async, [](CommandCall& c) {
    auto read = read_organizer_audio(c.text("path"), audio_read_budget());
    if (!read) return Answer::error(read.error());
    // The share goes along with the bytes. Dropped here, it would give its room back while the
    // bytes are still in memory, and further reads could pass the bound.
    return Answer::raw(std::move(read->bytes), std::move(read->share));
  });

  d.add("get_organizer_audio_time", Mode::Async, [](CommandCall& c) {
    auto ms = organizer_audio_modified_ms(c.text("path"));
    if (!ms) return Answer::error(ms.error());
    JsonWriter w;
    if (*ms) w.value(**ms);
    else w.null();
    return Answer::result(w.take());
  });

  d.add("export_organizer_preview", Mode::Sync, [](CommandCall& c) {
    PreviewExport request;
    request.output_path = c.text("outputPath");
    request.html = c.text("html");
    request.comments = c.text("comments");
    request.manifest = c.opt_text("manifest");
    request.cover = c.opt_record<OrganizerPreviewAsset>("cover", read_preview_asset);
    request.files = c.record_list<OrganizerPreviewFile>("files", read_preview_file);
    return answer_from([&]() -> std::expected<std::string, std::string> {
      auto written = export_release_package(std::move(request));
      if (!written) return std::unexpected(written.error());
      JsonWriter w;
      w.value(*written);
      return w.take();
    }());
  });
}

}  // namespace tarrow
