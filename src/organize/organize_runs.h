// The two views of the organize journal that the page offers: the latest
// run, to undo, and the runs that never closed their journal, to recover.
// Only folders named like a run id count, and runs are ordered by the
// numbers in their ids, so a stray file in the journal root or a run id of
// another length hides nothing. Both only read.
#pragma once

#include "organize/organize_journal.h"
#include "organize/organizer.h"
#include "platform/organize_files.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarrow {

// The keep-copy folder a run's journal shows finished and not yet removed.
std::optional<std::string> kept_copy(std::span<const Entry> entries);

// The newest run, when it ended and still has organized projects.
std::optional<LatestOrganizeRun> read_latest_organize_run(OrganizeFiles& files, const std::filesystem::path& root);

// Every run whose journal has no runEnded entry, oldest first.
std::vector<InterruptedOrganizeRun> find_interrupted_organize_runs(OrganizeFiles& files,
                                                                   const std::filesystem::path& root);

}  // namespace tarrow
