/*
 * Calls the organize commands by name through a Dispatcher, with JSON arguments going in and an
 * Answer coming out, against a temporary library and real set files, and mostly compares the
 * answer as exact text. Both fixtures register the commands on an OrganizeState that the test also
 * holds, so a test can look at the pending plan or set the running flag itself. Control goes from
 * planning, which keeps one pending plan there, to run_organize, which takes that plan by its id,
 * and then to listing and undoing the run. Order matters: a new plan replaces the kept one, and a
 * taken plan is gone.
 */
#include "organize/organize_commands.h"

#include "app_state/app_state.h"
#include "command/lock_helpers.h"
#include "organize_fixture.h"
#include "records/json_form.h"
#include "support/dispatch_helper.h"
#include "support/library_fixture.h"

namespace tarrow {
namespace {

using test::touch;
using test::write_live_set;

// Serves the commands that list, plan and summarize. Only the AppState is injected here, since no
// test on this fixture starts a run.
class OrganizeCommands : public test::LibraryTest {
 protected:
  void SetUp() override {
    // The base fixture goes first, so that its storage can be put into the app state under the
    // storage lock before a command is dispatched.
    LibraryTest::SetUp();
    *expect_storage_lock(state.storage_state) = storage;
    register_organize_commands(dispatcher, organize);
  }

  // A name that is not registered is reported as a test failure and becomes a null answer, so the
  // caller can go on comparing without reading an empty optional.
  Answer call(const std::string& name, Json args = Json::object()) {
    auto answer = test::call_command(dispatcher, name, std::move(args));
    EXPECT_TRUE(answer) << name << " is not registered";
    return answer.value_or(Answer::null());
  }

  // Can be called repeatedly, because create_directories accepts a folder that is already there.
  std::filesystem::path music() {
    const auto m = dir / "music";
    std::filesystem::create_directories(m);
    return m;
  }

  AppState state;
  // Plan ids are read from this clock, so 1'700'000'000'123 gives "plan-1700000000123". The test
  // keeps its own pointer to move the time while OrganizeState holds the same clock.
  std::shared_ptr<ManualClock> plan_clock = std::make_shared<ManualClock>(1'700'000'000'123);
  std::shared_ptr<OrganizeState> organize = std::make_shared<OrganizeState>(plan_clock);
  // Holds the address of state, so it is declared after it: members are destroyed in reverse
  // order, and the dispatcher goes first.
  Dispatcher dispatcher{Injected{&state}, 2};
};

TEST_F(OrganizeCommands, CandidatesOfATrimmedPath) {
  const auto m = music();
  write_live_set(m / "Song.als", {});
  // The date and time in brackets make this a backup. It has to appear under the set "Song", not
  // as a song of its own.
  write_live_set(m / "Song [2024-01-01 101010].als", {});
  // A set in the form Live 10 writes is marked before anything is planned.
  write_live_set(m / "Old.als", {test::Ref{"", "Samples/kick.wav", 3, false, false, true}});
  // Two spaces in front and a tab behind are trimmed before the scan, or the folder would not be
  // found.
  Answer a = call("list_organize_candidates", {{"path", "  " + m.string() + "\t"}});
  ASSERT_EQ(a.kind, Answer::Kind::Resolve) << a.json;
  // Comparing the whole text also fixes the order of fields and songs: "Old" comes before "Song"
  // although it was written last.
  EXPECT_EQ(a.json, R"([{"name":"Old","sets":[{"name":"Old","main":")" + (m / "Old.als").string() +
                        R"(","backups":[],"oldLive":true}]},)"
                        R"({"name":"Song","sets":[{"name":"Song","main":")" + (m / "Song.als").string() +
                        R"(","backups":[")" + (m / "Song [2024-01-01 101010].als").string() +
                        R"("],"oldLive":false}]}])");

  // A folder without sets is an empty list, not a rejection.
  std::filesystem::create_directories(dir / "Empty");
  EXPECT_EQ(call("list_organize_candidates", {{"path", (dir / "Empty").string()}}).json, "[]");

  // The message names the folder by its last path component, already trimmed.
  a = call("list_organize_candidates", {{"path", " " + (dir / "Beats").string() + " "}});
  EXPECT_EQ(a.kind, Answer::Kind::Reject);
  EXPECT_EQ(a.json, R"("[ORGANIZE_SCAN] Reading the folder “Beats”: That path is not a folder.")");

  // A missing path and a path that is a number are both rejected; the wording is left open here.
  EXPECT_EQ(call("list_organize_candidates").kind, Answer::Kind::Reject);
  EXPECT_EQ(call("list_organize_candidates", {{"path", 3}}).kind, Answer::Kind::Reject);
}

