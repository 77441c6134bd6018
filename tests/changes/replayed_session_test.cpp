// Libraries filled the way a producer's are: telemetry played by the replay
// client into the real capture pipeline, then read back through the change
// history's commands.
#include "capture/capture_fixture.h"
#include "capture/capture_pipeline.h"
#include "capture/listener_harness.h"
#include "capture/replay_client.h"
#include "capture/session.h"
#include "changes/changes_commands.h"
#include "command/lock_helpers.h"
#include "sets/set_fixtures.h"
#include "storage/takes.h"
#include "base/text.h"
#include "support/dispatch_helper.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

// Starts with an active take and the change commands registered. A test calls play once and then
// asks the dispatcher for what was stored.
class ReplayedSession : public test::CaptureTest {
 protected:
  // Makes the recovered take the active one, under the session lock, before a listener is started,
  // so that incoming events have a take to go to.
  void SetUp() override {
    CaptureTest::SetUp();
    auto take = recover_active_session(storage());
    ASSERT_TRUE(take) << take.error();
    auto session = expect_session_lock(state.session_state);
    activate_session(*session, *take->session_id, *take->started_at_ms, *take->started_at_ms);
    register_changes_commands(dispatcher);
  }
  // The runtime is still set only when play stopped early at a failed assertion, as play resets it
  // on success. Stopping it here ends the pipeline before the state it uses is destroyed.
  void TearDown() override {
    if (runtime) {
      EXPECT_TRUE(runtime->stop(std::chrono::seconds(20)));
    }
  }

  // Plays a telemetry file from tests/data/changes into a running pipeline
  // and stops it once every line is stored. The sets the file names are
  // written first, so saves and snapshots link to them.
  void play(const std::string& file) {
    // Both sets get the same content, so the one saved under the new name holds the same tracks
    // and devices as the first.
    set = dir / "Sketch Project" / "Sketch.als";
    set_v2 = dir / "Sketch Project" / "Sketch v2.als";
    test::write_set(set, test::fixture_text("identity_bass_drums_reverb.xml"));
    test::write_set(set_v2, test::fixture_text("identity_bass_drums_reverb.xml"));
    std::string text = test::read_bytes(test::test_data("changes/" + file));
    // The placeholders stand inside JSON strings of the script. dump() escapes the path,
    // backslashes for instance, and the quotes it adds at either end are cut off again.
    auto escaped = [](const std::filesystem::path& p) {
      const std::string quoted = Json(p.string()).dump();
      return quoted.substr(1, quoted.size() - 2);
    };
    // The closing brace keeps "{set}" from matching inside "{set_v2}", so neither replacement can
    // spoil the other.
    text = replace_all(text, "{set_v2}", escaped(set_v2));
    text = replace_all(text, "{set}", escaped(set));
    auto script = parse_replay_script(text);
    ASSERT_TRUE(script) << script.error();

    CaptureOptions options;
    // Port 0 lets the system choose a free port. The replay has to ask the runtime for the address
    // it was really given.
    options.address = "127.0.0.1:0";
    options.console = [this](std::string_view l) { console.write(l); };
    options.hooks.link_saved_set_ids = set_identity_linker();
    // Each linking pass runs on the worker and its retry does not wait, so
    // once the pipeline has stopped every link is stored.
    options.hooks.start_link_thread = [](std::function<void()> pass) { pass(); };
    options.hooks.pause = [](std::chrono::milliseconds) {};
    runtime = start_capture_listener(state, AppHandle{dir.path(), sink}, std::move(options));
    ASSERT_TRUE(runtime->listening());
    ReplayOptions replay;
    replay.address = runtime->bound_address();
    auto report = run_replay(*script, replay);
    ASSERT_TRUE(report) << report.error();
    // The replay can be done sending before the pipeline is done reading. One disconnect line for
    // each opened connection shows that the input has been read to its end, and only then is the
    // pipeline stopped.
    ASSERT_TRUE(test::eventually([&] { return console.count_prefix(test::kDisconnected) >= report->connections_opened; }));
    ASSERT_TRUE(runtime->stop(std::chrono::seconds(20)));
    runtime.reset();
    // The takes are told apart by events the script is known to contain: the new MIDI clip belongs
    // to the first, the event with this fixed time to the second.
    first = query("SELECT session_id FROM events WHERE event_type = 'midi_clip_created'");
    second = query("SELECT session_id FROM events WHERE timestamp_ms = 1718000201000");
  }

