// Gzip files as the set readers and writers meet them: a reader that inflates
// the first member of a file in caller-sized pieces (the trailer's CRC-32 and
// length are checked before the end is reported), a whole-file read that
// inflates in one go when the file tells its size, and a writer that creates
// a new file and compresses one text into it. Any streaming consumer (the XML
// reader's feed(), a digest) can sit on GzipFileReader without holding the
// whole inflated document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct libdeflate_decompressor;

namespace tarrow {

// Compression level of every gzip file the program writes.
inline constexpr int kGzipWriteLevel = 6;

// Why an open, a read or a write failed. Open failures (missing file, no
// access, a folder, a file that already exists), stream failures (I/O),
// damaged or truncated data and files that are not gzip at all are told
// apart because the set readers and writers word them differently.
struct GzipError {
  // Opening/creating the file, moving the data, more data than allowed,
  // data that does not begin as gzip does (a plain XML file, say), or gzip
  // data that is cut short or does not decode or check out.
  enum class Stage { Open, Stream, TooLarge, NotGzip, Damaged };
  Stage stage;
  std::string text;  // the system's or the decoder's own wording
};

class GzipFileReader {
 public:
  // Opens for reading only; other processes may go on reading, writing and
  // deleting the file meanwhile (Live keeps its open set open).
  static std::expected<GzipFileReader, GzipError> open(const std::filesystem::path& path);

  GzipFileReader(GzipFileReader&&) noexcept;
  GzipFileReader& operator=(GzipFileReader&&) noexcept;
  ~GzipFileReader();

  // Inflates up to `capacity` bytes into `out`. Answers 0 only at the end of
  // the first member, after its trailer checked out; bytes after that member
  // are never read. Any failure is final.
  std::expected<size_t, GzipError> read(char* out, size_t capacity);

  // The inflated size the file's last four bytes claim (modulo 4 GiB), when
  // it is plausible for the file's size; a hint for reserving, never trusted.
  std::optional<uint64_t> size_hint() const { return size_hint_; }

 private:
  struct State;
  explicit GzipFileReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  std::optional<uint64_t> size_hint_;
};

// Buffers for inflating whole files one after another: the file's bytes and
// a decoder, kept from one file to the next.
struct WholeGzipScratch {
  WholeGzipScratch() = default;
  WholeGzipScratch(const WholeGzipScratch&) = delete;
  WholeGzipScratch& operator=(const WholeGzipScratch&) = delete;
  ~WholeGzipScratch();
  std::unique_ptr<unsigned char[]> input;
  uint64_t input_capacity = 0;
  libdeflate_decompressor* decompressor = nullptr;
};

// The first member of a regular file inflated in one call into `out`, when
// the trailer names a size that is plausible and at most `max_bytes`. False
// when this road does not apply or fails in any way (`out` is then not to be
// used): a streaming read words the failure.
bool inflate_gzip_whole(const std::filesystem::path& path, uint64_t max_bytes, WholeGzipScratch& scratch,
                        std::string& out);

// Inflates the whole first member of a file into memory, failing with
// Stage::TooLarge as soon as more than `max_bytes` would be held; the buffer
// never grows past `max_bytes`. When the trailer's length is plausible and
// within `max_bytes`, the file is read whole and inflated straight into a
// buffer of that size (libdeflate, about twice as fast as streaming);
// otherwise, or when that fails for any reason, pieces are inflated 64 KiB at
// a time, which also gives every failure its exact wording.
std::expected<std::string, GzipError> read_gzip_file(const std::filesystem::path& path, uint64_t max_bytes);

// Creates `path` (never opening an existing file) and writes `content` into it
// as one gzip member: default header with modification time 0, DEFLATE at
// kGzipWriteLevel, CRC-32 and length trailer. With `sync_to_disk` the data
// is forced to the disk before the file is closed. On failure the partly
// written file stays; the caller decides what to do with it.
std::expected<void, GzipError> write_gzip_file_new(const std::filesystem::path& path, std::string_view content,
                                                   bool sync_to_disk = false);

// The same into memory (tests and archives build gzip data this way).
std::string gzip_bytes(std::string_view content, int level = kGzipWriteLevel);

}  // namespace tarrow
