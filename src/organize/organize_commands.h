// The folder organizer's page commands and the state they share across calls:
// the last plan built, which waits here until a run takes it (plans live
// only as long as the program runs), the flag that lets one run, undo or
// recovery work at a time, and the producer's request to stop a run.
#pragma once

#include "app_state/app_handle.h"
#include "base/clock.h"
#include "capture/capture_state.h"
#include "command/dispatcher.h"
#include "command/locks.h"
#include "organize/organizer.h"
#include "platform/organize_files.h"
#include "storage/storage.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarrow {

inline constexpr std::string_view kOrganizeScanCode = "ORGANIZE_SCAN";
inline constexpr std::string_view kOrganizeScanAction = "Reading the folder";
inline constexpr std::string_view kOrganizePlanCode = "ORGANIZE_PLAN";
inline constexpr std::string_view kOrganizePlanAction = "Planning how to organize the folder";

struct PendingOrganizePlan {
  std::string plan_id;
  OrganizePlan plan;
};

// One per program: the commands of one dispatcher share it.
struct OrganizeState {
  explicit OrganizeState(std::shared_ptr<const Clock> clock_in = system_clock()) : clock(std::move(clock_in)) {}

  std::shared_ptr<const Clock> clock;
  Shared<std::optional<PendingOrganizePlan>> pending_plan;
  // The milliseconds of the last plan id given, so two plans built within
  // one millisecond still get ids of their own.
  std::atomic<int64_t> last_plan_ms{-1};
  // True while a run, an undo or a recovery works; the one that set it
  // clears it.
  std::atomic<bool> running{false};
  // Set by cancel_organize, cleared by a run once it has its plan.
  std::atomic<bool> cancel_requested{false};
  // The disk as the organizer sees it (tests put a fault injector here).
  std::shared_ptr<OrganizeFiles> files = host_organize_files();
  // Called by a run before each project; empty but under test control.
  std::function<void(uint64_t)> between_projects;
};

// A hold for tests of the running program: before project i a run writes the
// empty file "at-{i}" into `folder`, then waits until a file "go-{i}" is
// there, so a test sees each state of the page for as long as it likes.
std::function<void(uint64_t)> organize_file_gate(std::filesystem::path folder);

inline constexpr std::string_view kAlreadyOrganizing = "Tarrow is already organizing a folder.";
inline constexpr std::string_view kPlanOutOfDate = "This plan is out of date. Review it again before organizing.";
inline constexpr std::string_view kBusyUndo = "Tarrow is organizing a folder. Wait for it to finish, then undo.";
inline constexpr std::string_view kBusyRecover = "Tarrow is organizing a folder right now.";
inline constexpr std::string_view kNoDataFolder = "Tarrow couldn't find its data folder: ";

// The folder holding one journal folder per run: "organize" in the data
// folder. Nothing is made here.
std::expected<std::filesystem::path, std::string> organize_journal_dir(const AppHandle& app);

// The set open in Live while the bridge counts as connected, trimmed.
std::optional<std::string> open_set_path(Shared<ConnectionState>& connection, const Clock& clock);

// Rescans the library projects whose folder is one the run organized, and
// those of the folder it organized from, which sets have left; failures are
// logged, never answered.
void rescan_after_organize(const Storage& storage, const OrganizeRunResult& result, const std::string& source);

// Rescans the library projects whose folder is one of `folders` (the
// projects' facts on Projects follow what a run, an undo or a recovery
// changed there); failures are logged, never answered.
void rescan_projects_in(const Storage& storage, const std::vector<std::string>& folders);

// "plan-{ms}": the current time in milliseconds (0 before 1970), moved on
// past the last id given so no two plans share one.
std::string next_plan_id(OrganizeState& state);

// Puts a plan in place of the one kept before.
void keep_pending_plan(OrganizeState& state, PendingOrganizePlan pending);

// Takes the kept plan out, leaving none.
std::optional<PendingOrganizePlan> take_pending_plan(OrganizeState& state);

// organize_folder_summaries, list_organize_candidates, plan_organize_projects,
// run_organize, cancel_organize, undo_organize, recover_organize_run,
// latest_organize_run and interrupted_organize_runs.
void register_organize_commands(Dispatcher& dispatcher, std::shared_ptr<OrganizeState> state = nullptr);

}  // namespace tarrow
