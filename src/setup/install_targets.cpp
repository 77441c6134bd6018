/*
 * Gathers library roots from Live's configuration files, the remembered setting and the default
 * folders, then derives the proposal and the installed state from that one list. The configuration
 * files are sorted by modification time before they are parsed, and add_root keeps the first of
 * equal paths, so the order of insertion is the order of preference in the later searches. Without
 * known Windows folders, only the remembered root can become a candidate.
 */
#include "setup/install_targets.h"

#include "base/json_write.h"
#include "base/text.h"
#include "setup/install.h"
#include "setup/install_prefs.h"

#include <algorithm>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

// Live's preference file is a few kilobytes; one far larger, or one that is
// not text, is some other file and is passed over.
constexpr uintmax_t kMaxLibraryCfgBytes = 4u << 20;
constexpr std::string_view kUserLibrary = "User Library";

struct CfgFile {
  fs::path path;
  std::optional<fs::file_time_type> modified;
};

// The size is tested before reading, so an oversized file is not loaded. The limit is 4 * 1048576
// = 4194304 bytes, and a file of exactly that size still passes.
std::optional<std::string> read_cfg_text(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size > kMaxLibraryCfgBytes) return std::nullopt;
  auto text = read_regular_file(path);
  if (!text || !is_valid_utf8(*text) || text->find('\0') != std::string::npos) return std::nullopt;
  return text;
}

// Drops "." and the empty piece that a trailing separator leaves, so "/a/./b/" and "/a/b" both
// give "/", "a", "b". A ".." stays as it is: "/a/x/../b" does not equal "/a/b".
std::vector<std::string> significant_components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    const std::string text = part.string();
    if (text.empty() || text == ".") continue;
    parts.push_back(text);
  }
  return parts;
}

void add_root(std::vector<fs::path>& roots, fs::path root) {
  for (const auto& known : roots)
    if (same_path(known, root)) return;
  roots.push_back(std::move(root));
}

bool exists_following(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

fs::path init_of(const fs::path& root) { return root / "Remote Scripts" / "Tarrow" / "__init__.py"; }

}  // namespace

std::string unescape_xml_entities(std::string_view text) {
  std::string out = replace_all(text, "&quot;", "\"");
  out = replace_all(out, "&apos;", "'");
  out = replace_all(out, "&lt;", "<");
  out = replace_all(out, "&gt;", ">");
  return replace_all(out, "&amp;", "&");
}

bool same_path(const fs::path& a, const fs::path& b) { return significant_components(a) == significant_components(b); }

// Searches the text instead of parsing XML. Each search starts at the hit before it, and the
// section is cut at the closing tag, so a ProjectPath outside UserLibrary is not picked up.
std::optional<fs::path> library_root_of_cfg(std::string_view text, const WindowsFolders& folders) {
  const size_t start = text.find("<UserLibrary");
  if (start == std::string_view::npos) return std::nullopt;
  const size_t end = text.find("</UserLibrary>", start);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view section = text.substr(start, end - start);
  const size_t project = section.find("<ProjectPath");
  if (project == std::string_view::npos) return std::nullopt;
  const size_t value = section.find("Value=\"", project);
  if (value == std::string_view::npos) return std::nullopt;
  // Steps over the seven characters of Value=" to the first one of the value. Entities are
  // replaced only after the closing quote is found, since an unescaped &quot; would end the value
  // too early.
  const size_t from = value + 7;
  const size_t close = section.find('"', from);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string written = unescape_xml_entities(trim_text(section.substr(from, close - from)));
  if (written.empty()) return std::nullopt;

  // Live writes its own platform's separators; the last piece decides.
  std::string_view last;
  // Empty and "." pieces are skipped so that a trailing separator does not hide the name:
  // "D:\Music\User Library\" ends in "User Library" and stays as it is, while "D:\Music" gets that
  // folder appended.
  for (auto piece : split_any(written, "\\/"))
    if (!piece.empty() && piece != ".") last = piece;
  fs::path root = folders.machine_path(written);
  if (!ascii_iequal(last, kUserLibrary)) root /= std::string(kUserLibrary);
  return root;
}

