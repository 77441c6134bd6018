/*
 * Checks the per-project summary of the sounds in a set, and the presets and file times of sets
 * the library knows. Captures link projects to set paths; build_signature_row picks one set from
 * them, signature_rows gets its sound through the SoundCache, and get_signature answers the rows
 * as JSON. The cache keeps a summary for the path, time and size it was asked for, and its
 * sets_read counter shows whether a step read a set or was served from memory. KnownSets adds one
 * captured set, since get_als_presets and get_als_file_times answer just for paths stored in a
 * capture.
 */
#include "sets/als_sound.h"

#include "app_state/app_state.h"
#include "command/lock_helpers.h"
#include "set_fixtures.h"
#include "sets/als_text.h"
#include "sets/sets_commands.h"
#include "storage/project_lookups.h"
#include "support/dispatch_helper.h"
#include "support/library_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

// Sets the file's last-write time to `seconds` and `nanoseconds` since 1970.
void set_mtime(const fs::path& path, int64_t seconds, long nanoseconds = 0) {
  // UTIME_OMIT leaves the access time as it is, so only the second entry, the last write, changes.
  // Seconds may be negative, which gives a time before 1970; the nanoseconds still count forward,
  // so -1 with 500,000,000 is half a second before 1970.
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The XML itself, not compressed: write_set turns it into a file and read_set_sound takes it
// directly, so both see the same text.
std::string small_set() { return test::fixture_text("song_with_samples_live11.xml"); }

class Signature : public test::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    *expect_storage_lock(state.storage_state) = storage;
    // Hands the test's own cache to the commands, so a test can count their reads, swap read_text
    // or break the lock from outside.
    register_sets_commands(dispatcher, cache);
  }

  void add_project(const std::string& id, const std::string& name, int64_t updated, bool archived = false) {
    // The values are pasted into the SQL, so an id or name must not hold a single quote. An
    // archived project gets 5 as its archive time and the others NULL.
    exec("INSERT INTO projects (id, display_name, created_at_ms, updated_at_ms, archived_at_ms) VALUES ('" + id +
         "', '" + name + "', 0, " + std::to_string(updated) + ", " + (archived ? "5" : "NULL") + ")");
  }

  // Projects are listed newest first by their captures' times.
  void add_capture(const std::string& project, const std::optional<fs::path>& set, int64_t started = 1) {
    auto conn = open_connection(storage).value();
    auto st = conn.prepare(
                      "INSERT INTO sessions (id, project_id, als_path, started_at_ms, created_at_ms, capture_status) "
                      "VALUES (?1, ?2, ?3, ?4, 0, 'complete')")
                  .value();
    const std::string id = "session-" + std::to_string(++captures);
    st.bind(1, id).bind(2, project).bind(3, set ? std::optional<std::string>(set->string()) : std::nullopt);
    st.bind(4, started);
    ASSERT_TRUE(st.run());
  }

  // A set holding one MIDI track of the given name with one Operator.
  fs::path write_set(const std::string& file, const std::string& track_name = "Lead") {
    const fs::path path = dir / "sets" / file;
    // The name goes into the XML unescaped, so it must not hold a double quote, an ampersand or an
    // opening angle bracket.
    test::write_set(path, "<Ableton><LiveSet><Tracks><MidiTrack Id=\"1\"><Name><EffectiveName Value=\"" + track_name +
                              "\" /></Name><DeviceChain><DeviceChain><Devices><Operator Id=\"2\"></Operator></Devices>"
                              "</DeviceChain></DeviceChain></MidiTrack></Tracks></LiveSet></Ableton>");
    return path;
  }

  // Queries the database on each call, so projects and captures added since the last call are
  // seen. A failed query throws from value().
  std::vector<ProjectSummary> projects() { return read_projects(storage, true).value(); }

  std::string answer(const std::string& command, Json args = Json::object()) {
    auto a = test::call_command(dispatcher, command, std::move(args));
    if (!a) return "<unhandled>";
    return (a->kind == Answer::Kind::Reject ? "reject " : "") + a->json;
  }

  int captures = 0;
  AppState state;
  std::shared_ptr<SoundCache> cache = std::make_shared<SoundCache>();
  Dispatcher dispatcher{Injected{&state}, 2};
};

