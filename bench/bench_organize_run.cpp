// Organizing a generated folder of loose songs (100 sets, each with 19
// samples of its own: about 2,000 files and 300 MB) in copy mode and in move
// mode, on one volume, beside `cp -a` and `mv` of the same trees in the same
// run. Each side starts from a fresh copy of the folder made outside the
// timing, and each ends with its files on the disk (`sync`), since the run
// makes every new file durable before it lets go of an old one. The run
// also reads every copy back for its checksum, rewrites and checks every
// set, and journals every step, so the goal is a ratio, not parity: under
// 1.5 in copy mode, under 3 in move mode.
//
// TARROW_BENCH_SONGS sets a smaller folder for a quick look.
#include "organize/organize_execute.h"
#include "base/clock.h"
#include "organize/organize_projects.h"
#include "sets/gzip_stream.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

using namespace tarrow;
namespace fs = std::filesystem;

constexpr int kSamplesPerSong = 19;
constexpr size_t kSampleBytes = 157'000;

class NoLibrary final : public LibraryHistory {
 public:
  std::expected<void, std::string> history_move(std::string_view, uint64_t, const PlannedProject&) override {
    return {};
  }
  std::expected<void, std::string> history_undo(std::string_view, uint64_t) override { return {}; }
};

std::string xml_escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else if (c == '<') out += "&lt;";
    else out += c;
  }
  return out;
}

// A Live 11 set with one audio clip per sample, each referenced relative
// to the set's folder with its absolute path beside it.
std::string song_set(const fs::path& folder, const std::vector<std::string>& samples) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Ableton MajorVersion=\"5\" MinorVersion=\"11.0_11300\" SchemaChangeCount=\"3\" Creator=\"Ableton Live "
      "11.3.4\">\n\t<LiveSet>\n\t\t<Tracks>\n";
  int id = 10;
  for (const std::string& rel : samples) {
    xml += "\t\t\t<AudioTrack Id=\"" + std::to_string(id++) +
           "\">\n\t\t\t\t<SampleRef>\n\t\t\t\t\t<FileRef>\n"
           "\t\t\t\t\t\t<RelativePathType Value=\"1\" />\n"
           "\t\t\t\t\t\t<RelativePath Value=\"" + xml_escaped(rel) + "\" />\n"
           "\t\t\t\t\t\t<Path Value=\"" + xml_escaped((folder / rel).string()) + "\" />\n"
           "\t\t\t\t\t\t<Type Value=\"1\" />\n\t\t\t\t\t\t<LivePackName Value=\"\" />\n"
           "\t\t\t\t\t\t<OriginalFileSize Value=\"0\" />\n\t\t\t\t\t</FileRef>\n"
           "\t\t\t\t</SampleRef>\n\t\t\t</AudioTrack>\n";
  }
  xml += "\t\t</Tracks>\n\t</LiveSet>\n</Ableton>\n";
  return xml;
}

void write_file(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << bytes;
}

// The folder a run starts from. Its sets name their samples by absolute
// path, so every copy of it lives at the same place.
void generate(const fs::path& music, int songs) {
  std::string block(kSampleBytes, '\0');
  uint32_t x = 11;
  for (int s = 0; s < songs; ++s) {
    const std::string song = "Song " + std::to_string(s + 1);
    std::vector<std::string> samples;
    for (int k = 0; k < kSamplesPerSong; ++k) {
      const std::string rel = "Samples/" + song + "/take " + std::to_string(k + 1) + ".wav";
      for (auto& c : block) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
      write_file(music / rel, block);
      samples.push_back(rel);
    }
    write_file(music / (song + ".als"), gzip_bytes(song_set(music, samples)));
  }
}

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Processor seconds of this process and of the tools it ran, so far.
double cpu_seconds() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage u{};
    getrusage(who, &u);
    total += static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
             static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

double last_cpu = 0;  // processor seconds of the last timed side

double seconds_of(auto&& work) {
  const double cpu_start = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  if (!work()) return -1;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  last_cpu = cpu_seconds() - cpu_start;
  return wall;
}

// A fresh copy of the template at `music`, made and flushed outside the timing.
bool fresh(const fs::path& pristine, const fs::path& music) {
  fs::remove_all(music);
  return shell("cp -a " + quoted(pristine) + " " + quoted(music) + " && sync");
}

