// Capture bundles: the text a producer attaches to a problem report, the
// budget that keeps it small, the reader that takes it back, and the command
// that packs the session being captured or the latest one.
#include "export/capture_bundle.h"

#include "app_state/app_handle.h"

#include "capture/capture_fixture.h"
#include "capture/session.h"
#include "command/dispatcher.h"
#include "export/export_commands.h"
#include "storage/event_batch.h"
#include "storage/takes.h"
#include "support/dispatch_helper.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

TimelineEvent event(std::string type, uint64_t at, std::optional<std::string> payload = std::nullopt) {
  TimelineEvent e;
  e.type = std::move(type);
  e.timestamp_ms = at;
  e.title = "T " + e.type;
  e.description = "D";
  e.source = "control_surface";
  e.payload = std::move(payload);
  return e;
}

// Leaves ended_at_ms unset, as for a session still open, so the header shows null there until a
// test sets it.
SessionDetail session_of(std::vector<TimelineEvent> events) {
  SessionDetail d;
  d.session.id = "session-1";
  d.session.name = "Session 1";
  d.session.capture_name = "Take 1";
  d.session.started_at_ms = 1000;
  d.events = std::move(events);
  return d;
}

// Splits at line breaks and leaves them out. The text must end in one: without it find returns
// npos, and npos plus one wraps start back to zero, so the loop would not end. The caller asserts
// that ending first.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

TEST(CaptureBundleFormat, HeaderThenOneSortedLinePerEventWithoutHeartbeats) {
  // The payload keys are out of order on two levels, so the output shows that sorting reaches
  // nested objects. The clip's payload isn't JSON and the snapshot has none: both come out as an
  // empty object. The heartbeat is left out and not counted as dropped, hence three events and
  // zero dropped.
  SessionDetail d = session_of({event("tempo_changed", 1100, R"({"zeta":{"b":1,"a":2},"bpm":128})"),
                                event("heartbeat", 1150), event("clip_added", 1200, "not json"),
                                event("live_set_snapshot", 1300)});
  const std::string text = write_capture_bundle(d, "1.1.1", 5000, kCaptureBundleBudget);
  ASSERT_TRUE(text.ends_with("\n"));
  EXPECT_EQ(lines_of(text),
            (std::vector<std::string>{
                R"({"kind":"tarrow.capture_bundle","version":1,"origin":"tarrow_export","app_version":"1.1.1",)"
                R"("exported_at_ms":5000,"session_id":"session-1","capture_name":"Take 1","started_at_ms":1000,)"
                R"("ended_at_ms":null,"event_count":3,"snapshots_dropped":0,"events_dropped":0})",
                R"({"description":"D","event_type":"tempo_changed","payload":{"bpm":128,"zeta":{"a":2,"b":1}},)"
                R"("protocol":"tarrow.v2","source":"control_surface","timestamp_ms":1100,"title":"T tempo_changed"})",
                R"({"description":"D","event_type":"clip_added","payload":{},"protocol":"tarrow.v2",)"
                R"("source":"control_surface","timestamp_ms":1200,"title":"T clip_added"})",
                R"({"description":"D","event_type":"live_set_snapshot","payload":{},"protocol":"tarrow.v2",)"
                R"("source":"control_surface","timestamp_ms":1300,"title":"T live_set_snapshot"})"}));

  // A session of heartbeats alone is the header and its line break; without a
  // capture name the session's name stands in, and a closed session says when.
  SessionDetail beats = session_of({event("heartbeat", 1), event("heartbeat", 2)});
  beats.session.capture_name.reset();
  beats.session.ended_at_ms = 9000;
  // An empty version is written as null rather than as an empty string.
  const std::string quiet = write_capture_bundle(beats, "", 0, kCaptureBundleBudget);
  EXPECT_EQ(quiet,
            R"({"kind":"tarrow.capture_bundle","version":1,"origin":"tarrow_export","app_version":null,)"
            R"("exported_at_ms":0,"session_id":"session-1","capture_name":"Session 1","started_at_ms":1000,)"
            R"("ended_at_ms":9000,"event_count":0,"snapshots_dropped":0,"events_dropped":0})"
            "\n");
}

