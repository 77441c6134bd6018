// Small files read whole and replaced whole: a reader sees the old content
// or the new, never a torn one. Settings files, preferences and stores of
// every subsystem go through these.
#pragma once

#include "base/json_read.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

// The object of a settings file's text, or nothing when the text is not
// usable. `known` are the members whose repetition makes the text unusable.
std::optional<Json> read_settings_object(std::string_view text, std::initializer_list<std::string_view> known);

// The whole file, or nothing when it cannot be read (absent, a folder, too big).
std::optional<std::string> read_small_file(const std::filesystem::path& path);

// The whole file, however large, or the system error number that stopped
// the read (a folder reads as EISDIR).
std::expected<std::string, int> read_whole_file(const std::filesystem::path& path);
std::expected<std::vector<uint8_t>, int> read_whole_file_bytes(const std::filesystem::path& path);

// Why a file could not be opened for reading: the system's error number, or,
// when the path names something other than a regular file, what it names
// ("a named pipe", "a device", "a socket").
struct OpenRefusal {
  int error = 0;
  std::string_view names;
};

// What a path of `type` names when it is neither a file nor a folder, in the
// user's words ("a named pipe"); and what a refusal of it says ("it's a
// named pipe, not a file").
std::string_view not_a_file_kind(std::filesystem::file_type type);
std::string not_a_file_text(std::string_view names);

// A file open for reading, closed when dropped, with its size when opened.
class ReadableFile {
 public:
  ReadableFile(ReadableFile&& other) noexcept;
  ReadableFile& operator=(ReadableFile&& other) noexcept;
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;
  ~ReadableFile();

  int fd() const { return fd_; }
  uint64_t size() const { return size_; }
  // Hands the descriptor over to the caller, who closes it.
  int release();

 private:
  friend std::expected<ReadableFile, OpenRefusal> open_regular_file(const std::filesystem::path& path);
  ReadableFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  uint64_t size_ = 0;
};

// Opens the regular file at `path` (links followed) for reading, without
// ever waiting: opening a named pipe waits until something writes into it
// (a stalled network mount looks the same), and a device such as /dev/zero
// reads for ever, so anything but a regular file is refused at once. A
// folder is refused with EISDIR.
std::expected<ReadableFile, OpenRefusal> open_regular_file(const std::filesystem::path& path);

// Reads the rest of `file`, but never more than `limit` bytes: the limit is
// kept while reading, so a file that grows meanwhile (a bounce still being
// rendered) is refused once it passes it. The bytes are held in one buffer
// of the size the file had when opened; should it grow, `may_grow` is asked
// for each larger buffer, and a refusal ends the read.
struct ReadFailure {
  enum class Why { System, TooLarge, Grew };
  Why why = Why::System;
  int error = 0;
};
std::expected<std::vector<uint8_t>, ReadFailure> read_file_within(
    ReadableFile& file, uint64_t limit, const std::function<bool(uint64_t bytes)>& may_grow = {});

// Syncs a folder's entries to disk (a rename or a new file in it), so they
// outlive a crash; the folder "" is the working folder. Best effort: a
// folder that can't be opened is left as it is.
void sync_folder(const std::filesystem::path& folder);

// Where a synced replacement failed, and the system error number it met.
struct ReplaceFailure {
  enum class Stage {
    Create,  // the temporary file could not be created
    Write,   // it could not be written, synced or closed
    Rename,  // it could not be renamed into place
  };
  Stage stage;
  int error = 0;
};

// The longest file name the file systems the program writes to allow, in
// bytes.
inline constexpr size_t kLongestFileName = 255;

// `name` itself when it is at most `limit` bytes; otherwise its beginning,
// cut at a character, with "~" and eight hex digits of a checksum of the
// whole name, `limit` bytes at most. Two long names that begin alike still
// fit to different names.
std::string fitted_file_name(std::string_view name, size_t limit = kLongestFileName);

// What to do when something is at the name wanted for a temporary file.
enum class TakenTemporary {
  // Take the next free name: "<name>-2", "<name>-3" … The name may hold a
  // file of the producer's, which is left as it is.
  FreshName,
  // Remove what is there (only the name: a link goes, never what it leads
  // to; a folder stays and the creation fails) and create the file anew.
  // For names only the program uses, whose leftovers are its own.
  RemoveLeftover,
};

// A file the program writes and then renames into place, created new at
// `wanted` (whose name the caller fitted): never through a link, never a
// file it did not create.
struct NewFile {
  std::filesystem::path path;
  int fd = -1;
};
std::expected<NewFile, int> create_temporary_file(const std::filesystem::path& wanted, TakenTemporary when_taken,
                                                  unsigned mode = 0644);

// Writes `content` to a new `<target>.tmp`, syncs it to disk and renames it
// over `target`, so a crash leaves the old file or the new, never a torn
// one. For the program's own files: what is at the temporary name is a
// leftover of its own, and gives way. A failed write or rename removes the
// temporary file again.
std::expected<void, ReplaceFailure> replace_file_synced(const std::filesystem::path& target,
                                                        std::string_view content);
// The same through a temporary file of the caller's naming.
std::expected<void, ReplaceFailure> replace_file_synced(const std::filesystem::path& target,
                                                        std::string_view content,
                                                        const std::filesystem::path& temporary,
                                                        TakenTemporary when_taken);

}  // namespace tarrow