// --- Rows before analysis -------------------------------------------------------------

TEST_F(Signature, ProjectWithoutSetsIsMissing) {
  // The capture is there but names no set, so it adds nothing to version_count and no read is
  // tried.
  add_project("p1", "Empty", 10);
  add_capture("p1", std::nullopt);
  const auto rows = signature_rows(projects(), *cache);
  EXPECT_EQ(signature_rows_json(rows),
            R"([{"project_id":"p1","project_name":"Empty","archived":false,"als_path":null,"modified_ms":null,)"
            R"("version_count":0,"status":"missing","sound":null}])");
  EXPECT_EQ(cache->sets_read.load(), 0u);
}

TEST_F(Signature, NewestSetWinsAndEqualTimesGoToTheLaterPath) {
  const fs::path a = write_set("A.als");
  const fs::path b = write_set("B.als");
  // The two times differ by less than a millisecond and both cut to 250 ms, so they count as equal
  // and the later path, B.als, wins. A later time on A.als below turns the choice round.
  set_mtime(a, 1'700'000'000, 250'000'000);
  set_mtime(b, 1'700'000'000, 250'999'999);
  add_project("p1", "Song", 10);
  add_capture("p1", a);
  add_capture("p1", a);
  add_capture("p1", b);
  SignatureRow row = build_signature_row(projects().at(0));
  // Three captures name two different sets; a repeated path counts once.
  EXPECT_EQ(row.version_count, 2u);
  EXPECT_EQ(row.als_path, b.string());
  EXPECT_EQ(row.modified_ms, 1'700'000'000'250u);
  EXPECT_EQ(row.als_size_bytes, fs::file_size(b));
  EXPECT_EQ(row.status, "read");

  set_mtime(a, 1'700'000'001);
  row = build_signature_row(projects().at(0));
  EXPECT_EQ(row.als_path, a.string());
  EXPECT_EQ(row.modified_ms, 1'700'000'001'000u);
}

TEST_F(Signature, GoneAndPreEpochSetsAreNotCandidates) {
  const fs::path old = write_set("Old.als");
  // One day before 1970. Such a time rules the set out as a missing file does, but both captured
  // paths still count in version_count: it tells how many sets were captured, not how many can be
  // read.
  set_mtime(old, -86'400);
  add_project("p1", "Song", 10);
  add_capture("p1", dir / "sets" / "Gone.als");
  add_capture("p1", old);
  const SignatureRow row = build_signature_row(projects().at(0));
  EXPECT_EQ(row.status, "missing");
  EXPECT_EQ(row.version_count, 2u);
  EXPECT_EQ(row.als_path, std::nullopt);
  EXPECT_EQ(row.modified_ms, std::nullopt);
  EXPECT_EQ(row.als_size_bytes, 0u);
}

TEST_F(Signature, ArchivedProjectsAreListed) {
  add_project("p1", "Old Song", 10, /*archived=*/true);
  const auto rows = signature_rows(projects(), *cache);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].archived);
}

// --- The cache ------------------------------------------------------------------------------

TEST_F(Signature, CacheReadsEachUnchangedSetOnce) {
  const fs::path a = write_set("A.als");
  // The time and size are taken as the caller gives them and not checked against the file, so
  // small made-up values are enough to steer hits and misses.
  auto first = cached_set_sound(*cache, a.string(), 1, 2);
  ASSERT_TRUE(first) << first.error();
  auto again = cached_set_sound(*cache, a.string(), 1, 2);
  ASSERT_TRUE(again);
  EXPECT_EQ(first->get(), again->get());  // one shared summary
  EXPECT_EQ(cache->sets_read.load(), 1u);

  // A new time or a new size is a miss, and the entry is replaced.
  ASSERT_TRUE(cached_set_sound(*cache, a.string(), 3, 2));
  // Reads so far: one for the first pair, one for the new time and one for the new size; the
  // repeat below is a hit, which leaves three.
  ASSERT_TRUE(cached_set_sound(*cache, a.string(), 3, 4));
  ASSERT_TRUE(cached_set_sound(*cache, a.string(), 3, 4));
  EXPECT_EQ(cache->sets_read.load(), 3u);
  // Paths are exact texts: another spelling of the same file is another key.
  ASSERT_TRUE(cached_set_sound(*cache, (dir / "sets" / "." / "A.als").string(), 3, 4));
  EXPECT_EQ(cache->sets_read.load(), 4u);
}

TEST_F(Signature, CacheFailuresAreTheirTextsAndNotKept) {
  const fs::path plain = dir / "sets" / "Plain.als";
  test::write_bytes(plain, "<Ableton/>");
  const fs::path broken = dir / "sets" / "Broken.als";
  test::write_set(broken, "<Ableton><LiveSet></Tracks></Ableton>");
  EXPECT_EQ(cached_set_sound(*cache, plain.string(), 1, 1).error(),
            "cannot read " + plain.string() + ": the file is not a compressed Live set");
  // Byte 20 is the name in the closing tag: the two opening tags take 9 bytes each, and the
  // closing tag's first two characters are bytes 18 and 19.
  EXPECT_EQ(cached_set_sound(*cache, broken.string(), 1, 1).error(),
            "cannot parse " + broken.string() + ": at byte 20: mismatched tag");
  EXPECT_EQ(cached_set_sound(*cache, (dir / "Gone.als").string(), 1, 1).error(),
            "cannot open " + (dir / "Gone.als").string() + ": No such file or directory (os error 2)");
  ASSERT_FALSE(cached_set_sound(*cache, plain.string(), 1, 1));
  // The counter goes up for failed tries too: three different files and the second try at
  // Plain.als make four. A kept failure would have left it at three.
  EXPECT_EQ(cache->sets_read.load(), 4u);
}

// --- The request -------------------------------------------------------------------------------

TEST_F(Signature, EmptyLibraryAnswersAnEmptyList) {
  EXPECT_EQ(answer("get_signature"), "[]");
  EXPECT_EQ(cache->sets_read.load(), 0u);
}

TEST_F(Signature, AnswersEveryProjectInOrderAndReadsNoSetTheSecondTime) {
  const fs::path song = dir / "sets" / "Song.als";
  test::write_set(song, small_set());
  set_mtime(song, 1'700'000'000, 7'000'000);
  const fs::path lead = write_set("Lead.als");
  const fs::path plain = dir / "sets" / "Plain.als";
  test::write_bytes(plain, "not gzip");
  add_project("p-song", "Song", 30);
  add_capture("p-song", song, 3000);
  add_project("p-lead", "Lead", 20);
  add_capture("p-lead", lead, 2000);
  add_project("p-plain", "Plain", 15);
  add_capture("p-plain", plain, 1500);
  add_project("p-none", "None", 10);

  testing::internal::CaptureStdout();
  const std::string first = answer("get_signature");
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("[WARN][tarrow_studio_lib] signature: cannot read " + plain.string() + ": the file is not a compressed Live set"),
            std::string::npos)
      << log;
  const auto song_sound = read_set_sound(small_set()).value();
  ASSERT_TRUE(first.starts_with(R"([{"project_id":"p-song","project_name":"Song","archived":false,"als_path":")" +
                                song.string() +
                                R"(","modified_ms":1700000000007,"version_count":1,"status":"read",)"
                                R"("sound":)" +
                                sound_summary_json(song_sound) + "},"))
      << first;
  const auto rows = parse_json(first).value();
  ASSERT_TRUE(rows.is_array() && rows.size() == 4u) << first;
  EXPECT_EQ(rows.at(1).at("status"), "read");
  EXPECT_EQ(rows.at(1).at("sound").at("tracks").at(0).at("track_name"), "Lead") << first;
  EXPECT_EQ(rows.at(2).at("status"), "unreadable");
  EXPECT_TRUE(rows.at(2).at("sound").is_null());
  EXPECT_EQ(rows.at(2).at("als_path"), plain.string());
  EXPECT_EQ(rows.at(3).at("status"), "missing");
  EXPECT_FALSE(rows.at(0).contains("als_size_bytes"));
  EXPECT_EQ(cache->sets_read.load(), 3u);

  // Nothing changed: only the unreadable set is tried again.
  EXPECT_EQ(answer("get_signature"), first);
  // Three reads from the first request plus one retry of Plain.als. Failures are not cached, so
  // the next request tries it once more along with the touched Lead.als and reaches six.
  EXPECT_EQ(cache->sets_read.load(), 4u);

  // Touching one set reads that one again, the rest come from the cache.
  set_mtime(lead, 1'700'000'100);
  const std::string third = answer("get_signature");
  EXPECT_EQ(parse_json(third).value().at(1).at("modified_ms"), 1'700'000'100'000u) << third;
  EXPECT_EQ(cache->sets_read.load(), 6u);
}

TEST_F(Signature, ASetThatFailsWhileReadingMarksOnlyItsRow) {
  const fs::path good = write_set("Good.als");
  const fs::path bad = write_set("Bad.als");
  add_project("p-good", "Good", 20);
  add_capture("p-good", good, 2000);
  add_project("p-bad", "Bad", 10);
  add_capture("p-bad", bad, 1000);
  // Replaces the cache's reader so that one path throws instead of returning an error. The
  // exception must end in that row's status and in the log and not reach the caller, or one bad
  // set would cost the whole list.
  cache->read_text = [bad](const std::string& path) -> std::expected<std::string, std::string> {
    if (path == bad.string()) throw std::runtime_error("disk went away");
    return read_set_text(path);
  };
  testing::internal::CaptureStdout();
  const auto rows = signature_rows(projects(), *cache);
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].status, "read");
  EXPECT_TRUE(rows[0].sound);
  EXPECT_EQ(rows[1].status, "unreadable");
  EXPECT_FALSE(rows[1].sound);
  EXPECT_NE(log.find("signature: cannot read " + bad.string() + ": disk went away"), std::string::npos) << log;
}

