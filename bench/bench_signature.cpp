// The sound signature of a library of 50 copies of the real fixture sets (one
// project per set file, 300 sets, about 2.75 GB of XML), asked for through
// the get_signature command: once cold (the sound cache empty, every set read
// and walked) and then warm (every summary from the cache), beside the floor
// of inflating the same files on as many threads as the signature uses. A
// second floor adds the XML scanner alone, reading each set in one pass the
// way the signature does, the least any reader of the program's one XML
// reader can cost. The warm call must read no set at all; the run fails if it
// does.
#include "app_state/app_state.h"
#include "command/dispatcher.h"
#include "command/lock_helpers.h"
#include "sets/als_sound.h"
#include "sets/gzip_stream.h"
#include "sets/set_stream.h"
#include "sets/sets_commands.h"
#include "sets/xml_reader.h"
#include "storage/schema.h"
#include "storage/storage.h"
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tarrow;
namespace fs = std::filesystem;

constexpr int kCopies = 50;

const fs::path kData = fs::path(__FILE__).parent_path().parent_path() / "tests/data/sets";
const std::vector<std::string> kFixtureSets = {
    "live9-master-template.als",         "live9-drum-rack.als",
    "live9-group-rack.als",              "live9-small.als",
    "DHT_FREEZE Project/DHT_FREEZE.als", "ableton_test_project Project/ableton_test_project.als",
};

// The library on disk: the database and its set files, removed at the end.
struct Library {
  fs::path root;
  std::vector<fs::path> sets;
  AppState state;
  std::shared_ptr<SoundCache> cache = std::make_shared<SoundCache>();
  std::unique_ptr<Dispatcher> dispatcher;
  std::string error;

  Library() {
    std::string pattern = (fs::temp_directory_path() / "tarrow-bench-signature-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      error = "cannot make a temporary folder";
      return;
    }
    root = pattern;
    const fs::path db = root / "tarrow-studio.sqlite";
    if (auto r = init_schema(db, *state.clock); !r) {
      error = r.error();
      return;
    }
    Storage storage{std::nullopt, state.clock};
    set_database_path(storage, db);
    auto conn = open_connection(storage);
    if (!conn) {
      error = conn.error();
      return;
    }
    (void)conn->exec("BEGIN");
    for (int copy = 0; copy < kCopies; ++copy) {
      for (size_t k = 0; k < kFixtureSets.size(); ++k) {
        const fs::path to = root / ("copy-" + std::to_string(copy)) / fs::path(kFixtureSets[k]).filename();
        fs::create_directories(to.parent_path());
        // Links when the file system allows: the cache keys by path, so each
        // link is a set of its own.
        std::error_code ec;
        fs::create_hard_link(kData / kFixtureSets[k], to, ec);
        if (ec) fs::copy_file(kData / kFixtureSets[k], to, fs::copy_options::overwrite_existing);
        sets.push_back(to);
        const std::string id = std::to_string(copy) + "-" + std::to_string(k);
        auto project = conn->prepare(
            "INSERT INTO projects (id, display_name, created_at_ms, updated_at_ms) VALUES (?1, ?1, 0, 0)");
        if (!project || !project->bind(1, "p-" + id).run()) {
          error = "cannot add a project";
          return;
        }
        auto take = conn->prepare(
            "INSERT INTO sessions (id, project_id, als_path, started_at_ms, created_at_ms, capture_status) "
            "VALUES (?1, ?2, ?3, ?4, 0, 'complete')");
        if (!take || !take->bind(1, "session-" + id).bind(2, "p-" + id).bind(3, to.string()).bind(4, int64_t{1}).run()) {
          error = "cannot add a take";
          return;
        }
      }
    }
    (void)conn->exec("COMMIT");
    *expect_storage_lock(state.storage_state) = storage;
    dispatcher = std::make_unique<Dispatcher>(Injected{&state}, 2);
    register_sets_commands(*dispatcher, cache);
  }

  ~Library() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }

  // One get_signature call: its answer's size, or nothing when it failed.
  std::optional<size_t> signature() {
    std::promise<Answer> promise;
    auto answer = promise.get_future();
    dispatcher->dispatch_invoke(
        Invoke{"get_signature", Json::object(), {}, [&promise](Answer a) { promise.set_value(std::move(a)); }});
    const Answer a = answer.get();
    if (a.kind != Answer::Kind::Resolve) {
      error = a.json;
      return std::nullopt;
    }
    return a.json.size();
  }

  void empty_cache() { cache->entries.lock(kSoundCacheLockFailed)->clear(); }
};