TEST_F(OrganizeCommands, CandidatesWithANameThatIsNotTextFail) {
  const auto m = music();
  // The byte 0xff never occurs in UTF-8, but a Linux file name may hold it. JSON text can't carry
  // such a path, so the whole listing is rejected instead of returning an altered name.
  write_live_set(m / std::string("Song\xff.als"), {});
  Answer a = call("list_organize_candidates", {{"path", m.string()}});
  EXPECT_EQ(a.kind, Answer::Kind::Reject);
  EXPECT_EQ(a.json, R"("path contains invalid UTF-8 characters")");
}

TEST_F(OrganizeCommands, EachPlanReplacesTheKeptOneAndAFailureKeepsIt) {
  const auto m = music();
  touch(m / "loops/kick.wav");
  write_live_set(m / "Song.als", {test::ref_to(m / "loops/kick.wav")});
  write_live_set(m / "Other.als", {});

  Answer first = call("plan_organize_projects", {{"path", m.string() + " "}});
  ASSERT_EQ(first.kind, Answer::Kind::Resolve) << first.json;
  const Json a = parse_json(first.json).value();
  EXPECT_EQ(a["planId"], "plan-1700000000123");
  EXPECT_EQ(a["plan"]["projects"].size(), 2u);
  // Fixes the field order in the text: the id first, then a plan that begins with its source.
  EXPECT_EQ(first.json.find(R"({"planId":"plan-1700000000123","plan":{"source":)"), 0u);

  // The same millisecond still gives a plan an id of its own.
  Answer second = call("plan_organize_projects",
                       {{"path", m.string()},
                        {"songs", Json::parse(R"([{"name":"Just Song","sets":[")" + (m / "Song.als").string() + R"("]}])")},
                        {"destination", nullptr}});
  ASSERT_EQ(second.kind, Answer::Kind::Resolve) << second.json;
  const Json b = parse_json(second.json).value();
  EXPECT_EQ(b["planId"], "plan-1700000000124");
  // The name given in songs wins over the set's own name: "Just Song" plus " Project", not "Song
  // Project". The null destination passed with it is accepted.
  EXPECT_EQ(b["plan"]["projects"][0]["name"], "Just Song Project");

  // Locks the slot anew on each call and lets go on return, so the commands called in between can
  // take the same lock.
  auto kept_id = [&] {
    auto kept = organize->pending_plan.lock(kOrganizePlanLockFailed);
    return *kept ? (*kept)->plan_id : std::string("none");
  };
  EXPECT_EQ(kept_id(), "plan-1700000000124");

  // Two failures at different points: a destination that isn't there fails during planning,
  // malformed songs fail while the arguments are read. Neither may empty the slot.
  Answer failed = call("plan_organize_projects", {{"path", m.string()}, {"destination", (dir / "nowhere").string()}});
  EXPECT_EQ(failed.json,
            R"("[ORGANIZE_PLAN] Planning how to organize the folder “music”: Tarrow can't find the folder you )"
            R"(picked for the new projects. Pick another one.")");
  Answer bad_songs = call("plan_organize_projects", {{"path", m.string()}, {"songs", Json::parse(R"([["x"]])")}});
  EXPECT_EQ(bad_songs.kind, Answer::Kind::Reject);
  EXPECT_NE(bad_songs.json.find("invalid args `songs`"), std::string::npos) << bad_songs.json;
  EXPECT_EQ(kept_id(), "plan-1700000000124");

  // Taking moves the plan out, so a second take finds nothing. Written as JSON again it equals the
  // answer, which means the kept plan is the one that was shown.
  const auto taken = take_pending_plan(*organize);
  ASSERT_TRUE(taken);
  EXPECT_EQ(to_json(OrganizePlanResult{taken->plan_id, taken->plan}), second.json);
  EXPECT_FALSE(take_pending_plan(*organize));

  // Later ids follow the clock again; one set before 1970 counts as 0.
  plan_clock->set_wall_ms(1'700'000'001'000);
  // The clock is now past the last id, 1700000001000 against 1700000000124, so its reading is used
  // as it stands.
  EXPECT_EQ(next_plan_id(*organize), "plan-1700000001000");
  // A state of its own has no last id to stay above. Its clock reads -5000, which gives 0, and the
  // second call at the same reading goes one up, to 1.
  OrganizeState fresh(std::make_shared<ManualClock>(-5'000));
  EXPECT_EQ(next_plan_id(fresh), "plan-0");
  EXPECT_EQ(next_plan_id(fresh), "plan-1");
}

TEST_F(OrganizeCommands, FolderSummariesNameProjectsWhoseFolderHoldsSeveralSongs) {
  const auto loose = music();
  write_live_set(loose / "Song.als", {});
  write_live_set(loose / "Other.als", {});
  const auto shared = dir / "Shared Project";
  // This inner folder marks a project folder. The music folder has none, and that is the
  // difference between loose true and false in the answer.
  std::filesystem::create_directories(shared / "Ableton Project Info");
  write_live_set(shared / "Alpha.als", {});
  write_live_set(shared / "Beta.als", {});
  const auto single = dir / "Single Project";
  std::filesystem::create_directories(single / "Ableton Project Info");
  write_live_set(single / "Only.als", {});
  const auto s = [](const std::filesystem::path& p) { return "'" + p.string() + "'"; };
  // Each row is one case. "other" differs from the file on disk in letter case and "shared" names
  // the folder itself, yet both are answered. "single" is left out because its folder holds one
  // song, the others because they are archived, point to a deleted folder or have no path.
  exec("INSERT INTO projects (id, display_name, ableton_path, archived_at_ms, created_at_ms, updated_at_ms) VALUES "
       "('song', 'Song', " + s(loose / "Song.als") + ", NULL, 0, 50),"
       "('other', 'Other', " + s(loose / "other.als") + ", NULL, 0, 40),"
       "('shared', 'Shared', " + s(shared) + ", NULL, 0, 30),"
       "('single', 'Single', " + s(single / "Only.als") + ", NULL, 0, 20),"
       "('archived', 'Old', " + s(loose / "Song.als") + ", 5, 0, 60),"
       "('gone', 'Gone', " + s(dir / "Deleted/Song.als") + ", NULL, 0, 10),"
       "('nopath', 'No path', NULL, NULL, 0, 5)");
  Answer a = call("organize_folder_summaries");
  ASSERT_EQ(a.kind, Answer::Kind::Resolve) << a.json;
  EXPECT_EQ(a.json, R"([{"projectId":"song","folder":")" + loose.string() + R"(","loose":true},)"
                    R"({"projectId":"other","folder":")" + loose.string() + R"(","loose":true},)"
                    R"({"projectId":"shared","folder":")" + shared.string() + R"(","loose":false}])");

  // SQLite doesn't create missing folders, so opening fails. This stays last, since the storage in
  // the app state is of no use afterwards.
  set_database_path(*expect_storage_lock(state.storage_state), dir / "missing" / "lib.sqlite");
  EXPECT_EQ(call("organize_folder_summaries").json,
            R"("[LIBRARY_OPEN] Opening your library: unable to open database file")");
}

}  // namespace
}  // namespace tarrow

