// Carrying out a reviewed organize plan. Before anything is written the run
// checks, in a fixed order, that the plan still fits the disk: something to
// do, the destination still there and the new folders not, no set of it open
// in Live, no set or file gone or changed, and room on every volume it
// writes to. Then it opens the run's journal, keeps a copy of what it will
// take out of the source when asked, and organizes the projects one by one,
// reporting progress and looking at the cancel flag between them. A project
// that fails is put back at once from its journal entries and the run goes
// on. The run is marked ended only when the journal holds everything it
// did and no failed project was left half put back (a step of putting it
// back failed, its library say), so recovery can finish anything else
// later. The page hears of each project as it starts, and at the end how
// many projects the run handled.
#pragma once

#include "app_state/app_handle.h"
#include "base/clock.h"
#include "organize/organizer.h"
#include "organize/storage_organize.h"
#include "platform/organize_files.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

inline constexpr std::string_view kNothingToOrganize = "There are no sets to organize.";
inline constexpr std::string_view kStoppedPartway = "Tarrow stopped partway through this project.";

struct OrganizeRunInputs {
  std::filesystem::path journal_root;
  const std::atomic<bool>* cancel_requested = nullptr;
  std::optional<std::string> open_set;  // the set open in Live, when known
  LibraryHistory* history = nullptr;
  bool keep_copy = false;
  // Called before each project is looked at, with its index; tests hold
  // the run there to see what the page shows before and between projects.
  std::function<void(uint64_t)> between_projects;
};

// What the run needs of the machine.
struct OrganizeRunContext {
  OrganizeFiles& files;
  EventSink& events;
  const Clock& clock;
};

// The result of a run that started, or the text of why it did not.
std::expected<OrganizeRunResult, std::string> execute_organize_plan(const OrganizePlan& plan,
                                                                    const OrganizeRunInputs& inputs,
                                                                    const OrganizeRunContext& context);

void note_journal_problem(OrganizeRunResult& result, std::string_view journal_error);

// The room one volume must have: the first place of the run on it, and the
// bytes it must be able to take (with a tenth to spare).
struct VolumeNeed {
  std::filesystem::path place;
  uint64_t bytes = 0;
};

// Every volume the run writes to, once each, in the order destination,
// journal root, keep-copy folder: the new sets and the copies (and, across
// volumes, the moved files) go to the destination, the archived sets to the
// journal root, the kept copy of the sets and moved files beside the source.
std::vector<VolumeNeed> volume_needs(OrganizeFiles& files, const OrganizePlan& plan, uint64_t set_bytes,
                                     const std::filesystem::path& journal_root, bool keep_copy);

}  // namespace tarrow
