// A song export of a generated Live project of about 2 GB (three sets
// playing 300 samples, a third of them from outside the project), beside
// Info-ZIP's `zip -0 -r` storing the same project folder, in the same run and
// from the same warm page cache. The export also rewrites the sets, deflates
// what is not already compressed audio and reads the whole ZIP back to check
// it, so `zip -0` is a floor. The peak resident size after both shows that
// files are streamed, never held whole. TARROW_BENCH_SONG_EXPORT_MB sets
// another size for a quick run.
#include "export/song_export.h"

#include "sets/gzip_stream.h"
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace tarrow;
namespace fs = std::filesystem;

constexpr int kSamples = 300;
constexpr int kSets = 3;

uint64_t total_megabytes() {
  const char* text = std::getenv("TARROW_BENCH_SONG_EXPORT_MB");
  const long mb = text ? std::atol(text) : 0;
  return mb > 0 ? static_cast<uint64_t>(mb) : 2048;
}

std::string file_ref(const fs::path& path) {
  return "<FileRef><RelativePathType Value=\"0\" /><RelativePath Value=\"\" /><Path Value=\"" + path.string() +
         "\" /><Type Value=\"1\" /></FileRef>";
}

struct Material {
  fs::path dir, project;
  std::vector<fs::path> sets;
  uint64_t bytes = 0;

  Material() {
    std::string pattern = (fs::temp_directory_path() / "tarrow-bench-export-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    project = dir / "Bench Project";
    fs::create_directories(project / "Ableton Project Info");
    std::ofstream(project / "Ableton Project Info" / "Project8_1.cfg") << "cfg";
    const uint64_t sample_bytes = total_megabytes() * (1u << 20) / kSamples;
    // Sound-like content: a slow wave with noise, which deflate shrinks a
    // little, as it does real recordings.
    std::string block(1 << 20, '\0');
    uint32_t x = 11;
    std::vector<std::string> clips(kSets);
    for (int i = 0; i < kSamples; ++i) {
      const bool outside = i % 3 == 2;
      const bool flac = i % 5 == 4;
      const fs::path file = outside ? dir / "Library" / ("loop " + std::to_string(i) + (flac ? ".flac" : ".wav"))
                                    : project / "Samples/Recorded" / ("take " + std::to_string(i) + ".wav");
      fs::create_directories(file.parent_path());
      std::ofstream out(file, std::ios::binary);
      for (uint64_t written = 0; written < sample_bytes; written += block.size()) {
        for (size_t k = 0; k < block.size(); ++k) {
          x = x * 1664525u + 1013904223u;
          block[k] = static_cast<char>(((k / 64) % 200) + ((x >> 28) & 7));
        }
        out.write(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(block.size(), sample_bytes - written)));
      }
      bytes += sample_bytes;
      // Each sample is played by one set; every tenth by all of them.
      for (int s = 0; s < kSets; ++s)
        if (i % kSets == s || i % 10 == 0)
          clips[s] += "<AudioClip Id=\"0\"><SampleRef>" + file_ref(file) + "</SampleRef></AudioClip>";
    }
    for (int s = 0; s < kSets; ++s) {
      const fs::path set = project / ("Song " + std::to_string(s + 1) + ".als");
      const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton MajorVersion=\"5\" Creator=\"Ableton "
                              "Live 11.3\"><LiveSet><Tracks><AudioTrack Id=\"0\"><Name><EffectiveName Value=\"Audio\" />"
                              "</Name><DeviceChain><MainSequencer><Sample><ArrangerAutomation><Events>" +
                              clips[s] +
                              "</Events></ArrangerAutomation></Sample></MainSequencer></DeviceChain></AudioTrack>"
                              "</Tracks></LiveSet></Ableton>\n";
      std::ofstream(set, std::ios::binary) << gzip_bytes(xml);
      sets.push_back(set);
    }
  }
  ~Material() { fs::remove_all(dir); }
};

Material& material() {
  static Material m;
  return m;
}

void BM_FloorZipStoredRecursive(benchmark::State& state) {
  auto& m = material();
  const std::string out = (m.dir / "cli.zip").string();
  // The export syncs its ZIP before checking it; so does the floor. The
  // outside samples are added too, so both sides store the same bytes.
  const std::string command = "cd '" + m.dir.string() + "' && zip -0 -r -q -X '" + out +
                              "' 'Bench Project' Library && sync '" + out + "'";
  for (auto _ : state) {
    fs::remove(out);
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("zip failed");
      return;
    }
  }
  fs::remove(out);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * m.bytes));
}

void BM_SongExport(benchmark::State& state) {
  auto& m = material();
  fs::create_directories(m.dir / "out");
  const fs::path out = m.dir / "out" / "Bench.zip";
  for (auto _ : state) {
    if (auto r = export_song_zip(m.sets, out, false); !r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
  }
  fs::remove(out);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * m.bytes));
}

BENCHMARK(BM_FloorZipStoredRecursive)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
// Its processor time is that of every thread of the export.
BENCHMARK(BM_SongExport)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()->MeasureProcessCPUTime();

void print_export_ratio(const bench::RatioReporter& r) {
  const double mb = static_cast<double>(material().bytes) / (1 << 20);
  const double floor = r.figure("BM_FloorZipStoredRecursive"), ours = r.figure("BM_SongExport");
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  if (floor > 0 && ours > 0)
    std::printf("song export of %.0f MB in %d samples: export with its check %.0f ms (%.0f MB/s), zip -0 -r %.0f ms "
                "(%.0f MB/s), ratio %.2f (goal 1.5); peak resident %.0f MB\n",
                mb, kSamples, ours, mb / ours * 1000, floor, mb / floor * 1000, ours / floor,
                static_cast<double>(usage.ru_maxrss) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  material();  // written (and so cached) before either side is timed
  bench::RatioReporter reporter(print_export_ratio);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
