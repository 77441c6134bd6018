// Turning one planned project into a project folder on disk: the references
// inside its sets are rewritten for the files' new places (all in memory,
// before anything is made, so a set that can't be rewritten fails the
// project while the disk is untouched); then the folder is made and marked
// the way Live marks its own, the files are copied or moved, the rewritten
// sets are written and proved to point where they should, the old sets are
// archived into the run's folder, the library follows, and the folder gets
// the dates of its sets.
//
// The changes are announced in the journal in two groups, each forced to
// the disk once before any change of it is made, and nothing of the source
// is removed until every new file of the project is on the disk.
#pragma once

#include "organize/organize_journal.h"
#include "organize/storage_organize.h"
#include "platform/organize_files.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarrow {

// The folder of a project's archived sets inside the run folder.
std::filesystem::path archive_folder(const std::filesystem::path& run_folder, uint64_t index);

// Done, or failed with the sentence that says why. Whatever was done before
// the failure is in the journal, for the rollback.
std::expected<void, std::string> organize_project(OrganizeFiles& files, Journal& journal,
                                                  const std::filesystem::path& run_folder, std::string_view run_id,
                                                  uint64_t index, const PlannedProject& project,
                                                  LibraryHistory& history);

}  // namespace tarrow