  // Runs a command and parses its answer. A missing answer gives null; an answer of the wrong kind
  // is reported, and its JSON is parsed all the same.
  Json call(const std::string& name, Json args) {
    auto a = test::call_command(dispatcher, name, std::move(args));
    EXPECT_TRUE(a.has_value()) << name;
    if (!a) return nullptr;
    EXPECT_EQ(a->kind, Answer::Kind::Resolve) << name << ": " << a->json;
    return Json::parse(a->json);
  }
  // Rebuilds the projection first, so that the changes returned cover the whole replay. The
  // rebuild has no result of its own and answers null.
  Json changes_of(const std::string& take) {
    EXPECT_EQ(call("materialize_session_schema", {{"sessionId", take}}), nullptr);
    return call("get_parameter_changes", {{"sessionId", take}});
  }

  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  test::ConsoleRecorder console;
  std::unique_ptr<CaptureRuntime> runtime;
  // Keeps a pointer to the state, which belongs to the base fixture and is therefore destroyed
  // after this member.
  Dispatcher dispatcher{Injected{&state}, 2};
  std::filesystem::path set, set_v2;
  std::string first, second;
};

TEST_F(ReplayedSession, ParameterChangesComeInTheOrderTheyWereMade) {
  play("sketch_session.txt");
  ASSERT_NE(first, second) << "the Save As starts the new version's take";
  const Json changes = changes_of(first);
  ASSERT_EQ(changes.size(), 15u) << changes.dump();  // 12 sweep moves, 2 threshold moves, 1 automation

  // The sweep: twelve moves in one millisecond, in the order they were made,
  // each starting where the one before it ended.
  std::optional<double> before = 0.25;
  // The first move goes from 0.25 to 0.30, the second from 0.30 to 0.31 and the last ends at 0.41.
  // All twelve share one time, so sorting by time alone could not keep this chain intact.
  for (size_t i = 0; i < 12; ++i) {
    const Json& c = changes[i];
    EXPECT_EQ(c["parameter_name"], "1 Frequency A");
    EXPECT_EQ(c["changed_at_ms"], 1718000001000);
    EXPECT_NEAR(c["after_value"].get<double>(), 0.30 + 0.01 * static_cast<double>(i), 1e-9) << i;
    EXPECT_NEAR(c["before_value"].get<double>(), *before, 1e-9) << i;
    before = c["after_value"].get<double>();
    EXPECT_EQ(c["parameter_id"], first + "::t::ptr-bass::d::501::p::eq-f1");
    EXPECT_EQ(c["track_id"], "ptr-bass");
  }
  EXPECT_EQ(changes[0]["before_display_value"], "120 Hz");
  // The second move's before side is the after side of the first: 160 Hz, and 30 percent for the
  // value 0.30.
  EXPECT_EQ(changes[1]["before_display_value"], "160 Hz");
  EXPECT_EQ(changes[1]["before_value_percent"], 30.0);

  // The second of the two threshold moves; the first is at index 12, straight after the sweep.
  const Json& threshold = changes[13];
  EXPECT_EQ(threshold["parameter_name"], "Threshold");
  EXPECT_EQ(threshold["before_display_value"], "-9.0 dB");
  EXPECT_EQ(threshold["after_display_value"], "-12.0 dB");
  EXPECT_EQ(threshold["parameter_id"], first + "::t::ptr-bass::d::ptr-comp::p::c-thr");

  const Json& automation = changes[14];
  EXPECT_EQ(automation["event_type"], "automation_created");
  EXPECT_EQ(automation["automation_start_ms"], 1500);
  EXPECT_EQ(automation["automation_start_position"], "5.1.1");
  EXPECT_EQ(automation["observed_arrangement_beats"], 16.0);
  // The saved set's ids reach the changes once the take is linked to it.
  EXPECT_TRUE(automation.contains("als_track_id")) << automation.dump();
  EXPECT_TRUE(automation.contains("als_device_id")) << automation.dump();

  // The second take has rows of its own. The live ids ptr-bass and 501 are the same as in the
  // first, but the row id begins with the take's id, so the two never collide.
  const Json later = changes_of(second);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0]["track_name"], "Sub Bass");
  EXPECT_EQ(later[0]["parameter_id"], second + "::t::ptr-bass::d::501::p::eq-g1");
}

