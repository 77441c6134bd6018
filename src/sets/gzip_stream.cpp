#include "sets/gzip_stream.h"

#include "base/small_files.h"
#include "platform/os_error.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace tarrow {
namespace {

constexpr size_t kInputChunk = 64 * 1024;
constexpr size_t kOutputChunk = 64 * 1024;
// DEFLATE cannot expand more than about 1032:1, so a trailer claiming more
// than that is damaged or hostile and is not used as a reservation hint.
constexpr uint64_t kMaxDeflateRatio = 1032;
// Stored DEFLATE blocks grow data by 5 bytes in 65,535; with the gzip header
// and trailer a file is never much larger than what it inflates to. One that
// is holds more than one member, or lies in its trailer.
constexpr uint64_t kMaxGzipOverhead = 64 * 1024;
constexpr unsigned char kGzipMagic0 = 0x1f;
constexpr unsigned char kGzipMagic1 = 0x8b;
constexpr unsigned char kHeaderCrcFlag = 0x02;
constexpr std::string_view kNotGzipText = "not in gzip format";

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }
  int get() const { return fd_; }
  // Closes now and reports the close's own failure (a late write error).
  int close_checked() {
    if (fd_ < 0) return 0;
    const int rc = ::close(std::exchange(fd_, -1));
    return rc == 0 ? 0 : errno;
  }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

GzipError open_error(int error_number) { return {GzipError::Stage::Open, os_error_text(error_number)}; }
GzipError not_gzip_error() { return {GzipError::Stage::NotGzip, std::string(kNotGzipText)}; }
GzipError stream_error(std::string text) { return {GzipError::Stage::Stream, std::move(text)}; }
GzipError damaged_error(std::string text) { return {GzipError::Stage::Damaged, std::move(text)}; }

std::string zlib_text(const z_stream& zs, int rc) {
  if (zs.msg) return zs.msg;
  switch (rc) {
    case Z_MEM_ERROR: return "out of memory";
    case Z_NEED_DICT: return "gzip data needs a preset dictionary";
    case Z_DATA_ERROR: return "invalid gzip data";
    default: return "gzip error " + std::to_string(rc);
  }
}

bool write_all(int fd, const unsigned char* data, size_t size, int& error_number) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_number = errno;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Runs deflate over `content` and hands each finished output piece to `sink`.
template <class Sink>
std::expected<void, std::string> deflate_gzip(std::string_view content, int level, Sink&& sink) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::unexpected(std::string("cannot start the gzip compressor"));
  struct End {
    z_stream* zs;
    ~End() { deflateEnd(zs); }
  } end{&zs};

  std::vector<unsigned char> out(kOutputChunk);
  size_t offset = 0;
  for (;;) {
    const size_t slice = std::min<size_t>(content.size() - offset, 1u << 30);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data() + offset));
    zs.avail_in = static_cast<uInt>(slice);
    const bool last = offset + slice == content.size();
    int rc;
    do {
      zs.next_out = out.data();
      zs.avail_out = static_cast<uInt>(out.size());
      rc = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) return std::unexpected(zlib_text(zs, rc));
      const size_t produced = out.size() - zs.avail_out;
      if (produced > 0) {
        auto r = sink(out.data(), produced);
        if (!r) return r;
      }
    } while (zs.avail_out == 0 || (last && rc != Z_STREAM_END));
    offset += slice;
    if (last) return {};
  }
}


// A decoder and its input buffer outlive their file and serve the thread's
// next one (reset, they read as new ones would), so that reading thousands
// of sets allocates neither per set.
struct InflateScratch {
  // On the heap: zlib's state points back at its stream, which must not move.
  std::unique_ptr<z_stream> zs;
  bool z_ready = false;
  std::unique_ptr<unsigned char[]> input;

  InflateScratch() = default;
  InflateScratch(InflateScratch&& o) noexcept
      : zs(std::move(o.zs)), z_ready(std::exchange(o.z_ready, false)), input(std::move(o.input)) {}
  InflateScratch& operator=(InflateScratch&& o) noexcept {
    if (this != &o) {
      if (z_ready) inflateEnd(zs.get());
      zs = std::move(o.zs);
      z_ready = std::exchange(o.z_ready, false);
      input = std::move(o.input);
    }
    return *this;
  }
  ~InflateScratch() {
    if (z_ready) inflateEnd(zs.get());
  }

