/*
 * Builds a ZIP archive through one buffered file descriptor, keeping a Record in memory for each
 * completed entry so that the central directory can be written at the end. Calls go create, then
 * begin_entry, write and end_entry per entry, then finish; the open flag and the descriptor in
 * State turn calls out of that order into Misuse errors. Stored bytes go straight to State::put,
 * while deflated ones run through zlib here or in pieces on threads, appended in order.
 * State::offset supplies header and directory positions, and put_at fills in header values that
 * were unknown when the entry began.
 */
#include "release/zip_writer.h"

#include "base/small_files.h"
#include "platform/os_error.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <thread>
#include <utility>

namespace tarrow {
namespace {

// put32 writes the lowest byte first, so 0x04034b50 reaches the file as 50 4b 03 04, the byte
// order the format asks for.
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEnd64Signature = 0x06064b50;
constexpr uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr uint16_t kZip64ExtraTag = 0x0001;
constexpr uint16_t kUtf8NamesFlag = 0x0800;
// The ZIP version a reader needs, times ten: 2.0 covers deflate, 4.5 covers ZIP64.
constexpr uint16_t kVersionClassic = 20;
constexpr uint16_t kVersionZip64 = 45;
// The fixed part of a local header, before the name: a 4-byte signature, five 2-byte fields, three
// 4-byte fields and two 2-byte lengths. end_entry relies on it to find the extra field again.
constexpr size_t kLocalHeaderBytes = 30;
constexpr size_t kBufferBytes = 1 << 16;
// A deflated entry larger than one piece is compressed a piece at a time on
// several threads, each piece primed with the 32 KiB before it and ended on
// a byte boundary (a sync flush), so the pieces joined in order are one
// deflate stream that compresses within a fraction of a percent of a single
// pass. Entries of one piece or less are deflated in one pass as before. At
// most two pieces per thread are in flight, so memory stays flat however
// large the entry.
constexpr size_t kDeflatePieceBytes = 1 << 17;
// Deflate can refer back at most 32 KiB, so a longer primer would gain nothing.
constexpr size_t kDeflateWindowBytes = 1 << 15;
constexpr size_t kMaxDeflateThreads = 8;

// hardware_concurrency may answer 0 when the count is unknown; the clamp turns that into 1, which
// makes write() compress on the calling thread.
size_t deflate_thread_count() {
  const size_t cores = std::thread::hardware_concurrency();
  return std::clamp<size_t>(cores, 1, kMaxDeflateThreads);
}

// ok stays false on each early return of deflate_one_piece, so put_oldest_piece can tell a failed
// piece from a finished one.
struct DeflatedPiece {
  bool ok = false;
  std::vector<uint8_t> bytes;
};

// One piece of a raw deflate stream: primed with `window` (the bytes before
// it), ended by a sync flush, or by the stream's end when `last`.
DeflatedPiece deflate_one_piece(const std::vector<uint8_t>& input, const std::vector<uint8_t>& window, int level,
                                bool last) {
  DeflatedPiece piece;
  z_stream z{};
  // Negative window bits ask zlib for raw deflate without its own header and trailer, which is
  // what a ZIP entry holds.
  if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return piece;
  // Frees the zlib state on each way out below, the early returns included.
  struct EndStream {
    z_stream* z;
    ~EndStream() { deflateEnd(z); }
  } end{&z};
  // The primer adds no output. It only lets this piece refer to bytes that a reader will already
  // have unpacked from the piece before it.
  if (!window.empty() &&
      deflateSetDictionary(&z, window.data(), static_cast<uInt>(window.size())) != Z_OK)
    return piece;
  // The bound plus some room for the flush marker normally takes the whole piece in one call; the
  // loop below grows the buffer if it does not.
  piece.bytes.resize(deflateBound(&z, input.size()) + 64);
  z.next_in = const_cast<Bytef*>(input.data());
  z.avail_in = static_cast<uInt>(input.size());
  z.next_out = piece.bytes.data();
  z.avail_out = static_cast<uInt>(piece.bytes.size());
  const int flush_mode = last ? Z_FINISH : Z_SYNC_FLUSH;
  while (true) {
    const int rc = deflate(&z, flush_mode);
    if (rc == Z_STREAM_ERROR) return piece;
    // A sync flush has no return code of its own for being complete: it is done when the input is
    // used up and output room is left over. The last piece must reach Z_STREAM_END instead.
    if (last ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) break;
    if (z.avail_out == 0) {
      const size_t used = piece.bytes.size();
      // Resizing may move the bytes, so next_out is worked out again from the new start: with
      // 1,000 bytes used, the buffer becomes 2,000 and output goes on at 1,000.
      piece.bytes.resize(used * 2);
      z.next_out = piece.bytes.data() + used;
      z.avail_out = static_cast<uInt>(piece.bytes.size() - used);
    }
  }
  // Cuts off the unused tail; anything left there would land in the middle of the joined stream.
  piece.bytes.resize(piece.bytes.size() - z.avail_out);
  piece.ok = true;
  return piece;
}

// ZIP numbers are little-endian whatever the machine is: 0x0021 is written as 21 00.
void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_bytes(std::vector<uint8_t>& out, std::string_view bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// Caps at 0xFFFFFFFF instead of wrapping, the value that sends a reader to the ZIP64 record.
// 0x100000000 gives 0xFFFFFFFF, where a plain cast would give 0.
uint32_t low32(uint64_t v) { return v > kZipMax32 ? static_cast<uint32_t>(kZipMax32) : static_cast<uint32_t>(v); }

ZipError io_error(int err) { return {ZipFault::Io, os_error_text(err)}; }

// What finish needs to write an entry's central directory header after its content has gone by.
// Memory therefore grows with the number of entries, not with their size.
struct Record {
  std::string name;
  ZipMethod method;
  uint16_t dos_time;
  uint16_t dos_date;
  uint32_t external_attributes;
  uint32_t crc;
  uint64_t compressed;
  uint64_t uncompressed;
  uint64_t offset;
  bool zip64;
};

}  // namespace

// Start from 0 and pass the last result back in to continue over several blocks. crc32_z takes a
// size_t length, so a large block needs no splitting here.
uint32_t zip_crc32(uint32_t crc, std::span<const uint8_t> bytes) {
  return static_cast<uint32_t>(crc32_z(crc, bytes.data(), bytes.size()));
}

struct ZipWriter::State {
  int fd = -1;
  Format format = Format::Classic;
  uint64_t offset = 0;  // bytes handed to the file so far, buffered ones included
  std::vector<uint8_t> buffer;
  std::vector<Record> records;

