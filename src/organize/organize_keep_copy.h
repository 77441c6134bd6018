// The copy a run can keep before it takes anything out of the source folder:
// every set of the plan and every file it moves, copied with the source's
// layout into a new folder beside the source, "{source} (before
// organizing)". Each step is in the journal before it is made, so a copy cut
// short can be removed again, and undo removes it once the whole run has
// been put back.
#pragma once

#include "organize/organize_journal.h"
#include "organize/organizer.h"
#include "platform/organize_files.h"

#include <expected>
#include <string>
#include <string_view>

namespace tarrow {

inline constexpr std::string_view kWholeDrive = "Tarrow can't copy a whole drive.";

// The keep-copy folder's path, or the failing step's text.
std::expected<std::string, std::string> copy_source_first(OrganizeFiles& files, const OrganizePlan& plan,
                                                          Journal& journal);

}  // namespace tarrow
