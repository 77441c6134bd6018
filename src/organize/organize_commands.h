// The folder organizer's page commands and the state they share across calls:
// the last plan built, which waits here until a run takes it. Plans live only
// as long as the program runs.
#pragma once

#include "base/clock.h"
#include "command/dispatcher.h"
#include "command/locks.h"
#include "organize/organizer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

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
};

// "plan-{ms}": the current time in milliseconds (0 before 1970), moved on
// past the last id given so no two plans share one.
std::string next_plan_id(OrganizeState& state);

// Puts a plan in place of the one kept before.
void keep_pending_plan(OrganizeState& state, PendingOrganizePlan pending);

// Takes the kept plan out, leaving none.
std::optional<PendingOrganizePlan> take_pending_plan(OrganizeState& state);

// organize_folder_summaries, list_organize_candidates, plan_organize_projects.
void register_organize_commands(Dispatcher& dispatcher, std::shared_ptr<OrganizeState> state = nullptr);

}  // namespace tarrow