  // The entry being written.
  bool open = false;
  ZipEntryHeader header;
  uint64_t header_offset = 0;
  bool patch = false;  // the local header is completed when the entry ends
  uint32_t crc = 0;
  uint64_t uncompressed = 0;
  uint64_t compressed = 0;
  // zlib keeps a pointer back to this struct, so it must not move while a stream is open. State
  // lives on the heap, and moving a ZipWriter moves only the pointer to it.
  z_stream z{};
  bool deflating = false;
  // Pieces of the open deflated entry: the one being filled, the 32 KiB
  // before it, and those handed to threads, oldest first.
  size_t deflate_threads = 1;
  std::vector<uint8_t> piece;
  std::vector<uint8_t> window;
  std::deque<std::future<DeflatedPiece>> in_flight;
  bool split = false;  // a piece has been handed out for this entry

  // After a successful finish fd is already -1, so nothing is flushed or closed a second time.
  ~State() {
    // Threads still compressing read `piece` buffers they own; wait for them.
    for (auto& f : in_flight)
      if (f.valid()) f.wait();
    if (deflating) deflateEnd(&z);
    if (fd < 0) return;
    // An archive given up part way keeps what was written before the failure.
    (void)flush();
    ::close(fd);
  }

  // write may take fewer bytes than asked, so this goes on from where it stopped, and a call
  // broken off by a signal is repeated.
  std::expected<void, ZipError> write_all(const uint8_t* data, size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(fd, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(io_error(errno));
      data += n;
      size -= static_cast<size_t>(n);
    }
    return {};
  }

