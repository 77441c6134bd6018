// The one road by which the folder organizer changes the producer's disk
// (and capture keeps the journal of what its library refuses):
// every folder it makes, file it creates, renames, syncs or removes, and
// every attribute or date it sets. Creation never replaces anything (new
// files are created exclusively, renames refuse a taken name), presence is
// asked of the entry itself (a link is a link, never its target), and only
// "not found" means absence. Windows keeps attribute bits and a settable
// creation time that Linux lacks; this layer keeps them beside the file.
// Because it is one interface, tests wrap it in a fault injector
// (organize_files_faults.h) that fails or crashes any step on purpose.
#pragma once

#include "platform/file_stamps.h"
#include "platform/folder_listing.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

// A failed call: the system's error number and its display text.
struct FsError {
  int code = 0;
  std::string text;
};

// The error of an error number, with the system's text.
FsError fs_error(int code);

// True when the error says the path names nothing (the entry or a folder on
// its way is missing). Every other failure is a real problem.
bool is_absent(const FsError& error);

// The Windows attribute bits the organizer uses.
inline constexpr uint32_t kAttributeReadOnly = 1;
inline constexpr uint32_t kAttributeHidden = 2;

struct FileTimes {
  FileTime created;
  FileTime accessed;
  FileTime modified;
  bool operator==(const FileTimes&) const = default;
};

// What an entry is. `volume` tells which file system holds it;
// `permissions` are its access bits (who may read and write it), which a
// copy keeps.
struct NodeFacts {
  EntryKind kind = EntryKind::Other;
  uint64_t size = 0;
  uint64_t volume = 0;
  uint32_t permissions = 0;
};

class ReadHandle {
 public:
  virtual ~ReadHandle() = default;
  // Up to `size` bytes; 0 at the end of the file.
  virtual std::expected<size_t, FsError> read(char* buffer, size_t size) = 0;
};

class WriteHandle {
 public:
  virtual ~WriteHandle() = default;
  // Writes every byte (short writes continued, interrupted ones repeated).
  virtual std::expected<void, FsError> write_all(std::string_view bytes) = 0;
  // Forces what was written to the disk.
  virtual std::expected<void, FsError> sync() = 0;
  // Closes the file, reporting a failure the system kept until now.
  virtual std::expected<void, FsError> close() = 0;
};

class OrganizeFiles {
 public:
  virtual ~OrganizeFiles() = default;

  // The entry itself (a link is reported as a link).
  virtual std::expected<NodeFacts, FsError> look(const std::filesystem::path& path) = 0;
  // What the path leads to, links followed.
  virtual std::expected<NodeFacts, FsError> look_through(const std::filesystem::path& path) = 0;
  // The names in a folder ("." and ".." left out), bytes as stored.
  virtual std::expected<std::vector<std::string>, FsError> list_names(const std::filesystem::path& folder) = 0;

  // Makes one folder; its parent must exist, and nothing may be at the path.
  virtual std::expected<void, FsError> make_folder(const std::filesystem::path& folder) = 0;
  // Removes an empty folder.
  virtual std::expected<void, FsError> remove_folder(const std::filesystem::path& folder) = 0;
  virtual std::expected<void, FsError> remove_file(const std::filesystem::path& file) = 0;
  // Gives `from` the name `to` unless something is there already (EEXIST);
  // EXDEV when the two lie on different volumes.
  virtual std::expected<void, FsError> rename_new(const std::filesystem::path& from,
                                                  const std::filesystem::path& to) = 0;

  virtual std::expected<std::unique_ptr<ReadHandle>, FsError> open_read(const std::filesystem::path& file) = 0;
  // Creates a new file; fails (EEXIST) when anything is at the path.
  virtual std::expected<std::unique_ptr<WriteHandle>, FsError> create_new(const std::filesystem::path& file) = 0;
  // Opens an existing file for appending, neither creating nor truncating it.
  virtual std::expected<std::unique_ptr<WriteHandle>, FsError> open_append(const std::filesystem::path& file) = 0;

  // Makes a folder's entries (names made, renamed or removed) durable.
  virtual std::expected<void, FsError> sync_folder(const std::filesystem::path& folder) = 0;
  // Makes everything written on the volume that holds `path` durable: one
  // call in place of a sync of every file and folder a step touched.
  virtual std::expected<void, FsError> sync_volume(const std::filesystem::path& path) = 0;
  // Bytes the calling user may still write on the volume holding `path`.
  virtual std::expected<uint64_t, FsError> free_bytes(const std::filesystem::path& path) = 0;

  // Creation, access and write times, links followed.
  virtual std::expected<FileTimes, FsError> read_times(const std::filesystem::path& path) = 0;
  virtual std::expected<void, FsError> set_times(const std::filesystem::path& path, const FileTimes& times) = 0;
  virtual std::expected<uint32_t, FsError> attributes(const std::filesystem::path& path) = 0;
  virtual std::expected<void, FsError> set_attributes(const std::filesystem::path& path, uint32_t bits) = 0;
  // Gives a file the access bits `permissions` (as NodeFacts reports them).
  virtual std::expected<void, FsError> set_permissions(const std::filesystem::path& path, uint32_t permissions) = 0;
};

// The file system of the machine the program runs on.
std::shared_ptr<OrganizeFiles> host_organize_files();

// Makes `folder` and every missing folder above it, outermost first; a folder
// that is there already (or appears meanwhile) is no failure. The failure
// names the folder it could not make.
struct FolderFailure {
  std::filesystem::path folder;
  FsError error;
};
std::expected<void, FolderFailure> make_missing_folders(OrganizeFiles& files, const std::filesystem::path& folder);

// The whole content of a file.
std::expected<std::string, FsError> read_whole_file(OrganizeFiles& files, const std::filesystem::path& file);

}  // namespace tarrow
