// Text files the page built (a history report, a problem report) written to
// the path the producer picked in a save dialog. The file is written beside
// its target and renamed over it, so an existing file is only ever replaced
// by a complete, synced one.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarrow {

inline constexpr std::string_view kTextFileWriteCode = "EXPORT_WRITE";
inline constexpr std::string_view kTextFileWriteAction = "Saving the file";

// Writes `contents` byte for byte (never trimmed, never appended). A missing
// folder is not created. A file marked read-only is refused rather than
// replaced. The error is the command error text, with the file name as its
// subject and the system error as its detail.
std::expected<void, std::string> write_text_file(const std::filesystem::path& path, std::string_view contents);

// The temporary file `write_text_file` writes first: hidden, in the target's
// own folder, so the rename never crosses a file system. When something is
// at that name already (a file of the producer's, a link), it is left alone
// and the next free name is taken.
std::filesystem::path text_file_temporary(const std::filesystem::path& target);

}  // namespace tarrow
