/*
 * Decodes a package entry's audio file and encodes it as an MP3 in the work folder, named after
 * the SHA-256 of its own bytes. Blocks flow from the decoder through trimming to the known length,
 * an optional decimator, clamping and the encoder into a temporary file. After the last block the
 * decimator is flushed before the encoder, the header frame is written over the start, and the
 * file is synced, hashed and renamed. Errors return early with a message for the user, and the
 * temporary file's destructor tidies up.
 */
#include "release/listening_copy.h"

#include "base/sha256.h"
#include "base/small_files.h"
#include "base/text.h"
#include "platform/os_error.h"
#include "release/audio_decoder.h"
#include "release/audio_headers.h"
#include "release/decimator.h"
#include "release/file_names.h"
#include "release/mp3_encoder.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

// The sample rates defined for MP3 across MPEG-1, MPEG-2 and its 2.5 extension.
constexpr std::array<int, 9> kKeptRates = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
constexpr size_t kHashBlock = 1 << 16;

// The factor that brings `rate` to a rate the encoder takes: 1 to keep it,
// 2 or 4 to decimate, 0 when neither works.
size_t rate_factor(int rate) {
  for (int kept : kKeptRates) {
    if (rate == kept) return 1;
  }
  if (rate == 88200 || rate == 96000) return 2;
  if (rate == 176400 || rate == 192000) return 4;
  return 0;
}

std::string cannot_read(std::string_view display, std::string_view inner) {
  return "Couldn't read " + std::string(display) + " as audio: " + std::string(inner);
}
std::string cannot_copy(std::string_view display, std::string_view inner) {
  return "Couldn't make a listening copy of " + std::string(display) + ": " + std::string(inner);
}

// Removes the temporary copy on every way out but the one that kept it.
class TemporaryFile {
 public:
  explicit TemporaryFile(fs::path path) : path_(std::move(path)) {}
  // Runs on early returns too, so the descriptor is closed here unless sync_and_close() has
  // already done it.
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!keep_) {
      std::error_code ec;
      fs::remove(path_, ec);
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // A copy an earlier run left unfinished under this name goes first.
  bool create() {
    auto created = create_temporary_file(path_, TakenTemporary::RemoveLeftover);
    if (!created) {
      // The caller builds its message from errno, so the stored error number is put back there.
      errno = created.error();
      return false;
    }
    fd_ = created->fd;
    return true;
  }
  // Appends the bytes; the system error number on failure.
  int append(const std::vector<uint8_t>& bytes) { return write_at(bytes, -1); }
  // A negative `at` writes at the current file position and moves it on; otherwise pwrite writes
  // at that offset and leaves the position alone. A short write continues with the bytes that
  // remain.
  int write_at(const std::vector<uint8_t>& bytes, off_t at) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = at < 0 ? ::write(fd_, bytes.data() + done, bytes.size() - done)
                               : ::pwrite(fd_, bytes.data() + done, bytes.size() - done, at + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      done += static_cast<size_t>(n);
    }
    return 0;
  }
  // Close can report a write error too, so both results count, the sync error first. fd_ is
  // cleared even when close fails, because the number may already belong to another file and must
  // not be closed twice.
  int sync_and_close() {
    const int synced = ::fsync(fd_) == 0 ? 0 : errno;
    const int closed = ::close(fd_) == 0 ? 0 : errno;
    fd_ = -1;
    return synced ? synced : closed;
  }
  void keep() { keep_ = true; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  int fd_ = -1;
  bool keep_ = false;
};

struct Digest {
  std::string hex;
  uint64_t size = 0;
};

// Reads the file in blocks, so memory use does not grow with its length, and counts the bytes
// hashed as the size.
std::expected<Digest, std::string> hash_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("Failed to open " + path.string() + ": " + os_error_text(errno));
  Sha256 hasher;
  std::vector<uint8_t> block(kHashBlock);
  Digest digest;
  while (true) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close() may overwrite errno, so it is saved first.
      const int err = errno;
      ::close(fd);
      return std::unexpected("Failed to read " + path.string() + ": " + os_error_text(err));
    }
    if (n == 0) break;
    hasher.update(std::span<const uint8_t>(block.data(), static_cast<size_t>(n)));
    digest.size += static_cast<uint64_t>(n);
  }
  ::close(fd);
  const auto sum = hasher.finish();
  digest.hex = hex_lower(sum);
  return digest;
}