TEST_F(ReplayedSession, TheProjectedSetClipsAndNotesOfEachTake) {
  play("sketch_session.txt");
  ASSERT_EQ(call("materialize_session_schema", {{"sessionId", first}}), nullptr);
  const Json schema = call("get_project_schema", {{"sessionId", first}});
  EXPECT_EQ(schema["has_snapshot"], true);
  EXPECT_EQ(schema["signature_numerator"], 6);
  EXPECT_EQ(schema["signature_denominator"], 8);
  EXPECT_EQ(schema["meter_changed"], false);
  std::vector<std::string> tracks;
  // Name and type are joined so that one comparison checks both, together with the order: tracks,
  // then returns, then the master.
  for (const auto& t : schema["tracks"]) tracks.push_back(t["name"].get<std::string>() + "/" + t["type"].get<std::string>());
  EXPECT_EQ(tracks, (std::vector<std::string>{"Bass/midi", "Drums/audio", "A-Reverb/return", "Main/master"}));
  const Json& bass = schema["tracks"][0];
  EXPECT_TRUE(bass.contains("als_id")) << "linked to the saved set";
  EXPECT_EQ(bass["color"], "16725558");
  ASSERT_EQ(bass["devices"].size(), 2u);
  EXPECT_EQ(bass["devices"][1]["enabled"], false);
  EXPECT_EQ(bass["devices"][0]["parameters"][0]["value_items"], Json::array({"Off", "On"}));
  // A device inside a rack is reached through the rack's chains, and a child parameter through its
  // parent's children.
  const Json& rack = schema["tracks"][1]["devices"][0];
  EXPECT_EQ(rack["rack"]["chains"][0]["devices"][0]["name"], "Saturator");
  EXPECT_EQ(rack["parameters"][0]["children"][0]["name"], "Drive");

  const Json clips = call("get_timeline_clip_events", {{"sessionId", first}});
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[0]["event_type"], "midi_clip_created");
  EXPECT_EQ(clips[0]["clip_name"], "Bassline");
  EXPECT_EQ(clips[0]["arrangement_end_beats"], 32.0);
  EXPECT_EQ(clips[1]["sample_name"], "Kick 808.wav");

  const Json notes = call("get_note_edits", {{"sessionId", first}});
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["change_kind"], "notes_added");
  EXPECT_EQ(notes[0]["midi_notes"].size(), 3u);
  EXPECT_EQ(notes[0]["track_name"], "Bass");

  // A take with nothing to report gets an empty array, not null. The clips of the first take do
  // not show up in the second.
  EXPECT_EQ(call("list_creative_moments", {{"sessionId", first}}), Json::array());
  EXPECT_EQ(call("get_timeline_clip_events", {{"sessionId", second}}), Json::array());
}

TEST_F(ReplayedSession, AVersionBundleOfBothTakesAndASecondThatRebuildsNothing) {
  play("sketch_session.txt");
  // The captures come back in the order in which the takes were asked for.
  const Json bundle = call("load_version_bundle", {{"sessionIds", {first, second}}});
  ASSERT_EQ(bundle["captures"].size(), 2u);
  EXPECT_EQ(bundle["captures"][0]["session"]["id"], first);
  EXPECT_EQ(bundle["captures"][0]["changes"].size(), 15u);
  EXPECT_EQ(bundle["captures"][0]["note_edits"].size(), 1u);
  EXPECT_EQ(bundle["captures"][1]["schema"]["tracks"][0]["name"], "Sub Bass");
  ASSERT_EQ(bundle["saves"].size(), 1u);
  EXPECT_EQ(bundle["saves"][0]["als_path"], set_v2.string());
  // The save under the new name saved the first take's work: it is filed
  // there, naming the new set.
  EXPECT_EQ(bundle["saves"][0]["session_id"], first);
  // Each parameter move is carried once: its event points at its change.
  size_t moves = 0;
  // "change" is an index into the same capture's changes, and at() throws if it is out of range.
  // The comparison of ids proves that it points at the change made from this very event.
  for (const Json& e : bundle["captures"][0]["session"]["events"]) {
    if (!e.contains("change")) continue;
    ++moves;
    const Json& change = bundle["captures"][0]["changes"].at(e["change"].get<size_t>());
    EXPECT_EQ(change["id"], "pc::" + e["id"].get<std::string>());
    EXPECT_EQ(change["changed_at_ms"], e["timestamp_ms"]);
    EXPECT_FALSE(e.contains("payload"));
    EXPECT_TRUE(e.contains("action_id"));
  }
  // There are fifteen changes as well, and each event matches the change that bears its id, so no
  // change is left without an event.
  EXPECT_EQ(moves, 15u);
  // The bundle leaves out the keys that hold nothing; read with a missing key
  // as null (and the usual type), its changes are the full records.
  const Json full = call("get_parameter_changes", {{"sessionId", first}});
  const Json& compact = bundle["captures"][0]["changes"];
  ASSERT_EQ(compact.size(), full.size());
  for (size_t i = 0; i < full.size(); ++i) {
    Json read = compact[i];
    for (const auto& [key, value] : full[i].items()) {
      if (!read.contains(key)) read[key] = key == "event_type" ? Json("parameter_changed") : Json(nullptr);
    }
    EXPECT_EQ(read, full[i]) << i;
    // Each compact record has fewer keys than its full one, so something was left out of every
    // change.
    EXPECT_LT(compact[i].size(), full[i].size()) << i;
  }

  // Joins the build times of both takes. After the clock moves on by a minute, a rebuild of either
  // would alter this text.
  const std::string built = query("SELECT GROUP_CONCAT(built_at_ms) FROM schema_projection_state");
  clock->advance_ms(60'000);
  const Json again = call("load_version_bundle", {{"sessionIds", {first, second}}});
  EXPECT_EQ(again, bundle);
  EXPECT_EQ(query("SELECT GROUP_CONCAT(built_at_ms) FROM schema_projection_state"), built);
}

}  // namespace
}  // namespace tarrow
