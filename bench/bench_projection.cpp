// Rebuilding the projection of a long take and bundling many takes. Each
// take holds 100,000 events: five live-set snapshots of 60 tracks x 10
// devices x 20 parameters (about 1.5 MB each) and parameter moves in bursts
// on a few controls at a time, beside heartbeats and clip edits. The rebuild
// is timed beside its floor in the same run: reading the same event rows and
// parsing every payload. Then a version bundle of 20 such takes is built
// twice; the second finds every take unchanged and must rebuild nothing.
#include "base/json_read.h"
#include "changes/projection_rebuild.h"
#include "app_state/app_state.h"
#include "changes/changes_commands.h"
#include "command/lock_helpers.h"
#include "storage/schema.h"

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <vector>

using namespace tarrow;

namespace {

// These sizes also decide whether a stored library is reused: library() expects kSessions *
// kEventsPerSession = 2,000,000 event rows and compares nothing else, so a change to the other
// sizes needs the old file deleted to take effect.
constexpr int kSessions = 20;
constexpr int kEventsPerSession = 100'000;
constexpr int kTracks = 60;
constexpr int kDevices = 10;
constexpr int kParameters = 20;
constexpr int kSnapshots = 5;
constexpr int kRuns = 5;

// The number is the take's start time, from the same formula library() uses for `start`; take 2 is
// session-1700000200000. The widening to int64_t comes before the multiplication, which would
// overflow an int from take 22 on.
std::string session_id(int i) { return "session-" + std::to_string(1'700'000'000'000 + int64_t(i) * 100'000'000); }

// One snapshot of the whole set; `version` moves values and switches a few
// devices so that later snapshots differ from the first.
std::string snapshot(int version) {
  std::string s = R"({"signature_numerator":4,"signature_denominator":4,"tracks":[)";
  for (int t = 0; t < kTracks; ++t) {
    if (t) s += ',';
    s += R"({"id":"track-)" + std::to_string(t) + R"(","name":"Track )" + std::to_string(t + 1) +
         R"(","index":)" + std::to_string(t) + R"(,"has_midi_input":)" + (t % 2 ? "true" : "false") +
         R"(,"color":)" + std::to_string(16'000'000 + t) + R"(,"devices":[)";
    for (int d = 0; d < kDevices; ++d) {
      if (d) s += ',';
      // About one device in seven is off, and `version` shifts which ones: on track 0, device 0 is
      // off in version 0, while in version 1 it is on and device 6 is off.
      const bool on = (t + d + version) % 7 != 0;
      // Only the first device of an odd track is an instrument, matching the odd tracks that
      // report a MIDI input above.
      s += R"({"id":"dev-)" + std::to_string(t) + "-" + std::to_string(d) + R"(","name":"Device )" +
           std::to_string(d + 1) + R"(","class_name":"AutoFilter","role":")" + (d == 0 && t % 2 ? "instrument" : "audio_effect") +
           R"(","is_active":)" + (on ? "true" : "false") + R"(,"parameters":[)";
      for (int p = 0; p < kParameters; ++p) {
        if (p) s += ',';
        // Gives a value from 0.00 to 0.99 that depends on position and version alone. Track 1,
        // device 2, parameter 3 in version 1 gives 31 + 14 + 9 + 11 = 65, so 0.65; each later
        // version adds 0.11, wrapping at 1.
        const double v = ((t * 31 + d * 7 + p * 3 + version * 11) % 100) / 100.0;
        s += R"({"id":"par-)" + std::to_string(t) + "-" + std::to_string(d) + "-" + std::to_string(p) +
             R"(","name":"Parameter )" + std::to_string(p + 1) + R"(","value":)" + std::to_string(v) +
             R"(,"display_value":")" + std::to_string(int(v * 100)) + R"( %","min":0.0,"max":1.0,"is_quantized":false})";
      }
      s += "]}";
    }
    s += "]}";
  }
  s += R"(],"return_tracks":[{"id":"ret-a","name":"A-Reverb","devices":[]}],"master_track":{"id":"main","devices":[]}})";
  return s;
}

