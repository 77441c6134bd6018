/*
 * Calls the release commands by name with JSON arguments, the way a dispatcher receives them, and
 * compares the answers: a resolved value, a rejection text or raw bytes. The fixture puts its
 * library into the AppState and registers the commands, so saves, moves and lists made through
 * call() act on the same database that query() reads. Reading audio is also tested by direct calls
 * with a ReadBudget, which limits how many bytes reads may hold together. A share of that budget
 * stays counted until it is released, and one test waits for this across two threads.
 */
#include "release/release_commands.h"

#include "app_state/app_state.h"
#include "command/lock_helpers.h"
#include "support/dispatch_helper.h"
#include "support/library_fixture.h"

#include <atomic>
#include <fstream>
#include <thread>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

class ReleaseCommands : public test::LibraryTest {
 protected:
  // The commands find the library through the AppState, so the fixture's storage is copied there.
  // Without it they answer that no database path has been configured, as the move test shows
  // further down.
  void SetUp() override {
    LibraryTest::SetUp();
    *expect_storage_lock(state.storage_state) = storage;
    register_release_commands(dispatcher);
  }
  Answer call(const std::string& name, Json args = Json::object()) {
    auto a = test::call_command(dispatcher, name, std::move(args));
    EXPECT_TRUE(a) << name << " is not registered";
    // An unknown command has already failed the check above, with its name; the null answer lets
    // the test run on without reading an empty optional.
    return a.value_or(Answer::null());
  }
  // The dispatcher keeps a pointer to this state. Declared first, the state is built before the
  // dispatcher and destroyed after it.
  AppState state;
  Dispatcher dispatcher{Injected{&state}, 1};
};

TEST_F(ReleaseCommands, SavesListsAndDeletesReleases) {
  EXPECT_EQ(call("list_organizer_projects").json, "[]");
  const Json release = parse_json(R"({"id":"r","name":"EP","created_at_ms":1,"updated_at_ms":2,"tracks":[{"id":"t"}]})").value();
  auto saved = call("save_organizer_project", {{"project", release}});
  EXPECT_EQ(saved.kind, Answer::Kind::Resolve);
  EXPECT_EQ(saved.json, "null");
  const Json listed = parse_json(call("list_organizer_projects").json).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "EP");
  EXPECT_EQ(listed[0]["tracks"][0]["id"], "t");

  EXPECT_EQ(call("delete_organizer_project", {{"projectId", "r"}}).json, "null");
  // Deleting an id that was never stored gives the same answer as a real deletion, so repeating a
  // delete does no harm.
  EXPECT_EQ(call("delete_organizer_project", {{"projectId", "never"}}).json, "null");
  EXPECT_EQ(call("list_organizer_projects").json, "[]");
}

TEST_F(ReleaseCommands, RefusesAMalformedReleaseBeforeStoringAnything) {
  // This release fails while the argument is read, so the text names the argument and the field.
  // The blank id below gets through that step and is refused by the save itself, which is why its
  // message carries the [ORGANIZER_SAVE] code.
  auto a = call("save_organizer_project", {{"project", parse_json(R"({"id":"r","created_at_ms":1})").value()}});
  EXPECT_EQ(a.kind, Answer::Kind::Reject);
  EXPECT_EQ(a.json, R"("invalid args `project` for command `save_organizer_project`: missing field `updated_at_ms`")");
  auto empty = call("save_organizer_project", {{"project", parse_json(R"({"id":" ","created_at_ms":1,"updated_at_ms":1})").value()}});
  EXPECT_EQ(empty.json, R"("[ORGANIZER_SAVE] Saving the release: Organizer project id cannot be empty.")");
  EXPECT_EQ(query("SELECT COUNT(*) FROM organizer_projects"), "0");
}