  // Raw DEFLATE: the frame around it is read by GzipFileReader::State.
  bool ready_for_a_file() {
    if (!input) input.reset(new unsigned char[kInputChunk]);
    if (z_ready && inflateReset(zs.get()) == Z_OK) {
      // The reset leaves the caller's fields as the last file left them.
      zs->next_in = nullptr;
      zs->avail_in = 0;
      zs->next_out = nullptr;
      zs->avail_out = 0;
      return true;
    }
    if (z_ready) inflateEnd(zs.get());
    *zs = z_stream{};
    z_ready = inflateInit2(zs.get(), -15) == Z_OK;
    return z_ready;
  }
};

thread_local InflateScratch kept_inflate_scratch;

// The thread's kept scratch, or a new one; its stream exists (not yet ready).
InflateScratch take_inflate_scratch() {
  InflateScratch scratch = std::exchange(kept_inflate_scratch, InflateScratch{});
  if (!scratch.zs) scratch.zs = std::make_unique<z_stream>();
  return scratch;
}

}  // namespace

// The gzip frame (RFC 1952) is read here and only the DEFLATE data inside it
// by zlib, so that the CRC-32 of what is inflated comes from libdeflate's
// much faster routine; the failures keep zlib's wording.
struct GzipFileReader::State {
  FileDescriptor fd;
  // Taken from the thread's kept one, not shared: a file opened while
  // another is open gets its own.
  InflateScratch scratch = take_inflate_scratch();
  z_stream& zs = *scratch.zs;
  bool input_eof = false;
  bool header_read = false;
  bool done = false;
  uint32_t crc = 0;      // of the bytes inflated so far
  uint32_t length = 0;   // their count, modulo 4 GiB as the trailer keeps it
  std::optional<GzipError> failure;
  unsigned char* input = nullptr;

  ~State() {
    if (scratch.z_ready && !kept_inflate_scratch.z_ready) kept_inflate_scratch = std::move(scratch);
  }

