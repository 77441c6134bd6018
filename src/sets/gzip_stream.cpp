#include "sets/gzip_stream.h"

#include "platform/os_error.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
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

// The first member of a regular file inflated in one call, when the trailer
// names a size that is plausible and at most `max_bytes`. Nothing when this
// road does not apply or fails in any way: the streaming read then starts
// over and words the failure.
std::optional<std::string> inflate_in_one_go(const std::filesystem::path& path, uint64_t max_bytes) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 18) return std::nullopt;
  const auto file_size = static_cast<uint64_t>(st.st_size);
  if (file_size > max_bytes + kMaxGzipOverhead) return std::nullopt;

  std::unique_ptr<unsigned char[]> input(new (std::nothrow) unsigned char[file_size]);
  if (!input) return std::nullopt;
  uint64_t got = 0;
  while (got < file_size) {
    const ssize_t n = ::read(fd.get(), input.get() + got, static_cast<size_t>(file_size - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;  // the file shrank meanwhile: stream it
    got += static_cast<uint64_t>(n);
  }
  if (input[0] != kGzipMagic0 || input[1] != kGzipMagic1 || (input[3] & kHeaderCrcFlag)) return std::nullopt;
  const unsigned char* tail = input.get() + file_size - 4;
  const uint64_t claimed = uint64_t(tail[0]) | uint64_t(tail[1]) << 8 | uint64_t(tail[2]) << 16 | uint64_t(tail[3]) << 24;
  if (claimed > max_bytes || claimed > file_size * kMaxDeflateRatio || file_size > claimed + claimed / 8192 + kMaxGzipOverhead)
    return std::nullopt;

  struct Decompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Decompressor() { libdeflate_free_decompressor(d); }
  } decompressor;
  if (!decompressor.d) return std::nullopt;

  bool inflated = false;
  std::string out;
  out.resize_and_overwrite(static_cast<size_t>(claimed), [&](char* buffer, size_t size) -> size_t {
    size_t used = 0;
    size_t produced = 0;
    const libdeflate_result r = libdeflate_gzip_decompress_ex(decompressor.d, input.get(), static_cast<size_t>(file_size),
                                                              buffer, size, &used, &produced);
    // libdeflate checked the member's CRC-32 and length: a member of another
    // length than the trailer at the file's end says (a second member) fails.
    inflated = r == LIBDEFLATE_SUCCESS && produced == size;
    return inflated ? size : 0;
  });
  if (!inflated) return std::nullopt;
  return out;
}

}  // namespace

struct GzipFileReader::State {
  FileDescriptor fd;
  z_stream zs{};
  bool z_ready = false;
  bool input_eof = false;
  bool done = false;
  bool header_seen = false;
  std::optional<GzipError> failure;
  std::vector<unsigned char> input = std::vector<unsigned char>(kInputChunk);

  ~State() {
    if (z_ready) inflateEnd(&zs);
  }
};

GzipFileReader::GzipFileReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
GzipFileReader::GzipFileReader(GzipFileReader&&) noexcept = default;
GzipFileReader& GzipFileReader::operator=(GzipFileReader&&) noexcept = default;
GzipFileReader::~GzipFileReader() = default;

std::expected<GzipFileReader, GzipError> GzipFileReader::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(open_error(errno));
  auto state = std::make_unique<State>();
  state->fd = FileDescriptor(fd);

  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(open_error(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(open_error(EISDIR));

  if (inflateInit2(&state->zs, 15 + 16) != Z_OK)
    return std::unexpected(stream_error("cannot start the gzip decoder"));
  state->z_ready = true;

  std::optional<uint64_t> hint;
  if (S_ISREG(st.st_mode) && st.st_size >= 18) {
    unsigned char tail[4];
    if (::pread(fd, tail, 4, st.st_size - 4) == 4) {
      const uint64_t claimed = uint64_t(tail[0]) | uint64_t(tail[1]) << 8 | uint64_t(tail[2]) << 16 |
                               uint64_t(tail[3]) << 24;
      if (claimed <= static_cast<uint64_t>(st.st_size) * kMaxDeflateRatio) hint = claimed;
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

  s.zs.next_out = reinterpret_cast<Bytef*>(out);
  s.zs.avail_out = static_cast<uInt>(std::min<size_t>(capacity, 1u << 30));
  const uInt wanted = s.zs.avail_out;
  while (s.zs.avail_out > 0) {
    if (s.zs.avail_in == 0 && !s.input_eof) {
      ssize_t n;
      do {
        n = ::read(s.fd.get(), s.input.data(), s.input.size());
      } while (n < 0 && errno == EINTR);
      if (n < 0) return fail(stream_error(os_error_text(errno)));
      if (n == 0) s.input_eof = true;
      s.zs.next_in = s.input.data();
      s.zs.avail_in = static_cast<uInt>(n);
      // Said plainly rather than as the decoder's "incorrect header check":
      // a plain XML file, say, is no gzip at all. Shorter files than the
      // magic bytes stay "unexpected end of file".
      if (!s.header_seen && n > 0) {
        s.header_seen = true;
        if (s.input[0] != kGzipMagic0 || (n > 1 && s.input[1] != kGzipMagic1)) return fail(not_gzip_error());
      }
    }
    const int rc = inflate(&s.zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      s.done = true;
      break;
    }
    if (rc == Z_BUF_ERROR && s.input_eof && s.zs.avail_in == 0) return fail(stream_error("unexpected end of file"));
    if (rc != Z_OK && rc != Z_BUF_ERROR) return fail(stream_error(zlib_text(s.zs, rc)));
  }
  return static_cast<size_t>(wanted - s.zs.avail_out);
}

std::expected<std::string, GzipError> read_gzip_file(const std::filesystem::path& path, uint64_t max_bytes) {
  if (auto whole = inflate_in_one_go(path, max_bytes)) return std::move(*whole);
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
