/*
 * Wraps a real file layer and decides, before each call goes through, whether it fails, ends the
 * process, is altered or runs untouched. A call first asks judge(), which counts it and merges the
 * matching faults into a Verdict; the caller then acts on that verdict, notes disk changes with
 * record() and calls the real layer. Opened files come back wrapped in handles that ask the same
 * owner again for their reads, writes and syncs. Rules, counters and the change list sit behind
 * one mutex that is not recursive, so it is released before judge(), record() or syncs_skipped()
 * is called.
 */
#include "platform/organize_files_faults.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tarrow {
namespace {

// Compares text, not the disk: /a/b covers /a/b and /a/b/c but not /a/bc, because the character
// after the prefix must be a slash. A folder written with its own trailing slash is accepted too.
bool lies_under(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const std::string& p = path.native();
  const std::string& f = folder.native();
  if (p.size() < f.size() || p.compare(0, f.size(), f) != 0) return false;
  return p.size() == f.size() || p[f.size()] == '/' || (!f.empty() && f.back() == '/');
}

bool is_journal_file(const std::filesystem::path& path) { return path.filename() == "log.jsonl"; }

// Keeps a plain reference to its owner, so the handle must not outlive the FaultyOrganizeFiles
// that gave it out. Each read() is judged on its own: read_whole_file on a 100-byte file makes at
// least two, the last one finding the end, and a fault's nth counts them both.
class FaultyReader final : public ReadHandle {
 public:
  FaultyReader(FaultyOrganizeFiles& owner, std::filesystem::path path, std::unique_ptr<ReadHandle> real)
      : owner_(owner), path_(std::move(path)), real_(std::move(real)) {}
  std::expected<size_t, FsError> read(char* buffer, size_t size) override {
    const auto verdict = owner_.judge(FsOp::Read, path_);
    if (verdict.exit_before) FaultyOrganizeFiles::end_process();
    if (verdict.error) return std::unexpected(*verdict.error);
    return real_->read(buffer, size);
  }

 private:
  FaultyOrganizeFiles& owner_;
  std::filesystem::path path_;
  std::unique_ptr<ReadHandle> real_;
};

// Like the reader, it borrows its owner and must not outlive it. It keeps the path it was opened
// with, which is what path_part and the journal check are matched against.
class FaultyWriter final : public WriteHandle {
 public:
  FaultyWriter(FaultyOrganizeFiles& owner, std::filesystem::path path, std::unique_ptr<WriteHandle> real)
      : owner_(owner), path_(std::move(path)), real_(std::move(real)) {}

  std::expected<void, FsError> write_all(std::string_view bytes) override {
    const auto verdict = owner_.judge(FsOp::Write, path_);
    if (verdict.exit_before) FaultyOrganizeFiles::end_process();
    if (verdict.error) return std::unexpected(*verdict.error);
    // Integer division rounds down: of 9 bytes, 4 reach the file before the process ends.
    if (verdict.halfway) {
      (void)real_->write_all(bytes.substr(0, bytes.size() / 2));
      FaultyOrganizeFiles::end_process();
    }
    // Asked after the verdict, so a write that was told to fail adds nothing to the journal line
    // count.
    if (auto cut = owner_.journal_cut(path_, bytes)) {
      (void)real_->write_all(bytes.substr(0, *cut));
      FaultyOrganizeFiles::end_process();
    }
    // Noted before the real write, so the change list also holds a write that the real layer then
    // refuses.
    owner_.record(FsOp::Write, path_);
    std::string garbled;
    // The caller's bytes are a read-only view, so the change is made in a copy that lives until
    // the write is done. XOR with a nonzero value always yields a different byte: '{' (0x7B)
    // becomes '!' (0x21). The length stays the same, and the write can still report success.
    if (verdict.garble && !bytes.empty()) {
      garbled.assign(bytes);
      garbled[0] = static_cast<char>(garbled[0] ^ 0x5A);
      bytes = garbled;
    }
    auto done = real_->write_all(bytes);
    if (verdict.exit_after) FaultyOrganizeFiles::end_process();
    return done;
  }
  std::expected<void, FsError> sync() override {
    const auto verdict = owner_.judge(FsOp::Sync, path_);
    if (verdict.exit_before) FaultyOrganizeFiles::end_process();
    if (verdict.error) return std::unexpected(*verdict.error);
    owner_.record(FsOp::Sync, path_);
    // A skipped sync has already been judged and recorded, so change numbers are the same with and
    // without skipping.
    auto done = owner_.syncs_skipped() ? std::expected<void, FsError>() : real_->sync();
    if (verdict.exit_after) FaultyOrganizeFiles::end_process();
    return done;
  }
  // Passed straight on without a verdict, so closing has no place in the change count.
  std::expected<void, FsError> close() override { return real_->close(); }

