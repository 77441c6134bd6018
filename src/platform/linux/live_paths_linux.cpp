/*
 * Translates between drive-letter paths, as programs under Wine write them, and paths of this
 * machine. The drives are read from a prefix's dosdevices links into a table of 26 folders, and
 * each LivePaths object keeps its own unchanging table. The system's object is shared and rebuilt
 * when the prefix's stamp changes. Text that does not name a known drive passes through to the
 * machine side unchanged, so callers must be ready for a result that is not absolute.
 */
#include "platform/live_paths.h"

#include "base/text.h"
#include "platform/path_facts.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

// The rest is a view into the parsed text, which must outlive this value.
struct DrivePath {
  size_t drive = 0;        // 0 for A: … 25 for Z:
  std::string_view rest;   // what follows "X:", separators included
};

bool is_drive_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "X:" followed by nothing or a separator, after an optional long-form
// prefix (\\?\ or \\.\ in either separator). "X:name" names a place
// relative to that drive's current folder, which only the writer knew.
std::optional<DrivePath> parse_drive_path(std::string_view written) {
  std::string_view p = written;
  if (p.size() >= 4 && is_path_separator(p[0]) && is_path_separator(p[1]) && (p[2] == '?' || p[2] == '.') &&
      is_path_separator(p[3]))
    p.remove_prefix(4);
  if (p.size() < 2 || p[1] != ':' || !is_drive_letter(p[0])) return std::nullopt;
  if (p.size() > 2 && !is_path_separator(p[2])) return std::nullopt;
  // Setting bit 0x20 lowers an ASCII letter: 'C' becomes 'c', which gives drive 2. "\\?\c:\Sets"
  // gives drive 2 and rest "\Sets".
  return DrivePath{static_cast<size_t>((p[0] | 0x20) - 'a'), p.substr(2)};
}

// The folder without a trailing separator, so its components compare whole.
fs::path folder_form(fs::path folder) {
  folder = folder.lexically_normal();
  if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  return folder;
}

bool exists_unfollowed(const fs::path& path) {
  // lstat does not follow links, so a link that leads nowhere still counts as an existing name.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// `name` inside `folder` as the disk spells it: exactly, else the one entry
// that differs only in letter case (the first by byte order when several
// do); none when no entry matches or the folder can't be listed.
std::optional<fs::path> spelled_in(const fs::path& folder, std::string_view name) {
  fs::path exact = folder / std::string(name);
  if (exists_unfollowed(exact)) return exact;
  const std::string wanted = lower_text(name);
  std::optional<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (lower_text(entry) != wanted) continue;
    // Keeping the smallest name makes the result independent of the order in which the folder is
    // read.
    if (!found || entry < *found) found = std::move(entry);
  }
  if (!found) return std::nullopt;
  return folder / *found;
}

using DriveFolders = std::array<std::optional<fs::path>, 26>;

DriveFolders read_drive_folders(const fs::path& prefix) {
  DriveFolders drives;
  const fs::path devices = prefix / "dosdevices";
  std::error_code ec;
  for (fs::directory_iterator it(devices, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != 2 || name[1] != ':' || !is_drive_letter(name[0])) continue;
    // A link that can't be read has its own error code, so it is skipped without ending the loop.
    std::error_code link_ec;
    const fs::path target = fs::read_symlink(it->path(), link_ec);
    if (link_ec || target.empty()) continue;
    // A relative link counts from dosdevices: "../drive_c" in "/p/dosdevices" becomes
    // "/p/drive_c".
    drives[static_cast<size_t>((name[0] | 0x20) - 'a')] = folder_form(target.is_absolute() ? target : devices / target);
  }
  std::error_code dir_ec;
  // Slot 2 is C:. The prefix's drive_c stands in when no link named that drive.
  if (!drives[2] && fs::is_directory(prefix / "drive_c", dir_ec)) drives[2] = folder_form(prefix / "drive_c");
  return drives;
}

std::vector<std::string> components_of(const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    // A path that ends in a separator yields an empty last part, which would spoil the comparison
    // of components.
    if (!part.empty()) parts.push_back(part.string());
  }
  return parts;
}

class PrefixLivePaths final : public LivePaths {
 public:
  explicit PrefixLivePaths(DriveFolders drives) : drives_(std::move(drives)) {}

