// System error numbers, as the host reports them in "(os error N)" texts, and
// which of them mean one of the command error kinds. Windows and Linux number
// the same failures differently; the classifier asks this table, not a list
// of its own.
#pragma once

#include "base/small_files.h"

#include <string>
#include <vector>

namespace tarrow {

struct OsErrorNumbers {
  std::vector<int> disk_full;
  std::vector<int> in_use;
  std::vector<int> permission_denied;
  std::vector<int> not_found;
};

// The numbers of the machine the program runs on.
const OsErrorNumbers& host_os_error_numbers();

// The Windows numbers, for texts written by the Windows build.
const OsErrorNumbers& windows_os_error_numbers();

// The display text of a system error: its message followed by
// " (os error N)", the form every file and socket failure is reported in.
std::string os_error_text(int error_number);

// The display text of a refused open: the system error's text, or what the
// path names in place of a file.
std::string open_refusal_text(const OpenRefusal& refusal);

}  // namespace tarrow
