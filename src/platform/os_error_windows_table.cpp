#include "platform/os_error.h"

namespace tarrow {

const OsErrorNumbers& windows_os_error_numbers() {
  // ERROR_HANDLE_DISK_FULL, ERROR_DISK_FULL; ERROR_SHARING_VIOLATION,
  // ERROR_LOCK_VIOLATION; ERROR_ACCESS_DENIED; ERROR_FILE_NOT_FOUND,
  // ERROR_PATH_NOT_FOUND.
  static const OsErrorNumbers numbers{{39, 112}, {32, 33}, {5}, {2, 3}};
  return numbers;
}

}  // namespace tarrow