// "set.wav" becomes "set.mp3". A leading dot does not start an extension, so ".wav" becomes
// ".wav.mp3", and an empty base becomes "audio.mp3".
std::string presented_name(std::string_view base) {
  const size_t dot = base.find_last_of('.');
  std::string stem(dot == std::string_view::npos || dot == 0 ? base : base.substr(0, dot));
  if (stem.empty()) stem = "audio";
  return stem + ".mp3";
}

// The copy's encoder side: the encoder (made at the first block, when the
// channels and rate are known), the decimator when one is needed, and the
// file the output goes into.
struct EncodeSide {
  std::optional<Mp3Encoder> encoder;
  std::optional<Decimator> decimator;
  std::vector<float> decimated;
  std::vector<uint8_t> encoded;

  // Clamps, encodes and appends `samples`; the inner error text on failure.
  std::optional<std::string> push(std::span<const float> samples, TemporaryFile& out) {
    // Needs `encoder` to be set, which the first block with audio does. `encoded` is emptied but
    // keeps its capacity for the next block.
    const std::vector<float> clamped = clamp_samples(samples);
    encoded.clear();
    if (auto r = encoder->encode(clamped, encoded); !r) return r.error();
    if (int err = out.append(encoded)) return os_error_text(err);
    return std::nullopt;
  }
};

}  // namespace