  // Resolves dots in the text first, then tries the path as written, and only then searches folder
  // by folder for names that differ in case. An unknown drive returns the text as it came.
  std::string machine_path(std::string_view written) const override {
    const auto drive = parse_drive_path(written);
    if (!drive || !drives_[drive->drive]) return std::string(written);
    std::vector<std::string_view> names;
    for (auto part : split_any(drive->rest, "\\/")) {
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        // At the drive's root there is nothing to remove, so the path can't climb out of the
        // drive: "C:\a\..\..\b" leaves only "b".
        if (!names.empty()) names.pop_back();
        continue;
      }
      names.push_back(part);
    }
    const fs::path& root = *drives_[drive->drive];
    fs::path exact = root;
    for (auto name : names) exact /= std::string(name);
    // The usual case, a path written as the disk spells it, costs one look.
    if (names.empty() || exists_unfollowed(exact)) return exact.string();
    fs::path out = root;
    for (size_t i = 0; i < names.size(); ++i) {
      auto spelled = spelled_in(out, names[i]);
      if (!spelled) {
        // Below a name that isn't found nothing can be matched, so the remaining names are kept as
        // written. This lets a path to a file not yet created still be translated.
        for (size_t j = i; j < names.size(); ++j) out /= std::string(names[j]);
        break;
      }
      out = std::move(*spelled);
    }
    return out.string();
  }

  // The drive whose folder lies deepest above the path wins. With C: at "/p/drive_c" and Z: at
  // "/", the path "/p/drive_c/Sets/a" matches Z: at depth 1 and C: at depth 3, and gives
  // "C:\Sets\a". None is returned when no drive holds the path.
  std::optional<std::string> live_path(const fs::path& absolute) const override {
    if (!absolute.is_absolute()) return std::nullopt;
    const std::vector<std::string> parts = components_of(absolute.lexically_normal());
    std::optional<size_t> best;
    size_t best_depth = 0;
    for (size_t d = 0; d < drives_.size(); ++d) {
      if (!drives_[d]) continue;
      const std::vector<std::string> root = components_of(*drives_[d]);
      // Whole components are compared, so "/p/drive_cd" does not count as inside "/p/drive_c".
      if (root.size() > parts.size() || !std::equal(root.begin(), root.end(), parts.begin())) continue;
      // Equal depths keep the earlier letter.
      if (!best || root.size() > best_depth) {
        best = d;
        best_depth = root.size();
      }
    }
    if (!best) return std::nullopt;
    std::string out(1, static_cast<char>('A' + *best));
    out += ":\\";
    for (size_t i = best_depth; i < parts.size(); ++i) {
      if (i > best_depth) out += '\\';
      out += parts[i];
    }
    return out;
  }

 private:
  DriveFolders drives_;
};

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

std::optional<fs::path> system_prefix() {
  // A relative WINEPREFIX is ignored in favour of the home folder.
  if (auto prefix = env_value("WINEPREFIX"); prefix && fs::path(*prefix).is_absolute()) return fs::path(*prefix);
  if (auto home = env_value("HOME")) return fs::path(*home) / ".wine";
  return std::nullopt;
}

// What a prefix's drives were read from: a link added, removed or replaced
// in dosdevices changes that folder's time, and drive_c appearing changes
// the prefix's own.
struct PrefixStamp {
  std::string prefix;
  timespec devices{};
  timespec folder{};
  bool operator==(const PrefixStamp& o) const {
    return prefix == o.prefix && devices.tv_sec == o.devices.tv_sec && devices.tv_nsec == o.devices.tv_nsec &&
           folder.tv_sec == o.folder.tv_sec && folder.tv_nsec == o.folder.tv_nsec;
  }
};

// A folder that can't be read leaves its time at zero, so its later appearance changes the stamp.
PrefixStamp stamp_of(const std::optional<fs::path>& prefix) {
  PrefixStamp stamp;
  if (!prefix) return stamp;
  stamp.prefix = prefix->string();
  struct stat st {};
  if (::stat((*prefix / "dosdevices").c_str(), &st) == 0) stamp.devices = st.st_mtim;
  if (::stat(prefix->c_str(), &st) == 0) stamp.folder = st.st_mtim;
  return stamp;
}

}  // namespace

bool looks_like_drive_path(std::string_view written) { return parse_drive_path(written).has_value(); }

std::shared_ptr<const LivePaths> prefix_live_paths(const fs::path& prefix) {
  return std::make_shared<PrefixLivePaths>(read_drive_folders(prefix));
}

std::shared_ptr<const LivePaths> system_live_paths() {
  static std::mutex mutex;
  static std::optional<PrefixStamp> read_at;
  static std::shared_ptr<const LivePaths> current;
  const auto prefix = system_prefix();
  // The stamp is taken before the drives are read: a change in between leaves an old stamp behind,
  // and the next call reads again.
  PrefixStamp stamp = stamp_of(prefix);
  std::lock_guard lock(mutex);
  if (!read_at || !(*read_at == stamp)) {
    // Without a prefix the table is empty and paths come back as written.
    current = std::make_shared<PrefixLivePaths>(prefix ? read_drive_folders(*prefix) : DriveFolders{});
    read_at = std::move(stamp);
  }
  // Callers share ownership, so an object they hold stays valid after a newer one replaces it.
  return current;
}

std::string machine_path_text(std::string_view written) {
  // Text without a drive is returned early, which spares it the look at the prefix.
  if (!looks_like_drive_path(written)) return std::string(written);
  return system_live_paths()->machine_path(written);
}

std::string real_machine_path(std::string_view written) {
  const std::string machine = machine_path_text(written);
  const fs::path path(machine);
  if (!path.is_absolute()) return machine;
  // The deepest folder that exists, resolved; what lies below it is kept.
  std::vector<fs::path> below;
  fs::path at = path;
  while (true) {
    struct stat st {};
    // An existing file at the full path does not stop the climb: its folder is resolved and its
    // own name kept, even when that name is a link.
    if (::stat(at.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || at != path)) break;
    if (!at.has_relative_path()) return machine;
    // Names are gathered deepest first, hence the reverse walk below. For "/m/new/a", where only
    // "/m" exists and leads to "/d", they are "a", "new", and the result is "/d/new/a".
    if (at.has_filename()) below.push_back(at.filename());
    at = at.parent_path();
  }
  auto resolved = real_path_of(at);
  if (!resolved) return machine;
  fs::path out = std::move(*resolved);
  for (auto it = below.rbegin(); it != below.rend(); ++it) {
    if (*it == ".") continue;
    if (*it == "..") {
      // Such a step is applied to the resolved path and stops at the root.
      if (out.has_relative_path()) out = out.parent_path();
      continue;
    }
    out /= *it;
  }
  return out.string();
}

}  // namespace tarrow
