/*
 * Answers the page's organizer commands: scanning a folder for songs, planning, carrying out a
 * plan, and undoing or recovering earlier runs from their journal folders. A plan has to be built
 * before a run: planning keeps it in the shared OrganizeState under a fresh id, and the run takes
 * it out and compares ids. Run, undo and recovery first claim the running flag, then work on a
 * copy of the storage handle, and lock the library again at the end to rescan projects in the
 * folders concerned. Planning and the reading commands don't claim that flag.
 */
#include "organize/organize_commands.h"

#include "app_state/app_state.h"
#include "base/text.h"
#include "command/command_error.h"
#include "command/lock_helpers.h"
#include "base/log.h"
#include "capture/metrics.h"
#include "organize/organize_execute.h"
#include "organize/organize_projects.h"
#include "organize/organize_runs.h"
#include "organize/organize_undo.h"
#include "organize/organize_scan.h"
#include "organize/storage_organize.h"
#include "platform/app_paths.h"
#include "projects/folder_scan.h"
#include "records/json_form.h"
#include "sets/set_paths.h"
#include "storage/project_lookups.h"
#include "storage/project_paths.h"

#include <chrono>
#include <fstream>
#include <thread>
#include <unordered_map>

namespace tarrow {
namespace {

// Goes through the unarchived projects and answers one entry per project, not per folder. Projects
// without a set path, or whose path gives no project folder, are passed over.
Answer organize_folder_summaries(CommandCall& call) {
  AppState& state = call.state();
  // The library is read on a copy of its handle, so no other command waits
  // for this list; no folder is looked at until it is read.
  const Storage storage = *expect_storage_lock(state.storage_state);
  auto projects = read_projects(storage, /*include_archived=*/false);
  if (!projects) return Answer::error(projects.error());

  std::unordered_map<std::string, FolderKind> kinds;
  std::vector<FolderSummary> summaries;
  for (const auto& project : *projects) {
    if (!project.ableton_path) continue;
    const auto folder = project_folder_of(*project.ableton_path);
    if (!folder) continue;
    // Each folder is classified once: try_emplace puts in a placeholder, and fresh is true only
    // for the first project found there. With two projects in one folder, the second reuses the
    // stored kind, yet both get a summary.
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

// Building a plan doesn't claim the running flag, so it can happen during a run; that run has
// already taken its own plan out of the shared state. A plan that fails to build leaves the one
// kept before in place.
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
  // The plan is copied here because the page gets the same plan and id in its answer. The page
  // must send that id back to run_organize, and a later plan replaces this one, which makes the
  // earlier id out of date.
  keep_pending_plan(organize, {result.plan_id, result.plan});
  return Answer::result(to_json(result));
}

// Holds the organizer's running flag for one command, if it was free, and
// gives it back on every way out.
class RunningFlag {
 public:
  // exchange sets the flag and returns its old value in one atomic step, so of two commands
  // arriving together just one sees false and owns it.
  explicit RunningFlag(std::atomic<bool>& flag) : flag_(flag), owned_(!flag.exchange(true)) {}
  ~RunningFlag() {
    // A command that was refused must leave the flag alone; clearing it here would let a third
    // command start while the first still works.
    if (owned_) flag_.store(false);
  }
  // A copy would clear the flag when it went away, while the original still counted on holding it.
  RunningFlag(const RunningFlag&) = delete;
  RunningFlag& operator=(const RunningFlag&) = delete;
  bool owned() const { return owned_; }

 private:
  std::atomic<bool>& flag_;
  bool owned_;
};

// The lock ends on return, so the long file work that follows doesn't keep other commands from the
// library.
Storage snapshot_storage(AppState& state) {
  auto storage = expect_storage_lock(state.storage_state);
  return *storage;
}

// Claims the flag, takes the plan, carries it out and rescans. The flag is claimed before the plan
// is taken, so a call refused as busy leaves the kept plan untouched. Any failure after that has
// used the plan up, and the page has to plan again.
Answer run_organize(CommandCall& call, OrganizeState& organize) {
  AppHandle& app = call.app();
  AppState& state = call.state();
  const std::string plan_id = call.text("planId");
  const bool keep_copy = call.opt_boolean("keepCopy").value_or(false);

  RunningFlag running(organize.running);
  if (!running.owned()) return Answer::error(kAlreadyOrganizing);
  // The kept plan is taken whatever follows: a plan is carried out at most once.
  std::optional<PendingOrganizePlan> pending = take_pending_plan(organize);
  if (!pending || pending->plan_id != plan_id) return Answer::error(kPlanOutOfDate);
  // Drops a cancel left over from before this run, which would otherwise stop it at once. From
  // here on, a new cancel reaches the run through the pointer in its inputs.
  organize.cancel_requested.store(false);

  auto root = organize_journal_dir(app);
  if (!root) return Answer::error(root.error());
  StorageLibraryHistory history(snapshot_storage(state));
  const std::optional<std::string> open_set = open_set_path(state.connection_state, *state.clock);

  OrganizeRunInputs inputs{*root, &organize.cancel_requested, open_set, &history, keep_copy, organize.between_projects};
  auto result = execute_organize_plan(pending->plan, inputs, {*organize.files, *app.events, *organize.clock});
  if (!result) return Answer::error(result.error());
  {
    // The library is locked only now that the files are in place, and the braces release it before
    // the answer is written.
    auto storage = expect_storage_lock(state.storage_state);
    rescan_after_organize(*storage, *result, pending->plan.source);
  }
  return Answer::result(to_json(*result));
}

// The folders whose library projects a run's undo or recovery changed: the
// folder it organized from and every project folder of its plan.
std::vector<std::string> folders_of_run(OrganizeFiles& files, const std::filesystem::path& root,
                                        std::string_view run_id) {
  std::vector<std::string> folders;
  // A run folder that can't be resolved gives an empty list, and rescan_projects_in then does
  // nothing. Source and plan are read independently, so one that can't be read doesn't lose the
  // other's folders.
  auto run_folder = resolve_run_folder(root, run_id);
  if (!run_folder) return folders;
  if (auto source = read_stored_source(files, *run_folder); source && !source->source.empty())
    folders.push_back(source->source);
  if (auto plan = read_stored_plan(files, *run_folder)) {
    for (const StoredProject& p : plan->projects) {
      if (!p.folder.empty()) folders.push_back(p.folder);
    }
  }
  return folders;
}

void rescan_run_folders(AppState& state, OrganizeFiles& files, const std::filesystem::path& root,
                        std::string_view run_id) {
  // The journal is read before the lock is taken, to keep disk reads for it out of the time the
  // library is held.
  const std::vector<std::string> folders = folders_of_run(files, root, run_id);
  auto storage = expect_storage_lock(state.storage_state);
  rescan_projects_in(*storage, folders);
}

// Shares the running flag with runs and recoveries, but isn't handed the cancel request, so
// cancel_organize doesn't reach it. The rescan happens only after an undo that returned a result.
Answer undo_organize(CommandCall& call, OrganizeState& organize) {
  AppHandle& app = call.app();
  AppState& state = call.state();
  const std::string run_id = call.text("runId");
  RunningFlag running(organize.running);
  if (!running.owned()) return Answer::error(kBusyUndo);
  StorageLibraryHistory history(snapshot_storage(state));
  const std::optional<std::string> open_set = open_set_path(state.connection_state, *state.clock);
  auto root = organize_journal_dir(app);
  if (!root) return Answer::error(root.error());
  auto result = undo_organize_run(*organize.files, *root, run_id, open_set, history);
  if (!result) return Answer::error(result.error());
  rescan_run_folders(state, *organize.files, *root, run_id);
  return Answer::result(to_json(*result));
}

// Works like undo_organize, except that the open set isn't consulted. The texts that recovery
// returns are answered as a JSON array of strings, which is empty if there are none.
Answer recover_organize_run(CommandCall& call, OrganizeState& organize) {
  AppHandle& app = call.app();
  AppState& state = call.state();
  const std::string run_id = call.text("runId");
  RunningFlag running(organize.running);
  if (!running.owned()) return Answer::error(kBusyRecover);
  StorageLibraryHistory history(snapshot_storage(state));
  auto root = organize_journal_dir(app);
  if (!root) return Answer::error(root.error());
  auto texts = recover_organize_run_body(*organize.files, *root, run_id, history);
  if (!texts) return Answer::error(texts.error());
  rescan_run_folders(state, *organize.files, *root, run_id);
  JsonWriter w;
  w.begin_array();
  for (const std::string& t : *texts) w.value(t);
  w.end_array();
  return Answer::result(w.take());
}

Answer latest_organize_run(CommandCall& call, OrganizeState& organize) {
  auto root = organize_journal_dir(call.app());
  if (!root) return Answer::error(root.error());
  return Answer::result(latest_organize_run_json(read_latest_organize_run(*organize.files, *root)));
}

Answer interrupted_organize_runs(CommandCall& call, OrganizeState& organize) {
  // A run still at work must not be listed as interrupted, so the answer is empty while the flag
  // is held. The flag is only read here, not claimed, so this query can't make a run answer that
  // it is busy.
  if (organize.running.load()) return Answer::result("[]");
  auto root = organize_journal_dir(call.app());
  if (!root) return Answer::error(root.error());
  return Answer::result(to_json(find_interrupted_organize_runs(*organize.files, *root)));
}

}  // namespace

std::expected<std::filesystem::path, std::string> organize_journal_dir(const AppHandle& app) {
  // A data folder set on the app handle wins; the platform's own is looked up only when that is
  // empty.
  if (!app.data_dir.empty()) return app.data_dir / "organize";
  auto dir = app_data_dir();
  if (!dir) return std::unexpected(std::string(kNoDataFolder) + dir.error());
  return *dir / "organize";
}

std::optional<std::string> open_set_path(Shared<ConnectionState>& connection, const Clock& clock) {
  if (!get_connection_status(connection, clock).connected) return std::nullopt;
  // The status check and this lock are separate steps. A lock that isn't healthy counts as no open
  // set instead of failing the command.
  auto guard = connection.lock_if_healthy();
  if (!guard) return std::nullopt;
  const auto& open = (**guard).open_als_path;
  if (!open) return std::nullopt;
  const std::string_view trimmed = trim_text(*open);
  if (trimmed.empty()) return std::nullopt;
  // trimmed is a view into the guarded state, so the text is copied while the guard is still held.
  return std::string(trimmed);
}

void rescan_after_organize(const Storage& storage, const OrganizeRunResult& result, const std::string& source) {
  // With no project organized there is nothing to refresh, so the source folder isn't rescanned
  // either.
  if (result.organized.empty()) return;
  std::vector<std::string> folders = result.organized;
  folders.push_back(source);
  rescan_projects_in(storage, folders);
}

void rescan_projects_in(const Storage& storage, const std::vector<std::string>& folders) {
  constexpr std::string_view kRescanFailed = "Organize finished but the rescan failed: ";
  std::vector<std::vector<std::string>> wanted;
  // Both sides are cleaned and split the same way, then compared as whole lists of components. A
  // project in "Music/Song" matches the folder "Music/Song" but not "Music", so subfolders have to
  // be listed themselves.
  for (const std::string& folder : folders)
    wanted.push_back(path_components(clean_path(folder).native(), kHostPathStyle));
  if (wanted.empty()) return;
  auto projects = read_projects(storage, /*include_archived=*/false);
  if (!projects) {
    log_warn(kLibTarget, std::string(kRescanFailed) + projects.error());
    return;
  }
  std::vector<std::string> failures;
  for (const auto& project : *projects) {
    if (!project.ableton_path) continue;
    const auto folder = project_folder_of(*project.ableton_path);
    if (!folder) continue;
    const auto parts = path_components(clean_path(*folder).native(), kHostPathStyle);
    if (std::find(wanted.begin(), wanted.end(), parts) == wanted.end()) continue;
    // One failed scan doesn't stop the others; failures are gathered and logged as a single
    // warning, such as "id1: error; id2: error".
    if (auto scanned = scan_project_folder(storage, project.id); !scanned)
      failures.push_back(project.id + ": " + scanned.error());
  }
  if (failures.empty()) return;
  std::string joined;
  for (const auto& f : failures) joined += (joined.empty() ? "" : "; ") + f;
  log_warn(kLibTarget, std::string(kRescanFailed) + joined);
}

std::function<void(uint64_t)> organize_file_gate(std::filesystem::path folder) {
  return [folder = std::move(folder)](uint64_t index) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string n = std::to_string(index);
    { std::ofstream(folder / ("at-" + n)); }
    // With an error code, exists doesn't throw, and a look that fails counts as not there yet, so
    // the wait goes on.
    while (!std::filesystem::exists(folder / ("go-" + n), ec))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
}

std::string next_plan_id(OrganizeState& state) {
  const int64_t now = now_ms(*state.clock).value_or(0);
  int64_t last = state.last_plan_ms.load();
  int64_t id_ms = 0;
  do {
    // Starting from -1, a clock that can't be read gives "plan-0", then "plan-1". Two plans at
    // 1000 ms get 1000 and 1001. If another thread gets in first, the exchange fails and reloads
    // last, and the id is worked out again from that value.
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
  // Moving out and clearing happen under one lock, so two callers can't both get the same plan.
  return std::exchange(*kept, std::nullopt);
}

void register_organize_commands(Dispatcher& dispatcher, std::shared_ptr<OrganizeState> state) {
  if (!state) state = std::make_shared<OrganizeState>();
  dispatcher.add("organize_folder_summaries", Mode::Async, organize_folder_summaries);
  dispatcher.add("list_organize_candidates", Mode::Async, list_organize_candidates);
  // Each handler holds its own shared pointer, which keeps the state alive as long as the
  // dispatcher keeps the handlers.
  dispatcher.add("plan_organize_projects", Mode::Async,
                 [state](CommandCall& call) { return plan_organize_projects(call, *state); });
  dispatcher.add("run_organize", Mode::Async, [state](CommandCall& call) { return run_organize(call, *state); });
  dispatcher.add("undo_organize", Mode::Async, [state](CommandCall& call) { return undo_organize(call, *state); });
  dispatcher.add("recover_organize_run", Mode::Async,
                 [state](CommandCall& call) { return recover_organize_run(call, *state); });
  dispatcher.add("latest_organize_run", Mode::Async,
                 [state](CommandCall& call) { return latest_organize_run(call, *state); });
  dispatcher.add("interrupted_organize_runs", Mode::Async,
                 [state](CommandCall& call) { return interrupted_organize_runs(call, *state); });
  // Sets a flag and returns at once, without claiming the running flag, so it can get through
  // during a run. With no run at work it has no lasting effect, since the next run clears it.
  dispatcher.add("cancel_organize", Mode::Sync, [state](CommandCall&) {
    state->cancel_requested.store(true);
    return Answer::null();
  });
}

}  // namespace tarrow