TEST_F(Signature, APoisonedCacheRejectsTheRequestWithoutCrashing) {
  const fs::path good = write_set("Good.als");
  add_project("p-good", "Good", 20);
  add_capture("p-good", good);
  try {
    // The exception leaves this block while the lock is held, and that is what poisons the cache.
    // The lock must be a named variable: a temporary would be released before the throw.
    auto entries = cache->entries.lock(kSoundCacheLockFailed);
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  try {
    signature_rows(projects(), *cache);
    FAIL() << "expected a failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "a scoped thread panicked");
  }
  EXPECT_EQ(answer("get_signature"), R"(reject "Command get_signature failed unexpectedly: a scoped thread panicked")");
  // Rows without a set never touch the cache, so they still answer.
  exec("DELETE FROM sessions");
  EXPECT_EQ(parse_json(answer("get_signature")).value()[0]["status"], "missing");
}

TEST_F(Signature, LibraryFailureIsTheAnswer) {
  *expect_storage_lock(state.storage_state) = Storage{};
  // An empty Storage replaces the one SetUp stored, so the command fails at the library, before
  // there are projects to list.
  EXPECT_EQ(answer("get_signature"), R"(reject "Database path has not been configured")");
}

TEST(SignatureWorkers, AtMostFour) {
  EXPECT_GE(signature_worker_count(), 1u);
  EXPECT_LE(signature_worker_count(), kMaxSignatureWorkers);
}

// --- Presets and file times of known sets ----------------------------------------------------

class KnownSets : public Signature {
 protected:
  void SetUp() override {
    Signature::SetUp();
    song = dir / "sets" / "Song.als";
    test::write_set(song, small_set());
    add_project("p1", "Song", 10);
    add_capture("p1", song);
  }
  // The double braces build an object with the single key paths. An empty list stays an empty
  // array, which the commands accept.
  Json paths(std::vector<std::string> list) { return Json{{"paths", list}}; }
  fs::path song;
};

TEST_F(KnownSets, PresetsOfKnownSetsOnlyInTheOrderAsked) {
  const fs::path empty = write_set("Empty.als");
  add_capture("p1", empty);
  const std::string s = song.string();
  const std::string song_entry =
      R"({"path":")" + s +
      R"(","presets":[{"track_name":"1-Kick","plugin_name":"Simpler","preset_name":"Kick Punch","preset_author":null,)"
      R"("preset_bank":null,"state_hash":null,"plugin_version":null}],"readable":true})";
  const std::string empty_entry = R"({"path":")" + empty.string() + R"(","presets":[],"readable":true})";
  // One entry for each known path asked for, in that order: the repeated song comes back twice,
  // and the path that no capture holds is left out without an error.
  EXPECT_EQ(answer("get_als_presets", paths({s, "/etc/passwd", empty.string(), s})),
            "[" + song_entry + "," + empty_entry + "," + song_entry + "]");
  // Known means byte for byte the stored text.
  std::string upper = s;
  upper.back() = 'S';
  EXPECT_EQ(answer("get_als_presets", paths({upper, s + " ", (dir / "sets" / "." / "Song.als").string()})), "[]");
  EXPECT_EQ(answer("get_als_presets", paths({})), "[]");
}

TEST_F(KnownSets, DeletedSetIsUnreadableWithAWarning) {
  // The capture still holds the path, so the set stays known and gets an entry. The deleted file
  // shows as readable false or as null times, not as a rejection.
  fs::remove(song);
  testing::internal::CaptureStdout();
  const std::string got = answer("get_als_presets", paths({song.string()}));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(got, R"([{"path":")" + song.string() + R"(","presets":[],"readable":false}])");
  EXPECT_NE(log.find("[WARN][tarrow_studio_lib] presets unreadable for " + song.string() + ": cannot open " +
                     song.string() + ": No such file or directory (os error 2)"),
            std::string::npos)
      << log;
  EXPECT_EQ(answer("get_als_file_times", paths({song.string()})),
            R"([{"path":")" + song.string() + R"(","created_ms":null,"modified_ms":null}])");
}

TEST_F(KnownSets, FileTimesInMilliseconds) {
  const fs::path old = write_set("Old.als");
  add_capture("p1", old);
  set_mtime(song, 1'700'000'000, 123'456'789);
  // Half a second before 1970. The answer is null rather than 0 or a negative number, while the
  // 123,456,789 nanoseconds of the other set are cut to 123 ms.
  set_mtime(old, -1, 500'000'000);
  const auto got =
      parse_json(answer("get_als_file_times", paths({song.string(), "/unknown.als", old.string()}))).value();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["path"], song.string());
  EXPECT_EQ(got[0]["modified_ms"], 1'700'000'000'123u);
  // Not every file system keeps a creation time; when it does, it is recent.
  if (!got[0]["created_ms"].is_null()) {
    EXPECT_GT(got[0]["created_ms"].get<uint64_t>(), 1'600'000'000'000u);
  }
  EXPECT_EQ(got[1]["path"], old.string());
  EXPECT_TRUE(got[1]["modified_ms"].is_null());
}

TEST_F(KnownSets, FailuresOfTheCommands) {
  EXPECT_TRUE(answer("get_als_presets", Json{{"paths", "Song.als"}})
                  .starts_with("reject \"invalid args `paths` for command `get_als_presets`"));
  EXPECT_TRUE(answer("get_als_file_times", Json::object())
                  .starts_with("reject \"invalid args `paths` for command `get_als_file_times`"));
  exec("DROP TABLE sessions");
  EXPECT_EQ(answer("get_als_presets", paths({song.string()})),
            R"(reject "Failed to prepare saved sessions query: no such table: sessions")");
  // Fails even with no paths asked for: the query for the captures runs whatever the list holds.
  EXPECT_EQ(answer("get_als_file_times", paths({})),
            R"(reject "Failed to prepare saved sessions query: no such table: sessions")");
}

}  // namespace
}  // namespace tarrow