Library& library() {
  static Library lib;
  return lib;
}

// Inflates every set on the signature's worker count through a reused
// window, and with `scan` runs the XML scanner with no handler over each set
// as well, in the one pass the signature reads sets in.
uint64_t inflate_all(Library& lib, bool scan) {
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> bytes{0};
  std::vector<std::jthread> workers;
  for (size_t w = 0; w < signature_worker_count(); ++w) {
    workers.emplace_back([&] {
      struct NoHandler : XmlHandler {};
      std::vector<char> window(1 << 20);
      for (size_t i = next.fetch_add(1); i < lib.sets.size(); i = next.fetch_add(1)) {
        if (scan) {
          NoHandler none;
          benchmark::DoNotOptimize(read_set_pass(lib.sets[i].string(), &none, nullptr));
          continue;
        }
        auto reader = GzipFileReader::open(lib.sets[i]);
        if (!reader) continue;
        for (;;) {
          auto n = reader->read(window.data(), window.size());
          if (!n || *n == 0) break;
          bytes += *n;
        }
      }
    });
  }
  workers.clear();  // joins
  return bytes.load();
}

void BM_FloorInflateOnTheSameThreads(benchmark::State& state) {
  Library& lib = library();
  if (!lib.error.empty()) return state.SkipWithError(lib.error.c_str());
  uint64_t total = 0;
  for (auto _ : state) total = inflate_all(lib, false);
  state.counters["sets"] = static_cast<double>(lib.sets.size());
  state.counters["xml_bytes"] = static_cast<double>(total);
}

void BM_FloorInflateAndParseAlone(benchmark::State& state) {
  Library& lib = library();
  if (!lib.error.empty()) return state.SkipWithError(lib.error.c_str());
  for (auto _ : state) benchmark::DoNotOptimize(inflate_all(lib, true));
}

void BM_SignatureCold(benchmark::State& state) {
  Library& lib = library();
  if (!lib.error.empty()) return state.SkipWithError(lib.error.c_str());
  size_t answer = 0;
  for (auto _ : state) {
    state.PauseTiming();
    lib.empty_cache();
    state.ResumeTiming();
    const auto size = lib.signature();
    if (!size) return state.SkipWithError(lib.error.c_str());
    answer = *size;
  }
  state.counters["answer_bytes"] = static_cast<double>(answer);
}

void BM_SignatureWarm(benchmark::State& state) {
  Library& lib = library();
  if (!lib.error.empty()) return state.SkipWithError(lib.error.c_str());
  if (!lib.signature()) return state.SkipWithError(lib.error.c_str());
  const uint64_t before = lib.cache->sets_read.load();
  for (auto _ : state) {
    if (!lib.signature()) return state.SkipWithError(lib.error.c_str());
  }
  const uint64_t read = lib.cache->sets_read.load() - before;
  state.counters["sets_read"] = static_cast<double>(read);
  if (read != 0) state.SkipWithError("the warm signature read set files");
}

BENCHMARK(BM_FloorInflateOnTheSameThreads)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_FloorInflateAndParseAlone)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_SignatureCold)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_SignatureWarm)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Prints the three times and their ratios to the floor after the table.
void print_signature_ratios(const bench::RatioReporter& r) {
  const double floor = r.figure("BM_FloorInflateOnTheSameThreads"), parse = r.figure("BM_FloorInflateAndParseAlone"),
               cold = r.figure("BM_SignatureCold"), warm = r.figure("BM_SignatureWarm");
  if (floor <= 0) return;
  std::printf("signature of %zu sets on %zu workers: cold %.0f ms, warm %.2f ms; floor (inflate the same files) "
              "%.0f ms\n",
              library().sets.size(), signature_worker_count(), cold, warm, floor);
  if (cold > 0) std::printf("cold / floor: %.2f\n", cold / floor);
  if (cold > 0 && parse > 0)
    std::printf("cold / (inflate and the XML scanner alone, %.0f ms): %.2f (goal < 1.5)\n", parse, cold / parse);
  if (warm > 0) std::printf("warm / floor: %.4f (goal < 0.05, and no set read)\n", warm / floor);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter(print_signature_ratios);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.failed() ? 1 : 0;
}
