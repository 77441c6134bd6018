#include "organize/organize_commands.h"

#include "app_state/app_state.h"
#include "base/text.h"
#include "command/command_error.h"
#include "command/lock_helpers.h"
#include "organize/organize_projects.h"
#include "organize/organize_scan.h"
#include "records/json_form.h"
#include "storage/project_lookups.h"
#include "storage/project_paths.h"

#include <unordered_map>

namespace tarrow {
namespace {

Answer organize_folder_summaries(CommandCall& call) {
  AppState& state = call.state();
  // The library is read under the storage lock; no folder is looked at
  // until the lock is given back.
  auto storage = expect_storage_lock(state.storage_state);
  auto projects = read_projects(*storage, /*include_archived=*/false);
  storage.unlock();
  if (!projects) return Answer::error(projects.error());

  std::unordered_map<std::string, FolderKind> kinds;
  std::vector<FolderSummary> summaries;
  for (const auto& project : *projects) {
    if (!project.ableton_path) continue;
    const auto folder = project_folder_of(*project.ableton_path);
    if (!folder) continue;
    auto [it, fresh] = kinds.try_emplace(*folder, FolderKind::NothingToOrganize);
    if (fresh) it->second = classify_project_folder(std::filesystem::path(*folder));
    if (it->second == FolderKind::NothingToOrganize) continue;
    summaries.push_back({project.id, *folder, it->second == FolderKind::LooseSets});
  }
  return Answer::result(to_json(summaries));
}

Answer list_organize_candidates(CommandCall& call) {
  const std::string argument = call.text("path");
  const std::string path(trim_text(argument));
  auto candidates = map_result_error_with_subject(scan_song_candidates(std::filesystem::path(path)),
                                                  kOrganizeScanCode, kOrganizeScanAction, std::filesystem::path(path));
  if (!candidates) return Answer::error(candidates.error());
  return answer_from(candidates_json(*candidates));
}

Answer plan_organize_projects(CommandCall& call, OrganizeState& organize) {
  const std::string argument = call.text("path");
  auto songs = call.opt_record<std::vector<SongChoice>>("songs", read_song_choices);
  std::optional<std::string> destination = call.opt_text("destination");
  const std::string path(trim_text(argument));
  if (destination) destination = std::string(trim_text(*destination));

  auto plan = map_result_error_with_subject(build_organize_plan(path, songs, destination), kOrganizePlanCode,
                                            kOrganizePlanAction, std::filesystem::path(path));
  if (!plan) return Answer::error(plan.error());

  OrganizePlanResult result{next_plan_id(organize), std::move(*plan)};
  keep_pending_plan(organize, {result.plan_id, result.plan});
  return Answer::result(to_json(result));
}

}  // namespace

std::string next_plan_id(OrganizeState& state) {
  const int64_t now = now_ms(*state.clock).value_or(0);
  int64_t last = state.last_plan_ms.load();
  int64_t id_ms = 0;
  do {
    id_ms = std::max(now, last + 1);
  } while (!state.last_plan_ms.compare_exchange_weak(last, id_ms));
  return "plan-" + std::to_string(id_ms);
}

void keep_pending_plan(OrganizeState& state, PendingOrganizePlan pending) {
  auto kept = state.pending_plan.lock(kOrganizePlanLockFailed);
  *kept = std::move(pending);
}

std::optional<PendingOrganizePlan> take_pending_plan(OrganizeState& state) {
  auto kept = state.pending_plan.lock(kOrganizePlanLockFailed);
  return std::exchange(*kept, std::nullopt);
}

void register_organize_commands(Dispatcher& dispatcher, std::shared_ptr<OrganizeState> state) {
  if (!state) state = std::make_shared<OrganizeState>();
  dispatcher.add("organize_folder_summaries", Mode::Async, organize_folder_summaries);
  dispatcher.add("list_organize_candidates", Mode::Async, list_organize_candidates);
  dispatcher.add("plan_organize_projects", Mode::Async,
                 [state](CommandCall& call) { return plan_organize_projects(call, *state); });
}

}  // namespace tarrow
