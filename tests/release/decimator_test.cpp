/*
 * Runs the decimator from its filter taps up to whole streams of interleaved float samples.
 * Streams go through run_blocks, which makes a new Decimator, hands it the input in blocks and
 * flushes it last, because the flush brings out the frames still held back. Results are checked by
 * length, by value away from the edges, and against each other for different block sizes. Sample
 * clamping is checked separately on fixed values.
 */
#include "release/decimator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tarrow {
namespace {

// block_frames and channels must be above zero, or the step would be 0 and the loop would not end.
// The last block may be short: 10 samples with a step of 4 go in as 4, 4 and 2.
std::vector<float> run_blocks(size_t factor, size_t channels, const std::vector<float>& input, size_t block_frames) {
  Decimator d = new_decimator(factor, channels);
  std::vector<float> out;
  const size_t step = block_frames * channels;
  for (size_t at = 0; at < input.size(); at += step)
    decimate_block(d, std::span(input).subspan(at, std::min(step, input.size() - at)), out);
  flush_decimator(d, out);
  return out;
}

std::vector<float> noise(size_t n) {
  std::vector<float> v(n);
  uint32_t x = 12345;
  for (auto& s : v) {
    // The product wraps modulo 2^32, which unsigned arithmetic defines, so the fixed seed gives
    // the same samples on each run. Read as a signed number and divided by 2^31, each lies between
    // -1 and 1.
    x = x * 1664525u + 1013904223u;
    s = static_cast<float>(static_cast<int32_t>(x)) / 2147483648.0f;
  }
  return v;
}

TEST(Decimator, TapsAreANormalisedSymmetricLowPass) {
  struct Case {
    size_t factor;
    size_t count;
    double centre_before_normalising;
  };
  // The counts are 128 * factor + 1, which is odd, so one tap sits exactly in the middle: index
  // 128 of 257, or 256 of 513.
  for (const Case c : {Case{2, 257, 0.46}, Case{4, 513, 0.23}}) {
    const auto taps = blackman_sinc_taps(c.factor);
    ASSERT_EQ(taps.size(), c.count);
    const double sum = std::accumulate(taps.begin(), taps.end(), 0.0);
    EXPECT_NEAR(sum, 1.0, 1e-6) << c.factor;
    for (size_t n = 0; n < taps.size(); ++n) EXPECT_NEAR(taps[n], taps[taps.size() - 1 - n], 1e-7) << n;
    EXPECT_NEAR(std::abs(taps.front()), 0.0, 1e-9);
    EXPECT_NEAR(std::abs(taps.back()), 0.0, 1e-9);
    // The raw centre tap is 2·fc and the raw taps sum to nearly 1, so the
    // centre stays close to 2·fc and is the largest.
    const auto middle = taps[taps.size() / 2];
    EXPECT_NEAR(middle, c.centre_before_normalising, c.centre_before_normalising * 0.01);
    EXPECT_EQ(std::max_element(taps.begin(), taps.end()) - taps.begin(), static_cast<long>(taps.size() / 2));
  }
}

TEST(Decimator, YieldsOneOutputFrameForEveryFactorInputFrames) {
  struct Case {
    size_t factor, channels, frames, want;
  };
  // The wanted count is frames / factor rounded up, so 1001 frames at factor 2 give 501. The
  // 7-frame blocks used below divide by neither factor, which makes output frames fall across
  // block borders.
  const Case cases[] = {{2, 1, 0, 0}, {2, 1, 1, 1}, {2, 1, 2, 1}, {2, 1, 3, 2}, {2, 2, 1001, 501},
                        {4, 1, 1, 1}, {4, 2, 4, 1}, {4, 2, 5, 2}, {4, 1, 48000, 12000}};
  for (const auto& c : cases) {
    const auto out = run_blocks(c.factor, c.channels, std::vector<float>(c.frames * c.channels, 0.25f), 7);
    EXPECT_EQ(out.size(), c.want * c.channels) << c.factor << "x" << c.channels << " " << c.frames;
  }
}

TEST(Decimator, BlockSizesNeverChangeTheOutput) {
  for (size_t factor : {2u, 4u}) {
    const auto input = noise(2 * 5000);
    const auto whole = run_blocks(factor, 2, input, 5000);
    // The vectors are compared exactly, without a tolerance, so even the rounding of a sample must
    // not depend on where a block ends.
    for (size_t block : {1u, 3u, 64u, 257u, 1024u}) EXPECT_EQ(run_blocks(factor, 2, input, block), whole) << block;
  }
}

TEST(Decimator, KeepsAConstantAndCentresTheOutputOnTheInput) {
  const size_t factor = 2;
  // Half the filter's length: 257 taps reach 128 input frames to each side. Within m / factor = 64
  // output frames of either end the filter reaches past the input, so only frames 64 to 1935 of
  // the 2000 are compared with the constant.
  const size_t m = 64 * factor;
  const auto out = run_blocks(factor, 1, std::vector<float>(4000, 0.5f), 4000);
  for (size_t j = m / factor; j < out.size() - m / factor; ++j) EXPECT_NEAR(out[j], 0.5f, 1e-5) << j;

  // An impulse at input frame 400 peaks at output frame 200.
  std::vector<float> impulse(1000, 0.0f);
  impulse[400] = 1.0f;
  const auto response = run_blocks(factor, 1, impulse, 1000);
  EXPECT_EQ(std::max_element(response.begin(), response.end()) - response.begin(), 200);
}

TEST(Decimator, ATrailingPartialFrameIsDropped) {
  Decimator d = new_decimator(2, 2);
  std::vector<float> out;
  const std::vector<float> odd = {0.1f, 0.2f, 0.3f};  // one frame and a lone sample
  // The lone 0.3 is dropped when this block ends. If it were kept, it would pair with 0.4 from the
  // next block and shift the channels of what follows.
  decimate_block(d, odd, out);
  decimate_block(d, std::vector<float>{0.4f, 0.5f}, out);
  flush_decimator(d, out);
  EXPECT_EQ(out.size(), 2u) << "two whole frames in, one frame out";
  EXPECT_EQ(out, run_blocks(2, 2, {0.1f, 0.2f, 0.4f, 0.5f}, 2));
}

TEST(Decimator, ClampKeepsSamplesInRangeAndSilencesNaN) {
  // NaN compares false with both bounds, so a clamp made only of comparisons could let it through;
  // it has to come out as 0. The infinities go to the nearest bound.
  const std::vector<float> in = {-1.5f, 2.0f, 0.25f, -1.0f, std::nanf(""), INFINITY, -INFINITY};
  EXPECT_EQ(clamp_samples(in), (std::vector<float>{-1.0f, 1.0f, 0.25f, -1.0f, 0.0f, 1.0f, -1.0f}));
}

}  // namespace
}  // namespace tarrow