namespace tarrow {
namespace {

// Adds an AppHandle to what the fixture above injects, because a run needs a data directory for
// its log and a sink for its progress events.
class OrganizeRunCommands : public test::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    *expect_storage_lock(state.storage_state) = storage;
    app.data_dir = dir / "data";
    std::filesystem::create_directories(app.data_dir);
    register_organize_commands(dispatcher, organize);
  }
  Answer call(const std::string& name, Json args = Json::object()) {
    auto answer = test::call_command(dispatcher, name, std::move(args));
    EXPECT_TRUE(answer) << name << " is not registered";
    return answer.value_or(Answer::null());
  }
  // Plans the folder and returns the id to run it with. Each call replaces the pending plan, so an
  // id from an earlier call is no longer good.
  std::string plan_of(const std::filesystem::path& folder) {
    Answer planned = call("plan_organize_projects", {{"path", folder.string()}});
    EXPECT_EQ(planned.kind, Answer::Kind::Resolve) << planned.json;
    return parse_json(planned.json).value()["planId"].get<std::string>();
  }

  AppState state;
  AppHandle app;
  std::shared_ptr<ManualClock> plan_clock = std::make_shared<ManualClock>(1'700'000'000'123);
  std::shared_ptr<OrganizeState> organize = std::make_shared<OrganizeState>(plan_clock);
  Dispatcher dispatcher{Injected{&state, &app}, 2};
};

