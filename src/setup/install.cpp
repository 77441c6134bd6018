/*
 * Copies the .py files bundled with the app into the Remote Scripts/Tarrow folder of a chosen User
 * Library, checks each copy byte for byte, then deletes what an earlier install left there.
 * install_bridge runs the sequence: it checks the library, finds and lists the bundled files,
 * installs them, remembers the location and reads back the version. The folder guard yields an
 * open descriptor, and writes, checks and removals in the target go through it rather than through
 * the path. Low-level helpers answer a plain errno value, which the functions above them turn into
 * a message with a bracketed code. Asking for the installed state changes nothing on disk.
 */
#include "setup/install.h"

#include "base/json_write.h"
#include "base/log.h"
#include "base/text.h"
#include "command/command_error.h"
#include "setup/install_prefs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

// Serves twice: one of these folders is enough for check_user_library, and install_bridge lists
// them all in its refusal message.
constexpr std::array<std::string_view, 7> kLibraryFolders = {"Presets",  "Templates", "Samples",       "Clips",
                                                             "Defaults", "Grooves",   "Remote Scripts"};
constexpr std::string_view kScriptsFolder = "Remote Scripts";
constexpr std::string_view kScriptFolder = "Tarrow";
constexpr std::string_view kInitFile = "__init__.py";
constexpr std::string_view kCacheFolder = "__pycache__";
// Script files are a few kilobytes; anything far larger is not one of ours.
constexpr size_t kMaxScriptFileBytes = 16u << 20;

constexpr std::string_view kGuardRefusal =
    "[INSTALL_FOLDER_GUARD] Refusing to write there: the install folder must be a real directory named \"Tarrow\" "
    "inside \"Remote Scripts\".";

// Sole owner of a file descriptor, with -1 meaning none. It closes on every early return, which
// the error paths below rely on; an error from that close is lost, so place_file closes by hand.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // The source must be set to -1, or both objects would close the same number, which may by then
  // belong to another open file.
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives up ownership without closing: the caller must close what it gets.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

std::string path_error(std::string_view code, std::string_view message, int err, const fs::path& subject) {
  return format_command_error(command_error_with_path(code, message, os_error_text(err), subject));
}

// Reads from the descriptor's current position to the end. A file of exactly 16,777,216 bytes
// still passes; one byte more answers EFBIG.
std::expected<std::string, int> read_fd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
  // Checked before the reserve, so an oversized file costs no memory.
  if (static_cast<uint64_t>(st.st_size) > kMaxScriptFileBytes) return std::unexpected(EFBIG);
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buffer[1 << 14];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
    // The size seen by fstat can be out of date if the file grows while it is read, so the limit
    // is applied again to what really arrived.
    if (out.size() > kMaxScriptFileBytes) return std::unexpected(EFBIG);
  }
  return out;
}

// A file in `dir` (or a path, with AT_FDCWD), never through a link when
// `follow` is false. Only a regular file is opened, and never blocking: a
// named pipe or a device in its place would keep the open waiting.
std::expected<std::string, int> read_at(int dir, const char* name, bool follow) {
  struct stat st {};
  if (::fstatat(dir, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  // With `follow` false a link answers ELOOP, the same error that O_NOFOLLOW gives at the open, so
  // callers see one code for both.
  if (!S_ISREG(st.st_mode)) return std::unexpected(S_ISLNK(st.st_mode) ? ELOOP : EINVAL);
  // The name may point at something else by now, so the open repeats the link rule and read_fd
  // checks the type again on the descriptor itself. O_NONBLOCK keeps a pipe that appeared in
  // between from stalling the open.
  Fd fd(::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW)));
  if (!fd) return std::unexpected(errno);
  return read_fd(fd.get());
}

