/*
 * Works out a project's folder, comparison key and fallback name from path text. project_folder_of
 * and path_key both trim the text and pass it through machine_path_text before cutting it, so
 * folder and key come from the same path. file_stem_text and detected_project_name skip that
 * mapping and use the text as given. Text that yields nothing usable gives an empty optional.
 */
#include "storage/project_paths.h"

#include "base/text.h"
#include "platform/live_paths.h"

namespace tarrow {
namespace {

// Index of the last separator, or npos.
size_t last_separator(std::string_view path) { return path.find_last_of("/\\"); }

// The parent folder of a path whose last component is a file, or nothing
// when the path has no separator.
std::optional<std::string_view> parent_of(std::string_view path) {
  const size_t sep = last_separator(path);
  if (sep == std::string_view::npos) return std::nullopt;
  // "/Song.als" leaves an empty parent here, which gets its separator back below and becomes "/".
  std::string_view parent = path.substr(0, sep);
  // "C:\Song.als" keeps its root separator, as a folder of its own.
  if (parent.empty() || (parent.size() == 2 && parent[1] == ':')) parent = path.substr(0, sep + 1);
  return parent;
}

}  // namespace

bool has_als_extension(std::string_view path) {
  const size_t sep = last_separator(path);
  const std::string_view last = sep == std::string_view::npos ? path : path.substr(sep + 1);
  const size_t dot = last.rfind('.');
  // A name that is nothing but ".als" counts as a folder name, not as a set file.
  if (dot == std::string_view::npos || dot == 0) return false;
  return ascii_lower(last.substr(dot + 1)) == "als";
}

std::optional<std::string> project_folder_of(std::string_view path) {
  const std::string machine = machine_path_text(trim_text(path));
  // p and the parent cut from it are views into machine, so the result is copied out before
  // machine goes away.
  std::string_view p = machine;
  if (has_als_extension(p)) {
    auto parent = parent_of(p);
    if (!parent) return std::nullopt;
    p = *parent;
  }
  if (p.empty()) return std::nullopt;
  return std::string(p);
}

std::optional<std::string> path_key(std::string_view path) {
  const std::string machine = machine_path_text(trim_text(path));
  std::string_view p = machine;
  if (p.empty()) return std::nullopt;
  if (has_als_extension(p)) p = parent_of(p).value_or(std::string_view());
  std::string key = replace_all(p, "\\", "/");
  // The UNC form is tested first because it also starts with "//?/": "//?/UNC/srv/a" must become
  // "//srv/a", not "UNC/srv/a".
  if (key.starts_with("//?/UNC/")) {
    key = "//" + key.substr(8);
  } else if (key.starts_with("//?/")) {
    key = key.substr(4);
  }
  while (!key.empty() && key.back() == '/') key.pop_back();
  key = lower_text(key);
  // A bare "Song.als" or a lone "/" ends up empty and has no key.
  if (key.empty()) return std::nullopt;
  return key;
}

std::optional<std::string> file_stem_text(std::string_view path) {
  std::string_view p = path;
  while (!p.empty() && is_path_separator(p.back())) p.remove_suffix(1);
  const size_t sep = last_separator(p);
  std::string_view last = sep == std::string_view::npos ? p : p.substr(sep + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  const size_t dot = last.rfind('.');
  // "Song.v2.als" gives "Song.v2", and ".hidden" stays whole.
  if (dot != std::string_view::npos && dot != 0) last = last.substr(0, dot);
  const std::string_view stem = trim_text(last);
  if (stem.empty()) return std::nullopt;
  return std::string(stem);
}

std::optional<std::string> clean_text(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view t = trim_text(*text);
  if (t.empty() || t == "0") return std::nullopt;
  return std::string(t);
}

std::string detected_project_name(std::optional<std::string_view> name, std::optional<std::string_view> path) {
  if (auto n = clean_text(name)) return *n;
  if (auto p = clean_text(path)) {
    if (auto stem = file_stem_text(*p)) return *stem;
  }
  return std::string(kUntitledAbletonSet);
}

}  // namespace tarrow