// Each event line of these sessions is exactly `kLine` bytes with its break.
constexpr uint64_t kLine = 167;

// Builds events whose timestamps are 10000 plus the index, five digits for the counts used here.
// Both type names have 17 characters, so the lines are equally long until a snapshot's title gets
// two more: 167 bytes for a plain event, 169 for a snapshot. Budgets can then be written as exact
// sums.
std::vector<TimelineEvent> numbered(size_t count, const std::vector<size_t>& snapshots) {
  std::vector<TimelineEvent> out;
  for (size_t i = 0; i < count; ++i) {
    const bool snap = std::find(snapshots.begin(), snapshots.end(), i) != snapshots.end();
    out.push_back(event(snap ? "live_set_snapshot" : "parameter_changed", 10'000 + i));
    if (snap) out.back().title = "T live_set_snapshot__";
  }
  return out;
}

// Reads the bundle back and subtracts the 10000 again, so the result is the list of indexes that
// survived, in file order.
std::vector<uint64_t> kept_times(const std::string& text) {
  auto bundle = read_capture_bundle(text);
  EXPECT_TRUE(bundle) << bundle.error();
  std::vector<uint64_t> out;
  if (bundle)
    for (const Json& e : bundle->events) out.push_back(e["timestamp_ms"].get<uint64_t>() - 10'000);
  return out;
}

TEST(CaptureBundleBudget, InnerSnapshotsLatestFirstThenTheOldestEvents) {
  // The budgets in the table only make sense at these line sizes, so a change of the format stops
  // the test here instead of in the cases.
  ASSERT_EQ(json_compact(protocol_event_json(numbered(1, {})[0])).size() + 1, kLine);
  ASSERT_EQ(json_compact(protocol_event_json(numbered(1, {0})[0])).size() + 1, kLine + 2);
  struct Case {
    std::string name;
    size_t count;
    std::vector<size_t> snapshots;
    uint64_t budget;
    std::vector<uint64_t> kept;
    uint64_t snapshots_dropped, events_dropped;
  };
  // The budget covers the event lines without the header. In the third case 21 lines with four
  // snapshots take 21 * 167 + 8 = 3515 bytes and the budget is 3346, so losing snapshot 9, 169
  // bytes, fits exactly. In the fourth, dropping 9 and 5 leaves 19 * 167 + 4 bytes; there is room
  // for 17 lines, so plain events 1 and 2 go too. Snapshots 0 and 20, the first and last, stay. In
  // the last case snapshot 0 goes as well and counts as a dropped event.
  const std::vector<Case> cases = {
      {"exactly at the budget", 4, {}, 4 * kLine, {0, 1, 2, 3}, 0, 0},
      {"one byte short", 4, {}, 4 * kLine - 1, {1, 2, 3}, 0, 1},
      {"inner snapshots, latest first", 21, {0, 5, 9, 20}, 21 * kLine + 8 - (kLine + 2), 
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, 1, 0},
      {"both inner snapshots, then the oldest", 21, {0, 5, 9, 20}, 17 * kLine + 4,
       {0, 3, 4, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, 2, 2},
      {"a leading snapshot stays while anything follows", 5, {0}, kLine + 2 + kLine, {0, 4}, 0, 3},
      {"nothing fits", 5, {0}, 10, {}, 0, 5},
  };
  for (const auto& c : cases) {
    const SessionDetail d = session_of(numbered(c.count, c.snapshots));
    const std::string text = write_capture_bundle(d, "1.1.1", 0, c.budget);
    EXPECT_EQ(kept_times(text), c.kept) << c.name;
    auto back = read_capture_bundle(text);
    ASSERT_TRUE(back) << c.name;
    EXPECT_EQ(back->header.event_count, c.kept.size()) << c.name;
    EXPECT_EQ(back->header.snapshots_dropped, c.snapshots_dropped) << c.name;
    EXPECT_EQ(back->header.events_dropped, c.events_dropped) << c.name;
  }
}

TEST(CaptureBundleReading, RefusesWhatIsNotABundleWithItsReason) {
  const std::string head = R"({"kind":"tarrow.capture_bundle","version":1,"origin":"x","session_id":"s",)"
                           R"("started_at_ms":1,"event_count":2})";
  struct Case {
    std::string text;
    std::string want;  // empty: read
  };
  // Blank lines are skipped around the header and between events, and they don't count in error
  // messages: the broken line in the last case is the fifth of the text but the third with
  // content. An older version number is read, a newer one refused, and kind must match in letter
  // case.
  const std::vector<Case> cases = {
      {"", "The capture file is empty."},
      {" \n\t\n", "The capture file is empty."},
      {"\n\n  " + head + "\n{\"a\":1}\n\n  \n[2]\n", ""},
      {R"({"kind":"tarrow.capture_bundle","version":0,"origin":"x","session_id":"s","started_at_ms":1,"event_count":0})",
       ""},
      {R"({"kind":"tarrow.capture_bundle","version":2,"origin":"x","session_id":"s","started_at_ms":1,"event_count":0})",
       "This capture file is version 2; this Tarrow reads up to 1."},
      {R"({"kind":"Tarrow.Capture_Bundle","version":1,"origin":"x","session_id":"s","started_at_ms":1,"event_count":0})",
       "Not a Tarrow capture file (kind Tarrow.Capture_Bundle)."},
      {R"({"kind":"tarrow.capture_bundle","version":1,"origin":"x","started_at_ms":1,"event_count":0})",
       "Not a Tarrow capture file (bad header: "},
      {"not json at all", "Not a Tarrow capture file (bad header: "},
      {head + "\n{\"a\":1}\n\n\n{broken\n", "Line 3 of the capture file is not JSON: "},
  };
  for (const auto& c : cases) {
    auto r = read_capture_bundle(c.text);
    if (c.want.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.text;
      // Only the start is compared, since the messages about bad JSON go on with further detail.
      EXPECT_TRUE(r.error().starts_with(c.want)) << r.error();
    }
  }
  // An event line needs only to be JSON, so the array counts as well. The header here has no
  // events_dropped or app_version; they read as zero and as no value.
  auto read = read_capture_bundle("\n\n  " + head + "\n{\"a\":1}\n\n  \n[2]\n");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->events.size(), 2u);
  EXPECT_EQ(read->header.events_dropped, 0u);
  EXPECT_EQ(read->header.app_version, std::nullopt);
}

TEST(CaptureBundleFileName, EveryOtherCharacterBecomesOneDash) {
  struct Case {
    std::optional<std::string> name;
    std::string want;
  };
  // Each replaced character gives its own dash: the space and the # in the first name give two in
  // a row, and the two bytes of the accented letter give one. Dashes at either end are then
  // trimmed, so a name of only such characters leaves nothing, while a missing name becomes
  // capture.
  const std::vector<Case> cases = {
      {"My Take #1", "tarrow-capture-My-Take--1.jsonl"},
      {std::nullopt, "tarrow-capture-capture.jsonl"},
      {"Caf\xc3\xa9 mix", "tarrow-capture-Caf--mix.jsonl"},
      {" #! ", "tarrow-capture-.jsonl"},
      {"--a--", "tarrow-capture-a.jsonl"},
  };
  for (const auto& c : cases) EXPECT_EQ(capture_bundle_file_name(c.name), c.want) << c.name.value_or("<none>");
}

// --- The command ----------------------------------------------------------------------

class CaptureBundleCommand : public test::CaptureTest {
 protected:
  CaptureBundleCommand() : dispatcher(Injected{&state, &app}) {
    app.version = "1.1.1";
    register_export_commands(dispatcher);
  }

  Answer call(Json args = Json::object()) {
    auto answer = test::call_command(dispatcher, "export_capture_bundle", std::move(args));
    EXPECT_TRUE(answer);
    return answer.value_or(Answer::error("not handled"));
  }
  // Makes a session in the library and then marks it as the one being captured, returning its id.
  // The name is put into the SQL as it stands, so it must not contain an apostrophe.
  std::string take(std::string_view capture_name) {
    auto t = start_fresh_session(storage()).value();
    exec("UPDATE sessions SET capture_name = '" + std::string(capture_name) + "' WHERE id = '" + *t.session_id + "'");
    auto guard = expect_session_lock(state.session_state);
    activate_session(*guard, *t.session_id, *t.started_at_ms, *t.started_at_ms);
    return *t.session_id;
  }
  // Clears only the id in memory; the session and its events stay in the library, where a later
  // export can still find them.
  void stop_capturing() {
    auto guard = expect_session_lock(state.session_state);
    guard->session_id.reset();
  }
  // Lines as Live sends them, through the capture path into the library.
  void play(const std::vector<std::string>& lines) {
    for (const auto& l : lines) line(l);
    auto stored = insert_event_batch(storage(), drain());
    ASSERT_TRUE(stored) << stored.error();
  }

  AppHandle app;
  Dispatcher dispatcher;
};

TEST_F(CaptureBundleCommand, PacksTheTakeBeingCapturedWithEveryEvent) {
  // With nothing captured and no session in the library there is nothing to fall back on, so the
  // command refuses.
  const Answer none = call();
  ASSERT_EQ(none.kind, Answer::Kind::Reject);
  EXPECT_EQ(Json::parse(none.json).get<std::string>(), kNothingCaptured);

  // The older take is there to be passed over: its tempo is 120 against 128 in the current one,
  // which tells below whose events were packed.
  const std::string first = take("Old take");
  play({R"({"source":"control_surface","event_type":"tempo_changed","payload":{"bpm":120}})"});
  stop_capturing();
  const std::string current = take("My Take #1");
  play({R"({"source":"control_surface","event_type":"tempo_changed","payload":{"bpm":128}})",
        R"({"source":"control_surface","event_type":"heartbeat","title":"Live alive"})",
        R"({"source":"control_surface","event_type":"parameter_changed","track":"1-Bass","device":"Operator",)"
        R"("param":"Filter Freq","value":0.5,"payload":{"track_id":"101","device_id":"201"}})",
        R"({"source":"control_surface","event_type":"bridge_stopped"})"});

  // A null sessionId means the same as none.
  const Answer a = call({{"sessionId", nullptr}});
  ASSERT_EQ(a.kind, Answer::Kind::Resolve) << a.json;
  const Json file = Json::parse(a.json);
  // Checked on the raw text because a parsed object doesn't keep the order of the keys.
  EXPECT_EQ(a.json.substr(0, 14), R"({"file_name":")");
  EXPECT_EQ(file["file_name"], "tarrow-capture-My-Take--1.jsonl");
  auto bundle = read_capture_bundle(file["text"].get<std::string>());
  ASSERT_TRUE(bundle) << bundle.error();
  EXPECT_EQ(bundle->header.session_id, current);
  EXPECT_EQ(bundle->header.app_version, "1.1.1");
  EXPECT_EQ(bundle->header.exported_at_ms, test::kStartWallMs);
  std::vector<std::string> types;
  for (const Json& e : bundle->events) types.push_back(e["event_type"].get<std::string>());
  // Four lines were played, and the heartbeat is the one left out.
  EXPECT_EQ(types, (std::vector<std::string>{"tempo_changed", "parameter_changed", "bridge_stopped"}));
  EXPECT_EQ(bundle->events[0]["payload"]["bpm"], 128);
  EXPECT_EQ(file["event_count"], 3);
  EXPECT_EQ(file["events_dropped"], 0);

  // A named session is packed whatever is being captured; an unknown one is
  // the library's own refusal.
  const Answer named = call({{"sessionId", first}});
  ASSERT_EQ(named.kind, Answer::Kind::Resolve);
  EXPECT_EQ(Json::parse(named.json)["file_name"], "tarrow-capture-Old-take.jsonl");
  const Answer unknown = call({{"sessionId", "session-nope"}});
  ASSERT_EQ(unknown.kind, Answer::Kind::Reject);
  EXPECT_EQ(Json::parse(unknown.json).get<std::string>(), "Saved session not found: session-nope");

  // Once nothing is captured, the latest session of the library is packed.
  stop_capturing();
  const Answer latest = call();
  ASSERT_EQ(latest.kind, Answer::Kind::Resolve);
  EXPECT_EQ(Json::parse(latest.json)["file_name"], "tarrow-capture-My-Take--1.jsonl");
}

}  // namespace
}  // namespace tarrow
