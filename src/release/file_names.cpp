/*
 * Judges names purely as text, without touching the disk; each check stands alone and keeps no
 * state.
 */
#include "release/file_names.h"

#include "base/text.h"

#include <array>

namespace tarrow {
namespace {

constexpr std::array<std::string_view, 9> kMixExtensions = {"wav", "wave", "aif", "aiff", "flac",
                                                            "mp3", "m4a",  "aac", "ogg"};
constexpr size_t kMaxSafeNameBytes = 120;

}  // namespace

std::optional<std::string_view> file_extension(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  // ".." needs its own test because its last dot is at index 1, not 0. "mix." gives an empty
  // extension, which is not the same as none. The result is a view into `path` and lives no longer
  // than its text.
  if (dot == std::string_view::npos || dot == 0 || name == "..") return std::nullopt;
  return name.substr(dot + 1);
}

bool is_mix_extension(std::string_view extension) {
  for (auto known : kMixExtensions) {
    if (ascii_iequal(extension, known)) return true;
  }
  return false;
}

bool is_safe_file_name(std::string_view name) {
  // The limit counts bytes, so a name in a non-Latin script reaches it with fewer characters.
  if (name.empty() || name.size() > kMaxSafeNameBytes) return false;
  if (name.find("..") != std::string_view::npos) return false;
  if (name.find_first_of("/\\") != std::string_view::npos) return false;
  if (name == ".") return false;
  // "C:x" is one component here but drive-relative where the package may be
  // unpacked.
  const bool drive = name.size() >= 2 && name[1] == ':' &&
                     ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  return !drive;
}

}  // namespace tarrow
