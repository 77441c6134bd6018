// Reading the real sets for everything the program reads from a set (tracks
// and their devices, file references, presets and the sound summary) beside
// the floor of inflating the same file and doing nothing with the text, in
// the same run, for the large Live 9 template (2.2 MB of gzip, 37 MB of
// XML) and the smaller real sets. After the table: each set's ratio, the XML
// scanner alone over the template's text, and the same comparison as whole
// processes: tarrow-set-sound against zcat on the template, the median of
// seven alternating pairs, with the peak memory tarrow-set-sound took. And
// the sample list of each set (its references read and looked for on disk)
// beside the same floor, and for each set of a megabyte or more as whole
// processes too: `tarrow-set-sound --samples` against zcat on the same file,
// each a process that starts, inflates the set and writes what it made (the
// yardstick the sample list's goal is set in).
#include "sets/als_identity.h"
#include "sets/als_references.h"
#include "sets/als_sound.h"
#include "sets/als_text.h"
#include "sets/gzip_stream.h"
#include "sets/set_samples.h"
#include "sets/set_stream.h"
#include "sets/xml_reader.h"
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace tarrow;
namespace fs = std::filesystem;

const fs::path kData = fs::path(__FILE__).parent_path().parent_path() / "tests/data/sets";
const std::vector<std::string> kSets = {
    "live9-master-template.als", "live9-drum-rack.als", "live9-group-rack.als", "live9-small.als",
    "DHT_FREEZE Project/DHT_FREEZE.als", "ableton_test_project Project/ableton_test_project.als",
};
const fs::path kTemplate = kData / kSets[0];
// A set with nothing in it: its full read beside its inflation is what one
// read costs whatever the set holds (opening the file, the decoder, the
// window and the readers' own set-up).
const std::string kEmptySet = "(an empty set)";
const fs::path kEmptySetPath =
    fs::temp_directory_path() / ("tarrow-bench-empty-set-" + std::to_string(::getpid()) + ".als");

// The floor: the file inflated through the same window the reader uses,
// with nothing done to the text.
void inflate_only(benchmark::State& state, const fs::path& set) {
  std::vector<char> window(1 << 20);
  uint64_t bytes = 0;
  for (auto _ : state) {
    auto reader = GzipFileReader::open(set);
    if (!reader) return state.SkipWithError(reader.error().text.c_str());
    bytes = 0;
    for (;;) {
      auto n = reader->read(window.data(), window.size());
      if (!n) return state.SkipWithError(n.error().text.c_str());
      if (*n == 0) break;
      bytes += *n;
      benchmark::DoNotOptimize(window.data());
    }
  }
  state.counters["xml_bytes"] = static_cast<double>(bytes);
}

// Everything the signature, identity linking, the sample list, the organizer
// and the export read of a set, in the one pass over it they all share.
void full_read(benchmark::State& state, const fs::path& set) {
  size_t tracks = 0, devices = 0, refs = 0, presets = 0, sound_tracks = 0;
  for (auto _ : state) {
    SoundReader sound;
    SavedTrackReader track_reader;
    SetFileRefReader ref_reader;
    SetPresetScanner preset_scanner;
    XmlFanOut all({&sound, &track_reader, &ref_reader});
    if (auto r = read_set_pass(set.string(), &all, &preset_scanner); !r)
      return state.SkipWithError(r.error().in_xml ? r.error().xml_error.describe().c_str()
                                                  : r.error().read_error.c_str());
    const SoundSummary summary = sound.take_summary(preset_scanner.take_presets());
    const auto saved = track_reader.take_tracks();
    tracks = saved.size();
    devices = 0;
    for (const auto& t : saved) devices += t.devices.size();
    refs = ref_reader.take_refs().size();
    presets = summary.presets.size();
    sound_tracks = summary.tracks.size();
  }
  state.counters["tracks"] = static_cast<double>(tracks);
  state.counters["devices"] = static_cast<double>(devices);
  state.counters["file_refs"] = static_cast<double>(refs);
  state.counters["presets"] = static_cast<double>(presets);
  state.counters["sound_tracks"] = static_cast<double>(sound_tracks);
}