  // More input when all of it was used; false at the end of the file.
  std::expected<bool, GzipError> refill() {
    if (zs.avail_in > 0) return true;
    if (input_eof) return false;
    ssize_t n;
    do {
      n = ::read(fd.get(), input, kInputChunk);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::unexpected(stream_error(os_error_text(errno)));
    if (n == 0) input_eof = true;
    zs.next_in = input;
    zs.avail_in = static_cast<uInt>(n);
    return n > 0;
  }

  std::expected<unsigned char, GzipError> next_byte() {
    auto more = refill();
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::unexpected(damaged_error("unexpected end of file"));
    --zs.avail_in;
    return *zs.next_in++;
  }

  std::expected<void, GzipError> skip_zero_terminated(uint32_t& header_crc) {
    for (;;) {
      auto c = next_byte();
      if (!c) return std::unexpected(c.error());
      header_crc = static_cast<uint32_t>(libdeflate_crc32(header_crc, &*c, 1));
      if (*c == 0) return {};
    }
  }

  std::expected<void, GzipError> read_header() {
    constexpr unsigned char kExtra = 0x04, kName = 0x08, kComment = 0x10, kReserved = 0xE0;
    unsigned char head[10];
    for (size_t i = 0; i < sizeof head; ++i) {
      auto c = next_byte();
      if (!c) return std::unexpected(c.error());
      head[i] = *c;
      // Said plainly rather than as "incorrect header check": a plain XML
      // file, say, is no gzip at all.
      if ((i == 0 && head[0] != kGzipMagic0) || (i == 1 && head[1] != kGzipMagic1))
        return std::unexpected(not_gzip_error());
    }
    if (head[2] != Z_DEFLATED) return std::unexpected(damaged_error("unknown compression method"));
    const unsigned char flags = head[3];
    if (flags & kReserved) return std::unexpected(damaged_error("unknown header flags set"));
    uint32_t header_crc = static_cast<uint32_t>(libdeflate_crc32(0, head, sizeof head));
    if (flags & kExtra) {
      unsigned char size[2];
      for (unsigned char& b : size) {
        auto c = next_byte();
        if (!c) return std::unexpected(c.error());
        b = *c;
      }
      header_crc = static_cast<uint32_t>(libdeflate_crc32(header_crc, size, 2));
      for (unsigned left = size[0] | unsigned(size[1]) << 8; left > 0; --left) {
        auto c = next_byte();
        if (!c) return std::unexpected(c.error());
        header_crc = static_cast<uint32_t>(libdeflate_crc32(header_crc, &*c, 1));
      }
    }
    if (flags & kName) {
      if (auto r = skip_zero_terminated(header_crc); !r) return r;
    }
    if (flags & kComment) {
      if (auto r = skip_zero_terminated(header_crc); !r) return r;
    }
    if (flags & kHeaderCrcFlag) {
      auto lo = next_byte();
      if (!lo) return std::unexpected(lo.error());
      auto hi = next_byte();
      if (!hi) return std::unexpected(hi.error());
      if ((*lo | unsigned(*hi) << 8) != (header_crc & 0xFFFF)) return std::unexpected(damaged_error("header crc mismatch"));
    }
    return {};
  }

  // The trailer after the DEFLATE data: CRC-32, then length, both little-endian.
  std::expected<void, GzipError> check_trailer() {
    uint32_t fields[2] = {0, 0};
    for (uint32_t& field : fields) {
      for (int i = 0; i < 4; ++i) {
        auto c = next_byte();
        if (!c) return std::unexpected(c.error());
        field |= uint32_t(*c) << (8 * i);
      }
    }
    if (fields[0] != crc) return std::unexpected(damaged_error("incorrect data check"));
    if (fields[1] != length) return std::unexpected(damaged_error("incorrect length check"));
    return {};
  }
};

GzipFileReader::GzipFileReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
GzipFileReader::GzipFileReader(GzipFileReader&&) noexcept = default;
GzipFileReader& GzipFileReader::operator=(GzipFileReader&&) noexcept = default;
GzipFileReader::~GzipFileReader() = default;

std::expected<GzipFileReader, GzipError> GzipFileReader::open(const std::filesystem::path& path) {
  auto file = open_regular_file(path);
  if (!file) return std::unexpected(GzipError{GzipError::Stage::Open, open_refusal_text(file.error())});
  const uint64_t size = file->size();
  const int fd = file->release();
  auto state = std::make_unique<State>();
  state->fd = FileDescriptor(fd);

  if (!state->scratch.ready_for_a_file()) return std::unexpected(stream_error("cannot start the gzip decoder"));
  state->input = state->scratch.input.get();

  std::optional<uint64_t> hint;
  if (size >= 18) {
    unsigned char tail[4];
    if (::pread(fd, tail, 4, static_cast<off_t>(size - 4)) == 4) {
      const uint64_t claimed = uint64_t(tail[0]) | uint64_t(tail[1]) << 8 | uint64_t(tail[2]) << 16 |
                               uint64_t(tail[3]) << 24;
      if (claimed <= size * kMaxDeflateRatio) hint = claimed;
    }
  }
  GzipFileReader reader(std::move(state));
  reader.size_hint_ = hint;
  return reader;
}

std::expected<size_t, GzipError> GzipFileReader::read(char* out, size_t capacity) {
  State& s = *state_;
  if (s.failure) return std::unexpected(*s.failure);
  if (s.done || capacity == 0) return 0;

  auto fail = [&](GzipError e) -> std::expected<size_t, GzipError> {
    s.failure = e;
    return std::unexpected(std::move(e));
  };

  if (!s.header_read) {
    if (auto r = s.read_header(); !r) return fail(r.error());
    s.header_read = true;
  }
  s.zs.next_out = reinterpret_cast<Bytef*>(out);
  s.zs.avail_out = static_cast<uInt>(std::min<size_t>(capacity, 1u << 30));
  const uInt wanted = s.zs.avail_out;
  bool ended = false;
  while (s.zs.avail_out > 0) {
    auto more = s.refill();
    if (!more) return fail(more.error());
    const int rc = inflate(&s.zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      ended = true;
      break;
    }
    if (rc == Z_BUF_ERROR && s.input_eof && s.zs.avail_in == 0) return fail(damaged_error("unexpected end of file"));
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) return fail(damaged_error(zlib_text(s.zs, rc)));
    if (rc != Z_OK && rc != Z_BUF_ERROR) return fail(stream_error(zlib_text(s.zs, rc)));
  }
  const size_t produced = wanted - s.zs.avail_out;
  s.crc = static_cast<uint32_t>(libdeflate_crc32(s.crc, out, produced));
  s.length += static_cast<uint32_t>(produced);
  if (ended) {
    if (auto r = s.check_trailer(); !r) return fail(r.error());
    s.done = true;
  }
  return produced;
}

WholeGzipScratch::~WholeGzipScratch() {
  if (decompressor) libdeflate_free_decompressor(decompressor);
}

