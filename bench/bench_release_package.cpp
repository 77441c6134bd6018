// Writing a release package of 256 MB of mixes with the program's ZIP
// writer, beside Info-ZIP's `zip -0` storing the same files, in the same
// run and from the same warm page cache. The writer reads every mix twice
// (a checksum pass, then the copy, checked against it), so `zip -0`, which
// reads once, is a floor it can approach but not pass by much.
#include "release/release_zip.h"
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace tarrow;
namespace fs = std::filesystem;

constexpr int kMixes = 4;
constexpr size_t kMixBytes = 64u << 20;

struct Material {
  fs::path dir;
  std::vector<PackageEntry> entries;
  std::string file_list;  // the mixes, quoted, for the command line
  uint64_t bytes = 0;

  Material() {
    std::string pattern = (fs::temp_directory_path() / "tarrow-bench-zip-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    entries.push_back({"index.html", std::string(200'000, 'h'), PackageEntryKind::Page});
    entries.push_back({"comments.txt", std::string(4'000, 'c'), PackageEntryKind::Comments});
    std::string block(1 << 20, '\0');
    uint32_t x = 7;
    for (int m = 0; m < kMixes; ++m) {
      const fs::path mix = dir / ("mix-" + std::to_string(m) + ".wav");
      std::ofstream out(mix, std::ios::binary);
      for (size_t written = 0; written < kMixBytes; written += block.size()) {
        for (auto& c : block) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
        out << block;
      }
      entries.push_back({"audio/" + mix.filename().string(), mix, PackageEntryKind::Audio});
      file_list += " '" + mix.string() + "'";
      bytes += kMixBytes;
    }
  }
  ~Material() { fs::remove_all(dir); }
};

Material& material() {
  static Material m;
  return m;
}

void BM_FloorZipStored(benchmark::State& state) {
  auto& m = material();
  const std::string out = (m.dir / "cli.zip").string();
  // The writer syncs its archive to the device before it answers; so does
  // the floor, for a like-for-like time.
  const std::string command = "zip -0 -q -X -j '" + out + "'" + m.file_list + " && sync '" + out + "'";
  for (auto _ : state) {
    fs::remove(out);
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("zip failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * m.bytes));
}

void BM_ReleaseZipWriter(benchmark::State& state) {
  auto& m = material();
  const fs::path out = m.dir / "ours.zip";
  for (auto _ : state) {
    if (auto r = write_release_zip(out, m.entries); !r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * m.bytes));
}

BENCHMARK(BM_FloorZipStored)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ReleaseZipWriter)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void print_package_ratio(const bench::RatioReporter& r) {
  const double mb = static_cast<double>(kMixes * kMixBytes) / (1 << 20);
  const double floor = r.figure("BM_FloorZipStored"), ours = r.figure("BM_ReleaseZipWriter");
  if (floor > 0 && ours > 0)
    std::printf("release package of %.0f MB: ZIP writer %.0f ms (%.0f MB/s), zip -0 %.0f ms (%.0f MB/s), "
                "ratio %.2f (goal < 2)\n",
                mb, ours, mb / ours * 1000, floor, mb / floor * 1000, ours / floor);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  material();  // written (and so cached) before either side is timed
  bench::RatioReporter reporter(print_package_ratio);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
