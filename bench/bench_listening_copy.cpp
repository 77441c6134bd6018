// Making the 320 kbps listening copy of a one-minute stereo mix, beside the
// `lame` command line encoding the same WAV at the same rate, in the same
// run: the copy decodes, checks, encodes, syncs and hashes, so LAME's own
// command line is the floor. A second pair does the same for a 96 kHz mix,
// which the copy decimates to 48 kHz and `lame --resample 48` resamples.
#include "release/listening_copy.h"
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace tarrow;
namespace fs = std::filesystem;

constexpr int kSeconds = 60;

// Appends the low `bytes` bytes of `v`, least significant first, which is the order RIFF fields
// need on any host. 44100 (0xAC44) in 4 bytes comes out as 44 AC 00 00.
void put_le(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A stereo 16-bit WAV of music-like material: two detuned tones and noise.
void write_mix(const fs::path& path, int rate) {
  // Widened before multiplying so the size arithmetic is 64-bit. At 96 kHz this is 5,760,000
  // frames, or 23,040,000 bytes of samples, which still fits the 4-byte size fields.
  const uint64_t frames = static_cast<uint64_t>(rate) * kSeconds;
  std::string f = "RIFF";
  // The RIFF size leaves out its own 8 leading bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for
  // the data chunk's header make 36.
  put_le(f, 36 + frames * 4, 4);
  f += "WAVEfmt ";
  put_le(f, 16, 4);
  put_le(f, 1, 2);
  put_le(f, 2, 2);
  put_le(f, rate, 4);
  put_le(f, rate * 4, 4);
  put_le(f, 4, 2);
  put_le(f, 16, 2);
  f += "data";
  put_le(f, frames * 4, 4);
  // A fixed seed with wrapping unsigned arithmetic gives the same noise, and so the same WAV, in
  // every run.
  uint32_t x = 1;
  for (uint64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    for (int c = 0; c < 2; ++c) {
      x = x * 1664525u + 1013904223u;
      // The channels differ by 1 Hz (220 and 221) and by their noise. The amplitudes add up to at
      // most 0.55, so the rounded sample stays within about 18,022 and can't overflow 16 bits.
      const double v = 0.3 * std::sin(2 * M_PI * (220.0 + c) * t) + 0.2 * std::sin(2 * M_PI * 3520.0 * t) +
                       0.05 * (static_cast<int32_t>(x) / 2147483648.0);
      put_le(f, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767))), 2);
    }
  }
  std::ofstream(path, std::ios::binary) << f;
}

struct Material {
  fs::path dir;
  // mkdtemp writes the chosen name back into `pattern`, so `dir` may only be taken from it after
  // the call.
  Material() {
    std::string pattern = (fs::temp_directory_path() / "tarrow-bench-mp3-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    write_mix(dir / "mix-44k.wav", 44100);
    write_mix(dir / "mix-96k.wav", 96000);
  }
  ~Material() { fs::remove_all(dir); }
};

// Built on the first call and removed at normal exit, so both sides of a pair read the very same
// WAV.
Material& material() {
  static Material m;
  return m;
}

void run_lame(benchmark::State& state, const std::string& input, const std::string& extra) {
  auto& m = material();
  // `extra` stays unquoted so that the shell splits "--resample 48" into two arguments; the paths
  // are quoted to stay whole.
  const std::string command = "lame --quiet -b 320 --cbr " + extra + " '" + (m.dir / input).string() + "' '" +
                              (m.dir / "cli.mp3").string() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("lame failed");
      return;
    }
  }
}

void run_copy(benchmark::State& state, const std::string& input) {
  auto& m = material();
  const PackageEntry entry{"audio/" + input, m.dir / input, PackageEntryKind::Audio};
  for (auto _ : state) {
    // Each pass starts without the last one's output. The removal sits inside the loop, so its
    // time counts towards the copy.
    fs::remove_all(m.dir / "work");
    auto copy = make_listening_copy(entry, m.dir / "work");
    if (!copy) {
      state.SkipWithError(copy.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(copy->size);
  }
}

void BM_Floor44kLameCli(benchmark::State& state) { run_lame(state, "mix-44k.wav", ""); }
void BM_Copy44k(benchmark::State& state) { run_copy(state, "mix-44k.wav"); }
void BM_Floor96kLameCliResample(benchmark::State& state) { run_lame(state, "mix-96k.wav", "--resample 48"); }
void BM_Copy96k(benchmark::State& state) { run_copy(state, "mix-96k.wav"); }

// Wall time is what counts here: `lame` works in a child process, whose processor time the
// benchmark's own thread would not show.
BENCHMARK(BM_Floor44kLameCli)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Copy44k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Floor96kLameCliResample)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Copy96k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void print_copy_ratio(const bench::RatioReporter& r, const char* what, const char* ours, const char* floor,
                      const char* floor_name) {
  const double a = r.figure(ours), b = r.figure(floor);
  // Prints nothing unless both figures are positive, which also keeps the division defined. 1200
  // ms against 1000 ms prints a ratio of 1.20.
  if (a > 0 && b > 0)
    std::printf("listening copy of a %d s %s stereo mix: %.0f ms, %s %.0f ms, ratio %.2f (goal < 1.5)\n", kSeconds,
                what, a, floor_name, b, a / b);
}

void print_copy_ratios(const bench::RatioReporter& r) {
  print_copy_ratio(r, "44.1 kHz", "BM_Copy44k", "BM_Floor44kLameCli", "lame -b 320");
  print_copy_ratio(r, "96 kHz", "BM_Copy96k", "BM_Floor96kLameCliResample", "lame -b 320 --resample 48");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Writes both WAVs now, so that the first benchmark to run doesn't pay for generating them.
  material();
  bench::RatioReporter reporter(print_copy_ratios);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
