// A stand-in for the organizer's file-system layer that passes every call to
// the real one, except the calls it was told to spoil: it answers a chosen
// error (no space, in use, permission denied), or ends the process before or
// after a call, halfway through a write, or right after a given journal line
// reached the file — the way a crash or a pulled plug would. It can also put
// folders on volumes of their own (moves between them fail with EXDEV) and
// report a chosen free space, or let another program act just before a
// call. Tests run crashing runs in a child process.
#pragma once

#include "platform/organize_files.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarrow {

enum class FsOp {
  Look,
  List,
  MakeFolder,
  RemoveFolder,
  RemoveFile,
  Rename,
  OpenRead,
  Read,
  CreateNew,
  OpenAppend,
  Write,
  Sync,
  SyncFolder,
  SyncVolume,
  FreeBytes,
  ReadTimes,
  SetTimes,
  Attributes,
  SetAttributes,
  SetPermissions,
};

// Whether a call of this kind can change what is on the disk.
bool changes_disk(FsOp op);
std::string_view fs_op_name(FsOp op);

struct Fault {
  enum class Then {
    Fail,         // answer `error` without doing anything
    Exit,         // end the process instead of doing the call
    ExitAfter,    // do the call, then end the process
    ExitHalfway,  // a write: write the first half of its bytes, then end the process
    Garble,       // a write: write its bytes with the first one changed, as a failing disk would
    RunFirst,     // run `first` (what another program does meanwhile), then do the call
  };
  FsOp op = FsOp::Write;
  std::string path_part;  // only calls whose path holds this text; empty for any
  size_t nth = 1;         // the nth call that matches (from 1); 0 spoils every one
  Then then = Then::Fail;
  int error = 0;
  std::function<void()> first;
};

class FaultyOrganizeFiles final : public OrganizeFiles {
 public:
  // The exit status of a process the injector ended.
  static constexpr int kExitStatus = 86;

  explicit FaultyOrganizeFiles(std::shared_ptr<OrganizeFiles> real = host_organize_files());

  void add(Fault fault);
  // Forgets every fault added (the counted changes stay).
  void clear_faults();
  // Ends the process once the `line`-th line (from 1) written to any file
  // named log.jsonl is complete in it; the lines after it are never written.
  void exit_after_journal_line(size_t line);
  // Ends the process before (or just after) the `n`-th call that changes the
  // disk, counted over every kind from 1.
  void exit_at_change(size_t n, bool after);
  // Fails the `n`-th call that changes the disk (counted the same way) with
  // `error`, whatever its kind.
  void fail_at_change(size_t n, int error);
  // Paths under `folder` lie on a volume of their own, numbered `volume`.
  void put_on_volume(const std::filesystem::path& folder, uint64_t volume);
  // The free space answered for paths under `folder`.
  void set_free_bytes(const std::filesystem::path& folder, uint64_t bytes);
  // Syncs are counted but not done: for runs whose crashes are kills, where
  // the system keeps what was written, which keeps the tests fast.
  void skip_syncs(bool skip);

  // "<op> <path>" of every call that changed the disk, in order.
  std::vector<std::string> changes() const;
  size_t journal_lines() const;

  std::expected<NodeFacts, FsError> look(const std::filesystem::path& path) override;
  std::expected<NodeFacts, FsError> look_through(const std::filesystem::path& path) override;
  std::expected<std::vector<std::string>, FsError> list_names(const std::filesystem::path& folder) override;
  std::expected<void, FsError> make_folder(const std::filesystem::path& folder) override;
  std::expected<void, FsError> remove_folder(const std::filesystem::path& folder) override;
  std::expected<void, FsError> remove_file(const std::filesystem::path& file) override;
  std::expected<void, FsError> rename_new(const std::filesystem::path& from, const std::filesystem::path& to) override;
  std::expected<std::unique_ptr<ReadHandle>, FsError> open_read(const std::filesystem::path& file) override;
  std::expected<std::unique_ptr<WriteHandle>, FsError> create_new(const std::filesystem::path& file) override;
  std::expected<std::unique_ptr<WriteHandle>, FsError> open_append(const std::filesystem::path& file) override;
  std::expected<void, FsError> sync_folder(const std::filesystem::path& folder) override;
  std::expected<void, FsError> sync_volume(const std::filesystem::path& path) override;
  std::expected<uint64_t, FsError> free_bytes(const std::filesystem::path& path) override;
  std::expected<FileTimes, FsError> read_times(const std::filesystem::path& path) override;
  std::expected<void, FsError> set_times(const std::filesystem::path& path, const FileTimes& times) override;
  std::expected<uint32_t, FsError> attributes(const std::filesystem::path& path) override;
  std::expected<void, FsError> set_attributes(const std::filesystem::path& path, uint32_t bits) override;
  std::expected<void, FsError> set_permissions(const std::filesystem::path& path, uint32_t permissions) override;

  // What a call is to do, decided (and counted) before it runs. Used by the
  // handles this layer gives out as well.
  struct Verdict {
    std::optional<FsError> error;  // answer this instead
    bool exit_before = false;
    bool exit_after = false;
    bool halfway = false;
    bool garble = false;
  };
  Verdict judge(FsOp op, const std::filesystem::path& path);
  // For writes to a journal: how many of `bytes` may be written before the
  // process ends, or nothing to write them all.
  std::optional<size_t> journal_cut(const std::filesystem::path& path, std::string_view bytes);
  bool syncs_skipped() const;
  void record(FsOp op, const std::filesystem::path& path);
  [[noreturn]] static void end_process();

 private:
  struct Counted {
    Fault fault;
    size_t seen = 0;
  };
  std::optional<uint64_t> fake_volume(const std::filesystem::path& path) const;
  Verdict judge_locked(FsOp op, const std::filesystem::path& path, std::vector<std::function<void()>>& first);

  std::shared_ptr<OrganizeFiles> real_;
  mutable std::mutex mutex_;
  std::vector<Counted> faults_;
  std::vector<std::pair<std::filesystem::path, uint64_t>> volumes_;
  std::vector<std::pair<std::filesystem::path, uint64_t>> free_;
  std::vector<std::string> changes_;
  size_t changes_seen_ = 0;
  std::optional<std::pair<size_t, bool>> exit_change_;
  std::optional<std::pair<size_t, int>> fail_change_;
  std::optional<size_t> exit_line_;
  size_t lines_ = 0;
  bool skip_syncs_ = false;
};

}  // namespace tarrow
