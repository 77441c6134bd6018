// Planning a generated music folder of 300 songs (150 loose, 150 in project
// folders, every one with backups in a Backup folder, own and shared samples,
// 30,000 files in all) beside the floor of walking the same tree and reading
// each set's text once, in the same run. Every set is a real Live set (the
// small Live 9 set of the tests) whose file references point at the folder's
// samples in the form Live 11 saves them.
//
// The floor is printed twice: read on one thread, and read in the same
// chunks on the same threads the plan builder uses; the plan's ratio is
// printed against each. Beside them, for scale, the same walk with each set's
// file references read once on those threads: the XML reading no plan can
// skip, which the floor leaves out.
#include "organize/organize_projects.h"
#include "platform/folder_listing.h"
#include "sets/als_text.h"
#include "sets/gzip_stream.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tarrow;
namespace fs = std::filesystem;

const fs::path kTemplateSet =
    fs::path(__FILE__).parent_path().parent_path() / "tests/data/sets/live9-small.als";

constexpr int kLooseSongs = 150;
constexpr int kFolderedSongs = 150;
constexpr int kBackupsPerSong = 3;
constexpr int kLooseOwnSamples = 60;
constexpr int kFolderedOwnSamples = 90;
constexpr int kSharedSamples = 3000;
constexpr int kSharedPerSet = 10;
constexpr int kRuns = 5;

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string xml_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else if (c == '<') out += "&lt;";
    else if (c == '\'') out += "&apos;";
    else out += c;
  }
  return out;
}

std::string file_ref(const fs::path& file, const std::string& relative, int type) {
  return "<FileRef>\n<RelativePathType Value=\"" + std::to_string(type) + "\" />\n<RelativePath Value=\"" +
         xml_escape(relative) + "\" />\n<Path Value=\"" + xml_escape(file.string()) +
         "\" />\n<Type Value=\"1\" />\n<LivePackName Value=\"\" />\n<OriginalFileSize Value=\"64\" />\n</FileRef>";
}

// The template set with its own (Live 9, pathless) references replaced by
// references to `files`, the rest appended as clips of one more track.
std::string set_text(const std::string& base, const std::vector<std::string>& refs) {
  std::string out;
  out.reserve(base.size() + refs.size() * 300);
  size_t used = 0;
  size_t at = 0;
  for (;;) {
    const size_t open = base.find("<FileRef>", at);
    if (open == std::string::npos) break;
    const size_t close = base.find("</FileRef>", open);
    out.append(base, at, open - at);
    out += used < refs.size() ? refs[used++] : refs.front();
    at = close + std::string_view("</FileRef>").size();
  }
  const size_t end = base.find("</LiveSet>", at);
  out.append(base, at, end - at);
  out += "<ExtraClips>\n";
  for (; used < refs.size(); ++used) out += "<SampleRef>\n" + refs[used] + "\n</SampleRef>\n";
  out += "</ExtraClips>\n";
  out.append(base, end, std::string::npos);
  return out;
}

