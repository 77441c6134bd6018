// Decoding one audio file, block by block, into interleaved 32-bit float
// (full scale 1.0), through FFmpeg's libraries: WAV, AIFF, FLAC, MP3, AAC,
// Vorbis and ALAC in RIFF, AIFF, Ogg and MP4 containers. The file is read
// through a 64 KiB buffer and never held whole. A damaged packet is told apart
// from other failures, so a caller can skip it or stop.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

struct DecodedBlock {
  int sample_rate = 0;
  int channels = 0;
  size_t frames = 0;
};

struct DecodeError {
  bool damaged = false;  // a damaged packet, as opposed to a failure to read on
  std::string text;
};

class AudioDecoder {
 public:
  // Opens the container over `fd` (owned from here on, closed with the
  // decoder), probing its format with the extension as a hint, and picks its
  // default audio track. Errors are the library's text or "no audio track".
  static std::expected<AudioDecoder, std::string> open(int fd, std::string_view extension_hint);

  AudioDecoder(AudioDecoder&&) noexcept;
  AudioDecoder& operator=(AudioDecoder&&) noexcept;
  ~AudioDecoder();

  // Creates the decoder of the track's codec.
  std::expected<void, std::string> open_codec();

  // How many frames an MP4 (.m4a, AAC or ALAC) track plays, as its edit list
  // gives it: the decoder cuts the encoder's priming at the start, but the
  // padding after the last sample is only cut to this length. None for
  // other containers, and for a track that says nothing.
  std::optional<uint64_t> played_frames() const;

  // The next block with its rate, channels and frame count; none at the end
  // of the stream. With `skip_damaged` a damaged packet is passed over.
  std::expected<std::optional<DecodedBlock>, DecodeError> next_block(bool skip_damaged);

  // The first `frames` frames of the last block, interleaved, into `into`
  // (resized to frames × channels; its capacity is kept between blocks).
  void interleaved(std::vector<float>& into, size_t frames) const;

 private:
  struct State;
  explicit AudioDecoder(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

}  // namespace tarrow