 private:
  FaultyOrganizeFiles& owner_;
  std::filesystem::path path_;
  std::unique_ptr<WriteHandle> real_;
};

}  // namespace

// Decides what advances the change counter in judge_locked() and what record() keeps. Syncs count,
// which lets a crash be placed right before or after one. OpenAppend does not, since opening
// neither creates nor truncates; the writes that follow count one by one.
bool changes_disk(FsOp op) {
  switch (op) {
    case FsOp::MakeFolder:
    case FsOp::RemoveFolder:
    case FsOp::RemoveFile:
    case FsOp::Rename:
    case FsOp::CreateNew:
    case FsOp::Write:
    case FsOp::Sync:
    case FsOp::SyncFolder:
    case FsOp::SyncVolume:
    case FsOp::SetTimes:
    case FsOp::SetAttributes:
    case FsOp::SetPermissions:
      return true;
    default:
      return false;
  }
}

// These words begin the entries of changes(), so altering one alters that list's text.
std::string_view fs_op_name(FsOp op) {
  switch (op) {
    case FsOp::Look: return "look";
    case FsOp::List: return "list";
    case FsOp::MakeFolder: return "mkdir";
    case FsOp::RemoveFolder: return "rmdir";
    case FsOp::RemoveFile: return "unlink";
    case FsOp::Rename: return "rename";
    case FsOp::OpenRead: return "open";
    case FsOp::Read: return "read";
    case FsOp::CreateNew: return "create";
    case FsOp::OpenAppend: return "append";
    case FsOp::Write: return "write";
    case FsOp::Sync: return "fsync";
    case FsOp::SyncFolder: return "fsync-folder";
    case FsOp::SyncVolume: return "syncfs";
    case FsOp::FreeBytes: return "statvfs";
    case FsOp::ReadTimes: return "times";
    case FsOp::SetTimes: return "set-times";
    case FsOp::Attributes: return "attributes";
    case FsOp::SetAttributes: return "set-attributes";
    case FsOp::SetPermissions: return "set-permissions";
  }
  // Reached just for a value outside the enum. The switch has no default, so a compiler can warn
  // when a new operation lacks a name.
  return "?";
}

FaultyOrganizeFiles::FaultyOrganizeFiles(std::shared_ptr<OrganizeFiles> real) : real_(std::move(real)) {}

// The fault's own count starts at 0 here, so calls made before it was added do not count towards
// nth.
void FaultyOrganizeFiles::add(Fault fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back({std::move(fault), 0});
}

// Crashes and failures set by exit_after_journal_line, exit_at_change and fail_at_change stay
// armed.
void FaultyOrganizeFiles::clear_faults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

// Compared with the running total of journal lines, which is not reset here: after 5 lines, asking
// for 6 stops at the next one, while asking for 5 no longer fires.
void FaultyOrganizeFiles::exit_after_journal_line(size_t line) {
  std::lock_guard lock(mutex_);
  exit_line_ = line;
}

// The number counts from this object's construction, not from this call. There is one slot, so a
// second call replaces the first.
void FaultyOrganizeFiles::exit_at_change(size_t n, bool after) {
  std::lock_guard lock(mutex_);
  exit_change_ = {n, after};
}

// Has its own slot beside exit_at_change. If both name the same change and the exit is set to come
// before it, the exit wins, because callers test exit_before ahead of the error.
void FaultyOrganizeFiles::fail_at_change(size_t n, int error) {
  std::lock_guard lock(mutex_);
  fail_change_ = {n, error};
}

// Rules add up. The longest matching folder wins, and of two equally long ones the later.
void FaultyOrganizeFiles::put_on_volume(const std::filesystem::path& folder, uint64_t volume) {
  std::lock_guard lock(mutex_);
  volumes_.emplace_back(folder, volume);
}

