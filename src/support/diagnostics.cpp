/*
 * Collects the facts a problem report carries about the machine and keeps the home folder out of
 * the log lines among them. home_spellings builds the list of texts to hide, log_tail picks the
 * newest log and passes its last lines through redact_home_spellings with that list, and
 * gather_diagnostic_facts joins the result with the library's size and the system text for
 * to_json. A file or folder that cannot be read shows up as an absent size or an empty log, not as
 * an error.
 */
#include "support/diagnostics.h"

#include "base/json_write.h"
#include "base/text.h"

#include <algorithm>
#include <deque>
#include <fstream>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLibraryFile = "tarrow-studio.sqlite";
// SQLite keeps committed pages here until a checkpoint moves them into the main file, so
// library_size adds both.
constexpr std::string_view kLibraryWal = "tarrow-studio.sqlite-wal";

// One spelling of the home folder masked, case-blind where lower-casing
// keeps both lengths.
std::string mask_one(std::string_view line, std::string_view home) {
  // An empty home would be found at every position without moving `from` on, and the loop below
  // would not end.
  if (home.empty()) return std::string(line);
  const std::string lower_line = lower_text(line);
  const std::string lower_home = lower_text(home);
  // Offsets found in the lowered copies are used to cut the original, which works only while both
  // have the same length.
  if (lower_line.size() != line.size() || lower_home.size() != home.size()) return replace_all(line, home, "~");
  std::string out;
  size_t from = 0;
  // With home "/home/ann", the line "at /Home/Ann/x" matches at 3: "at " and "~" are written,
  // `from` becomes 3 + 9 = 12, and "/x" follows after the loop.
  while (true) {
    const size_t at = lower_line.find(lower_home, from);
    if (at == std::string::npos) break;
    out.append(line.substr(from, at - from));
    out += '~';
    from = at + lower_home.size();
  }
  out.append(line.substr(from));
  // A match that fell inside a character of the original is repaired here
  // rather than left as broken text.
  return is_valid_utf8(out) ? out : to_valid_utf8(out);
}

// The last kLogTailWindowBytes of the file, from the first line that begins
// inside them (all of it when it is that small); none when it cannot be
// read or is no regular file, which could keep a reader waiting.
std::optional<std::string> read_log_window(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return std::nullopt;
  // A log of 300000 bytes is read from 300000 - 262144 = 37856; one of up to 262144 bytes is read
  // from 0.
  const std::streamoff start = std::max<std::streamoff>(0, size - static_cast<std::streamoff>(kLogTailWindowBytes));
  std::string window(static_cast<size_t>(size - start), '\0');
  in.seekg(start);
  in.read(window.data(), static_cast<std::streamsize>(window.size()));
  // The log may shrink between measuring and reading; without this cut the unread rest would stay
  // as NUL characters.
  window.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
  if (start == 0) return window;
  // The window began inside a line: that line is not shown in part.
  const size_t first_break = window.find('\n');
  // No break means a single line fills the whole window, so nothing complete is left to show.
  if (first_break == std::string::npos) return std::string();
  window.erase(0, first_break + 1);
  return window;
}

}  // namespace

std::string to_json(const DiagnosticFacts& facts) {
  JsonWriter w;
  w.begin_object().field("os", facts.os).field("arch", facts.arch).field("library_bytes", facts.library_bytes);
  w.field("backend_log", facts.backend_log).end_object();
  return w.take();
}

std::string windows_version_text(uint32_t build, const std::optional<std::string>& display_version) {
  const std::string major = build > 21999 ? "11" : "10";
  // An empty display version counts as none, which avoids a double space before the build.
  if (display_version && !display_version->empty())
    return "Windows " + major + " " + *display_version + " (build " + std::to_string(build) + ")";
  return "Windows " + major + " (build " + std::to_string(build) + ")";
}

