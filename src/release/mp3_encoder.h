// MP3 encoding at a constant bit rate through LAME, from interleaved 32-bit
// float samples (full scale 1.0). The stream starts with a reserved frame
// that the finished file takes its header frame into (the encoder's delay and
// padding), so decoders give back exactly the frames that went in.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tarrow {

class Mp3Encoder {
 public:
  static std::expected<Mp3Encoder, std::string> create(int channels, int sample_rate, int kbps);

  Mp3Encoder(Mp3Encoder&&) noexcept;
  Mp3Encoder& operator=(Mp3Encoder&&) noexcept;
  ~Mp3Encoder();

  // Encodes whole frames of interleaved samples; appends the output to `out`.
  std::expected<void, std::string> encode(std::span<const float> interleaved, std::vector<uint8_t>& out);
  // Ends the stream; appends the last output to `out`.
  std::expected<void, std::string> flush(std::vector<uint8_t>& out);
  // After the flush: the frame that belongs at the very start of the file, or
  // nothing when the encoder offers none.
  std::vector<uint8_t> header_frame() const;

 private:
  struct State;
  explicit Mp3Encoder(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

}  // namespace tarrow
