// Brings 88.2 to 192 kHz mixes down by an integer factor (2 or 4) before MP3
// encoding: a linear-phase Blackman-windowed sinc low-pass, evaluated only
// at every factor-th input frame, one history per channel. Each history
// starts with half a filter of silence and the flush feeds the other half,
// so the output is centred on the input: T input frames give exactly
// ceil(T / factor) output frames, whatever the block sizes fed.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace tarrow {

struct Decimator {
  std::vector<float> taps;                  // 128 × factor + 1 coefficients, summing to 1
  std::vector<std::vector<float>> history;  // per channel, input not yet consumed
  size_t factor = 2;
  size_t channels = 1;
};

std::vector<float> blackman_sinc_taps(size_t factor);
Decimator new_decimator(size_t factor, size_t channels);

// Appends the interleaved samples (a trailing partial frame is ignored) and
// every output frame that has become computable to `output`.
void decimate_block(Decimator& d, std::span<const float> samples, std::vector<float>& output);

// Feeds the closing half filter of silence; called once, at the end.
void flush_decimator(Decimator& d, std::vector<float>& output);

// Every sample limited to -1 … 1; NaN becomes silence, which the encoder
// cannot be trusted with.
std::vector<float> clamp_samples(std::span<const float> samples);

}  // namespace tarrow