// The sample list the page asks for, the set's own folder standing for its
// project.
void sample_list(benchmark::State& state, const fs::path& set) {
  size_t samples = 0, found = 0;
  for (auto _ : state) {
    auto listed = read_set_samples(set.parent_path(), set.string());
    if (!listed) return state.SkipWithError(listed.error().c_str());
    samples = listed->size();
    found = 0;
    for (const SetSample& s : *listed) found += s.path.has_value();
  }
  state.counters["samples"] = static_cast<double>(samples);
  state.counters["found"] = static_cast<double>(found);
}

struct NoHandler : XmlHandler {};

void BM_ScannerAloneOverTemplateText(benchmark::State& state) {
  const auto text = read_set_text(kTemplate.string());
  if (!text) return state.SkipWithError(text.error().c_str());
  for (auto _ : state) {
    NoHandler none;
    benchmark::DoNotOptimize(read_xml(*text, none));
  }
}

// --- Whole processes -------------------------------------------------------------

struct ProcessRun {
  double seconds = 0;
  long peak_kib = 0;
};

std::optional<ProcessRun> run_process(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  int status = 0;
  struct rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return ProcessRun{took.count(), usage.ru_maxrss};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

constexpr int kProcessPairs = 7;

struct PairedRuns {
  std::vector<double> ours, zcat;
  long peak_kib = 0;
};

// `ours` and zcat on `set`, alternating, so that a change in the machine's
// load falls on both sides alike.
std::optional<PairedRuns> run_pairs(const std::vector<std::string>& ours, const fs::path& zcat, const fs::path& set) {
  PairedRuns runs;
  for (int i = 0; i < kProcessPairs; ++i) {
    const auto z = run_process({zcat.string(), set.string()});
    const auto t = run_process(ours);
    if (!z || !t) return std::nullopt;
    runs.zcat.push_back(z->seconds);
    runs.ours.push_back(t->seconds);
    runs.peak_kib = std::max(runs.peak_kib, t->peak_kib);
  }
  return runs;
}

fs::path set_sound_tool() {
  if (const char* given = std::getenv("TARROW_SET_SOUND_BIN")) return given;
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "tools/tarrow-set-sound";
}

// A set whose one attribute inflates to 600 MiB from a file of well under
// one: the reader refuses it once its window would outgrow its limit, so the
// tool's peak memory stays near the window, not near what the file claims.
std::string bomb_peak(const fs::path& tool) {
  const fs::path bomb = fs::temp_directory_path() / ("tarrow-bench-bomb-" + std::to_string(::getpid()) + ".als");
  // The bomb is made in a child of its own: the tool's peak as the system
  // reports it starts from what this process held, and the 600 MiB made
  // here would be counted as the tool's.
  const pid_t maker = ::fork();
  if (maker < 0) return "bomb: skipped (cannot start a process to make it)\n";
  if (maker == 0) {
    std::string xml = "<Ableton><Long Value=\"";
    xml.append(600u << 20, 'x');
    xml += "\" /></Ableton>\n";
    const std::string packed = gzip_bytes(xml, 1);
    FILE* f = std::fopen(bomb.c_str(), "wb");
    if (!f) ::_exit(1);
    const bool written = std::fwrite(packed.data(), 1, packed.size(), f) == packed.size();
    ::_exit(std::fclose(f) == 0 && written ? 0 : 1);
  }
  int made = 0;
  if (::waitpid(maker, &made, 0) != maker || !WIFEXITED(made) || WEXITSTATUS(made) != 0)
    return "bomb: skipped (cannot write " + bomb.string() + ")\n";
  std::vector<char*> args{const_cast<char*>(tool.c_str()), const_cast<char*>(bomb.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  struct rusage usage{};
  const bool ran = rc == 0 && ::wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  const auto packed_size = fs::file_size(bomb);
  fs::remove(bomb);
  if (!ran) return "bomb: the tool did not run\n";
  char line[512];
  std::snprintf(line, sizeof line,
                "tarrow-set-sound on a bomb (%.1f KiB packed, 600 MiB of XML): exit %d after %.3f s, peak memory "
                "%.1f MiB, %.2f times the window limit of %zu MiB (goal < 2)\n",
                static_cast<double>(packed_size) / 1024, WEXITSTATUS(status), took.count(),
                static_cast<double>(usage.ru_maxrss) / 1024,
                static_cast<double>(usage.ru_maxrss) / 1024 / static_cast<double>(kMaxSetWindowBytes >> 20),
                kMaxSetWindowBytes >> 20);
  return line;
}

// The sample list of every set of a megabyte or more beside zcat on the
// same file, as whole processes.
std::string compare_sample_list_processes(const fs::path& tool, const fs::path& zcat) {
  std::string out = "\nsample list as a process (tarrow-set-sound --samples) beside zcat, median of " +
                    std::to_string(kProcessPairs) + " alternating pairs:\n";
  bool missed = false;
  for (const std::string& set : kSets) {
    std::error_code ec;
    const fs::path path = kData / set;
    if (fs::file_size(path, ec) < 1'000'000 || ec) continue;
    const auto pairs = run_pairs({tool.string(), "--samples", path.string()}, zcat, path);
    if (!pairs) {
      out += set + ": a run of " + tool.filename().string() + " or " + zcat.filename().string() + " failed\n";
      missed = true;
      continue;
    }
    const double ratio = median(pairs->ours) / median(pairs->zcat);
    missed = missed || ratio > 1.5;
    char line[512];
    std::snprintf(line, sizeof line, "%-56s list %.3f s, zcat %.3f s, ratio %.2f (goal <= 1.5)%s\n", set.c_str(),
                  median(pairs->ours), median(pairs->zcat), ratio, ratio > 1.5 ? ": MISSED" : "");
    out += line;
  }
  if (missed) out += "the sample list misses its goal beside zcat\n";
  return out;
}

// Measured before anything else runs: a child's peak memory as the system
// reports it includes what its parent held when it was started.
std::string compare_processes() {
  const fs::path tool = set_sound_tool();
  const fs::path zcat = "/bin/zcat";
  if (!fs::exists(tool) || !fs::exists(zcat))
    return "whole processes: skipped (no " + tool.string() + " or no " + zcat.string() + ")\n";
  const auto pairs = run_pairs({tool.string(), kTemplate.string()}, zcat, kTemplate);
  if (!pairs) return "whole processes: a run failed\n";
  const auto& [ours, floor, peak_kib] = *pairs;
  auto reader = GzipFileReader::open(kTemplate);
  uint64_t inflated = 0;
  std::vector<char> window(1 << 20);
  for (; reader;) {
    auto n = reader->read(window.data(), window.size());
    if (!n || *n == 0) break;
    inflated += *n;
  }
  const double inflated_mib = static_cast<double>(inflated) / (1 << 20);
  char line[512];
  std::string out;
  std::snprintf(line, sizeof line,
                "tarrow-set-sound on %s: %.3f s, zcat %.3f s (median of %d pairs), ratio %.2f (goal <= 1.5)\n",
                kTemplate.filename().c_str(), median(ours), median(floor), kProcessPairs, median(ours) / median(floor));
  out += line;
  if (inflated_mib > 0) {
    std::snprintf(line, sizeof line, "tarrow-set-sound peak memory %.1f MiB for %.1f MiB of XML: %.2f times (goal < 3)\n",
                  static_cast<double>(peak_kib) / 1024, inflated_mib,
                  static_cast<double>(peak_kib) / 1024 / inflated_mib);
    out += line;
  }
  out += bomb_peak(tool);
  out += compare_sample_list_processes(tool, zcat);
  return out;
}

// Prints each set's two times and their ratio after the table: the least
// processor time of the repetitions, as both sides run on one thread and
// other work on the machine then distorts the ratio least.
void print_read_ratios(const bench::RatioReporter& r) {
  std::printf("\n%-56s %12s %12s %8s\n", "set (full read: tracks, devices, references, presets, sound)",
              "inflate cpu ms", "full cpu ms", "ratio");
  for (const std::string& set : kSets) {
    const double inflate = r.figure("Inflate/" + set), full = r.figure("FullRead/" + set);
    if (inflate <= 0 || full <= 0) continue;
    std::printf("%-56s %12.3f %12.3f %8.2f\n", set.c_str(), inflate, full, full / inflate);
  }
  std::printf("(goal: full read at most 3 times the inflation)\n");
  std::printf("\n%-56s %12s %12s %8s\n", "set (sample list)", "inflate cpu ms", "list cpu ms", "ratio");
  for (const std::string& set : kSets) {
    const double inflate = r.figure("Inflate/" + set), list = r.figure("SampleList/" + set);
    if (inflate <= 0 || list <= 0) continue;
    std::printf("%-56s %12.3f %12.3f %8.2f\n", set.c_str(), inflate, list, list / inflate);
  }
  std::printf("(for the record, beside the program's own inflation; the sample list's goal is set beside zcat, "
              "at the end)\n");
  const double empty_inflate = r.figure("Inflate/" + kEmptySet), empty_full = r.figure("FullRead/" + kEmptySet),
               small_full = r.figure("FullRead/live9-small.als");
  if (empty_inflate > 0 && empty_full > 0 && small_full > 0)
    std::printf("the fixed cost of one read (an empty set): %.1f us, %.1f us of it beyond inflating; %.0f%% of the "
                "full read of live9-small.als\n",
                empty_full * 1e3, (empty_full - empty_inflate) * 1e3, 100 * (empty_full - empty_inflate) / small_full);
  const double scanner = r.figure("BM_ScannerAloneOverTemplateText"), inflate = r.figure("Inflate/" + kSets[0]);
  if (scanner > 0 && inflate > 0)
    std::printf("the XML scanner alone over the template's text: %.1f ms, %.2f times its inflation\n", scanner,
                scanner / inflate);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string processes = compare_processes();
  const auto least = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  std::error_code ec;
  fs::remove(kEmptySetPath, ec);
  if (!write_gzip_file_new(kEmptySetPath,
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton MajorVersion=\"5\">\n\t<LiveSet>\n"
                           "\t\t<Tracks />\n\t</LiveSet>\n</Ableton>\n"))
    std::fprintf(stderr, "cannot write %s\n", kEmptySetPath.c_str());
  std::vector<std::pair<std::string, fs::path>> sets;
  for (const std::string& set : kSets) sets.emplace_back(set, kData / set);
  sets.emplace_back(kEmptySet, kEmptySetPath);
  for (const auto& entry : sets) {
    const std::string& set = entry.first;
    const fs::path path = entry.second;
    for (const std::string_view kind : {"Inflate", "FullRead", "SampleList"}) {
      if (kind == "SampleList" && set == kEmptySet) continue;
      benchmark::RegisterBenchmark((std::string(kind) + "/" + set).c_str(),
                                   [path, kind](benchmark::State& s) {
                                     if (kind == "Inflate") inflate_only(s, path);
                                     else if (kind == "FullRead") full_read(s, path);
                                     else sample_list(s, path);
                                   })
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.3)
          ->Repetitions(5)
          ->ComputeStatistics("min", least)
          ->ReportAggregatesOnly(true);
    }
  }
  benchmark::RegisterBenchmark("BM_ScannerAloneOverTemplateText", BM_ScannerAloneOverTemplateText)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(0.3)
      ->Repetitions(5)
      ->ComputeStatistics("min", least)
      ->ReportAggregatesOnly(true);
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter(print_read_ratios,
                                bench::RatioReporter::aggregate("min", bench::RatioReporter::cpu_time));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::fputs(processes.c_str(), stdout);
  fs::remove(kEmptySetPath, ec);
}