void generate(const fs::path& root, const std::string& base) {
  const fs::path music = root / "music";
  auto sample = [&](const fs::path& path) { write_file(path, std::string(64, 's')); };
  auto set = [&](const fs::path& path, const std::vector<std::string>& refs) {
    write_file(path, gzip_bytes(set_text(base, refs), 1));
  };
  fs::create_directories(music / "Backup");
  for (int g = 0; g < kSharedSamples / 100; ++g) fs::create_directories(music / "Samples/Shared" / std::to_string(g));
  std::vector<fs::path> shared;
  for (int i = 0; i < kSharedSamples; ++i) {
    shared.push_back(music / "Samples/Shared" / std::to_string(i / 100) / ("hit " + std::to_string(i) + ".wav"));
    sample(shared.back());
  }
  auto shared_refs = [&](int song, std::vector<std::string>& refs) {
    for (int k = 0; k < kSharedPerSet; ++k) {
      const fs::path& file = shared[static_cast<size_t>((song * 7 + k * 131) % kSharedSamples)];
      refs.push_back(file_ref(file, file.lexically_relative(music).string(), 3));
    }
  };

  for (int s = 0; s < kLooseSongs; ++s) {
    const std::string name = "Loose Song " + std::to_string(s);
    const fs::path own = music / "Samples" / name;
    fs::create_directories(own);
    std::vector<std::string> refs;
    for (int k = 0; k < kLooseOwnSamples; ++k) {
      const fs::path file = own / ("take " + std::to_string(k) + ".wav");
      sample(file);
      if (k % 3 == 0) sample(fs::path(file.string() + ".asd"));
      refs.push_back(file_ref(file, file.lexically_relative(music).string(), 3));
    }
    shared_refs(s, refs);
    set(music / (name + ".als"), refs);
    set(music / (name + " v2.als"), refs);
    // The backups are older states: they use the first half of the takes.
    const std::vector<std::string> older(refs.begin(), refs.begin() + kLooseOwnSamples / 2);
    for (int b = 0; b < kBackupsPerSong; ++b)
      set(music / "Backup" / (name + " [2024-0" + std::to_string(b + 1) + "-01 120000].als"), older);
  }

  for (int s = 0; s < kFolderedSongs; ++s) {
    const std::string name = "Foldered Song " + std::to_string(s);
    const fs::path project = music / (name + " Project");
    fs::create_directories(project / "Ableton Project Info");
    fs::create_directories(project / "Samples/Imported");
    fs::create_directories(project / "Backup");
    write_file(project / "Ableton Project Info/Project8_1.cfg", "cfg");
    std::vector<std::string> refs;
    for (int k = 0; k < kFolderedOwnSamples; ++k) {
      const fs::path file = project / "Samples/Imported" / ("bounce " + std::to_string(k) + ".wav");
      sample(file);
      refs.push_back(file_ref(file, file.lexically_relative(project).string(), 3));
    }
    shared_refs(1000 + s, refs);
    set(project / (name + ".als"), refs);
    for (int b = 0; b < kBackupsPerSong; ++b)
      set(project / "Backup" / (name + " [2023-0" + std::to_string(b + 1) + "-01 120000].als"), refs);
  }
}

// The floor's walk: every folder listed once, every set under it collected.
void walk(const fs::path& folder, std::vector<fs::path>& sets) {
  auto listing = list_folder(folder);
  if (!listing) return;
  for (const auto& e : listing->entries) {
    if (!e) continue;
    const fs::path path = folder / e->name;
    if (e->kind == EntryKind::Directory) {
      walk(path, sets);
    } else if (e->kind == EntryKind::File && path.extension() == ".als") {
      sets.push_back(path);
    }
  }
}

// The walk, then each set's file references read once, on `threads` threads.
size_t refs_once(const fs::path& music, size_t threads) {
  std::vector<fs::path> sets;
  walk(music, sets);
  size_t refs = 0;
  for (const auto& reading : read_sets_parallel(sets, threads)) {
    if (reading) refs += reading->size();
  }
  return refs;
}

size_t floor_once(const fs::path& music, size_t threads) {
  std::vector<fs::path> sets;
  walk(music, sets);
  const auto chunks = reading_chunks(sets.size(), threads);
  std::vector<size_t> bytes(chunks.size(), 0);
  {
    std::vector<std::jthread> workers;
    size_t start = 0;
    for (size_t c = 0; c < chunks.size(); start += chunks[c], ++c) {
      workers.emplace_back([&, c, start] {
        for (size_t i = start; i < start + chunks[c]; ++i) {
          if (auto text = read_set_text(sets[i].string())) bytes[c] += text->size();
        }
      });
    }
  }
  size_t total = 0;
  for (size_t b : bytes) total += b;
  return total;
}

double cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Timing {
  double wall_ms = 0;  // median over the runs
  double cpu_ms = 0;   // processor time of all threads, per run
};

template <class F>
Timing measure(F&& run) {
  std::vector<double> times;
  const double cpu_start = cpu_ms();
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], (cpu_ms() - cpu_start) / kRuns};
}

}  // namespace