bool inflate_gzip_whole(const std::filesystem::path& path, uint64_t max_bytes, WholeGzipScratch& scratch,
                        std::string& out) {
  auto file = open_regular_file(path);
  if (!file || file->size() < 18) return false;
  const uint64_t file_size = file->size();
  FileDescriptor fd(file->release());
  if (file_size > max_bytes + kMaxGzipOverhead) return false;

  if (scratch.input_capacity < file_size) {
    scratch.input.reset(new (std::nothrow) unsigned char[file_size]);
    scratch.input_capacity = scratch.input ? file_size : 0;
    if (!scratch.input) return false;
  }
  unsigned char* input = scratch.input.get();
  uint64_t got = 0;
  while (got < file_size) {
    const ssize_t n = ::read(fd.get(), input + got, static_cast<size_t>(file_size - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // the file shrank meanwhile: stream it
    got += static_cast<uint64_t>(n);
  }
  if (input[0] != kGzipMagic0 || input[1] != kGzipMagic1 || (input[3] & kHeaderCrcFlag)) return false;
  const unsigned char* tail = input + file_size - 4;
  const uint64_t claimed = uint64_t(tail[0]) | uint64_t(tail[1]) << 8 | uint64_t(tail[2]) << 16 | uint64_t(tail[3]) << 24;
  if (claimed > max_bytes || claimed > file_size * kMaxDeflateRatio || file_size > claimed + claimed / 8192 + kMaxGzipOverhead)
    return false;

  if (!scratch.decompressor) scratch.decompressor = libdeflate_alloc_decompressor();
  if (!scratch.decompressor) return false;
  bool inflated = false;
  out.resize_and_overwrite(static_cast<size_t>(claimed), [&](char* buffer, size_t size) -> size_t {
    size_t used = 0;
    size_t produced = 0;
    const libdeflate_result r = libdeflate_gzip_decompress_ex(scratch.decompressor, input, static_cast<size_t>(file_size),
                                                              buffer, size, &used, &produced);
    // libdeflate checked the member's CRC-32 and length: a member of another
    // length than the trailer at the file's end says (a second member) fails.
    inflated = r == LIBDEFLATE_SUCCESS && produced == size;
    return inflated ? size : 0;
  });
  return inflated;
}

std::expected<std::string, GzipError> read_gzip_file(const std::filesystem::path& path, uint64_t max_bytes) {
  {
    WholeGzipScratch scratch;
    std::string whole;
    if (inflate_gzip_whole(path, max_bytes, scratch, whole)) return whole;
  }
  auto reader = GzipFileReader::open(path);
  if (!reader) return std::unexpected(reader.error());
  std::string out;
  if (auto hint = reader->size_hint()) out.reserve(static_cast<size_t>(std::min(*hint, max_bytes)));
  std::vector<char> chunk(kOutputChunk);
  uint64_t total = 0;
  for (;;) {
    auto n = reader->read(chunk.data(), chunk.size());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    // Tested before appending, so the buffer never holds more than allowed.
    if (total + *n > max_bytes) return std::unexpected(GzipError{GzipError::Stage::TooLarge, {}});
    out.append(chunk.data(), *n);
    total += *n;
  }
}

std::expected<void, GzipError> write_gzip_file_new(const std::filesystem::path& path, std::string_view content,
                                                   bool sync_to_disk) {
  int fd_number;
  do {
    fd_number = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd_number < 0 && errno == EINTR);
  if (fd_number < 0) return std::unexpected(open_error(errno));
  FileDescriptor fd(fd_number);

  int error_number = 0;
  auto written = deflate_gzip(content, kGzipWriteLevel,
                              [&](const unsigned char* data, size_t size) -> std::expected<void, std::string> {
                                if (!write_all(fd.get(), data, size, error_number))
                                  return std::unexpected(os_error_text(error_number));
                                return {};
                              });
  if (!written) return std::unexpected(stream_error(written.error()));
  if (sync_to_disk && ::fsync(fd.get()) != 0) return std::unexpected(stream_error(os_error_text(errno)));
  if (const int e = fd.close_checked(); e != 0) return std::unexpected(stream_error(os_error_text(e)));
  return {};
}

std::string gzip_bytes(std::string_view content, int level) {
  std::string out;
  (void)deflate_gzip(content, level, [&](const unsigned char* data, size_t size) -> std::expected<void, std::string> {
    out.append(reinterpret_cast<const char*>(data), size);
    return {};
  });
  return out;
}

}  // namespace tarrow