std::vector<fs::path> scan_library_cfg(const WindowsFolders* folders) {
  std::vector<fs::path> roots;
  if (!folders) return roots;
  auto roaming = folders->locate(WindowsFolder::RoamingAppData);
  if (!roaming) return roots;
  std::error_code ec;
  fs::directory_iterator it(*roaming / "Ableton", ec);
  if (ec) return roots;

  std::vector<CfgFile> files;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!is_valid_utf8(name) || name.size() <= 4 || !name.starts_with("Live ")) continue;
    std::error_code kind_ec;
    if (!fs::is_directory(it->symlink_status(kind_ec)) || kind_ec) continue;
    // Both places are tried in each Live folder, and both files enter the list when both exist.
    for (const fs::path& cfg : {it->path() / "Preferences" / "Library.cfg", it->path() / "Library.cfg"}) {
      std::error_code info_ec;
      (void)fs::status(cfg, info_ec);
      // A missing file sets the error code too, so only paths that status can reach go on.
      if (info_ec) continue;
      std::error_code time_ec;
      const auto modified = fs::last_write_time(cfg, time_ec);
      files.push_back(CfgFile{cfg, time_ec ? std::nullopt : std::optional(modified)});
    }
  }
  // Newest first, files without a time last: times 5, none, 9 come out as 9, 5, none. Two files
  // without a time are equivalent, and the stable sort keeps them in the order they were listed.
  std::stable_sort(files.begin(), files.end(), [](const CfgFile& a, const CfgFile& b) {
    if (!b.modified) return a.modified.has_value();
    return a.modified && *a.modified > *b.modified;
  });

  for (const auto& file : files) {
    const auto text = read_cfg_text(file.path);
    if (!text) continue;
    if (auto root = library_root_of_cfg(*text, *folders)) add_root(roots, std::move(*root));
  }
  return roots;
}

InstallTargets detect_bridge_install_targets(const WindowsFolders* folders, const fs::path& data_dir,
                                             const std::expected<fs::path, std::string>& resource_folder) {
  InstallTargets out;
  const InstallPrefs prefs = read_install_prefs(data_dir);
  // A remembered root that fails the check is reported separately but still becomes a candidate
  // below.
  if (prefs.library_root && !check_user_library(fs::path(*prefs.library_root)))
    out.unavailable_remembered_root = prefs.library_root;

  std::optional<fs::path> documents_default, profile_default;
  if (folders) {
    if (auto documents = folders->locate(WindowsFolder::Documents))
      documents_default = *documents / "Ableton" / std::string(kUserLibrary);
    if (auto profile = folders->locate(WindowsFolder::Profile))
      profile_default = *profile / "Documents" / "Ableton" / std::string(kUserLibrary);
  }

  // The insertion order ranks the roots: Live's preferences, then the remembered root, then the
  // two defaults. Both defaults often name the same folder, in which case add_root keeps one.
  std::vector<fs::path> roots = scan_library_cfg(folders);
  if (prefs.library_root) add_root(roots, fs::path(*prefs.library_root));
  if (documents_default) add_root(roots, *documents_default);
  if (profile_default) add_root(roots, *profile_default);

  for (const auto& root : roots) out.candidates.push_back(InstallCandidate{root.string(), exists_following(root)});

  for (const auto& root : roots) {
    std::error_code ec;
    if (!fs::is_regular_file(init_of(root), ec)) continue;
    out.installed_dir = init_of(root).parent_path().string();
    out.installed_script_version = read_script_version(init_of(root));
    break;
  }

  // Looks at the entry itself without following a link, so even a dangling link makes its root the
  // recommended one, whereas installed_dir above needs a regular file at the link's end.
  for (const auto& root : roots) {
    std::error_code ec;
    if (fs::symlink_status(init_of(root), ec).type() != fs::file_type::not_found && !ec) {
      out.recommended = root.string();
      break;
    }
  }
  if (!out.recommended) {
    for (const auto& root : roots) {
      if (check_user_library(root)) {
        out.recommended = root.string();
        break;
      }
    }
  }
  // The last resort is a default path that may not exist yet. With no known folders either,
  // recommended stays unset.
  if (!out.recommended && documents_default) out.recommended = documents_default->string();
  if (!out.recommended && profile_default) out.recommended = profile_default->string();

  if (auto resources = script_resource_dir(resource_folder))
    out.script_version = read_script_version(*resources / "__init__.py");
  return out;
}

std::string install_targets_json(const InstallTargets& t) {
  JsonWriter w;
  w.begin_object().key("candidates").begin_array();
  for (const auto& c : t.candidates) w.begin_object().field("path", c.path).field("exists", c.exists).end_object();
  w.end_array()
      .field("recommended", t.recommended)
      .field("installed_dir", t.installed_dir)
      .field("unavailable_remembered_root", t.unavailable_remembered_root)
      .field("script_version", t.script_version)
      .field("installed_script_version", t.installed_script_version)
      .end_object();
  return w.take();
}

}  // namespace tarrow
