// Scanning a generated music folder of 500 Ableton projects (a set, its info
// file, eight older sets in Backup, 90 samples in two Samples folders: 50,000
// files) the way connecting the folder reads it: find the project folders,
// list each one's sets and measure its tree. Beside it, in the same run, the
// floor: a bare walk of the same tree that only reads the folders' listings.
// A second floor adds the one stat per file that any walk reporting sizes and
// times must make, and a last line shows a rescan of all 500 projects against
// a library, where the library's writes join the disk reads.
#include "base/clock.h"
#include "projects/folder_scan.h"
#include "projects/project_folders.h"
#include "projects/project_store.h"
#include "storage/project_lookups.h"
#include "storage/schema.h"
#include "storage/storage.h"
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace tarrow;
namespace fs = std::filesystem;

constexpr int kProjects = 500;
constexpr int kBackups = 8;
constexpr int kSamplesPerFolder = 45;

void touch(const fs::path& p) { std::ofstream(p, std::ios::binary) << "data"; }

struct MusicFolder {
  fs::path root;
  size_t files = 0;

  MusicFolder() {
    std::string pattern = (fs::temp_directory_path() / "tarrow-bench-music-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    root = fs::path(pattern) / "Music";
    for (int i = 0; i < kProjects; ++i) {
      const std::string song = "Song " + std::to_string(i);
      const fs::path project = root / (song + " Project");
      fs::create_directories(project / "Ableton Project Info");
      fs::create_directories(project / "Backup");
      fs::create_directories(project / "Samples/Imported");
      fs::create_directories(project / "Samples/Recorded");
      touch(project / (song + ".als"));
      touch(project / "Ableton Project Info/Project8_1.cfg");
      for (int b = 0; b < kBackups; ++b) touch(project / "Backup" / (song + " [2024-01-0" + std::to_string(b + 1) + " 101010].als"));
      for (int s = 0; s < kSamplesPerFolder; ++s) {
        touch(project / "Samples/Imported" / ("Sample " + std::to_string(s) + ".wav"));
        touch(project / "Samples/Recorded" / ("Take " + std::to_string(s) + ".aif"));
      }
      files += 2 + kBackups + 2 * kSamplesPerFolder;
    }
  }
  ~MusicFolder() {
    std::error_code ec;
    fs::remove_all(root.parent_path(), ec);
  }
};

MusicFolder& music() {
  static MusicFolder folder;
  return folder;
}

// Reads every folder's listing, descending by the listed type; no stat.
size_t bare_walk(int dir_fd, bool stat_files) {
  DIR* dir = fdopendir(dir_fd);
  if (!dir) return 0;
  size_t n = 0;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0))) continue;
    ++n;
    if (e->d_type == DT_DIR) {
      const int sub = openat(dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (sub >= 0) n += bare_walk(sub, stat_files);
    } else if (stat_files && e->d_type == DT_REG) {
      struct stat st{};
      if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) benchmark::DoNotOptimize(st.st_size);
    }
  }
  closedir(dir);
  return n;
}

void walk(benchmark::State& state, bool stat_files) {
  const fs::path root = music().root;
  size_t entries = 0;
  for (auto _ : state) {
    entries = bare_walk(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), stat_files);
    benchmark::DoNotOptimize(entries);
  }
  state.counters["entries"] = static_cast<double>(entries);
}

void BM_FloorBareWalk(benchmark::State& state) { walk(state, false); }
void BM_WalkWithFileStats(benchmark::State& state) { walk(state, true); }

void BM_FolderScan(benchmark::State& state) {
  const fs::path root = music().root;
  const auto clock = system_clock();
  uint64_t files = 0, sets = 0;
  for (auto _ : state) {
    auto found = find_project_folders(root.string());
    if (!found) {
      state.SkipWithError(found.error().c_str());
      return;
    }
    files = sets = 0;
    for (const auto& project : *found) {
      sets += list_folder_sets(project.path).size();
      auto facts = inspect_project_folder(project.path, *clock);
      if (facts) files += facts->file_count;
    }
  }
  state.counters["projects"] = kProjects;
  state.counters["files"] = static_cast<double>(files);
  state.counters["sets"] = static_cast<double>(sets);
}

void BM_RescanIntoLibrary(benchmark::State& state) {
  const fs::path db = music().root.parent_path() / "tarrow-studio.sqlite";
  if (auto r = init_schema(db); !r) {
    state.SkipWithError(r.error().c_str());
    return;
  }
  Storage storage;
  set_database_path(storage, db);
  auto found = find_project_folders(music().root.string());
  if (!found || !import_folder_projects(storage, *found)) {
    state.SkipWithError("could not connect the music folder");
    return;
  }
  auto projects = read_projects(storage, false);
  if (!projects) {
    state.SkipWithError(projects.error().c_str());
    return;
  }
  for (auto _ : state) {
    for (const auto& p : *projects) benchmark::DoNotOptimize(scan_project_folder(storage, p.id));
  }
}

BENCHMARK(BM_FloorBareWalk)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WalkWithFileStats)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FolderScan)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RescanIntoLibrary)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void print_scan_ratios(const bench::RatioReporter& r) {
  const double floor = r.figure("BM_FloorBareWalk"), stat_walk = r.figure("BM_WalkWithFileStats"),
               scan = r.figure("BM_FolderScan"), rescan = r.figure("BM_RescanIntoLibrary");
  if (floor > 0 && scan > 0)
    std::printf("folder scan of %d projects (%zu files): %.1f ms, floor (bare walk) %.1f ms, ratio %.2f (goal < 2)\n",
                kProjects, music().files, scan, floor, scan / floor);
  if (stat_walk > 0 && scan > 0)
    std::printf("a walk with one stat per file: %.1f ms; the scan is %.2f times it\n", stat_walk, scan / stat_walk);
  if (rescan > 0 && floor > 0)
    std::printf("rescan of all projects into a library: %.1f ms, %.2f times the floor\n", rescan, rescan / floor);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  music();
  // Warm the cache: every figure is taken over a tree already read once.
  bare_walk(open(music().root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), true);
  bench::RatioReporter reporter(print_scan_ratios);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