int main() {
  auto base = read_set_text(kTemplateSet.string());
  if (!base) {
    std::fprintf(stderr, "cannot read the template set: %s\n", base.error().c_str());
    return 1;
  }
  // TARROW_BENCH_KEEP names a folder to build the tree in once and keep, so
  // a profiler can be run over the planning alone.
  const char* keep = std::getenv("TARROW_BENCH_KEEP");
  std::string dir_template = (fs::temp_directory_path() / "tarrow-bench-organize-XXXXXX").string();
  if (!keep && !::mkdtemp(dir_template.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root(keep ? keep : dir_template.c_str());
  if (!keep || !fs::exists(root / "music")) generate(root, *base);
  size_t files = 0;
  size_t sets = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root / "music")) {
    if (!entry.is_regular_file()) continue;
    ++files;
    if (entry.path().extension() == ".als") ++sets;
  }
  const fs::path music = root / "music";
  const size_t threads = reader_count(std::thread::hardware_concurrency());
  // TARROW_BENCH_PLAN_ONCE: plan the folder once and stop, for a profiler.
  if (std::getenv("TARROW_BENCH_PLAN_ONCE")) {
    const auto once = build_organize_plan(music.string(), std::nullopt, std::nullopt);
    return once ? 0 : 1;
  }

  // One untimed pass of each, so every run meets the same warm cache.
  const size_t xml_bytes = floor_once(music, 1);
  auto first = build_organize_plan(music.string(), std::nullopt, std::nullopt);
  if (!first) {
    std::fprintf(stderr, "planning failed: %s\n", first.error().c_str());
    return 1;
  }

  const Timing floor_serial = measure([&] { floor_once(music, 1); });
  const Timing floor_parallel = measure([&] { floor_once(music, threads); });
  const Timing refs_parallel = measure([&] { refs_once(music, threads); });
  const Timing plan = measure([&] { (void)build_organize_plan(music.string(), std::nullopt, std::nullopt); });

  std::printf("music folder: %zu files, %zu sets, %.1f MB of set XML\n", files, sets,
              static_cast<double>(xml_bytes) / 1e6);
  std::printf("plan: %zu projects, %llu files moved, %llu copied, %zu kept in place, %zu problems%s\n",
              first->projects.size(), static_cast<unsigned long long>(first->totals.files_moved),
              static_cast<unsigned long long>(first->totals.files_copied), first->delete_after.size(),
              first->problems.size(), first->copy_only_reason ? ", copy-only" : "");
  std::printf("%-48s %10s %10s\n", ("median of " + std::to_string(kRuns) + " runs").c_str(), "wall ms", "cpu ms");
  std::printf("%-48s %10.1f %10.1f\n", "floor: walk + read each set once, 1 thread", floor_serial.wall_ms,
              floor_serial.cpu_ms);
  std::printf("%-48s %10.1f %10.1f\n", ("floor: the same on " + std::to_string(threads) + " threads").c_str(),
              floor_parallel.wall_ms, floor_parallel.cpu_ms);
  std::printf("%-48s %10.1f %10.1f\n", ("walk + read each set's references, " + std::to_string(threads) + " threads").c_str(),
              refs_parallel.wall_ms, refs_parallel.cpu_ms);
  std::printf("%-48s %10.1f %10.1f\n", "build_organize_plan", plan.wall_ms, plan.cpu_ms);
  std::printf("ratio plan / floor on 1 thread: %.2f wall (aim: 2.0 or less), %.2f cpu\n",
              plan.wall_ms / floor_serial.wall_ms, plan.cpu_ms / floor_serial.cpu_ms);
  std::printf("ratio plan / floor on %zu threads: %.2f wall\n", threads, plan.wall_ms / floor_parallel.wall_ms);
  std::printf("ratio plan / reading the references on %zu threads: %.2f wall, %.2f cpu\n", threads,
              plan.wall_ms / refs_parallel.wall_ms, plan.cpu_ms / refs_parallel.cpu_ms);

  std::error_code ec;
  if (!keep) fs::remove_all(root, ec);
  return 0;
}
