#include "sets/sets_commands.h"

#include "command/command_error.h"
#include "command/dispatcher.h"
#include "command/lock_helpers.h"
#include "sets/set_samples.h"
#include "shell/app_state.h"
#include "storage/project_lookups.h"
#include "storage/project_paths.h"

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

  auto samples = map_result_error_with_subject(read_set_samples(*folder, als_path), kSamplesCode, kSamplesAction,
                                               std::filesystem::path(als_path));
  if (!samples) return Answer::error(samples.error());
  return Answer::result(set_samples_json(*samples));
}

}  // namespace

void register_sets_commands(Dispatcher& dispatcher) {
  dispatcher.add("list_set_samples", Mode::Async, list_set_samples);
}

}  // namespace tarrow