  std::expected<void, ZipError> flush() {
    if (buffer.empty()) return {};
    auto r = write_all(buffer.data(), buffer.size());
    // Cleared on failure too, so the destructor's flush does not write the same bytes again after
    // part of them went out.
    buffer.clear();
    return r;
  }

  // Earlier bytes leave the buffer before later ones are written directly, which keeps the file in
  // order. With 60,000 bytes waiting, another 10,000 would pass 65,536, so the 60,000 are flushed
  // and the 10,000 buffered.
  std::expected<void, ZipError> put(std::span<const uint8_t> bytes) {
    offset += bytes.size();
    if (buffer.size() + bytes.size() <= kBufferBytes) {
      buffer.insert(buffer.end(), bytes.begin(), bytes.end());
      return {};
    }
    if (auto r = flush(); !r) return r;
    if (bytes.size() >= kBufferBytes) return write_all(bytes.data(), bytes.size());
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
    return {};
  }

  std::expected<void, ZipError> put(const std::vector<uint8_t>& bytes) { return put(std::span(bytes)); }

  // Overwrites bytes already handed over, leaving offset alone. The flush has to come first: if
  // the header were still in the buffer, writing it out later would put the placeholder zeros back
  // over the patch. pwrite does not move the file position, so later writes still append.
  std::expected<void, ZipError> put_at(uint64_t at, const std::vector<uint8_t>& bytes) {
    if (auto r = flush(); !r) return r;
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(io_error(errno));
      done += static_cast<size_t>(n);
    }
    return {};
  }

  // Runs the single-pass stream over the input set in z and passes on the output in blocks of up
  // to 64 KiB. Set next_in and avail_in before the call.
  std::expected<void, ZipError> deflate_out(int flush_mode) {
    uint8_t out[kBufferBytes];
    while (true) {
      z.next_out = out;
      z.avail_out = sizeof out;
      const int rc = deflate(&z, flush_mode);
      if (rc == Z_STREAM_ERROR) return std::unexpected(ZipError{ZipFault::Compression, "the deflate stream failed"});
      const size_t produced = sizeof out - z.avail_out;
      compressed += produced;
      if (auto r = put(std::span<const uint8_t>(out, produced)); !r) return r;
      // Z_FINISH is done only at the stream's end. Otherwise room left in the output means that
      // zlib has nothing more to give for this input.
      if (flush_mode == Z_FINISH ? rc == Z_STREAM_END : (z.avail_out != 0 && z.avail_in == 0)) return {};
    }
  }

  // Waits for the front piece even when later ones are ready, since the pieces form one stream
  // only in their original order. An exception thrown on the thread comes out of get() and becomes
  // a Compression error.
  std::expected<void, ZipError> put_oldest_piece() {
    DeflatedPiece done;
    try {
      done = in_flight.front().get();
    } catch (const std::exception&) {
      done.ok = false;
    }
    // get() leaves the future empty, so it is removed before the result is judged and cannot be
    // asked twice.
    in_flight.pop_front();
    if (!done.ok) return std::unexpected(ZipError{ZipFault::Compression, "the deflate stream failed"});
    compressed += done.bytes.size();
    return put(done.bytes);
  }

  // Hands the filled piece to a thread (or compresses it here when none can
  // be had), keeping its last 32 KiB to prime the next one.
  std::expected<void, ZipError> send_piece(bool last) {
    std::vector<uint8_t> next_window;
    // Taken before piece is moved away below. The last piece has no successor to prime.
    if (!last) {
      const size_t keep = std::min(piece.size(), kDeflateWindowBytes);
      next_window.assign(piece.end() - static_cast<std::ptrdiff_t>(keep), piece.end());
    }
    const int level = header.deflate_level;
    auto work = [input = std::move(piece), primer = std::move(window), level, last] {
      return deflate_one_piece(input, primer, level, last);
    };
    piece = {};
    window = std::move(next_window);
    split = true;
    // Waiting here is what bounds memory: with 8 threads at most 16 pieces are queued, 2 MiB of
    // input plus their primers.
    if (in_flight.size() >= 2 * deflate_threads)
      if (auto r = put_oldest_piece(); !r) return r;
    try {
      in_flight.push_back(std::async(std::launch::async, std::move(work)));
    } catch (const std::system_error&) {
      std::promise<DeflatedPiece> here;
      here.set_value(work());
      in_flight.push_back(here.get_future());
    }
    return {};
  }

