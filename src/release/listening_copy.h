// The MP3 a share link plays in place of the producer's own bounce: decoded,
// checked (mono or stereo, a rate a browser plays, a WAV or AIFF that is not
// cut short), brought down from 88.2–192 kHz to 44.1 or 48 kHz, encoded at
// 320 kbps, and named after its own SHA-256 so the same audio always yields
// the same file. The copy is written under a temporary name and takes its
// final name only when complete; an existing copy of that name is kept.
#pragma once

#include "release/release_zip.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace tarrow {

struct ListeningCopy {
  std::string entry_name;  // the package entry's name, unchanged
  std::string file_name;   // the mix's stem + ".mp3", the name it is shown under
  std::filesystem::path path;
  std::string sha256;  // of the copy's bytes, lower-case hexadecimal
  std::string content_type;
  uint64_t size = 0;
};

inline constexpr std::string_view kListeningCopyType = "audio/mpeg";
inline constexpr int kListeningCopyKbps = 320;

// Makes the copy of an audio entry (one that refers to a file) in `work_dir`.
std::expected<ListeningCopy, std::string> make_listening_copy(const PackageEntry& entry,
                                                              const std::filesystem::path& work_dir);

}  // namespace tarrow