void FaultyOrganizeFiles::set_free_bytes(const std::filesystem::path& folder, uint64_t bytes) {
  std::lock_guard lock(mutex_);
  free_.emplace_back(folder, bytes);
}

void FaultyOrganizeFiles::skip_syncs(bool skip) {
  std::lock_guard lock(mutex_);
  skip_syncs_ = skip;
}

// Takes the mutex itself, so it must not be called while the mutex is held.
bool FaultyOrganizeFiles::syncs_skipped() const {
  std::lock_guard lock(mutex_);
  return skip_syncs_;
}

std::vector<std::string> FaultyOrganizeFiles::changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

size_t FaultyOrganizeFiles::journal_lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

// _exit runs no destructors and no exit handlers, so no cleanup code tidies the disk as it could
// on a normal exit. It would also drop buffered stdio output, hence the flush first.
void FaultyOrganizeFiles::end_process() {
  std::fflush(nullptr);
  ::_exit(kExitStatus);
}

// Operations that do not change the disk are dropped here, so callers may pass them freely.
void FaultyOrganizeFiles::record(FsOp op, const std::filesystem::path& path) {
  if (!changes_disk(op)) return;
  std::lock_guard lock(mutex_);
  changes_.push_back(std::string(fs_op_name(op)) + " " + path.string());
}

// The call is counted before the RunFirst functions run. If call 5 has one that makes a folder
// through this same object, that folder is change 6, yet it stands earlier in changes(), since
// call 5 is recorded after judge() returns.
FaultyOrganizeFiles::Verdict FaultyOrganizeFiles::judge(FsOp op, const std::filesystem::path& path) {
  std::vector<std::function<void()>> first;
  Verdict verdict = judge_locked(op, path, first);
  // Outside the lock: what runs may well use the disk itself.
  for (const auto& run : first) run();
  return verdict;
}

// Only counts and decides; functions to run are collected in `first` so that judge() can run them
// once the lock is gone.
FaultyOrganizeFiles::Verdict FaultyOrganizeFiles::judge_locked(FsOp op, const std::filesystem::path& path,
                                                               std::vector<std::function<void()>>& first) {
  std::lock_guard lock(mutex_);
  Verdict verdict;
  if (changes_disk(op)) {
    // Counted before the outcome is known, so a change that is made to fail still uses up a
    // number, although it never enters changes().
    ++changes_seen_;
    if (exit_change_ && exit_change_->first == changes_seen_) {
      (exit_change_->second ? verdict.exit_after : verdict.exit_before) = true;
    }
    if (fail_change_ && fail_change_->first == changes_seen_) verdict.error = fs_error(fail_change_->second);
  }
  // All matching faults are merged into one verdict; when several set an error, the last added one
  // stands.
  for (Counted& counted : faults_) {
    const Fault& f = counted.fault;
    if (f.op != op) continue;
    if (!f.path_part.empty() && path.native().find(f.path_part) == std::string::npos) continue;
    // Each fault counts just the calls that pass its own operation and path filters. With nth 3,
    // the third such call is spoiled and the fourth goes through again; with nth 0, each one is.
    ++counted.seen;
    if (f.nth != 0 && counted.seen != f.nth) continue;
    switch (f.then) {
      case Fault::Then::Fail: verdict.error = fs_error(f.error); break;
      case Fault::Then::Exit: verdict.exit_before = true; break;
      case Fault::Then::ExitAfter: verdict.exit_after = true; break;
      case Fault::Then::ExitHalfway: verdict.halfway = true; break;
      case Fault::Then::Garble: verdict.garble = true; break;
      case Fault::Then::RunFirst: first.push_back(f.first); break;
    }
  }
  return verdict;
}

std::optional<size_t> FaultyOrganizeFiles::journal_cut(const std::filesystem::path& path, std::string_view bytes) {
  if (!is_journal_file(path)) return std::nullopt;
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\n') continue;
    ++lines_;
    if (exit_line_ && lines_ == *exit_line_) return i + 1;
  }
  return std::nullopt;
}

