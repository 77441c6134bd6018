#include "sets/sets_commands.h"

#include "app_state/app_state.h"
#include "command/command_error.h"
#include "command/dispatcher.h"
#include "command/lock_helpers.h"
#include "platform/live_paths.h"
#include "sets/als_presets.h"
#include "sets/als_sound.h"
#include "sets/set_samples.h"
#include "storage/project_lookups.h"
#include "storage/project_paths.h"
#include "storage/session_queries.h"

#include <unordered_set>

namespace tarrow {
namespace {

constexpr std::string_view kNoProjectFolder = "That project has no folder on disk.";
constexpr std::string_view kSamplesCode = "ALS_SAMPLES_READ";
constexpr std::string_view kSamplesAction = "Reading the samples in the set";

Answer list_set_samples(CommandCall& call) {
  AppState& state = call.state();
  const std::string project_id = call.text("projectId");
  const std::string als_path = call.text("alsPath");

  // The library is read under the storage lock; no file is touched until
  // the lock is given back.
  auto storage = expect_storage_lock(state.storage_state);
  auto stored = read_project_folder(*storage, project_id);
  storage.unlock();
  if (!stored) return Answer::error(stored.error());

  const std::optional<std::string> folder = *stored ? project_folder_of(**stored) : std::nullopt;
  if (!folder) return Answer::error(kNoProjectFolder);

  auto samples = map_err_als_samples_read(read_set_samples(*folder, machine_path_text(als_path)), kSamplesCode,
                                          kSamplesAction, als_path);
  if (!samples) return Answer::error(samples.error());
  return Answer::result(set_samples_json(*samples));
}

// The set paths saved takes are bound to, compared as exact texts. Read
// under the storage lock; no set is touched until it is given back.
std::expected<std::unordered_set<std::string>, std::string> known_set_paths(AppState& state) {
  // Only the paths: counting every take's events here held up each command
  // behind it for over a second on a large library.
  auto paths = read_saved_session_set_paths(*expect_storage_lock(state.storage_state));
  if (!paths) return std::unexpected(paths.error());
  std::unordered_set<std::string> known;
  for (auto& path : *paths) known.insert(std::move(path));
  return known;
}

// Answers one entry per listed path the library knows, in the order given,
// each under the path as the page sent it. A set stored as Live wrote it
// under the compatibility layer is read at the path it maps to.
template <class Step>
Answer per_known_set(CommandCall& call, Step step) {
  AppState& state = call.state();
  const std::vector<std::string> paths = call.text_list("paths");
  auto known = known_set_paths(state);
  if (!known) return Answer::error(known.error());
  JsonWriter w;
  w.begin_array();
  for (const std::string& path : paths) {
    if (!known->contains(path)) continue;
    auto entry = step(machine_path_text(path));
    entry.path = path;
    write_json(w, entry);
  }
  w.end_array();
  return Answer::result(w.take());
}

Answer get_signature(CommandCall& call, SoundCache& cache) {
  AppState& state = call.state();
  // Read on a copy of the library handle: the list takes a second on a
  // large library, and no other command need wait for it.
  const Storage storage = *expect_storage_lock(state.storage_state);
  auto projects = read_projects(storage, /*include_archived=*/true);
  if (!projects) return Answer::error(projects.error());
  // Sets are read where they are on this machine.
  for (ProjectSummary& project : *projects) {
    for (SavedSession& capture : project.captures) {
      if (capture.als_path) capture.als_path = machine_path_text(*capture.als_path);
    }
  }
  return Answer::result(signature_rows_json(signature_rows(*projects, cache)));
}

}  // namespace

std::expected<std::vector<SetSample>, std::string> map_err_als_samples_read(
    std::expected<std::vector<SetSample>, std::string> outcome, std::string_view code, std::string_view action,
    std::string_view als_path) {
  return map_result_error_with_subject(std::move(outcome), code, action, std::filesystem::path(als_path));
}

void register_sets_commands(Dispatcher& dispatcher, std::shared_ptr<SoundCache> sound_cache) {
  if (!sound_cache) sound_cache = std::make_shared<SoundCache>();
  dispatcher.add("list_set_samples", Mode::Async, list_set_samples);
  dispatcher.add("get_als_presets", Mode::Async,
                 [](CommandCall& call) { return per_known_set(call, presets_of_set); });
  dispatcher.add("get_als_file_times", Mode::Async,
                 [](CommandCall& call) { return per_known_set(call, file_times_of_set); });
  dispatcher.add("get_signature", Mode::Async,
                 [cache = std::move(sound_cache)](CommandCall& call) { return get_signature(call, *cache); });
}

}  // namespace tarrow
