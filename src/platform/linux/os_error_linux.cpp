#include "platform/os_error.h"

#include <cerrno>
#include <cstring>

namespace tarrow {

const OsErrorNumbers& host_os_error_numbers() {
  static const OsErrorNumbers numbers{
      {ENOSPC, EDQUOT}, {EBUSY, ETXTBSY}, {EACCES, EPERM}, {ENOENT, ENOTDIR}};
  return numbers;
}

std::string os_error_text(int error_number) {
  char buf[256];
  // GNU strerror_r answers a pointer that may or may not be `buf`.
  const char* message = strerror_r(error_number, buf, sizeof buf);
  return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

std::string open_refusal_text(const OpenRefusal& refusal) {
  return refusal.error != 0 ? os_error_text(refusal.error) : not_a_file_text(refusal.names);
}

}  // namespace tarrow