// Does not lock: the caller must hold mutex_. The longest matching folder wins, so a volume can be
// nested inside another, and >= lets a later rule replace an equal one. No value means that no
// rule covers the path.
std::optional<uint64_t> FaultyOrganizeFiles::fake_volume(const std::filesystem::path& path) const {
  std::optional<uint64_t> found;
  size_t longest = 0;
  for (const auto& [folder, volume] : volumes_) {
    if (lies_under(path, folder) && folder.native().size() >= longest) {
      longest = folder.native().size();
      found = volume;
    }
  }
  return found;
}

// Runs one call of the real layer under the verdict for it.
#define TARROW_FAULTY_CALL(op, path, ...)                        \
  do {                                                           \
    const auto verdict = judge(op, path);                        \
    if (verdict.exit_before) end_process();                      \
    if (verdict.error) return std::unexpected(*verdict.error);   \
    record(op, path);                                            \
    auto done = __VA_ARGS__;                                     \
    if (verdict.exit_after) end_process();                       \
    return done;                                                 \
  } while (false)

std::expected<NodeFacts, FsError> FaultyOrganizeFiles::look(const std::filesystem::path& path) {
  const auto verdict = judge(FsOp::Look, path);
  if (verdict.error) return std::unexpected(*verdict.error);
  auto facts = real_->look(path);
  // Locked after the real call, just for reading the volume rules, so slow disk work does not hold
  // up other threads.
  std::lock_guard lock(mutex_);
  if (facts) {
    if (auto v = fake_volume(path)) facts->volume = *v;
  }
  return facts;
}

// Judged as Look, the same operation as look(), so a fault's nth counts both together. The volume
// rule is matched against the path as given, not against where a link leads.
std::expected<NodeFacts, FsError> FaultyOrganizeFiles::look_through(const std::filesystem::path& path) {
  const auto verdict = judge(FsOp::Look, path);
  if (verdict.error) return std::unexpected(*verdict.error);
  auto facts = real_->look_through(path);
  std::lock_guard lock(mutex_);
  if (facts) {
    if (auto v = fake_volume(path)) facts->volume = *v;
  }
  return facts;
}

// Goes through the same macro as the changing calls; record() ignores it because List is not a
// change.
std::expected<std::vector<std::string>, FsError> FaultyOrganizeFiles::list_names(const std::filesystem::path& folder) {
  TARROW_FAULTY_CALL(FsOp::List, folder, real_->list_names(folder));
}

std::expected<void, FsError> FaultyOrganizeFiles::make_folder(const std::filesystem::path& folder) {
  TARROW_FAULTY_CALL(FsOp::MakeFolder, folder, real_->make_folder(folder));
}

std::expected<void, FsError> FaultyOrganizeFiles::remove_folder(const std::filesystem::path& folder) {
  TARROW_FAULTY_CALL(FsOp::RemoveFolder, folder, real_->remove_folder(folder));
}

std::expected<void, FsError> FaultyOrganizeFiles::remove_file(const std::filesystem::path& file) {
  TARROW_FAULTY_CALL(FsOp::RemoveFile, file, real_->remove_file(file));
}

// Faults match on `from` alone, and that is also the path recorded; a path_part found just in `to`
// does not match.
std::expected<void, FsError> FaultyOrganizeFiles::rename_new(const std::filesystem::path& from,
                                                             const std::filesystem::path& to) {
  bool other_volume = false;
  {
    std::lock_guard lock(mutex_);
    // Compares optionals: two paths without a rule are equal and go to the real layer, while one
    // on volume 7 and one without a rule differ.
    other_volume = fake_volume(from) != fake_volume(to);
  }
  if (other_volume) {
    // Still judged, so the refused move uses up its change number and a chosen error takes
    // precedence over EXDEV. It is not recorded, as nothing was tried on the disk.
    const auto verdict = judge(FsOp::Rename, from);
    if (verdict.exit_before) end_process();
    if (verdict.error) return std::unexpected(*verdict.error);
    return std::unexpected(fs_error(EXDEV));
  }
  TARROW_FAULTY_CALL(FsOp::Rename, from, real_->rename_new(from, to));
}

// Opening and reading are separate operations, so a fault can let the open succeed and fail a
// later read.
std::expected<std::unique_ptr<ReadHandle>, FsError> FaultyOrganizeFiles::open_read(const std::filesystem::path& file) {
  const auto verdict = judge(FsOp::OpenRead, file);
  if (verdict.error) return std::unexpected(*verdict.error);
  auto handle = real_->open_read(file);
  if (!handle) return std::unexpected(handle.error());
  return std::make_unique<FaultyReader>(*this, file, std::move(*handle));
}

