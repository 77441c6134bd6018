#include "storage/library_health.h"

#include "base/log.h"

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

constexpr size_t kHeaderBytes = 100;
constexpr size_t kWalHeaderBytes = 32;
constexpr size_t kWalFrameHeaderBytes = 24;
// The pieces of a library that travel with it, the file itself first.
constexpr std::array<std::string_view, 4> kLibraryPieces = {"", "-wal", "-journal", "-shm"};

uint32_t be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

std::string system_error(int error) { return std::strerror(error); }

LibraryNotice damaged(std::string reason, const fs::path& path) {
  return LibraryNotice{LibraryNotice::Kind::Damaged, std::move(reason), path, library_folder_writable(path)};
}

LibraryNotice unavailable(std::string reason, const fs::path& path) {
  return LibraryNotice{LibraryNotice::Kind::Unavailable, std::move(reason), path, library_folder_writable(path)};
}

// Reads the whole of a small file, or its first `limit` bytes.
std::optional<std::string> read_prefix(const fs::path& path, size_t limit, int& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return std::nullopt;
  }
  std::string bytes;
  char buf[65536];
  while (bytes.size() < limit) {
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// The checksum SQLite's log keeps over its header and frames, continued
// from `s`: pairs of 32-bit words in the byte order the log's magic names.
void wal_checksum(bool big_endian, const unsigned char* data, size_t n, uint32_t s[2]) {
  for (size_t i = 0; i + 8 <= n; i += 8) {
    uint32_t x0, x1;
    if (big_endian) {
      x0 = be32(data + i);
      x1 = be32(data + i + 4);
    } else {
      std::memcpy(&x0, data + i, 4);
      std::memcpy(&x1, data + i + 4, 4);
    }
    s[0] += x0 + s[1];
    s[1] += x1 + s[0];
  }
}

// Why the log beside a library of `page_size` bytes a page (0: the library
// is still empty) and change counter `counter` cannot be its own. A log
// carries no name of its library, but it follows on from the file: each time
// it starts over, the file holds everything before it, so the first page 1
// it holds is the file's own with its counter one on; until it starts over,
// the file's page 1 is one the log holds.
struct LogFacts {
  // Why the log beside the file is another library's, when it is.
  std::optional<std::string> foreign;
  // The log holds a committed change: pages the file lacks may be in it.
  bool holds_commits = false;
};

LogFacts inspect_log(const fs::path& wal, uint32_t page_size, uint32_t counter) {
  int error = 0;
  // A log past the size it is checkpointed at is read only as far as that.
  auto bytes = read_prefix(wal, 64u << 20, error);
  if (!bytes || bytes->size() < kWalHeaderBytes) return {};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes->data());
  const uint32_t magic = be32(p);
  // SQLite itself starts over a log with any other magic.
  if ((magic & 0xFFFFFFFE) != 0x377f0682) return {};
  const bool big_endian = (magic & 1) != 0;
  const uint32_t wal_page = be32(p + 8);
  uint32_t sum[2] = {0, 0};
  wal_checksum(big_endian, p, 24, sum);
  if (sum[0] != be32(p + 24) || sum[1] != be32(p + 28)) return {};
  const std::string named = "its write-ahead log (" + wal.filename().string() + ") is another library's: ";
  if (page_size != 0 && wal_page != page_size)
    return {named + "its pages are of " + std::to_string(wal_page) + " bytes, the library's of " +
            std::to_string(page_size)};
  if (page_size == 0 || wal_page < 512) return {};
  // The counters of the log's page 1 frames, as far as its last commit:
  // SQLite reads nothing after that.
  std::vector<uint32_t> counters;
  size_t committed = 0;
  bool any_commit = false;
  for (size_t at = kWalHeaderBytes; at + kWalFrameHeaderBytes + wal_page <= bytes->size();
       at += kWalFrameHeaderBytes + wal_page) {
    const unsigned char* frame = p + at;
    if (be32(frame + 8) != be32(p + 16) || be32(frame + 12) != be32(p + 20)) break;
    wal_checksum(big_endian, frame, 8, sum);
    wal_checksum(big_endian, frame + kWalFrameHeaderBytes, wal_page, sum);
    if (sum[0] != be32(frame + 16) || sum[1] != be32(frame + 20)) break;
    if (be32(frame) == 1) counters.push_back(be32(frame + kWalFrameHeaderBytes + 24));
    if (be32(frame + 4) != 0) {
      committed = counters.size();
      any_commit = true;
    }
  }
  counters.resize(committed);
  if (counters.empty() || counters.front() == counter + 1 ||
      std::find(counters.begin(), counters.end(), counter) != counters.end())
    return {std::nullopt, any_commit};
  return {named + "it does not follow on from the library's own last change"};
}

