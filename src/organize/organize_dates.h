// The start-up date fix-up: run folders of earlier organize runs that lack
// their date markers get them repaired from their journals, once. Each
// rewritten set that is still the set the run verified gets the times of
// the set it replaced (kept in the run folder's originals/), and each
// project folder the times of the sets it holds. Only times change, and
// the two empty markers are written; nothing is moved or removed. A run
// that never closed its journal is left to recovery and looked at again at
// the next start.
#pragma once

#include "platform/organize_files.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tarrow {

inline constexpr std::string_view kDatesGivenBack = "Organize: gave {} set(s) their original dates back";

// The number of sets that got their dates back. It never fails.
uint64_t restore_organized_dates(OrganizeFiles& files, const std::filesystem::path& root);

// What the start-up thread does: the fix-up, and the Info line when it
// dated any set.
void restore_organized_dates_at_start(OrganizeFiles& files, const std::filesystem::path& root);

}  // namespace tarrow