TEST_F(ReleaseCommands, MoveAnswersNullOrItsCommandError) {
  exec("INSERT INTO organizer_projects (id, created_at_ms, updated_at_ms) VALUES ('a', 1, 1), ('b', 1, 1);"
       "INSERT INTO organizer_tracks (id, project_id, position) VALUES ('t', 'a', 0);"
       "INSERT INTO organizer_bounces (id, track_id, position, added_at_ms) VALUES ('m', 't', 0, 1)");
  auto request = [](std::string target) {
    // There is no targetTrackId, so a successful move creates track n in the target release.
    return Json{{"request",
                 {{"sourceProjectId", "a"}, {"sourceTrackId", "t"}, {"bounceId", "m"}, {"targetProjectId", target},
                  {"newTrackId", "n"}, {"newTrackTitle", "N"}, {"updatedAtMs", 7}}}};
  };
  EXPECT_EQ(call("move_organizer_bounce", request("a")).json,
            R"("[BOUNCE_MOVE] Moving the mix to another track: Choose a different destination project.")");
  EXPECT_EQ(call("move_organizer_bounce", request("b")).json, "null");
  EXPECT_EQ(query("SELECT project_id FROM organizer_tracks WHERE id = 'n'"), "b");

  // SQLite can create a missing database file but not a missing folder, so opening fails. That
  // failure has its own code, while a path that was never set is reported under the code of the
  // command that needed it.
  set_database_path(*expect_storage_lock(state.storage_state), dir / "missing" / "lib.sqlite");
  EXPECT_EQ(call("move_organizer_bounce", request("b")).json,
            R"("[LIBRARY_OPEN] Opening your library: unable to open database file")");
  expect_storage_lock(state.storage_state)->database_path.reset();
  EXPECT_EQ(call("move_organizer_bounce", request("b")).json,
            R"("[BOUNCE_MOVE] Moving the mix to another track: Database path has not been configured")");
  EXPECT_EQ(call("list_organizer_projects").json,
            R"("[ORGANIZER_LIST] Reading your releases: Database path has not been configured")");
}

TEST_F(ReleaseCommands, ReadsAudioExportsAsRawBytes) {
  const fs::path mix = dir / "Mix.WAV";
  // The length is given because the literal contains a zero byte, at which a string built from the
  // pointer alone would end.
  std::ofstream(mix, std::ios::binary) << std::string("RIFF\0\x01\x02", 7);
  std::ofstream(dir / "empty.flac");
  auto a = call("read_organizer_audio", {{"path", mix.string()}});
  ASSERT_EQ(a.kind, Answer::Kind::Bytes);
  EXPECT_EQ(a.bytes, (std::vector<uint8_t>{'R', 'I', 'F', 'F', 0, 1, 2}));
  // An empty file answers with zero bytes and is no error.
  auto empty = call("read_organizer_audio", {{"path", (dir / "empty.flac").string()}});
  ASSERT_EQ(empty.kind, Answer::Kind::Bytes);
  EXPECT_TRUE(empty.bytes.empty());

  // These files all exist, so it is the name that gets them refused. Only the part after the last
  // dot counts, and a leading dot starts a hidden name, which leaves ".wav" without an extension.
  for (const std::string name : {"mix.wav.txt", "mix", "mix.", ".wav"}) {
    std::ofstream(dir / name) << "x";
    EXPECT_EQ(call("read_organizer_audio", {{"path", (dir / name).string()}}).json,
              R"("That file is not a supported audio export.")")
        << name;
  }
  // This path is missing and has the wrong extension. The answer shows that the extension is
  // checked before the file is touched.
  EXPECT_EQ(call("read_organizer_audio", {{"path", "/nowhere/gone.txt"}}).json,
            R"("That file is not a supported audio export.")");
  // "Flac" is accepted in mixed case, so this path gets as far as opening the file and reports the
  // system's error. The message holds the file name without its folder.
  EXPECT_EQ(call("read_organizer_audio", {{"path", (dir / "gone.Flac").string()}}).json,
            "\"[AUDIO_READ/NOT_FOUND] Reading the audio export \u201Cgone.Flac\u201D: No such file or directory (os "
            "error 2)\"");
}