TEST_F(OrganizeRunCommands, ARunTakesTheKeptPlanOnceAndOrganizesTheFolder) {
  const auto m = dir / "music";
  touch(m / "loops/kick.wav", "kick");
  write_live_set(m / "Song.als", {test::Ref{(m / "loops/kick.wav").string(), "loops/kick.wav", 1}});

  std::string plan_id = plan_of(m);
  // The wrong id is refused, but the call takes the kept plan all the same. That is why the right
  // id gets the same refusal on the next call.
  Answer stale = call("run_organize", {{"planId", "plan-1"}});
  EXPECT_EQ(stale.kind, Answer::Kind::Reject);
  EXPECT_EQ(stale.json, R"("This plan is out of date. Review it again before organizing.")");
  EXPECT_EQ(call("run_organize", {{"planId", plan_id}}).json, stale.json) << "the stale call took the plan";

  plan_id = plan_of(m);
  // Set by hand to act as another organize under way.
  organize->running = true;
  Answer busy = call("run_organize", {{"planId", plan_id}});
  EXPECT_EQ(busy.json, R"("Tarrow is already organizing a folder.")");
  organize->running = false;

  // Planned afresh, so the test doesn't depend on whether the busy refusal left the plan in place.
  plan_id = plan_of(m);
  EXPECT_EQ(call("cancel_organize").kind, Answer::Kind::Resolve);
  Answer ran = call("run_organize", {{"planId", plan_id}, {"keepCopy", false}});
  ASSERT_EQ(ran.kind, Answer::Kind::Resolve) << ran.json;
  const Json result = parse_json(ran.json).value();
  EXPECT_FALSE(result["cancelled"].get<bool>()) << "a cancel before the run does not stop it";
  EXPECT_EQ(result["organized"], Json::array({(m / "Song Project").string()}));
  EXPECT_TRUE(result["journalProblem"].is_null());
  EXPECT_TRUE(std::filesystem::exists(m / "Song Project/loops/kick.wav"));
  EXPECT_FALSE(std::filesystem::exists(m / "Song.als"));
  EXPECT_TRUE(std::filesystem::exists(app.data_dir / "organize" / result["runId"].get<std::string>() / "log.jsonl"));
  // A finished run has to clear the flag, or later runs would be refused as busy.
  EXPECT_FALSE(organize->running.load());
  EXPECT_EQ(query("SELECT display_name FROM projects WHERE id LIKE 'project-%-organized-0'"), "Song Project");

  // The cast is unchecked. It holds only while the AppHandle carries a RecordingEventSink, so a
  // fixture with another sink must not do this.
  const auto events = static_cast<RecordingEventSink&>(*app.events).events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().first, "organize-progress");
}

