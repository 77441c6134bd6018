// Write faults of the library for tests: a thin SQLite file layer over the
// machine's own that passes every call through, except that while a fault is
// set each write (and each truncation) answers the error a real disk gives —
// a full disk or a read-only file. Reads go on working, so the program sees
// exactly what it sees on a full or write-protected disk: opens and reads
// succeed and every commit fails with SQLite's own message.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>

namespace tarrow {

enum class LibraryFault { None, DiskFull, ReadOnly, IoError };

using LibraryFaultSwitch = std::shared_ptr<std::atomic<LibraryFault>>;

// The name of the file layer that answers `fault` (registered on first use),
// or nothing for LibraryFault::None: the machine's own layer then serves.
std::optional<std::string_view> library_fault_vfs(LibraryFault fault);

}  // namespace tarrow