TEST_F(ReleaseCommands, ListsReleasesWithoutWaveformsAndReadsEachOnDemand) {
  const Json release = parse_json(R"({"id":"r","name":"EP","created_at_ms":1,"updated_at_ms":2,"tracks":[{"id":"t",
    "bounces":[{"id":"m","fileName":"a.wav","added_at_ms":1,"peaks":[0.5,1],"waveformChannels":["AAAA","////"],
    "waveformPoints":1},{"id":"n","fileName":"b.wav","added_at_ms":1}]}]})")
                            .value();
  ASSERT_EQ(call("save_organizer_project", {{"project", release}}).json, "null");
  const Json listed = parse_json(call("list_organizer_projects").json).value();
  const Json& mix = listed[0]["tracks"][0]["bounces"][0];
  // The list leaves out the large waveform data but keeps the point count and the peaks. The data
  // is fetched for one mix at a time with read_organizer_waveform.
  EXPECT_FALSE(mix.contains("waveformChannels"));
  EXPECT_EQ(mix["waveformPoints"], 1);
  EXPECT_EQ(mix["peaks"], Json::parse("[0.5,1]"));

  struct Case {
    std::string bounce_id;
    std::string want;
  };
  // A mix stored without a waveform and an id that doesn't exist both answer null, so a caller
  // can't tell them apart here.
  for (const auto& c : std::vector<Case>{{"m", R"(["AAAA","////"])"}, {"n", "null"}, {"unknown", "null"}}) {
    EXPECT_EQ(call("read_organizer_waveform", {{"bounceId", c.bounce_id}}).json, c.want) << c.bounce_id;
  }

  // A save that leaves the waveform out (the page sends it only when it has
  // measured the mix again) keeps the stored one.
  Json edited = release;
  edited["updated_at_ms"] = 3;
  edited["tracks"][0]["bounces"][0].erase("waveformChannels");
  ASSERT_EQ(call("save_organizer_project", {{"project", edited}}).json, "null");
  EXPECT_EQ(call("read_organizer_waveform", {{"bounceId", "m"}}).json, R"(["AAAA","////"])");
}

TEST_F(ReleaseCommands, RefusesAnAudioFileOverTheLimitBeforeReadingIt) {
  const fs::path big = dir / "Long Mix.wav";
  std::ofstream(big, std::ios::binary).put('R');
  fs::resize_file(big, kMixReadLimitBytes + 1);  // sparse: nothing is written
  // A rejection is sent as a JSON string, so the plain message is quoted by dump() before it is
  // compared.
  EXPECT_EQ(call("read_organizer_audio", {{"path", big.string()}}).json, Json(std::string(kMixTooLarge)).dump());
  const fs::path small = dir / "Short.wav";
  std::ofstream(small, std::ios::binary) << "RIFFxxxx";
  struct Case {
    uint64_t limit;
    bool refused;
  };
  ReadBudget budget(1 << 20);
  // The file holds 8 bytes and the limit is inclusive: 7 refuses it, 8 and 9 let it through.
  for (const auto& c : std::vector<Case>{{7, true}, {8, false}, {9, false}}) {
    auto r = read_organizer_audio(small.string(), budget, c.limit);
    EXPECT_EQ(!r, c.refused) << c.limit;
    if (!r) {
      EXPECT_EQ(r.error(), kMixTooLarge);
    }
  }
}

// A file whose content runs past the size it had when opened, as a bounce
// still being rendered does (here a file of the system's that states no
// size at all): the limit holds for what is read, not for what was stated.
TEST_F(ReleaseCommands, AFileThatGrowsWhileReadIsRefusedAtTheLimit) {
  const fs::path growing = dir / "Still Rendering.wav";
  // The link gives the system's file a .wav name, which the extension check needs. The target
  // exists on Linux only.
  fs::create_symlink("/proc/self/status", growing);
  ReadBudget budget(1 << 20);
  auto r = read_organizer_audio(growing.string(), budget, 256);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kMixTooLarge);
  // The same file passes with a larger limit and turns out longer than 256 bytes, so the refusal
  // above was caused by the limit and nothing else.
  auto whole = read_organizer_audio(growing.string(), budget, 1 << 20);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_GT(whole->bytes.size(), 256u);
  // The bytes stay charged to the budget while the share lives. That nothing is held afterwards
  // also shows that the refused read gave its part back.
  whole->share.reset();
  EXPECT_EQ(budget.held(), 0u);

  // Growing past what the reads may hold together ends the read too.
  ReadBudget tight(100);
  // With 60 of 100 taken, 40 are left for a text of more than 256 bytes. The read can start
  // because the file states no size, and fails once its share can't grow. The 60 still held at the
  // end belong to this share alone.
  const auto other = tight.take(60);
  auto grew = read_organizer_audio(growing.string(), tight, 1 << 20);
  ASSERT_FALSE(grew);
  EXPECT_EQ(grew.error(), kMixGrew);
  EXPECT_EQ(tight.held(), 60u);
}

// What reads hold is bounded: a read that does not fit beside the others
// waits until one of them has been sent, then goes ahead; one larger than
// the whole budget goes alone.
TEST(ReadBudgets, AReadWaitsForRoomAndGoesAheadWhenAnotherEnds) {
  ReadBudget budget(100);
  auto first = budget.take(80);
  std::atomic<bool> granted{false};
  // 80 + 50 is over 100, so this take has to wait. The share is local to the thread and is given
  // back when the thread ends, which is why nothing is held after the join.
  std::thread second([&] {
    auto share = budget.take(50);
    granted = true;
  });
  // True whether or not the thread has reached its take yet, so no delay is needed before looking.
  EXPECT_FALSE(granted.load());
  EXPECT_EQ(budget.held(), 80u);
  // This has to come before the join. Otherwise the thread would wait for room and the test would
  // wait for the thread.
  first.reset();
  second.join();
  EXPECT_TRUE(granted.load());
  EXPECT_EQ(budget.held(), 0u);
  {
    // 500 is more than the whole budget of 100 and is granted because nothing else is held. For
    // the same reason this share may also grow to 900.
    auto alone = budget.take(500);
    EXPECT_EQ(budget.held(), 500u);
    EXPECT_TRUE(budget.grow(*alone, 900));
  }
  EXPECT_EQ(budget.held(), 0u);
}

}  // namespace
}  // namespace tarrow