// Generates the library once; later runs reuse it when it is complete.
Storage library() {
  // A fixed folder, not a unique one, so that the next run can find the library again.
  const auto dir = std::filesystem::temp_directory_path() / "tarrow-bench";
  std::filesystem::create_directories(dir);
  const auto path = dir / "projection.sqlite";
  Storage s;
  if (std::filesystem::exists(path)) {
    set_database_path(s, path);
    auto conn = open_connection(s);
    if (conn) {
      // Takes are committed one at a time, so a generation that was cut short leaves fewer rows
      // than expected and is started over here.
      auto st = conn->prepare("SELECT COUNT(*) FROM events");
      if (st && st->step().value_or(false) && st->int64(0) == int64_t(kSessions) * kEventsPerSession) return s;
    }
  }
  std::fprintf(stderr, "generating %d takes of %d events...\n", kSessions, kEventsPerSession);
  s = Storage{};
  // SQLite keeps its write-ahead log and shared-memory index beside the database. They go together
  // with it, since a leftover log must not meet a new database file.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
  if (!init_schema(path)) std::abort();
  set_database_path(s, path);
  auto conn = open_connection(s).value();
  // The five large texts are built once and shared by all takes, instead of being built again for
  // each.
  std::vector<std::string> snapshots;
  for (int v = 0; v < kSnapshots; ++v) snapshots.push_back(snapshot(v));
  auto session = conn.prepare(
                         "INSERT INTO sessions (id, capture_status, started_at_ms, ended_at_ms, created_at_ms) "
                         "VALUES (?1, 'complete', ?2, ?3, ?2)")
                     .value();
  // Some parameters fill several columns: ?2 is the type, title and description, and ?3 both the
  // event time and the creation time. Parameters 5 to 14 are bound only by the kinds of event that
  // have them.
  auto event = conn.prepare(
                       "INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, "
                       "payload, track_name, track_id, device_id, device_name, parameter_name, parameter_value, "
                       "previous_parameter_value, parameter_value_percent, parameter_display_value, clip_name, "
                       "created_at_ms) VALUES (?1, 'tarrow.protocol.v1', 'control_surface', ?2, ?3, ?2, ?2, ?4, ?5, "
                       "?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?3)")
                   .value();
  // The seed is fixed, so a regenerated library gets the same moves. The generator is not reseeded
  // between takes, so each take continues the sequence instead of repeating the one before.
  std::mt19937 rng(19);
  for (int i = 0; i < kSessions; ++i) {
    // One transaction per take spares a commit for each of its 100,000 rows, and makes the take
    // appear in the library whole or not at all.
    if (!conn.exec("BEGIN")) std::abort();
    const std::string id = session_id(i);
    const int64_t start = 1'700'000'000'000 + int64_t(i) * 100'000'000;
    session.reset();
    // The take ends 50,000,000 ms after it starts. Its last event falls near 99,999 * 400 =
    // 39,999,600 ms, inside the take and well before the next one starts at 100,000,000 ms.
    session.bind(1, id).bind(2, start).bind(3, start + 50'000'000);
    if (!session.run()) std::abort();
    int t = 0, d = 0, p = 0, burst = 0;
    double value = 0.5;
    for (int k = 0; k < kEventsPerSession; ++k) {
      event.reset();
      // Events lie 400 ms apart, with 1 ms added when no burst is pending from the events before.
      // The extra is far smaller than the spacing, so times still rise strictly with `k`.
      event.bind(1, id).bind(3, start + int64_t(k) * 400 + (burst > 0 ? 0 : 1));
      // 100,000 / 5 = 20,000, so events 0, 20,000, 40,000, 60,000 and 80,000 carry snapshots 0 to
      // 4. This test comes first, and the remainders 1 and 2 below never coincide with it.
      if (k % (kEventsPerSession / kSnapshots) == 0) {
        event.bind(2, "live_set_snapshot").bind(4, snapshots[k / (kEventsPerSession / kSnapshots)]);
      } else if (k % 50 == 1) {
        // 2,000 of these fall in a take, and 200 clip events from the branch below. With the 5
        // snapshots that leaves 97,795 parameter moves. None of the three kinds uses up a move of
        // the current burst.
        event.bind(2, "heartbeat").bind(4, "{}");
      } else if (k % 500 == 2) {
        event.bind(2, "midi_clip_created").bind(4, R"({"observed_arrangement_beats":16})").bind(14, "Clip");
      } else {
        // Moves come in bursts on one control, then the producer reaches
        // for another.
        if (burst <= 0) {
          t = int(rng() % kTracks);
          d = int(rng() % kDevices);
          p = int(rng() % kParameters);
          // A burst lasts 5 to 44 moves.
          burst = 5 + int(rng() % 40);
        }
        --burst;
        // A random walk in steps of at most 0.05 either way, held within 0 and 1. The remainder is
        // turned into an int before 10 is taken off, since the generator's unsigned result could
        // not go negative. The value carries over when the burst moves to another control.
        value = std::clamp(value + (int(rng() % 21) - 10) / 200.0, 0.0, 1.0);
        const std::string track = "track-" + std::to_string(t);
        const std::string device = "dev-" + std::to_string(t) + "-" + std::to_string(d);
        event.bind(2, "parameter_changed")
            .bind(4, R"({"track_id":")" + track + R"(","device_id":")" + device + R"(","value_percent":)" +
                         std::to_string(value * 100) + "}")
            .bind(5, "Track " + std::to_string(t + 1))
            .bind(6, track)
            .bind(7, device)
            .bind(8, "Device " + std::to_string(d + 1))
            .bind(9, "Parameter " + std::to_string(p + 1))
            .bind(10, value)
            .bind(12, value * 100)
            .bind(13, std::to_string(int(value * 100)) + " %");
        if (k % 3 == 0) event.bind(11, value);
      }
      if (!event.run()) std::abort();
    }
    if (!conn.exec("COMMIT")) std::abort();
  }
  return s;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double cpu_ms() {
  // This clock adds up the processor time of all threads in the process, so work done on the
  // dispatcher's side is counted as well.
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The median of several runs, by the wall clock and by the processor time
// the process used (which a machine busy with other work disturbs less).
struct Timing {
  // Each run adds one entry to both lists, but the two medians are taken separately and may come
  // from different runs.
  std::vector<double> walls, cpus;
  template <class F>
  void run(F f) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = cpu_ms();
    f();
    walls.push_back(ms_since(start));
    cpus.push_back(cpu_ms() - cpu_start);
  }
  // Takes a copy, so sorting leaves the recorded order alone. Five runs of 40, 10, 30, 20 and 50
  // ms give 30; an even count gives the upper of the two middle values, and no runs give 0.
  static double median_of(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  double wall() const { return median_of(walls); }
  double cpu() const { return median_of(cpus); }
};

// The floor: the rows the rebuild reads (the take's snapshots and its change
// events), with every payload parsed.
void read_floor(const Storage& s, const std::string& id) {
  // The connection is opened within the timed call, so its cost is part of the floor.
  auto conn = open_connection(s).value();
  // Counts parsed payloads and non-empty texts. It gives the reads a visible result, and the check
  // at the end uses it to stop a floor that read nothing.
  int64_t parsed = 0;
  auto snaps = conn.prepare(
                       "SELECT payload FROM events WHERE session_id = ?1 AND event_type IN ('live_set_snapshot', "
                       "'session_snapshot', 'set_snapshot') ORDER BY timestamp_ms ASC, id ASC")
                   .value();
  snaps.bind(1, id);
  while (snaps.step().value()) parsed += parse_json(snaps.text(0)).has_value();
  // Of the event types listed, the generated takes contain only parameter_changed. The column
  // order matters, because the loop below reads by position.
  auto moves = conn.prepare(
                       "SELECT id, event_type, timestamp_ms, track_name, track_id, device_id, device_name, "
                       "parameter_name, parameter_value, previous_parameter_value, parameter_value_percent, "
                       "previous_parameter_value_percent, parameter_display_value, previous_parameter_display_value, "
                       "parameter_is_quantized, payload FROM events WHERE session_id = ?1 AND event_type IN "
                       "('parameter_changed', 'device_parameter_changed', 'automation_created', 'automation_edited', "
                       "'volume_changed', 'pan_changed', 'send_changed') ORDER BY timestamp_ms ASC, id ASC")
                   .value();
  moves.bind(1, id);
  while (moves.step().value()) {
    // Fetches the track, device and parameter texts and the display value (column 12), so the
    // floor pays for reading them and not just for stepping over rows. Column 15 is the payload.
    for (int c : {3, 4, 5, 6, 7, 12}) parsed += int64_t(moves.text(c).size() > 0);
    parsed += parse_json(moves.text(15)).has_value();
  }
  // Zero means that no row matched the take, and a ratio against such a floor would be
  // meaningless.
  if (parsed == 0) std::abort();
}

// Forgets that the take's projection was built, by deleting its state row alone, so that the next
// request has to rebuild it. The events and the projected rows are not touched here.
void stale(const Storage& s, const std::string& id) {
  auto conn = open_connection(s).value();
  auto st = conn.prepare("DELETE FROM schema_projection_state WHERE session_id = ?1").value();
  st.bind(1, id);
  if (!st.run()) std::abort();
}

// Gives one "id:time" text per built projection. The fixed order lets two results be compared
// directly: a changed stamp or an added or missing row makes them unequal.
std::vector<std::string> built_stamps(const Storage& s) {
  auto conn = open_connection(s).value();
  auto st = conn.prepare("SELECT session_id || ':' || built_at_ms FROM schema_projection_state ORDER BY 1").value();
  std::vector<std::string> out;
  while (st.step().value()) out.push_back(st.text(0));
  return out;
}

// Linux reports ru_maxrss in kilobytes, hence the division. It is the peak of the whole process,
// so a run that also generated the library includes that work.
long peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  // "rebuild" times the single take's rebuild alone, without the bundles.
  const bool rebuild_only = argc > 1 && std::string_view(argv[1]) == "rebuild";
  // Any generation happens here, before the first timing starts.
  const Storage s = library();
  const std::string one = session_id(0);

  Timing floor, rebuild, skipped;
  // Interleaved, so a burst of other work on the machine hits both alike.
  for (int r = 0; r < kRuns; ++r) {
    floor.run([&] { read_floor(s, one); });
    // Done outside the timed call, so the deletion isn't counted. Without it, every run after the
    // first would meet an unchanged take and measure the skip instead of a rebuild.
    stale(s, one);
    rebuild.run([&] {
      if (auto built = materialize_session_schema(s, one); !built) {
        std::fprintf(stderr, "rebuild failed: %s\n", built.error().c_str());
        std::exit(1);
      }
    });
    // Must follow the rebuild directly: it times the same call while the state row just written is
    // still current.
    skipped.run([&] {
      if (!materialize_session_schema(s, one)) std::exit(1);
    });
  }
  std::printf("rebuild of a 100,000-event take (median of %d): %.0f ms, floor %.0f ms: %.2fx the floor (processor "
              "time %.0f ms against %.0f ms: %.2fx; aim: within 3x)\n",
              kRuns, rebuild.wall(), floor.wall(), rebuild.wall() / floor.wall(), rebuild.cpu(), floor.cpu(),
              rebuild.cpu() / floor.cpu());
  std::printf("call on the unchanged take: %.2f ms\n", skipped.wall());
  if (rebuild_only) return 0;

  // The bundle as the page asks for it: the command, JSON answer and all.
  AppState state;
  *expect_storage_lock(state.storage_state) = s;
  Dispatcher dispatcher(Injected{&state}, 1);
  register_changes_commands(dispatcher);
  Json ids = Json::array();
  for (int i = 0; i < kSessions; ++i) ids.push_back(session_id(i));
  // Sends one command and returns the size of its JSON answer; any answer but Resolve ends the
  // program. The first call must find stale takes and the second unchanged ones, so the order of
  // the two calls below matters.
  const auto bundle = [&](Timing& timing) {
    std::promise<Answer> answered;
    auto answer = answered.get_future();
    Answer a;
    timing.run([&] {
      // The answer arrives through a callback, and waiting for it inside the timed call makes the
      // time cover the whole command. The wait also keeps `answered`, which the callback holds by
      // reference, alive until it has been used.
      dispatcher.dispatch_invoke(Invoke{"load_version_bundle", Json{{"sessionIds", ids}}, {},
                                        [&](Answer given) { answered.set_value(std::move(given)); }});
      a = answer.get();
    });
    if (a.kind != Answer::Kind::Resolve) {
      std::fprintf(stderr, "bundle failed: %s\n", a.json.c_str());
      std::exit(1);
    }
    return a.json.size();
  };
  // The bundle's floor: the same event rows of all its takes, read and parsed.
  Timing bundle_floor;
  // Run once, not as a median, so these figures are single measurements like those of the two
  // bundles.
  bundle_floor.run([&] {
    for (const auto& id : ids) read_floor(s, id.get<std::string>());
  });
  // Marks every take stale, including the first one, which the loop above left built, so that the
  // first bundle has all 20 to rebuild.
  for (const auto& id : ids) stale(s, id.get<std::string>());
  Timing first, second;
  const size_t first_size = bundle(first);
  // Taken between the two bundles: the stamps left by the first are what the second must leave
  // unchanged.
  const auto stamps = built_stamps(s);
  const size_t second_size = bundle(second);
  // Equal lists are not enough, since two empty ones would be equal too; the count also requires a
  // stamp for each of the 20 takes.
  const bool rebuilt_nothing = built_stamps(s) == stamps && stamps.size() == ids.size();
  std::printf("version bundle of %d takes (%.0f MB of JSON), floor (their rows read and parsed) %.0f ms, processor "
              "time %.0f ms:\n",
              kSessions, double(first_size) / 1e6, bundle_floor.wall(), bundle_floor.cpu());
  std::printf("  every projection rebuilt: %.0f ms, %.2fx the floor (processor time %.0f ms: %.2fx)\n", first.wall(),
              first.wall() / bundle_floor.wall(), first.cpu(), first.cpu() / bundle_floor.cpu());
  std::printf("  every take unchanged: %.0f ms, %.2fx the floor (processor time %.0f ms: %.2fx; %.0f ms a take); "
              "the second rebuilt %s\n",
              second.wall(), second.wall() / bundle_floor.wall(), second.cpu(), second.cpu() / bundle_floor.cpu(),
              second.wall() / kSessions, rebuilt_nothing ? "nothing" : "SOMETHING");
  // Compares lengths only and just prints a note. The exit status depends on the stamps, not on
  // this.
  if (second_size != first_size) std::printf("the two bundles differ in size\n");
  std::printf("peak memory: %ld MB\n", peak_rss_mb());
  // Fails the run through its exit status, so a script notices a needless rebuild without reading
  // the printed figures.
  if (!rebuilt_nothing) {
    std::fprintf(stderr, "a bundle of unchanged takes rebuilt a projection\n");
    return 1;
  }
  return 0;
}
