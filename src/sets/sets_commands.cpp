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

  auto samples = map_err_als_samples_read(read_set_samples(*folder, als_path), kSamplesCode, kSamplesAction, als_path);
  if (!samples) return Answer::error(samples.error());
  return Answer::result(set_samples_json(*samples));
}

}  // namespace

std::expected<std::vector<SetSample>, std::string> map_err_als_samples_read(
    std::expected<std::vector<SetSample>, std::string> outcome, std::string_view code, std::string_view action,
    std::string_view als_path) {
  return map_result_error_with_subject(std::move(outcome), code, action, std::filesystem::path(als_path));
}

void register_sets_commands(Dispatcher& dispatcher) {
  dispatcher.add("list_set_samples", Mode::Async, list_set_samples);
}

}  // namespace tarrow