// Written out instead of using the macro because the handle has to be wrapped. An exit after the
// call leaves a newly created file empty, since no write has happened yet.
std::expected<std::unique_ptr<WriteHandle>, FsError> FaultyOrganizeFiles::create_new(const std::filesystem::path& file) {
  const auto verdict = judge(FsOp::CreateNew, file);
  if (verdict.exit_before) end_process();
  if (verdict.error) return std::unexpected(*verdict.error);
  record(FsOp::CreateNew, file);
  auto handle = real_->create_new(file);
  if (verdict.exit_after) end_process();
  if (!handle) return std::unexpected(handle.error());
  return std::make_unique<FaultyWriter>(*this, file, std::move(*handle));
}

// Not counted as a change itself; the returned writer has each write and sync judged.
std::expected<std::unique_ptr<WriteHandle>, FsError> FaultyOrganizeFiles::open_append(const std::filesystem::path& file) {
  const auto verdict = judge(FsOp::OpenAppend, file);
  if (verdict.error) return std::unexpected(*verdict.error);
  auto handle = real_->open_append(file);
  if (!handle) return std::unexpected(handle.error());
  return std::make_unique<FaultyWriter>(*this, file, std::move(*handle));
}

std::expected<void, FsError> FaultyOrganizeFiles::sync_folder(const std::filesystem::path& folder) {
  // The skip is decided inside the macro's call, after judging and recording, so a skipped folder
  // sync can still fail or crash on request.
  TARROW_FAULTY_CALL(FsOp::SyncFolder, folder,
                     syncs_skipped() ? std::expected<void, FsError>() : real_->sync_folder(folder));
}

std::expected<void, FsError> FaultyOrganizeFiles::sync_volume(const std::filesystem::path& path) {
  TARROW_FAULTY_CALL(FsOp::SyncVolume, path, syncs_skipped() ? std::expected<void, FsError>() : real_->sync_volume(path));
}

std::expected<uint64_t, FsError> FaultyOrganizeFiles::free_bytes(const std::filesystem::path& path) {
  const auto verdict = judge(FsOp::FreeBytes, path);
  if (verdict.error) return std::unexpected(*verdict.error);
  {
    // The braces release the lock before the real layer is asked. A set amount is a fixed answer
    // that writes do not reduce.
    std::lock_guard lock(mutex_);
    std::optional<uint64_t> found;
    size_t longest = 0;
    for (const auto& [folder, bytes] : free_) {
      if (lies_under(path, folder) && folder.native().size() >= longest) {
        longest = folder.native().size();
        found = bytes;
      }
    }
    if (found) return *found;
  }
  return real_->free_bytes(path);
}

// Reading times is not a change, so it shifts no change number.
std::expected<FileTimes, FsError> FaultyOrganizeFiles::read_times(const std::filesystem::path& path) {
  const auto verdict = judge(FsOp::ReadTimes, path);
  if (verdict.error) return std::unexpected(*verdict.error);
  return real_->read_times(path);
}

// Times, attributes and permissions each take a change number of their own, so a crash can be
// placed between writing a file and dressing it.
std::expected<void, FsError> FaultyOrganizeFiles::set_times(const std::filesystem::path& path, const FileTimes& times) {
  TARROW_FAULTY_CALL(FsOp::SetTimes, path, real_->set_times(path, times));
}

std::expected<uint32_t, FsError> FaultyOrganizeFiles::attributes(const std::filesystem::path& path) {
  const auto verdict = judge(FsOp::Attributes, path);
  if (verdict.error) return std::unexpected(*verdict.error);
  return real_->attributes(path);
}

std::expected<void, FsError> FaultyOrganizeFiles::set_attributes(const std::filesystem::path& path, uint32_t bits) {
  TARROW_FAULTY_CALL(FsOp::SetAttributes, path, real_->set_attributes(path, bits));
}

std::expected<void, FsError> FaultyOrganizeFiles::set_permissions(const std::filesystem::path& path,
                                                                  uint32_t permissions) {
  TARROW_FAULTY_CALL(FsOp::SetPermissions, path, real_->set_permissions(path, permissions));
}

#undef TARROW_FAULTY_CALL

}  // namespace tarrow