// The file as bytes: its kind, its header, its length, its log.
std::optional<LibraryNotice> inspect_file(const fs::path& path) {
  std::error_code ec;
  const fs::path wal = path.string() + "-wal";
  const auto link = fs::symlink_status(path, ec);
  if (!fs::exists(link)) {
    if (fs::file_size(wal, ec) > 0 && !ec)
      return damaged("its write-ahead log (" + wal.filename().string() + ") is there without the library file", path);
    return std::nullopt;
  }
  const auto status = fs::status(path, ec);
  if (fs::is_symlink(link) && !fs::exists(status)) {
    const auto target = fs::read_symlink(path, ec);
    return unavailable("it is a link to " + target.string() + ", which does not exist", path);
  }
  if (fs::is_directory(status)) return unavailable("there is a folder where the library file should be", path);
  if (!fs::is_regular_file(status)) return unavailable("it is not a file", path);

  int error = 0;
  auto header = read_prefix(path, kHeaderBytes, error);
  if (!header) return unavailable(system_error(error), path);
  const uintmax_t size = fs::file_size(path, ec);
  if (header->empty()) return inspect_log(wal, 0, 0).foreign.transform([&](std::string r) { return damaged(r, path); });
  const auto* h = reinterpret_cast<const unsigned char*>(header->data());
  if (header->size() < kHeaderBytes || std::memcmp(h, "SQLite format 3", 16) != 0)
    return damaged(sqlite3_errstr(SQLITE_NOTADB), path);
  const uint32_t raw_page = (uint32_t(h[16]) << 8) | h[17];
  const uint32_t page_size = raw_page == 1 ? 65536 : raw_page;
  if (page_size < 512 || (page_size & (page_size - 1)) != 0) return damaged(sqlite3_errstr(SQLITE_NOTADB), path);
  const uint32_t counter = be32(h + 24);
  const uint32_t pages = be32(h + 28);
  const LogFacts log = inspect_log(wal, page_size, counter);
  if (log.foreign) return damaged(*log.foreign, path);
  // A checkpoint that a full disk stopped leaves the file short of pages
  // that its own log still holds whole: SQLite reads them from there, and
  // the check of the whole file once the page is up sees them.
  if (log.holds_commits) return std::nullopt;
  if (size % page_size != 0)
    return damaged("the file was cut short: it ends " + std::to_string(size % page_size) + " bytes into a page", path);
  // The page count in the header is kept true whenever its stamp matches.
  if (pages != 0 && counter == be32(h + 92) && size / page_size < pages)
    return damaged("the file was cut short: it holds " + std::to_string(size / page_size) + " of its " +
                       std::to_string(pages) + " pages",
                   path);
  return std::nullopt;
}

// Drops the "*** in database main ***" line SQLite puts before the first
// problem it lists.
std::string first_problem(std::string text) {
  if (text.starts_with("*** ")) {
    const size_t eol = text.find('\n');
    text = eol == std::string::npos ? std::string() : text.substr(eol + 1);
  }
  return text;
}

// Answers SQLite's first problem, or nothing when it finds none.
std::expected<std::optional<std::string>, std::string> quick_check(Connection& conn, std::string_view sql) {
  auto st = conn.prepare(sql);
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row || st->text(0) == "ok") return std::optional<std::string>{};
  return std::optional<std::string>(first_problem(st->text(0)));
}

// The file as SQLite reads it, on a connection that writes nothing.
class StartWatch final : public FailureWatch {
 public:
  std::string failed(int extended_code, std::string message) override {
    if (is_damage_code(extended_code) && !damage) damage = message;
    return message;
  }
  std::optional<std::string> damage;
};

// A connection that only reads still makes the log and its index beside a
// library in write-ahead mode when they are missing; the start's look at the
// file takes away again the empty ones it made.
class MadeBeside {
 public:
  explicit MadeBeside(const fs::path& path) {
    for (const char* piece : {"-wal", "-shm"}) {
      const fs::path p = path.string() + piece;
      std::error_code ec;
      if (!fs::exists(fs::symlink_status(p, ec))) missing_.push_back(p);
    }
  }
  ~MadeBeside() {
    for (const auto& p : missing_) {
      std::error_code ec;
      if (p.string().ends_with("-shm") || fs::file_size(p, ec) == 0) fs::remove(p, ec);
    }
  }
  MadeBeside(const MadeBeside&) = delete;
  MadeBeside& operator=(const MadeBeside&) = delete;