double organize_seconds(const fs::path& pristine, const fs::path& music, const fs::path& journal, bool copy_mode) {
  if (!fresh(pristine, music)) return -1;
  auto plan = build_organize_plan(music.string(), std::nullopt, std::nullopt);
  if (!plan) {
    std::fprintf(stderr, "plan: %s\n", plan.error().c_str());
    return -1;
  }
  if (copy_mode) {
    for (auto& project : plan->projects)
      for (auto& file : project.files) file.action = OrganizeAction::Copy;
  }
  NoLibrary library;
  RecordingEventSink events;
  const auto clock = system_clock();
  auto files = host_organize_files();
  OrganizeRunInputs inputs{journal, nullptr, std::nullopt, &library, false};
  return seconds_of([&] {
    auto result = execute_organize_plan(*plan, inputs, {*files, events, *clock});
    if (!result) {
      std::fprintf(stderr, "run: %s\n", result.error().c_str());
      return false;
    }
    if (!result->failed.empty()) {
      std::fprintf(stderr, "run: %s\n", result->failed[0].reason.c_str());
      return false;
    }
    return true;
  });
}

// What `cp -a` takes for the same files: the whole folder copied.
double copy_floor_seconds(const fs::path& pristine, const fs::path& music) {
  if (!fresh(pristine, music)) return -1;
  const fs::path out = music.parent_path() / "cp-copy";
  fs::remove_all(out);
  const double t = seconds_of([&] { return shell("cp -a " + quoted(music) + " " + quoted(out) + " && sync"); });
  fs::remove_all(out);
  return t;
}

// What `mv` takes: each song's sample folder and set moved into a project
// folder of its own.
double move_floor_seconds(const fs::path& pristine, const fs::path& music, int songs) {
  if (!fresh(pristine, music)) return -1;
  std::string script = "cd " + quoted(music) + " && for i in $(seq 1 " + std::to_string(songs) +
                       "); do mkdir -p \"Song $i Project/Samples\" && mv \"Samples/Song $i\" \"Song $i Project/Samples/\" "
                       "&& mv \"Song $i.als\" \"Song $i Project/\" || exit 1; done && sync";
  return seconds_of([&] { return shell("sh -c " + quoted(fs::path(script))); });
}

}  // namespace

int main() {
  int songs = 100;
  if (const char* n = std::getenv("TARROW_BENCH_SONGS")) songs = std::max(1, std::atoi(n));
  std::string pattern = (fs::temp_directory_path() / "tarrow-bench-organize-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern;
  const fs::path pristine = dir / "pristine";
  const fs::path music = dir / "music";
  generate(music, songs);
  fs::rename(music, pristine);

  // Each side runs several times, in turn, so a busy machine slows all of
  // them alike; the medians are compared. TARROW_BENCH_RUNS sets how many.
  int runs = 3;
  if (const char* n = std::getenv("TARROW_BENCH_RUNS")) runs = std::max(1, std::atoi(n));
  struct Side {
    std::vector<double> wall, cpu;
    double median() {
      std::sort(wall.begin(), wall.end());
      return wall[wall.size() / 2];
    }
    double median_cpu() {
      std::sort(cpu.begin(), cpu.end());
      return cpu[cpu.size() / 2];
    }
  } cp, ours_copy, mv, ours_move;
  bool failed = false;
  const auto take = [&](Side& side, double seconds) {
    if (seconds <= 0) failed = true;
    side.wall.push_back(seconds);
    side.cpu.push_back(last_cpu);
  };
  for (int run = 0; run < runs && !failed; ++run) {
    take(cp, copy_floor_seconds(pristine, music));
    take(ours_copy, organize_seconds(pristine, music, dir / ("journal-copy-" + std::to_string(run)), true));
    take(mv, move_floor_seconds(pristine, music, songs));
    take(ours_move, organize_seconds(pristine, music, dir / ("journal-move-" + std::to_string(run)), false));
  }
  fs::remove_all(dir);
  if (failed) {
    std::fprintf(stderr, "a side failed\n");
    return 1;
  }
  const double mb = static_cast<double>(songs) * kSamplesPerSong * kSampleBytes / 1e6;
  std::printf("medians of %d runs; wall seconds, processor seconds in brackets\n", runs);
  std::printf("organize %d songs (%d files, %.0f MB), copy mode: run %.2f s (%.2f), cp -a %.2f s (%.2f), ratio %.2f "
              "(goal < 1.5)\n",
              songs, songs * (kSamplesPerSong + 1), mb, ours_copy.median(), ours_copy.median_cpu(), cp.median(),
              cp.median_cpu(), ours_copy.median() / cp.median());
  std::printf("organize %d songs, move mode: run %.2f s (%.2f), mv %.2f s (%.2f), ratio %.2f (goal < 3)\n", songs,
              ours_move.median(), ours_move.median_cpu(), mv.median(), mv.median_cpu(),
              ours_move.median() / mv.median());
  return 0;
}