// write may take less than it was given: if 4,096 of 10,000 bytes are accepted, the next round
// offers the remaining 5,904. Empty content succeeds without a call.
std::expected<void, int> write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    content.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Writes `content` under a temporary name in the folder and renames it over
// `name`. A link at either name is replaced, never followed.
std::expected<void, int> place_file(int dir, const std::string& name, std::string_view content) {
  const std::string temporary = "." + name + ".tarrow-tmp";
  ::unlinkat(dir, temporary.c_str(), 0);
  // O_EXCL insists on creating the file, which is why any leftover of that name is unlinked first.
  // If something still stands there, the open fails with EEXIST.
  Fd fd(::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(errno);
  int err = 0;
  // The data is flushed before the rename, so that the final name is not switched to a file whose
  // bytes have not reached the disk.
  if (auto written = write_all(fd.get(), content); !written) err = written.error();
  else if (::fsync(fd.get()) != 0) err = errno;
  // Released first so that the destructor does not close it a second time. A close error counts
  // only when nothing failed earlier, so the first cause is the one reported.
  if (::close(fd.release()) != 0 && err == 0) err = errno;
  // Both names are in the same folder, so the rename is atomic: anyone opening `name` finds the
  // whole old file or the whole new one.
  if (err == 0 && ::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlinkat(dir, temporary.c_str(), 0);
    return std::unexpected(err);
  }
  return {};
}

// Collects the names before the caller acts on them, so entries can be deleted without disturbing
// a listing in progress. A folder that cannot be listed looks the same as an empty one.
std::vector<std::string> list_names(int dir) {
  std::vector<std::string> names;
  // A fresh open rather than `dir` itself: closedir closes the descriptor it was given, and the
  // caller still needs its own.
  const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return names;
  DIR* d = ::fdopendir(listing);
  if (!d) {
    ::close(listing);
    return names;
  }
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

// Removes a folder and everything in it without following any link inside.
std::expected<void, int> remove_tree_at(int parent, const std::string& name) {
  {
    // O_NOFOLLOW makes a link in the folder's place fail here instead of being entered. Each level
    // of recursion keeps one descriptor open until its entries are gone.
    Fd dir(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return std::unexpected(errno);
    for (const auto& entry : list_names(dir.get())) {
      struct stat st {};
      // Looks at the entry itself, so a link to a folder is not taken for a folder: it is unlinked
      // below and its target stays.
      if (::fstatat(dir.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
      if (S_ISDIR(st.st_mode)) {
        if (auto removed = remove_tree_at(dir.get(), entry); !removed) return removed;
      } else if (::unlinkat(dir.get(), entry.c_str(), 0) != 0) {
        return std::unexpected(errno);
      }
    }
  }
  // Works only on an empty folder. If the listing came back empty because it failed, the remaining
  // entries make this call fail, and the error reaches the caller.
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(errno);
  return {};
}

// A path that does not exist, or cannot be examined, answers false.
bool is_link(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

enum class AtLink { Refuse, Follow };

// Opens (creating when missing) the folder `name` inside `parent`; a link
// there is refused or followed as asked.
std::expected<Fd, std::string> open_folder_at(int parent, std::string_view name, AtLink at_link,
                                              const fs::path& install_dir) {
  const std::string n(name);
  // An existing entry of any kind passes here; O_DIRECTORY in the open below is what turns away a
  // plain file.
  if (::mkdirat(parent, n.c_str(), 0755) != 0 && errno != EEXIST)
    return std::unexpected(path_error("INSTALL_FOLDER_CREATE", "Creating the script folder", errno, install_dir));
  const int follow = at_link == AtLink::Follow ? 0 : O_NOFOLLOW;
  Fd fd(::openat(parent, n.c_str(), O_RDONLY | O_DIRECTORY | follow | O_CLOEXEC));
  if (fd) return fd;
  // Saved at once, because the fstatat below may overwrite errno.
  const int err = errno;
  struct stat st {};
  if (at_link == AtLink::Refuse && ::fstatat(parent, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return std::unexpected(std::string(kGuardRefusal));
  return std::unexpected(path_error("INSTALL_FOLDER_CREATE", "Creating the script folder", err, install_dir));
}

// The folder guard and the creation in one: the last two components must be
// exactly Remote Scripts/Tarrow, and Tarrow may not be a link. The folders
// above it are the producer's own choice and are followed: a User Library
// kept on another disk often has its Remote Scripts linked there.
std::expected<Fd, std::string> open_install_folder(const fs::path& install_dir) {
  // A trailing slash leaves the path without a filename: "Remote Scripts/Tarrow/" becomes "Remote
  // Scripts/Tarrow". Without this the name check would compare an empty name, and lstat on a path
  // ending in a slash would follow the link it is meant to detect.
  const fs::path folder = install_dir.has_filename() ? install_dir : install_dir.parent_path();
  const fs::path scripts = folder.parent_path();
  if (folder.filename() != kScriptFolder || scripts.filename() != kScriptsFolder)
    return std::unexpected(std::string(kGuardRefusal));
  // Refused before anything is created, so nothing is made through the link.
  if (is_link(folder)) return std::unexpected(std::string(kGuardRefusal));
  // A relative "Remote Scripts/Tarrow" has nothing above it, so the current directory serves as
  // the root.
  const fs::path root = scripts.parent_path().empty() ? fs::path(".") : scripts.parent_path();
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec)
    return std::unexpected(format_command_error(
        command_error_with_path("INSTALL_FOLDER_CREATE", "Creating the script folder", display_text(ec), folder)));
  Fd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd)
    return std::unexpected(path_error("INSTALL_FOLDER_CREATE", "Creating the script folder", errno, folder));
  // From here each folder is opened relative to the one before it. The last step refuses a link
  // again, in case one took the place of Tarrow after the check above.
  auto scripts_fd = open_folder_at(root_fd.get(), kScriptsFolder, AtLink::Follow, folder);
  if (!scripts_fd) return std::unexpected(std::move(scripts_fd.error()));
  return open_folder_at(scripts_fd->get(), kScriptFolder, AtLink::Refuse, folder);
}

}  // namespace

// One known folder is enough, since a library need not hold them all. A folder that cannot be
// examined counts as missing.
bool check_user_library(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return false;
  for (auto name : kLibraryFolders) {
    if (fs::is_directory(root / std::string(name), ec)) return true;
  }
  return false;
}

// Only builds the path and touches no disk; installing and asking for the state both use it, so
// they agree on the place.
fs::path install_folder_of(std::string_view root) {
  return fs::path(std::string(trim_text(root))) / std::string(kScriptsFolder) / std::string(kScriptFolder);
}

std::expected<fs::path, std::string> script_resource_dir(const std::expected<fs::path, std::string>& resource_folder) {
  if (!resource_folder)
    return std::unexpected(
        map_display_error("INSTALL_RESOURCES", "Finding the script bundled with Tarrow", resource_folder.error()));
  const fs::path dir = *resource_folder / "remote-script" / std::string(kScriptFolder);
  std::error_code ec;
  (void)fs::status(dir / std::string(kInitFile), ec);
  // This form of status sets the error for a missing file as well, so one test covers both absent
  // and unreachable.
  if (ec)
    return std::unexpected(std::string(
        "[INSTALL_RESOURCES] The control surface bundled with Tarrow is missing (__init__.py not found). The app may "
        "be running unbundled (dev) without resources copied, or antivirus removed the file."));
  return dir;
}

// Answers the sorted names of the regular .py files directly in `dir`; links and subfolders are
// passed over. An empty result is an error, because install_script_files would otherwise take
// every regular file in the target for an old one and delete it.
std::expected<std::vector<std::string>, std::string> list_script_files(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec)
    return std::unexpected(format_command_error(
        command_error_with_path("INSTALL_RESOURCES", "Reading the script bundled with Tarrow", display_text(ec), dir)));
  std::vector<std::string> names;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (!fs::is_regular_file(it->symlink_status(entry_ec)) || entry_ec) continue;
    std::string name = to_valid_utf8(it->path().filename().string());
    if (name.size() >= 3 && name.ends_with(".py")) names.push_back(std::move(name));
  }
  if (names.empty())
    return std::unexpected(std::string("[INSTALL_RESOURCES] The control surface bundled with Tarrow has no .py files."));
  std::sort(names.begin(), names.end());
  return names;
}

// Places and checks all files before removing anything, so a failed copy leaves obsolete files
// alone, though files already replaced stay replaced. The folder is synced at the end to cover its
// renames and removals. Answers the sorted names of what was removed.
std::expected<std::vector<std::string>, std::string> install_script_files(const fs::path& install_dir,
                                                                          const fs::path& resource_dir,
                                                                          const std::vector<std::string>& names) {
  auto opened = open_install_folder(install_dir);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const int dir = opened->get();
  const fs::path folder = install_dir.has_filename() ? install_dir : install_dir.parent_path();

  for (const auto& name : names) {
    const fs::path source = resource_dir / name;
    const fs::path target = folder / name;
    auto bundled = read_at(AT_FDCWD, source.c_str(), true);
    if (!bundled) return std::unexpected(path_error("INSTALL_SCRIPT_COPY", "Copying the Tarrow script", bundled.error(), target));
    if (auto placed = place_file(dir, name, *bundled); !placed)
      return std::unexpected(path_error("INSTALL_SCRIPT_COPY", "Copying the Tarrow script", placed.error(), target));
    // The source is read anew, so the check compares what is now on both sides rather than
    // trusting the buffer just written. The installed side is read without following links.
    auto expected = read_at(AT_FDCWD, source.c_str(), true);
    if (!expected) return std::unexpected(path_error("INSTALL_VERIFY", "Checking the bundled script", expected.error(), source));
    auto installed = read_at(dir, name.c_str(), false);
    if (!installed) return std::unexpected(path_error("INSTALL_VERIFY", "Checking the installed script", installed.error(), target));
    if (*installed != *expected)
      return std::unexpected("[INSTALL_VERIFY] Installed file " + name + " does not match the copy bundled with Tarrow.");
  }

  std::vector<std::string> removed;
  const std::string cache(kCacheFolder);
  struct stat st {};
  // Old bytecode goes along with the old sources. No cache folder is the normal case on a first
  // install and is not an error. A plain file of this name falls to the loop below; a link that
  // does not lead to a folder is left alone.
  if (::fstatat(dir, cache.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    struct stat followed {};
    if (S_ISDIR(st.st_mode)) {
      if (auto gone = remove_tree_at(dir, cache); !gone)
        return std::unexpected(path_error("INSTALL_PRUNE", "Removing the old script's cache", gone.error(), folder / cache));
      removed.push_back(cache);
    } else if (S_ISLNK(st.st_mode) && ::fstatat(dir, cache.c_str(), &followed, 0) == 0 && S_ISDIR(followed.st_mode)) {
      // A linked cache folder: the link goes, what it points at stays.
      if (::unlinkat(dir, cache.c_str(), 0) != 0)
        return std::unexpected(path_error("INSTALL_PRUNE", "Removing the old script's cache", errno, folder / cache));
      removed.push_back(cache);
    }
  }

  // Only regular files are pruned, so the user's subfolders and links stay. A temporary file left
  // by an interrupted place_file is not among `names` either, so it goes here too.
  for (const auto& raw : list_names(dir)) {
    struct stat entry {};
    if (::fstatat(dir, raw.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(entry.st_mode)) continue;
    std::string name = to_valid_utf8(raw);
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    // Deletes by the raw bytes from the listing, since the converted name may differ from the one
    // on disk.
    if (::unlinkat(dir, raw.c_str(), 0) != 0)
      return std::unexpected(path_error("INSTALL_PRUNE", "Removing an old script file", errno, folder / raw));
    removed.push_back(std::move(name));
  }
  ::fsync(dir);
  std::sort(removed.begin(), removed.end());
  return removed;
}

std::optional<std::string> read_regular_file(const fs::path& path, bool follow) {
  auto text = read_at(AT_FDCWD, path.c_str(), follow);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The first line that mentions SCRIPT_VERSION and is not a comment decides. SCRIPT_VERSION =
// "1.4.0" has its quotes at 17 and 23, so the 5 characters from 18 are taken. If that line has no
// pair of double quotes, or nothing between them, the answer is none and later lines are not
// tried.
std::optional<std::string> read_script_version(const fs::path& init_py) {
  const auto text = read_regular_file(init_py);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (trim_text(line).starts_with('#')) continue;
    if (line.find("SCRIPT_VERSION") == std::string_view::npos) continue;
    const size_t open = line.find('"');
    // Without an opening quote, `open` is npos and is passed on as `close`, so the single test
    // below covers both missing quotes.
    const size_t close = open == std::string_view::npos ? open : line.find('"', open + 1);
    if (close == std::string_view::npos || close == open + 1) return std::nullopt;
    return std::string(line.substr(open + 1, close - open - 1));
  }
  return std::nullopt;
}

std::expected<BridgeInstallResult, std::string> install_bridge(std::string_view target_root,
                                                               const std::expected<fs::path, std::string>& resource_folder,
                                                               const fs::path& data_dir) {
  const std::string root(trim_text(target_root));
  if (root.empty()) return std::unexpected(std::string("No install location given."));
  if (!check_user_library(fs::path(root))) {
    std::string names;
    for (auto name : kLibraryFolders) names += (names.empty() ? "" : ", ") + std::string(name);
    return std::unexpected("That folder does not look like an Ableton User Library \u2014 it has none of " + names +
                           ". Pick the folder that contains them (it is usually named \"User Library\").");
  }
  // The bundled files are found and listed before the target is touched, so a broken app bundle
  // changes nothing in the library.
  auto resources = script_resource_dir(resource_folder);
  if (!resources) return std::unexpected(std::move(resources.error()));
  auto names = list_script_files(*resources);
  if (!names) return std::unexpected(std::move(names.error()));
  const fs::path folder = install_folder_of(root);
  auto removed = install_script_files(folder, *resources, *names);
  if (!removed) return std::unexpected(std::move(removed.error()));
  // The script is already in place by now, so failing to remember the location is only logged and
  // the install still succeeds.
  if (auto remembered = remember_library_root(data_dir, root); !remembered)
    log_warn(kInstallLogTarget, "Tarrow Studio: could not remember install location: " + remembered.error());
  return BridgeInstallResult{folder.string(), std::move(*names), std::move(*removed),
                             read_script_version(folder / std::string(kInitFile))};
}

// Installed means that __init__.py is there as a regular file. The version is read separately and
// may be absent even then. An error while looking counts as not installed.
ScriptInstallState remote_script_state(std::string_view target_root) {
  const fs::path folder = install_folder_of(target_root);
  const fs::path init = folder / std::string(kInitFile);
  std::error_code ec;
  return ScriptInstallState{fs::is_regular_file(init, ec), folder.string(), read_script_version(init)};
}

std::string bridge_install_json(const BridgeInstallResult& r) {
  JsonWriter w;
  w.begin_object()
      .field("installed_dir", r.installed_dir)
      .field("files", r.files)
      .field("removed", r.removed)
      .field("script_version", r.script_version)
      .end_object();
  return w.take();
}

std::string script_install_state_json(const ScriptInstallState& s) {
  JsonWriter w;
  w.begin_object()
      .field("installed", s.installed)
      .field("install_dir", s.install_dir)
      .field("script_version", s.script_version)
      .end_object();
  return w.take();
}

}  // namespace tarrow
