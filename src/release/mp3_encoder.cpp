/*
 * Wraps a LAME encoder handle that turns float samples into a constant-bit-rate MP3 stream. The
 * handle carries the stream's state between calls, so the order is create, encode as often as
 * needed, one flush, then header_frame. Output is appended to the caller's vector, which is grown
 * before each LAME call and cut back to what was written.
 */
#include "release/mp3_encoder.h"

#include <lame/lame.h>

#include <algorithm>

namespace tarrow {
namespace {

std::string lame_text(int code) {
  switch (code) {
    case -1: return "the MP3 encoder's output buffer was too small";
    case -2: return "the MP3 encoder ran out of memory";
    case -3: return "the MP3 encoder was not set up";
    case -4: return "the MP3 encoder's psychoacoustic model failed";
    default: return "the MP3 encoder failed (error " + std::to_string(code) + ")";
  }
}

// LAME's own bound on the output of `frames` input frames.
size_t output_bound(size_t frames) { return frames + frames / 4 + 7200; }

// Input handed to LAME in one call, in frames.
constexpr size_t kEncodeFrames = 1 << 16;

}  // namespace

// Owns the LAME handle: destroying the state closes it, also when create gives up halfway.
struct Mp3Encoder::State {
  lame_t lame = nullptr;
  int channels = 0;
  ~State() {
    if (lame) lame_close(lame);
  }
};

// These members are defined here because the unique_ptr can only delete State where the type is
// complete. A moved-from encoder has no state and can only be destroyed or assigned to.
Mp3Encoder::Mp3Encoder(std::unique_ptr<State> state) : s_(std::move(state)) {}
Mp3Encoder::Mp3Encoder(Mp3Encoder&&) noexcept = default;
Mp3Encoder& Mp3Encoder::operator=(Mp3Encoder&&) noexcept = default;
Mp3Encoder::~Mp3Encoder() = default;

std::expected<Mp3Encoder, std::string> Mp3Encoder::create(int channels, int sample_rate, int kbps) {
  auto s = std::make_unique<State>();
  s->lame = lame_init();
  if (!s->lame) return std::unexpected(lame_text(-2));
  s->channels = channels;
  lame_set_num_channels(s->lame, channels);
  lame_set_in_samplerate(s->lame, sample_rate);
  // Never resampled: the rate given is the rate of the copy.
  lame_set_out_samplerate(s->lame, sample_rate);
  lame_set_mode(s->lame, channels == 1 ? MONO : JOINT_STEREO);
  lame_set_VBR(s->lame, vbr_off);
  lame_set_brate(s->lame, kbps);
  // Reserves the first frame that header_frame later supplies; like the other settings, it has to
  // precede lame_init_params.
  lame_set_bWriteVbrTag(s->lame, 1);
  if (const int rc = lame_init_params(s->lame); rc < 0) return std::unexpected(lame_text(rc));
  return Mp3Encoder(std::move(s));
}

std::expected<void, std::string> Mp3Encoder::encode(std::span<const float> interleaved, std::vector<uint8_t>& out) {
  const size_t channels = static_cast<size_t>(s_->channels);
  const size_t frames = interleaved.size() / channels;
  // Splitting keeps the counts within LAME's int parameters and bounds the spare room: 100000
  // frames go in as 65536 and then 34464.
  for (size_t at = 0; at < frames; at += kEncodeFrames) {
    const size_t n = std::min(kEncodeFrames, frames - at);
    const float* pcm = interleaved.data() + at * channels;
    const size_t start = out.size();
    // A full piece reserves 65536 + 16384 + 7200 = 89120 bytes.
    out.resize(start + output_bound(n));
    const int room = static_cast<int>(out.size() - start);
    // The interleaved call always reads two channels; a mono stream goes
    // through the per-channel one.
    const int written = channels == 1
                            ? lame_encode_buffer_ieee_float(s_->lame, pcm, pcm, static_cast<int>(n), out.data() + start, room)
                            : lame_encode_buffer_interleaved_ieee_float(s_->lame, pcm, static_cast<int>(n),
                                                                        out.data() + start, room);
    // Only the failed piece is undone; output of earlier pieces stays in `out`.
    if (written < 0) {
      out.resize(start);
      return std::unexpected(lame_text(written));
    }
    // Zero bytes is a normal result, as LAME holds samples back until it can complete a frame.
    out.resize(start + static_cast<size_t>(written));
  }
  return {};
}

std::expected<void, std::string> Mp3Encoder::flush(std::vector<uint8_t>& out) {
  const size_t start = out.size();
  out.resize(start + 7200);
  const int written = lame_encode_flush(s_->lame, out.data() + start, 7200);
  if (written < 0) {
    out.resize(start);
    return std::unexpected(lame_text(written));
  }
  out.resize(start + static_cast<size_t>(written));
  return {};
}

std::vector<uint8_t> Mp3Encoder::header_frame() const {
  std::vector<uint8_t> frame(2880);
  // LAME returns the size it needs when the buffer is too small, hence the second call; a result
  // of 0 ends as an empty vector.
  const size_t n = lame_get_lametag_frame(s_->lame, frame.data(), frame.size());
  if (n > frame.size()) {
    frame.resize(n);
    lame_get_lametag_frame(s_->lame, frame.data(), frame.size());
  }
  frame.resize(std::min(n, frame.size()));
  return frame;
}

}  // namespace tarrow