  std::expected<void, ZipError> drain_pieces() {
    while (!in_flight.empty())
      if (auto r = put_oldest_piece(); !r) return r;
    return {};
  }
};

ZipWriter::ZipWriter(std::unique_ptr<State> state) : s_(std::move(state)) {}
// These are defaulted here, where State is complete, because unique_ptr must be able to delete it.
// A moved-from writer has no State, so it may only be destroyed or assigned to; assigning to a
// writer first closes the file it held.
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

uint64_t ZipWriter::offset() const { return s_->offset; }

std::expected<ZipWriter, std::string> ZipWriter::create(const std::filesystem::path& path, Format format) {
  auto created = create_temporary_file(path, TakenTemporary::RemoveLeftover);
  if (!created) return std::unexpected(os_error_text(created.error()));
  const int fd = created->fd;
  auto state = std::make_unique<State>();
  // From here State owns the descriptor and closes it if the writer is dropped early.
  state->fd = fd;
  state->format = format;
  state->buffer.reserve(kBufferBytes);
  state->deflate_threads = deflate_thread_count();
  return ZipWriter(std::move(state));
}

// Checks the limits before any byte is written, so a refused entry leaves the archive as it was
// and another can be begun.
std::expected<void, ZipError> ZipWriter::begin_entry(ZipEntryHeader header) {
  State& s = *s_;
  if (s.open || s.fd < 0) return std::unexpected(ZipError{ZipFault::Misuse, "an entry is already open"});
  const bool classic = s.format == Format::Classic;
  if (classic && s.records.size() >= kZipMaxEntries)
    return std::unexpected(ZipError{ZipFault::TooManyEntries, "too many entries for a classic ZIP"});
  if (header.name.size() > kZipMaxNameBytes)
    return std::unexpected(ZipError{ZipFault::NameTooLong, "an entry name is longer than 65,535 bytes"});
  if (classic && s.offset > kZipMax32)
    return std::unexpected(ZipError{ZipFault::ArchiveTooLarge, "the archive is larger than 4 GB"});
  // A size known to be over 4 GB turns on ZIP64 by itself. An entry of unknown size has to ask for
  // it in advance, since the extra field cannot be added once content follows.
  if (header.known && header.known->size > kZipMax32) {
    if (classic) return std::unexpected(ZipError{ZipFault::EntryTooLarge, "an entry is larger than 4 GB"});
    header.zip64 = true;
  }
  if (classic && header.zip64) return std::unexpected(ZipError{ZipFault::EntryTooLarge, "ZIP64 is not allowed here"});

  // Only a stored entry with a known checksum can have its final header now; the compressed size
  // of a deflated one is not known yet, so its fields start as zero.
  s.patch = !header.known || header.method != ZipMethod::Stored;
  const uint32_t crc = header.known && !s.patch ? header.known->crc32 : 0;
  const uint64_t size = header.known && !s.patch ? header.known->size : 0;

  std::vector<uint8_t> local;
  local.reserve(kLocalHeaderBytes + header.name.size() + 20);
  put32(local, kLocalSignature);
  put16(local, header.zip64 ? kVersionZip64 : kVersionClassic);
  put16(local, kUtf8NamesFlag);
  put16(local, static_cast<uint16_t>(header.method));
  put16(local, header.dos_time);
  put16(local, header.dos_date);
  put32(local, crc);
  // Both 32-bit sizes are set to the maximum to point the reader to the extra field, whose 20
  // bytes are a 2-byte tag, a 2-byte length and two 8-byte sizes.
  put32(local, header.zip64 ? static_cast<uint32_t>(kZipMax32) : static_cast<uint32_t>(size));
  put32(local, header.zip64 ? static_cast<uint32_t>(kZipMax32) : static_cast<uint32_t>(size));
  put16(local, static_cast<uint16_t>(header.name.size()));
  put16(local, header.zip64 ? 20 : 0);
  put_bytes(local, header.name);
  if (header.zip64) {
    put16(local, kZip64ExtraTag);
    put16(local, 16);
    put64(local, size);
    put64(local, size);
  }
  // Taken before put moves offset on; patching and the central directory both need the header's
  // first byte.
  s.header_offset = s.offset;
  if (auto r = s.put(local); !r) return r;

  if (header.method == ZipMethod::Deflate) {
    // Started even when pieces may go to threads, because an entry that never fills more than one
    // piece is still finished through this stream.
    s.z = z_stream{};
    if (deflateInit2(&s.z, header.deflate_level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      return std::unexpected(ZipError{ZipFault::Compression, "the deflate stream could not start"});
    s.deflating = true;
    s.piece.clear();
    s.window.clear();
    s.split = false;
  }
  s.header = std::move(header);
  s.crc = 0;
  s.uncompressed = 0;
  s.compressed = 0;
  s.open = true;
  return {};
}

// The checksum and size cover the bytes as given, before compression. May be called any number of
// times per entry; block boundaries do not matter.
std::expected<void, ZipError> ZipWriter::write(std::span<const uint8_t> bytes) {
  State& s = *s_;
  if (!s.open) return std::unexpected(ZipError{ZipFault::Misuse, "no entry is open"});
  s.crc = zip_crc32(s.crc, bytes);
  s.uncompressed += bytes.size();
  if (s.header.method == ZipMethod::Stored) {
    s.compressed += bytes.size();
    return s.put(bytes);
  }
  if (s.deflate_threads > 1) {
    size_t at = 0;
    while (at < bytes.size()) {
      // A full piece goes only once more bytes follow it: the entry's last
      // piece is then never an empty one, and an entry of one piece is
      // deflated in one pass.
      if (s.piece.size() == kDeflatePieceBytes)
        if (auto r = s.send_piece(false); !r) return r;
      // Handing a piece over moves its storage away, so the full 128 KiB is reserved again instead
      // of growing step by step.
      if (s.piece.capacity() < kDeflatePieceBytes) s.piece.reserve(kDeflatePieceBytes);
      // An entry of 300 KiB becomes pieces of 128, 128 and 44 KiB, the last one left for
      // end_entry.
      const size_t take = std::min(bytes.size() - at, kDeflatePieceBytes - s.piece.size());
      s.piece.insert(s.piece.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + take));
      at += take;
    }
    return {};
  }
  // avail_in is 32 bits wide: feed a larger block in pieces.
  size_t rest = bytes.size();
  const uint8_t* at = bytes.data();
  while (rest > 0) {
    // A block of 3 GiB goes in as three slices of 1 GiB.
    const size_t piece = std::min<size_t>(rest, 1u << 30);
    s.z.next_in = const_cast<Bytef*>(at);
    s.z.avail_in = static_cast<uInt>(piece);
    if (auto r = s.deflate_out(Z_NO_FLUSH); !r) return r;
    at += piece;
    rest -= piece;
  }
  return {};
}

std::expected<ZipChecksum, ZipError> ZipWriter::end_entry() {
  State& s = *s_;
  if (!s.open) return std::unexpected(ZipError{ZipFault::Misuse, "no entry is open"});
  // Cleared before anything can fail, so an entry is ended once at most; one that fails below gets
  // no Record and stays out of the central directory.
  s.open = false;
  if (s.deflating) {
    std::expected<void, ZipError> r;
    // Once a piece has gone to a thread the rest must follow the same way. The drain runs even if
    // sending failed, and the first error is the one kept.
    if (s.split) {
      r = s.send_piece(true);
      if (auto drained = s.drain_pieces(); r && !drained) r = drained;
    } else {
      // With a single thread write() has already fed the stream and piece is empty, so this only
      // brings out what zlib still holds.
      s.z.next_in = s.piece.data();
      s.z.avail_in = static_cast<uInt>(s.piece.size());
      r = s.deflate_out(Z_FINISH);
    }
    deflateEnd(&s.z);
    s.deflating = false;
    s.piece = {};
    s.window = {};
    // The queue is shared with the next entry, so pieces left over from the failed one are waited
    // for and dropped.
    if (!r) {
      for (auto& f : s.in_flight)
        if (f.valid()) f.wait();
      s.in_flight.clear();
      return std::unexpected(r.error());
    }
  }
  const ZipChecksum written{s.crc, s.uncompressed};
  // Checked for deflated entries as well, though their header did not use the known values.
  if (s.header.known && *s.header.known != written)
    return std::unexpected(ZipError{ZipFault::ContentMismatch, "the content differs from its checksum"});
  // Compressed size counts too: data that does not compress can come out slightly larger than it
  // went in.
  if (!s.header.zip64 && (s.uncompressed > kZipMax32 || s.compressed > kZipMax32))
    return std::unexpected(ZipError{ZipFault::EntryTooLarge, "an entry is larger than 4 GB"});

  if (s.patch) {
    std::vector<uint8_t> fields;
    put32(fields, s.crc);
    put32(fields, s.header.zip64 ? static_cast<uint32_t>(kZipMax32) : static_cast<uint32_t>(s.compressed));
    put32(fields, s.header.zip64 ? static_cast<uint32_t>(kZipMax32) : static_cast<uint32_t>(s.uncompressed));
    // The CRC-32 starts 14 bytes into the local header, followed by the compressed and
    // uncompressed sizes. For a header at 1,000 the 12 bytes go to 1,014.
    if (auto r = s.put_at(s.header_offset + 14, fields); !r) return std::unexpected(r.error());
    if (s.header.zip64) {
      std::vector<uint8_t> sizes;
      // The extra field holds the uncompressed size first, the reverse of the fixed header.
      put64(sizes, s.uncompressed);
      put64(sizes, s.compressed);
      // The 4 skips the extra field's tag and length. With the header at 1,000 and an 8-byte name,
      // the sizes begin at 1,042.
      const uint64_t at = s.header_offset + kLocalHeaderBytes + s.header.name.size() + 4;
      if (auto r = s.put_at(at, sizes); !r) return std::unexpected(r.error());
    }
  }
  s.records.push_back(Record{std::move(s.header.name), s.header.method, s.header.dos_time, s.header.dos_date,
                             s.header.external_attributes, s.crc, s.compressed, s.uncompressed, s.header_offset,
                             s.header.zip64});
  return written;
}

// Call once, after the last end_entry. If it fails before the descriptor is taken below, the
// destructor still closes the file.
std::expected<void, ZipError> ZipWriter::finish() {
  State& s = *s_;
  if (s.open || s.fd < 0) return std::unexpected(ZipError{ZipFault::Misuse, "an entry is still open"});
  const bool classic = s.format == Format::Classic;
  const uint64_t cd_start = s.offset;
  if (classic && cd_start > kZipMax32)
    return std::unexpected(ZipError{ZipFault::ArchiveTooLarge, "the archive is larger than 4 GB"});

  for (const Record& r : s.records) {
    // In a ZIP64 archive a field that does not fit (or an entry that asked
    // for ZIP64) moves into the extra field; a classic one never needs it.
    const bool sizes64 = r.zip64 || (!classic && (r.uncompressed >= kZipMax32 || r.compressed >= kZipMax32));
    const bool offset64 = !classic && r.offset >= kZipMax32;
    std::vector<uint8_t> extra;
    if (sizes64 || offset64) {
      put16(extra, kZip64ExtraTag);
      // The length leaves out the tag and itself: 16 for sizes alone, 8 for an offset alone, 24
      // for both. The order of the values is fixed by the format, and a reader expects only those
      // whose 32-bit field is at its maximum.
      put16(extra, static_cast<uint16_t>((sizes64 ? 16 : 0) + (offset64 ? 8 : 0)));
      if (sizes64) {
        put64(extra, r.uncompressed);
        put64(extra, r.compressed);
      }
      if (offset64) put64(extra, r.offset);
    }
    const uint16_t version = (sizes64 || offset64) ? kVersionZip64 : kVersionClassic;
    std::vector<uint8_t> central;
    central.reserve(46 + r.name.size() + extra.size());
    put32(central, kCentralSignature);
    put16(central, version);
    put16(central, version);
    put16(central, kUtf8NamesFlag);
    put16(central, static_cast<uint16_t>(r.method));
    put16(central, r.dos_time);
    put16(central, r.dos_date);
    put32(central, r.crc);
    // These maximum values must agree with what was put in the extra field above, or a reader
    // would take the wrong numbers from it.
    put32(central, sizes64 ? static_cast<uint32_t>(kZipMax32) : static_cast<uint32_t>(r.compressed));
    put32(central, sizes64 ? static_cast<uint32_t>(kZipMax32) : static_cast<uint32_t>(r.uncompressed));
    put16(central, static_cast<uint16_t>(r.name.size()));
    put16(central, static_cast<uint16_t>(extra.size()));
    put16(central, 0);  // comment
    put16(central, 0);  // disk number start
    put16(central, 0);  // internal attributes
    put32(central, r.external_attributes);
    put32(central, offset64 ? static_cast<uint32_t>(kZipMax32) : static_cast<uint32_t>(r.offset));
    put_bytes(central, r.name);
    central.insert(central.end(), extra.begin(), extra.end());
    if (auto w = s.put(central); !w) return w;
  }

  const uint64_t cd_end = s.offset;
  if (classic && cd_end > kZipMax32)
    return std::unexpected(ZipError{ZipFault::ArchiveTooLarge, "the archive is larger than 4 GB"});
  const uint64_t count = s.records.size();
  const uint64_t cd_size = cd_end - cd_start;
  std::vector<uint8_t> end;
  // The maximum values themselves count as too large, since in the plain end record they mean that
  // the ZIP64 record should be read.
  const bool end64 = !classic && (count >= kZipMaxEntries || cd_start >= kZipMax32 || cd_size >= kZipMax32);
  if (end64) {
    put32(end, kEnd64Signature);
    // The record's length without its signature and this field: two 2-byte, two 4-byte and four
    // 8-byte values make 44.
    put64(end, 44);
    put16(end, kVersionZip64);
    put16(end, kVersionZip64);
    put32(end, 0);
    put32(end, 0);
    put64(end, count);
    put64(end, count);
    put64(end, cd_size);
    put64(end, cd_start);
    put32(end, kEnd64LocatorSignature);
    put32(end, 0);
    // The ZIP64 end record begins right where the central directory stops, so cd_end is its
    // position.
    put64(end, cd_end);
    put32(end, 1);
  }
  // Without ZIP64 records the count fits in 16 bits: begin_entry stops a classic archive at 65,535
  // entries.
  const uint16_t count16 = count >= kZipMaxEntries && end64 ? 0xFFFF : static_cast<uint16_t>(count);
  put32(end, kEndSignature);
  put16(end, 0);
  put16(end, 0);
  put16(end, count16);
  put16(end, count16);
  put32(end, end64 ? low32(cd_size) : static_cast<uint32_t>(cd_size));
  put32(end, end64 ? low32(cd_start) : static_cast<uint32_t>(cd_start));
  put16(end, 0);
  if (auto w = s.put(end); !w) return w;
  if (auto w = s.flush(); !w) return w;

  // Taking the descriptor out of State first keeps the destructor from closing it again and makes
  // any later begin_entry or finish fail.
  const int fd = std::exchange(s.fd, -1);
  const int synced = ::fsync(fd) == 0 ? 0 : errno;
  // Closed even when fsync failed. If both fail, the fsync error is reported, as it came first.
  const int closed = ::close(fd) == 0 ? 0 : errno;
  if (synced != 0 || closed != 0)
    return std::unexpected(ZipError{ZipFault::Sync, os_error_text(synced ? synced : closed)});
  return {};
}

}  // namespace tarrow