 private:
  std::vector<fs::path> missing_;
};

std::optional<LibraryNotice> inspect_reading(const fs::path& path) {
  const MadeBeside tidy(path);
  auto conn = open_schema_connection(path, nullptr, true);
  if (!conn) return unavailable(conn.error(), path);
  auto watch = std::make_shared<StartWatch>();
  conn->watch(watch);
  // Reading the schema reads every table's definition; the takes' table is
  // the one the start writes into, so it is checked whole.
  auto has_takes = conn->prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sessions'");
  std::expected<bool, std::string> takes = has_takes ? has_takes->step() : std::unexpected(has_takes.error());
  std::expected<std::optional<std::string>, std::string> problem = std::optional<std::string>{};
  if (takes && *takes) problem = quick_check(*conn, "PRAGMA quick_check(sessions)");
  if (watch->damage) return damaged(*watch->damage, path);
  for (const auto* error : {takes ? nullptr : &takes.error(), problem ? nullptr : &problem.error()}) {
    if (error) return is_damaged_library_error(*error) ? damaged(*error, path) : unavailable(*error, path);
  }
  if (*problem) return damaged(**problem, path);
  return std::nullopt;
}

// The folder's own entry list on disk, so a rename or a new name in it
// survives a crash.
std::expected<void, std::string> sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error(errno));
  const int synced = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (synced != 0) return std::unexpected(system_error(synced));
  return {};
}

std::mutex notice_mutex;
std::optional<LibraryNotice> notice_found;

// "2026-12-17 19.53.12" in the machine's time zone.
std::string dated(int64_t now_ms) {
  const std::time_t seconds = static_cast<std::time_t>(now_ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H.%M.%S", &local);
  return text;
}

}  // namespace

bool is_damaged_library_error(std::string_view error) {
  return error.find(sqlite3_errstr(SQLITE_CORRUPT)) != std::string_view::npos ||
         error.find(sqlite3_errstr(SQLITE_NOTADB)) != std::string_view::npos ||
         error.find("malformed database schema") != std::string_view::npos;
}

std::optional<LibraryNotice> inspect_library(const fs::path& path) {
  if (auto found = inspect_file(path)) return found;
  // No file, or an empty one with no log to read it from: a new library.
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  const uintmax_t log = fs::file_size(path.string() + "-wal", ec);
  if (size == 0 && (ec || log == 0)) return std::nullopt;
  return inspect_reading(path);
}

void check_whole_library(const Storage& storage) {
  const auto guard = storage.guard;
  if (!guard) return;
  if (storage.database_path && !guard->refused()) {
    if (auto conn = open_schema_connection(*storage.database_path, nullptr, true)) {
      conn->watch(guard);
      if (auto problem = quick_check(*conn, "PRAGMA quick_check"); problem && *problem) guard->mark_damaged(**problem);
    }
  }
  guard->checked();
}

std::optional<std::string> library_write_refusal(const fs::path& path) {
  // The log and index files beside the library are made and written too.
  for (const auto& p : {path, path.parent_path()}) {
    if (::access(p.c_str(), W_OK) != 0) {
      const int err = errno;
      if (err == ENOENT) continue;
      return p.filename().string() + ": " + std::strerror(err);
    }
  }
  sqlite3* db = nullptr;
  std::optional<std::string> refusal;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
      sqlite3_exec(db, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr) == SQLITE_OK &&
      sqlite3_db_readonly(db, "main") == 1)
    refusal = sqlite3_errstr(SQLITE_READONLY);
  sqlite3_close_v2(db);
  return refusal;
}

