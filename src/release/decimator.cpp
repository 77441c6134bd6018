#include "release/decimator.h"

#include <algorithm>
#include <cmath>

namespace tarrow {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;

// Outputs computed side by side. Each output still sums its products in
// increasing tap order, one rounding per multiply and per add, so batching
// changes the speed and never a value.
constexpr size_t kBatch = 16;

size_t tap_count(size_t factor) { return 128 * factor + 1; }
size_t half_taps(size_t factor) { return 64 * factor; }

// Output i of one channel is the sum over k of h[i·f + k] · tap[k]. Split k
// as m·f + r: h[i·f + k] = phase_r[i + m] with phase_r[n] = h[n·f + r], so
// for a fixed k the inputs of consecutive outputs are contiguous.
void filter_channel(const Decimator& d, const std::vector<float>& h, size_t count, std::vector<float>& phases,
                    std::vector<float>& output, size_t channel) {
  const size_t f = d.factor;
  const size_t n_taps = d.taps.size();
  const size_t max_m = (n_taps - 1) / f;
  // Zero padding lets the last batch read a whole kBatch past its outputs.
  const size_t phase_len = count + max_m + kBatch;
  phases.assign(phase_len * f, 0.0f);
  for (size_t r = 0; r < f; ++r) {
    float* p = phases.data() + r * phase_len;
    for (size_t n = 0; n * f + r < h.size() && n < phase_len; ++n) p[n] = h[n * f + r];
  }
  const size_t base = output.size() - count * d.channels;
  for (size_t i0 = 0; i0 < count; i0 += kBatch) {
    float acc[kBatch];
    std::fill(std::begin(acc), std::end(acc), -0.0f);
    for (size_t m = 0; m <= max_m; ++m) {
      for (size_t r = 0; r < f; ++r) {
        const size_t k = m * f + r;
        if (k >= n_taps) break;
        const float t = d.taps[k];
        const float* p = phases.data() + r * phase_len + i0 + m;
        for (size_t j = 0; j < kBatch; ++j) acc[j] += p[j] * t;
      }
    }
    const size_t done = std::min(kBatch, count - i0);
    for (size_t j = 0; j < done; ++j) output[base + (i0 + j) * d.channels + channel] = acc[j];
  }
}

}  // namespace

std::vector<float> blackman_sinc_taps(size_t factor) {
  const size_t n_taps = tap_count(factor);
  const double m = static_cast<double>(half_taps(factor));
  const double fc = 0.46 / static_cast<double>(factor);
  std::vector<double> taps(n_taps);
  for (size_t n = 0; n < n_taps; ++n) {
    const double d = static_cast<double>(n) - m;
    const double sinc = d == 0.0 ? fc + fc : std::sin((fc * kTwoPi) * d) / (d * kPi);
    const double a = (static_cast<double>(n) * kTwoPi) / static_cast<double>(n_taps - 1);
    const double w = (std::cos(a) * -0.5 + 0.42) + std::cos(a + a) * 0.08;
    taps[n] = w * sinc;
  }
  double sum = -0.0;
  for (double t : taps) sum += t;
  std::vector<float> out(n_taps);
  for (size_t n = 0; n < n_taps; ++n) out[n] = static_cast<float>(taps[n] / sum);
  return out;
}

Decimator new_decimator(size_t factor, size_t channels) {
  Decimator d;
  d.factor = factor;
  d.channels = channels;
  d.taps = blackman_sinc_taps(factor);
  d.history.assign(channels, std::vector<float>(half_taps(factor), 0.0f));
  return d;
}

void decimate_block(Decimator& d, std::span<const float> samples, std::vector<float>& output) {
  if (d.channels == 0) return;
  const size_t frames = samples.size() / d.channels;
  for (size_t c = 0; c < d.channels; ++c) {
    auto& h = d.history[c];
    h.reserve(h.size() + frames);
    for (size_t i = 0; i < frames; ++i) h.push_back(samples[i * d.channels + c]);
  }
  const size_t length = d.history[0].size();
  const size_t n_taps = d.taps.size();
  if (length < n_taps) return;
  const size_t count = (length - n_taps) / d.factor + 1;
  output.resize(output.size() + count * d.channels);
  std::vector<float> phases;
  for (size_t c = 0; c < d.channels; ++c) filter_channel(d, d.history[c], count, phases, output, c);
  const size_t consumed = count * d.factor;
  for (auto& h : d.history) h.erase(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(consumed));
}

void flush_decimator(Decimator& d, std::vector<float>& output) {
  const std::vector<float> silence(d.taps.size() / 2 * d.channels, 0.0f);
  decimate_block(d, silence, output);
}

std::vector<float> clamp_samples(std::span<const float> samples) {
  std::vector<float> out(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    const float x = samples[i];
    out[i] = std::isnan(x) ? 0.0f : (x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x));
  }
  return out;
}

}  // namespace tarrow
