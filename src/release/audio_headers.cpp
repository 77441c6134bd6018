/*
 * Reads chunk headers and a few body bytes at the front of an AIFF or WAVE file to learn how many
 * sample frames it claims to hold. Both public functions open a Reader, check the twelve-byte form
 * header and then walk the chunks in file order, an eight-byte id and size before each body. AIFF
 * numbers are big-endian and WAVE numbers little-endian, hence the two sets of byte readers. The
 * AIFF walk stops at COMM, while the WAVE walk gathers facts from earlier chunks and decides when
 * it meets the data chunk.
 */
#include "release/audio_headers.h"

#include "platform/os_error.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace tarrow {
namespace {

// Owns the descriptor and closes it. refusal_ holds why the open failed or the last system error;
// reaching the end of the file leaves it untouched, so a false read() alone does not mean
// error_text() has something to say.
class Reader {
 public:
  explicit Reader(const std::filesystem::path& path) {
    auto file = open_regular_file(path);
    if (file) fd_ = file->release();
    else refusal_ = file.error();
  }
  ~Reader() {
    if (fd_ >= 0) ::close(fd_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool ok() const { return fd_ >= 0; }
  std::string error_text() const { return open_refusal_text(refusal_); }

  // Reads exactly `n` bytes; false at the end of the file or on an error.
  bool read(uint8_t* into, size_t n) {
    size_t done = 0;
    while (done < n) {
      const ssize_t got = ::read(fd_, into + done, n - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (got < 0) refusal_ = {errno, {}};
        return false;
      }
      done += static_cast<size_t>(got);
    }
    return true;
  }
  // Moves forward; false with the system error on failure.
  bool skip(uint64_t n) {
    // Seeking past the end succeeds, so a chunk size larger than the file shows up at the next
    // read, not here.
    if (::lseek(fd_, static_cast<off_t>(n), SEEK_CUR) >= 0) return true;
    refusal_ = {errno, {}};
    return false;
  }

 private:
  int fd_ = -1;
  OpenRefusal refusal_;
};

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint64_t le64(const uint8_t* p) { return uint64_t{le32(p)} | (uint64_t{le32(p + 4)} << 32); }

bool is_id(const uint8_t* p, const char (&id)[5]) { return std::memcmp(p, id, 4) == 0; }

constexpr uint32_t kPlaceholder32 = 0xFFFFFFFF;
constexpr uint16_t kExtensible = 0xFFFE;

// Formats whose data is whole frames of block-align bytes: PCM, IEEE float,
// A-law and mu-law.
bool is_framed_format(uint16_t tag) { return tag == 1 || tag == 3 || tag == 6 || tag == 7; }

}  // namespace

std::expected<uint32_t, std::string> aiff_declared_frames(const std::filesystem::path& path) {
  Reader in(path);
  if (!in.ok()) return std::unexpected(in.error_text());
  std::array<uint8_t, 12> form{};
  if (!in.read(form.data(), form.size()) || !is_id(form.data(), "FORM") ||
      !(is_id(form.data() + 8, "AIFF") || is_id(form.data() + 8, "AIFC")))
    return std::unexpected(std::string(kNotAiff));
  while (true) {
    std::array<uint8_t, 8> chunk{};
    if (!in.read(chunk.data(), chunk.size())) return std::unexpected(std::string(kNoCommChunk));
    const uint32_t size = be32(chunk.data() + 4);
    if (is_id(chunk.data(), "COMM")) {
      std::array<uint8_t, 6> comm{};
      if (size < comm.size() || !in.read(comm.data(), comm.size())) return std::unexpected(std::string(kCommCutShort));
      // The frame count follows the two-byte channel count.
      return be32(comm.data() + 2);
    }
    if (!in.skip(uint64_t{size} + (size & 1u))) return std::unexpected(in.error_text());
  }
}

std::optional<uint64_t> wav_declared_frames(const std::filesystem::path& path) {
  Reader in(path);
  if (!in.ok()) return std::nullopt;
  std::array<uint8_t, 12> riff{};
  if (!in.read(riff.data(), riff.size()) || !is_id(riff.data() + 8, "WAVE")) return std::nullopt;
  const bool rf64 = is_id(riff.data(), "RF64") || is_id(riff.data(), "BW64");
  if (!rf64 && !is_id(riff.data(), "RIFF")) return std::nullopt;

  std::optional<uint64_t> ds64_data, ds64_samples, fact_samples;
  uint16_t tag = 0;
  uint16_t block_align = 0;
  while (true) {
    std::array<uint8_t, 8> chunk{};
    if (!in.read(chunk.data(), chunk.size())) return std::nullopt;
    const uint32_t size = le32(chunk.data() + 4);
    const uint8_t* id = chunk.data();
    if (is_id(id, "data")) {
      uint64_t data = size;
      // An RF64 file keeps its real 64-bit size in ds64, which must have come before this chunk;
      // all ones here only points to it.
      if (rf64 && size == kPlaceholder32) {
        if (!ds64_data) return std::nullopt;
        data = *ds64_data;
      } else if (size == kPlaceholder32 || size == 0) {
        return std::nullopt;
      }
      // For 16-bit stereo a block is 4 bytes, so 176400 bytes of data give 44100 frames.
      if (is_framed_format(tag) && block_align > 0) return data / block_align;
      if (fact_samples) return fact_samples;
      return std::nullopt;
    }
    std::array<uint8_t, 40> body{};
    // Larger bodies are read only in part: 40 bytes cover the extensible fmt layout, the longest
    // one used here.
    const size_t wanted = std::min<size_t>(size, body.size());
    if (!in.read(body.data(), wanted)) return std::nullopt;
    if (is_id(id, "ds64") && wanted >= 24) {
      ds64_data = le64(body.data() + 8);
      ds64_samples = le64(body.data() + 16);
    } else if (is_id(id, "fmt ") && wanted >= 16) {
      tag = le16(body.data());
      block_align = le16(body.data() + 12);
      // An extensible header keeps the real format code in the first two bytes of its sub-format
      // GUID, at offset 24.
      if (tag == kExtensible && wanted >= 26) tag = le16(body.data() + 24);
    } else if (is_id(id, "fact") && wanted >= 4) {
      const uint32_t n = le32(body.data());
      fact_samples = rf64 && n == kPlaceholder32 ? ds64_samples : std::optional<uint64_t>(n);
    }
    // What is left of the body plus the pad byte of an odd size: a 41-byte chunk has 40 bytes
    // read, then 1 + 1 skipped.
    const uint64_t rest = uint64_t{size} - wanted + (size & 1u);
    if (!in.skip(rest)) return std::nullopt;
  }
}

}  // namespace tarrow