std::expected<ListeningCopy, std::string> make_listening_copy(const PackageEntry& entry, const fs::path& work_dir) {
  const fs::path* source = entry.source_file();
  if (!source) return std::unexpected(entry.name + " is not an audio file entry.");

  const size_t slash = entry.name.find_last_of('/');
  const std::string base = slash == std::string::npos ? entry.name : entry.name.substr(slash + 1);
  std::error_code ec;
  fs::create_directories(work_dir, ec);
  if (ec) return std::unexpected("Failed to prepare " + base + " for sharing: " + os_error_text(ec.value()));

  // Only names the file; create() makes it later, once the source has opened and its codec is
  // ready.
  TemporaryFile temporary(work_dir / fitted_file_name("." + base + ".mp3.part"));
  const std::string display =
      source->has_filename() ? to_valid_utf8(source->filename().native()) : to_valid_utf8(source->native());

  auto file = open_regular_file(*source);
  if (!file) return std::unexpected("Failed to open " + display + ": " + open_refusal_text(file.error()));
  // The decoder owns the descriptor from the next call on, so nothing here closes it. The header
  // readers below open the file by path for themselves, leaving the decoder's read position alone.
  const int fd = file->release();
  const std::string extension = ascii_lower(file_extension(source->native()).value_or(""));
  auto decoder = AudioDecoder::open(fd, extension);
  if (!decoder) return std::unexpected(cannot_read(display, decoder.error()));

  // The length the header declares, which the decoded audio must reach. A WAV header without a
  // usable count leaves it empty and the check is dropped, while an AIFF header that cannot be
  // read fails the copy.
  std::optional<uint64_t> expected;
  if (extension == "wav" || extension == "wave") {
    expected = wav_declared_frames(*source);
  } else if (extension == "aif" || extension == "aiff") {
    auto frames = aiff_declared_frames(*source);
    if (!frames) return std::unexpected(cannot_read(display, frames.error()));
    expected = *frames;
  }

  if (auto r = decoder->open_codec(); !r) return std::unexpected(cannot_read(display, r.error()));
  // An MP4 track plays what its edit list says: the padding its encoder
  // added after the last sample is cut, so comment marks keep their places.
  const std::optional<uint64_t> played = expected ? std::nullopt : decoder->played_frames();
  if (!temporary.create())
    return std::unexpected(cannot_copy(display, "couldn't create the file: " + os_error_text(errno)));

  EncodeSide side;
  std::vector<float> samples;
  int channels = 0;
  int rate = 0;
  // Counts source frames kept after trimming and before decimation, the same unit as the declared
  // length.
  uint64_t taken = 0;
  bool any_audio = false;
  while (true) {
    // Without a declared length a damaged packet is passed over; with one,
    // a gap would only be found as a short file, so it fails at once.
    auto block = decoder->next_block(!expected);
    if (!block) return std::unexpected(cannot_read(display, block.error().text));
    if (!*block) break;
    const DecodedBlock& b = **block;
    // Empty blocks are passed over before the setup below, so `any_audio` means that at least one
    // frame was decoded.
    if (b.frames == 0) continue;
    if (!any_audio) {
      any_audio = true;
      if (b.channels < 1 || b.channels > 2)
        return std::unexpected(cannot_copy(display, "it has " + std::to_string(b.channels) +
                                                        " channels. Share links play mono or stereo, so bounce it as "
                                                        "stereo and try again"));
      // A 96000 Hz source gets factor 2 and a 48000 Hz encoder; a 44100 Hz source gets factor 1
      // and no decimator.
      const size_t factor = rate_factor(b.sample_rate);
      if (factor == 0)
        return std::unexpected(cannot_copy(display, std::to_string(b.sample_rate) +
                                                        " Hz isn't a sample rate a share link can play. Bounce it at "
                                                        "44.1 or 48 kHz and try again"));
      channels = b.channels;
      rate = b.sample_rate;
      if (factor > 1) side.decimator = new_decimator(factor, static_cast<size_t>(channels));
      auto encoder = Mp3Encoder::create(channels, rate / static_cast<int>(factor), kListeningCopyKbps);
      if (!encoder) return std::unexpected(cannot_copy(display, encoder.error()));
      side.encoder.emplace(std::move(*encoder));
    } else if (b.channels != channels) {
      return std::unexpected(cannot_read(display, "the channel count changes partway through"));
    }
    // The rate is not compared again: a damaged MP3 frame can claim any rate,
    // and the copy stays at the first block's.

    size_t frames = b.frames;
    // With a limit of 1000 and 900 taken, a block of 256 frames is cut to 100 and later blocks to
    // 0. The comparison comes before the subtraction because the counts are unsigned and would
    // wrap. Decoding still runs to the end of the stream, so damage after the limit is still seen.
    if (const auto& most = expected ? expected : played)
      frames = static_cast<size_t>(std::min<uint64_t>(frames, *most > taken ? *most - taken : 0));
    taken += frames;
    if (frames == 0) continue;
    decoder->interleaved(samples, frames);
    std::span<const float> ready(samples);
    if (side.decimator) {
      // decimate_block appends, so the previous block's output must be cleared or it would be
      // encoded twice.
      side.decimated.clear();
      decimate_block(*side.decimator, samples, side.decimated);
      ready = side.decimated;
    }
    if (auto err = side.push(ready, temporary)) return std::unexpected(cannot_copy(display, *err));
  }

  if (!any_audio) return std::unexpected(cannot_read(display, "the file has no audio"));
  // Only a declared length is enforced; an MP4 edit list serves as an upper limit and nothing
  // more.
  if (expected && taken < *expected)
    return std::unexpected(cannot_read(display, "the file ends early (" + std::to_string(taken) + " of " +
                                                    std::to_string(*expected) +
                                                    " sample frames); it may be truncated"));

  // The filter still holds input whose output needs later frames. At factor 2, 1001 source frames
  // end up as 501 only after this flush, and it must come before the encoder's own, which closes
  // the MP3 stream.
  if (side.decimator) {
    side.decimated.clear();
    flush_decimator(*side.decimator, side.decimated);
    if (auto err = side.push(side.decimated, temporary)) return std::unexpected(cannot_copy(display, *err));
  }
  side.encoded.clear();
  if (auto r = side.encoder->flush(side.encoded); !r) return std::unexpected(cannot_copy(display, r.error()));
  if (int err = temporary.append(side.encoded)) return std::unexpected(cannot_copy(display, os_error_text(err)));
  // Written last and at offset 0, after the audio and the flushed bytes are in place.
  if (const auto header = side.encoder->header_frame(); !header.empty()) {
    if (int err = temporary.write_at(header, 0)) return std::unexpected(cannot_copy(display, os_error_text(err)));
  }
  // The file must be complete and on disk before it is hashed and given its final name.
  if (int err = temporary.sync_and_close()) return std::unexpected(cannot_copy(display, os_error_text(err)));

  // Hashing the stored file rather than the encoder's output takes in the header written over its
  // start. Since the name comes from the content, equal copies meet under one name.
  auto digest = hash_file(temporary.path());
  if (!digest) return std::unexpected(digest.error());
  const fs::path finished = work_dir / (digest->hex + ".mp3");
  if (fs::exists(finished, ec)) {
    // The same audio made before: that copy stays, this one goes.
  } else if (::rename(temporary.path().c_str(), finished.c_str()) != 0) {
    const int err = errno;
    temporary.keep();
    return std::unexpected("Failed to prepare " + base + " for sharing: " + os_error_text(err));
  } else {
    temporary.keep();  // it is the finished copy now
  }

  // The path may lead to the earlier copy, but the digest and size fit it as well, because its
  // name is that same digest.
  return ListeningCopy{entry.name, presented_name(base), finished, digest->hex, std::string(kListeningCopyType),
                       digest->size};
}

}  // namespace tarrow