// The whole road through the real library: run, list, undo, and the
// refusals while another organize holds the organizer.
TEST_F(OrganizeRunCommands, ARunIsListedThenUndoneThroughTheLibrary) {
  const auto m = dir / "music";
  touch(m / "loops/kick.wav", "kick");
  write_live_set(m / "Song.als", {test::Ref{(m / "loops/kick.wav").string(), "loops/kick.wav", 1}});
  write_live_set(m / "Other.als", {});

  // With no run recorded, the single answer is null and the list is empty.
  EXPECT_EQ(call("latest_organize_run").json, "null");
  EXPECT_EQ(call("interrupted_organize_runs").json, "[]");
  // keepCopy is left out here, so the command has to do without it.
  Answer ran = call("run_organize", {{"planId", plan_of(m)}});
  ASSERT_EQ(ran.kind, Answer::Kind::Resolve) << ran.json;
  const std::string run_id = parse_json(ran.json).value()["runId"].get<std::string>();
  EXPECT_EQ(query("SELECT COUNT(*) FROM projects WHERE id LIKE 'project-%-organized-%'"), "2");

  const Json latest = parse_json(call("latest_organize_run").json).value();
  EXPECT_EQ(latest["runId"], run_id);
  EXPECT_EQ(latest["source"], m.string());
  // The plan named no destination, so the new projects went into the source folder itself.
  EXPECT_EQ(latest["destination"], m.string());
  EXPECT_EQ(latest["organized"], 2);

  // While the flag is set, undo and recover both refuse, each in its own words, but the listing
  // still answers.
  organize->running = true;
  EXPECT_EQ(call("undo_organize", {{"runId", run_id}}).json,
            R"("Tarrow is organizing a folder. Wait for it to finish, then undo.")");
  EXPECT_EQ(call("recover_organize_run", {{"runId", run_id}}).json, R"("Tarrow is organizing a folder right now.")");
  EXPECT_EQ(call("interrupted_organize_runs").json, "[]");
  organize->running = false;

  // A run id is also the name of the run's folder, so text with dots and a separator is not
  // accepted as one. The real run stays untouched and can still be undone below.
  Answer bad = call("undo_organize", {{"runId", "..\\x"}});
  EXPECT_EQ(bad.kind, Answer::Kind::Reject);
  EXPECT_EQ(bad.json, R"("That organize run isn't one Tarrow recorded.")");
  Answer finished = call("recover_organize_run", {{"runId", run_id}});
  EXPECT_EQ(finished.json, R"("That organize run already finished, so there is nothing to recover.")");

  Answer undone = call("undo_organize", {{"runId", run_id}});
  ASSERT_EQ(undone.kind, Answer::Kind::Resolve) << undone.json;
  EXPECT_EQ(undone.json, R"({"restored":["Song Project","Other Project"],"kept":[],"unrestored":[],"restoredBeside":[]})");
  EXPECT_FALSE(organize->running.load());
  EXPECT_TRUE(std::filesystem::exists(m / "Song.als"));
  EXPECT_TRUE(std::filesystem::exists(m / "loops/kick.wav"));
  EXPECT_FALSE(std::filesystem::exists(m / "Song Project"));
  EXPECT_EQ(query("SELECT COUNT(*) FROM projects WHERE id LIKE 'project-%-organized-%'"), "0");
  // An undone run is not offered as the latest any more, so the answer is null as it was before
  // the run.
  EXPECT_EQ(call("latest_organize_run").json, "null");
}

}  // namespace
}  // namespace tarrow