std::vector<std::string> home_spellings(const std::optional<std::string>& home, const std::optional<fs::path>& profile) {
  std::vector<std::string> machine;  // paths of this machine
  std::vector<std::string> drive;    // paths as a Windows program writes them
  // Records a path of this machine and its Z: form: "/home/ann" also gives "Z:\home\ann", to which
  // the loop over `drive` adds the other two ways of writing the separators.
  const auto through_z = [&](const std::string& path) {
    machine.push_back(path);
    drive.push_back("Z:" + replace_all(path, "/", "\\"));
  };
  // A back slash anywhere marks the home as a Windows path, which needs no Z: form. An empty home
  // ends in the last branch, and mask_one later passes over it.
  if (home && home->find('\\') != std::string::npos) drive.push_back(*home);
  else if (home && home->starts_with('/')) through_z(*home);
  else if (home) machine.push_back(*home);
  if (profile && profile->has_filename() && profile->parent_path().filename() == "users" &&
      profile->parent_path().parent_path().filename() == "drive_c") {
    through_z(profile->string());
    drive.push_back("C:\\users\\" + profile->filename().string());
  }
  std::vector<std::string> out = machine;
  for (const auto& d : drive) {
    out.push_back(d);
    out.push_back(replace_all(d, "\\", "/"));
    out.push_back(replace_all(d, "\\", "\\\\"));
  }
  // Longest first, so no spelling is left half masked by one inside it
  // ("Z:/home/ann" before "/home/ann").
  std::sort(out.begin(), out.end(),
            [](const std::string& a, const std::string& b) { return a.size() != b.size() ? a.size() > b.size() : a < b; });
  // unique drops only neighbours, so it relies on the sort above. Doubles arise when home and
  // profile are the same folder.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string redact_home_spellings(std::string_view line, const std::vector<std::string>& spellings) {
  std::string out(line);
  // Each pass works on the result of the one before, so the list has to arrive longest first, as
  // home_spellings returns it.
  for (const auto& spelling : spellings) out = mask_one(out, spelling);
  return out;
}

std::string redact_home_path(std::string_view line, std::string_view home) {
  return redact_home_spellings(line, home_spellings(std::string(home), std::nullopt));
}

std::optional<std::string> home_folder_from(const std::optional<std::string>& userprofile,
                                            const std::optional<std::string>& home) {
  std::optional<std::string> chosen;
  if (userprofile && is_valid_utf8(*userprofile)) chosen = userprofile;
  else if (home && is_valid_utf8(*home)) chosen = home;
  // A very short home such as "/" would mask pieces of unrelated text. The length is tested on the
  // chosen value alone: a USERPROFILE that is too short does not lead on to HOME.
  if (!chosen || chosen->size() < 4) return std::nullopt;
  return chosen;
}

std::optional<uint64_t> library_size(const fs::path& data_dir) {
  std::error_code ec;
  const uintmax_t main_size = fs::file_size(data_dir / kLibraryFile, ec);
  if (ec) return std::nullopt;
  const uintmax_t wal_size = fs::file_size(data_dir / kLibraryWal, ec);
  // A missing write-ahead log is normal and counts as 0; only a missing main file gives none.
  return static_cast<uint64_t>(main_size) + (ec ? 0 : static_cast<uint64_t>(wal_size));
}

std::vector<std::string> log_tail(const fs::path& log_dir, const std::vector<std::string>& spellings, size_t lines) {
  std::error_code ec;
  std::optional<fs::path> newest;
  fs::file_time_type newest_time{};
  for (fs::directory_iterator it(log_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".log") continue;
    // Kept apart from `ec`, which the loop condition tests, so that one file without a readable
    // time is skipped and does not end the walk.
    std::error_code time_ec;
    const auto written = fs::last_write_time(it->path(), time_ec);
    if (time_ec) continue;
    // Of two logs with the same time, the one visited later wins.
    if (!newest || written >= newest_time) {
      newest = it->path();
      newest_time = written;
    }
  }
  if (!newest) return {};
  auto text = read_log_window(*newest);
  if (!text || !is_valid_utf8(*text)) return {};
  // These views point into `text`, which has to stay alive and unchanged until the masked copies
  // are made below.
  std::deque<std::string_view> kept;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    kept.push_back(line);
    // With 80 lines wanted, the 81st pushes out the first, so the deque holds no more than `lines`
    // entries between rounds.
    if (kept.size() > lines) kept.pop_front();
    // The last line has no break after it; a log that ends in a break leaves `rest` empty instead
    // and adds no blank line.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  std::vector<std::string> out;
  out.reserve(kept.size());
  for (auto line : kept) out.push_back(redact_home_spellings(line, spellings));
  return out;
}

DiagnosticFacts gather_diagnostic_facts(const std::optional<fs::path>& data_dir, const std::optional<fs::path>& log_dir,
                                        const std::vector<std::string>& home_spellings,
                                        const std::optional<std::string>& os) {
  DiagnosticFacts facts;
  if (data_dir) facts.library_bytes = library_size(*data_dir);
  if (log_dir) facts.backend_log = log_tail(*log_dir, home_spellings);
  facts.os = os ? *os : std::string(kUnknownOs);
#if defined(__aarch64__)
  // Settled when the program is built, not asked of the computer it runs on.
  facts.arch = "aarch64";
#else
  facts.arch = "x86_64";
#endif
  return facts;
}

}  // namespace tarrow