bool library_folder_writable(const fs::path& path) {
  const fs::path folder = path.parent_path();
  return !folder.empty() && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

void set_library_notice(std::optional<LibraryNotice> notice) {
  std::lock_guard lock(notice_mutex);
  notice_found = std::move(notice);
}

std::optional<LibraryNotice> library_notice() {
  std::lock_guard lock(notice_mutex);
  return notice_found;
}

std::shared_ptr<LibraryGuard> noticing_library_guard(const fs::path& path) {
  return std::make_shared<LibraryGuard>([path](const std::string& cause) {
    LibraryNotice notice = damaged(cause, path);
    log_error(kLibTarget, library_notice_log_line(notice));
    set_library_notice(std::move(notice));
  });
}

std::string_view library_notice_kind_name(LibraryNotice::Kind kind) {
  switch (kind) {
    case LibraryNotice::Kind::ReadOnly: return "read_only";
    case LibraryNotice::Kind::Damaged: return "damaged";
    case LibraryNotice::Kind::Unavailable: return "unavailable";
    case LibraryNotice::Kind::Replaced: return "new_library";
  }
  return "read_only";
}

std::string library_notice_text(const LibraryNotice& n) {
  const std::string path = n.path.string();
  switch (n.kind) {
    case LibraryNotice::Kind::Damaged:
      return "Tarrow found its library damaged: SQLite says \"" + n.reason + "\". Tarrow stopped writing to it and left "
             "the file as it was, at " + path + ". To go on, put a backup of that file in its place and start Tarrow "
             "again" + (n.can_start_new ? ", or start a new library: the damaged one is kept beside it under a dated name."
                                        : ".");
    case LibraryNotice::Kind::Unavailable:
      return "Tarrow can't open its library at " + path + ": " + n.reason + ". Tarrow left what is there as it was." +
             (n.can_start_new ? " To go on, start a new library: what is there now is kept beside it under a dated name."
                              : " To go on, make " + n.path.parent_path().string() +
                                    " a folder Tarrow can write to, and start Tarrow again.");
    case LibraryNotice::Kind::Replaced:
      return "Tarrow started a new library at " + path + ". The damaged one is kept as " + n.reason + ".";
    case LibraryNotice::Kind::ReadOnly:
      break;
  }
  return "Tarrow can read its library but can't write to it (" + n.reason + "). Your history is shown, and new work "
         "is kept and will be stored once " + path + " can be written again.";
}

std::string library_notice_log_line(const LibraryNotice& n) {
  switch (n.kind) {
    case LibraryNotice::Kind::Damaged:
      return "LIBRARY DAMAGED: " + n.path.string() + " -> " + n.reason + " (left as it was; nothing is written into it)";
    case LibraryNotice::Kind::Unavailable:
      return "LIBRARY UNAVAILABLE: " + n.path.string() + " -> " + n.reason + " (left as it was)";
    case LibraryNotice::Kind::Replaced:
      return "LIBRARY REPLACED: a new library at " + n.path.string() + "; the damaged one kept as " + n.reason;
    case LibraryNotice::Kind::ReadOnly:
      break;
  }
  return "LIBRARY READ-ONLY: " + n.path.string() + " -> " + n.reason;
}

std::expected<fs::path, std::string> set_library_aside(const fs::path& path, int64_t now_ms) {
  const std::string stem = path.stem().string();
  const std::string extension = path.extension().string();
  fs::path aside;
  std::error_code ec;
  // A name no piece of the library has yet: "(2)" and on after a second try
  // within the same second.
  for (int n = 1;; ++n) {
    const std::string suffix = n == 1 ? "" : " (" + std::to_string(n) + ")";
    aside = path.parent_path() / (stem + " damaged " + dated(now_ms) + suffix + extension);
    bool taken = false;
    for (auto piece : kLibraryPieces) taken = taken || fs::exists(fs::symlink_status(aside.string() + std::string(piece), ec));
    if (!taken) break;
  }
  // Each piece gets its dated name beside the old one first; only once all
  // have it (and the folder says so on disk) are the old names let go, the
  // log before the file, so no moment leaves the file without its log.
  std::vector<std::pair<fs::path, fs::path>> moved;
  for (auto piece : kLibraryPieces) {
    const fs::path from = path.string() + std::string(piece);
    const auto status = fs::symlink_status(from, ec);
    if (!fs::exists(status)) continue;
    const fs::path to = aside.string() + std::string(piece);
    if (fs::is_regular_file(status)) {
      fs::create_hard_link(from, to, ec);
      if (!ec) {
        moved.emplace_back(from, to);
        continue;
      }
    }
    // A folder, a link, or a file system without hard links: renamed.
    ec.clear();
    fs::rename(from, to, ec);
    if (ec) return std::unexpected("Tarrow could not keep " + from.string() + " as " + to.string() + ": " + ec.message());
  }
  if (auto synced = sync_folder(path.parent_path()); !synced)
    return std::unexpected("Tarrow could not keep " + path.string() + " aside: " + synced.error());
  for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
    if (!fs::remove(it->first, ec) && ec)
      return std::unexpected("Tarrow could not let go of " + it->first.string() + ": " + ec.message());
  }
  if (auto synced = sync_folder(path.parent_path()); !synced)
    return std::unexpected("Tarrow could not keep " + path.string() + " aside: " + synced.error());
  return aside;
}

}  // namespace tarrow
