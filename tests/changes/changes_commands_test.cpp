/*
 * Sends the change-history commands through a dispatcher and compares the JSON or rejection text
 * they answer with. A bundle with long takes arrives in steps: the first answer holds the short
 * takes whole, a look at the end of the latest long take and a handle, and numbered pieces follow
 * until one says that no more are left. The tests fold those pieces together and compare the
 * result with the bundle read in one go. Held readings live in BundlePieces::shared(), which some
 * tests use directly. Other tests hold the database's write lock to fix the moment at which a
 * rebuild can go on.
 */
#include "changes/changes_commands.h"

#include "app_state/app_state.h"
#include "base/log.h"
#include "changes/version_bundle.h"
#include "changes_library.h"
#include "command/lock_helpers.h"
#include "shell/command_table.h"
#include "support/column_rows_reader.h"
#include "support/dispatch_helper.h"

#include <gtest/gtest.h>

#include <future>

namespace tarrow {
namespace {

// Two tests walk this list, one for registration and one for the failed storage lock, so a new
// command gets both checks only once it is named here.
const std::vector<std::string> kCommands = {
    "materialize_session_schema", "get_project_schema",        "get_parameter_changes",
    "get_timeline_clip_events",   "get_note_edits",            "load_version_bundle",
    "get_session_change_counts",  "save_session_change_counts", "list_creative_moments",
    "read_version_bundle_piece"};

class ChangesCommands : public test::ChangesLibrary {
 protected:
  // Points the command state at the fixture's library, so that rows written by the helpers are the
  // rows the commands read.
  void SetUp() override {
    ChangesLibrary::SetUp();
    log_quiet(true);
    *expect_storage_lock(state.storage_state) = storage;
    register_changes_commands(dispatcher);
    add_session("S");
  }

  // A resolved answer comes back as bare JSON and a rejected one with "reject " before it, so one
  // string comparison covers both the outcome and the text.
  std::string answer(const std::string& name, Json args = Json::object()) {
    auto a = test::call_command(dispatcher, name, std::move(args));
    if (!a) return "<unhandled>";
    return (a->kind == Answer::Kind::Reject ? "reject " : "") + a->json;
  }

  // A take of `moves` parameter moves after its snapshot, one every 10 ms.
  void add_long_take(const std::string& id, int64_t at, int64_t moves) {
    add_session(id, at);
    add_event(id, "live_set_snapshot", at,
              {{"payload", test::text(R"({"tracks":[{"id":1,"name":"Bass","devices":[{"id":2,"name":"EQ"}]}]})")}});
    auto conn = open_connection(storage).value();
    // One recursive statement makes all the rows. The moves cycle through eight parameter names
    // and their values keep rising: move 8 has time at + 80, name Gain 0 and value 0.0008.
    ASSERT_TRUE(conn.exec(
        "WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < " + std::to_string(moves) +
        ") INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, "
        "created_at_ms, track_id, device_id, parameter_name, parameter_value, action_cause) "
        "SELECT '" + id + "', 'tarrow.protocol.v1', 'control_surface', 'parameter_changed', " + std::to_string(at) +
        " + n * 10, 'Move', 'Move', " + std::to_string(at) +
        " + n * 10, '1', '2', 'Gain ' || (n % 8), n * 0.0001, 'unknown' FROM k"));
    // Each move gets its own row id as its action id, which can be set only after the insert has
    // given the ids out.
    ASSERT_TRUE(conn.exec("UPDATE events SET action_id = id WHERE session_id = '" + id +
                          "' AND event_type = 'parameter_changed'"));
  }

  // The dispatcher holds a pointer to this state, so the state is declared first: members are
  // destroyed in reverse order, and the dispatcher goes before what it points to.
  AppState state;
  Dispatcher dispatcher{Injected{&state}, 4};
};

TEST_F(ChangesCommands, EveryCommandIsInTheProgramsTable) {
  // No state is injected, because the names are only looked up and no command runs.
  Dispatcher all{Injected{}, 1};
  register_all_commands(all);
  for (const auto& name : kCommands) EXPECT_TRUE(all.has(name)) << name;
}

TEST_F(ChangesCommands, AnswersAndFailuresInTheCommandErrorForm) {
  struct Case {
    std::string name;
    Json args;
    std::string want;
  };
  // The cases share one library and must run in this order: each read of the counts expects what
  // the save before it stored, first 3 and then the replaced value. The fraction 2.5 and the
  // missing sessionId are turned away while the arguments are read.
  const std::vector<Case> cases = {
      {"materialize_session_schema", {{"sessionId", "S"}}, "null"},
      {"materialize_session_schema", {{"sessionId", "ghost"}},
       R"(reject "[SCHEMA_BUILD] Building the session record: Failed to record projection state: FOREIGN KEY constraint failed")"},
      {"get_project_schema", {{"sessionId", "S"}},
       R"({"session_id":"S","name":"S","has_snapshot":false,"tracks":[],"signature_numerator":null,)"
       R"("signature_denominator":null,"meter_changed":false})"},
      {"get_parameter_changes", {{"sessionId", "S"}}, "[]"},
      {"get_timeline_clip_events", {{"sessionId", "S"}}, "[]"},
      {"get_note_edits", {{"sessionId", "S"}}, "[]"},
      {"list_creative_moments", {{"sessionId", "S"}}, "[]"},
      {"load_version_bundle", {{"sessionIds", Json::array()}}, R"({"captures":[],"saves":[]})"},
      {"save_session_change_counts", {{"counts", {{{"session_id", "S"}, {"stamp", "r1:S:0"}, {"change_count", 3}}}}},
       "null"},
      {"get_session_change_counts", {}, R"([{"session_id":"S","stamp":"r1:S:0","change_count":3}])"},
      // A negative count is stored as the page sent it and reads back as 0.
      {"save_session_change_counts", {{"counts", {{{"session_id", "S"}, {"stamp", "x"}, {"change_count", -5}}}}},
       "null"},
      {"get_session_change_counts", {}, R"([{"session_id":"S","stamp":"x","change_count":0}])"},
      {"save_session_change_counts", {{"counts", {{{"session_id", "S"}, {"stamp", "x"}, {"change_count", 2.5}}}}},
       "reject \"invalid args `counts` for command `save_session_change_counts`: invalid type: floating point "
       "`2.5`, expected i64\""},
      {"get_parameter_changes", Json::object(),
       "reject \"invalid args `sessionId` for command `get_parameter_changes`: command get_parameter_changes missing "
       "required key sessionId\""},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.name, c.args), c.want) << c.name << " " << c.args.dump();
}

TEST_F(ChangesCommands, StoreFailuresCarryEachCommandsCode) {
  // With the tables gone the arguments are still good, so each failure comes from the store. The
  // text then shows the command's code and step in front of the store's own message.
  exec("CREATE TABLE broken (x); DROP TABLE parameter_changes; DROP TABLE session_change_counts;");
  EXPECT_EQ(answer("get_parameter_changes", {{"sessionId", "S"}}),
            R"(reject "[PARAMETER_CHANGES_READ] Reading parameter changes: Failed to prepare parameter_changes query: )"
            R"(no such table: parameter_changes")");
  EXPECT_EQ(answer("get_session_change_counts"),
            R"(reject "[EDIT_COUNTS_READ] Reading edit counts: Failed to prepare change counts query: no such table: )"
            R"(session_change_counts")");
  EXPECT_EQ(answer("save_session_change_counts", {{"counts", {{{"session_id", "S"}, {"stamp", "x"}, {"change_count", 1}}}}}),
            R"(reject "[EDIT_COUNTS_SAVE] Saving edit counts: Failed to save a change count: no such table: )"
            R"(session_change_counts")");
}

TEST_F(ChangesCommands, ABundleWithoutALibraryFailsWithItsCode) {
  // A state of its own is needed, since the fixture's is already set to a library.
  AppState unset;
  Dispatcher d{Injected{&unset}, 1};
  register_changes_commands(d);
  const auto a = test::call_command(d, "load_version_bundle", {{"sessionIds", {"S"}}});
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->json, R"("[VERSION_READ] Reading the version: Database path has not been configured")");
}

TEST_F(ChangesCommands, APoisonedStorageLockEndsTheCommandWithItsText) {
  // The guard is destroyed while the exception unwinds, and that is what poisons the lock. Letting
  // it go normally, as SetUp does, leaves the lock usable.
  try {
    auto guard = expect_storage_lock(state.storage_state);
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  for (const auto& name : kCommands) {
    // One object carries the arguments of all the commands, so that none is rejected for a missing
    // key before it reaches the lock.
    Json args = {{"sessionId", "S"}, {"sessionIds", {"S"}}, {"counts", Json::array()}, {"bundle", "b"}, {"piece", 0}};
    EXPECT_EQ(answer(name, args), R"(reject "Storage state lock failed")") << name;
  }
}

// Two takes longer than a piece beside a short one: the first look holds the
// short take whole and the latest long take's latest rows, with the handle
// of the rest, whose pieces folded in order give the whole bundle.
TEST_F(ChangesCommands, LongTakesComeFirstAsTheLatestRowsOfTheLatestThenWholeInPieces) {
  // More rows than one piece holds, but fewer than two, so each long take needs two pieces.
  const int64_t moves = int64_t(kBundlePieceRows) + 2'500;
  add_long_take("L", 500'000, moves);
  add_long_take("M", 2'000, moves);
  // S starts at 1,000, M at 2,000 and L at 500,000, so L is the latest take and stands at index 2
  // of the whole bundle.
  const Json ids = {"S", "M", "L"};
  const Json whole = Json::parse(answer("load_version_bundle", {{"sessionIds", ids}}));
  ASSERT_EQ(whole["captures"].size(), 3u);
  ASSERT_EQ(whole["captures"][2]["changes"].size(), size_t(moves));

  const Json first = Json::parse(answer("load_version_bundle", {{"sessionIds", ids}, {"inPieces", true}}));
  ASSERT_EQ(first["captures"].size(), 2u) << "the earlier long take is not read for the first look";
  EXPECT_EQ(first["captures"][0], whole["captures"][0]) << "a short take comes whole";
  EXPECT_EQ(first["saves"], whole["saves"]);
  // places gives the position in the whole bundle of each capture sent now: S at 0 and L at 2.
  // pending gives the positions still to come in pieces. L is in both, because its look is only a
  // part of it.
  EXPECT_EQ(first["places"], Json::array({0, 2}));
  EXPECT_EQ(first["pending"], Json::array({1, 2}));
  const Json& look = first["captures"][1];
  const Json& latest_whole = whole["captures"][2];
  ASSERT_EQ(look["session"]["events"].size(), kBundleFirstLookRows);
  const Json& latest = look["session"]["events"].back();
  EXPECT_EQ(latest["id"], latest_whole["session"]["events"].back()["id"]);
  // A move names its change among the first look's own.
  EXPECT_EQ(look["changes"][latest["change"].get<size_t>()]["id"], "pc::" + latest["id"].get<std::string>());
  // The take's only event that is not a move is the snapshot at its start, so the latest rows are
  // all moves and there are as many changes as events.
  EXPECT_EQ(look["changes"].size(), kBundleFirstLookRows);
  EXPECT_EQ(look["changes"].back(), latest_whole["changes"].back());
  // The schema is that of the whole take, although the snapshot it comes from lies before the rows
  // of the look.
  EXPECT_EQ(look["schema"], latest_whole["schema"]);

  // S came whole and fills its slot at once. The null slots wait for the first piece of M and of
  // L.
  Json folded = Json::array({first["captures"][0], nullptr, nullptr});
  int pieces = 0;
  // The loop ends on the piece's own flag. The counter has then gone one past the last piece read,
  // so it gives both the number of pieces and the first number that must be refused.
  for (bool more = true; more; ++pieces) {
    const Json piece = Json::parse(answer("read_version_bundle_piece", {{"bundle", first["bundle"]}, {"piece", pieces}}));
    more = piece["more"].get<bool>();
    const Json& p = piece["capture"];
    Json& into = folded[p["index"].get<size_t>()];
    // Only the first piece of a take carries its record, schema, note edits, clip events and
    // moments. The events and changes start as empty lists here, because rows are appended from
    // every piece, this one included.
    if (p.contains("session")) {
      into = {{"session", p["session"]}, {"schema", p["schema"]}, {"changes", Json::array()},
              {"note_edits", p["note_edits"]}, {"clip_events", p["clip_events"]}, {"moments", p["moments"]}};
      into["session"]["events"] = Json::array();
    }
    ASSERT_FALSE(into.is_null()) << "the first piece of a take carries its record";
    // A piece sends its rows as columns with a string table of its own, so they must be turned
    // back into objects with that same piece's strings.
    for (const auto& e : test::rows_of_columns(p["events"], p["strings"])) into["session"]["events"].push_back(e);
    for (const auto& c : test::rows_of_columns(p["changes"], p["strings"])) into["changes"].push_back(c);
  }
  EXPECT_EQ(pieces, 4);
  EXPECT_EQ(folded, whole["captures"]);
  EXPECT_EQ(answer("read_version_bundle_piece", {{"bundle", first["bundle"]}, {"piece", pieces}}),
            "reject \"[VERSION_READ] Reading the version: No piece 4 is waiting in the reading " +
                first["bundle"].get<std::string>() + "\"");
}

// The page asks for the next piece while the last is still on its way: that
// ask waits its turn and gets the piece after it, in order.
TEST_F(ChangesCommands, APieceAskedForBeforeTheOneBeforeItWaitsItsTurn) {
  // Two full pieces and ten moves over, so piece 1 is not the last one.
  const int64_t moves = int64_t(kBundlePieceRows) * 2 + 10;
  add_session("L", 500'000);
  auto conn = open_connection(storage).value();
  // This take has no snapshot: its events are all moves from one insert, with ids that rise by
  // one. The check where the two pieces meet relies on that.
  ASSERT_TRUE(conn.exec(
      "WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < " + std::to_string(moves) +
      ") INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, "
      "created_at_ms, track_id, device_id, parameter_name, parameter_value, action_cause) "
      "SELECT 'L', 'tarrow.protocol.v1', 'control_surface', 'parameter_changed', 500000 + n * 10, 'Move', "
      "'Move', 500000 + n * 10, '1', '2', 'Gain ' || (n % 8), n * 0.0001, 'unknown' FROM k"));
  const Json first = Json::parse(answer("load_version_bundle", {{"sessionIds", {"L"}}, {"inPieces", true}}));
  const Json bundle = first["bundle"];

  // The callback writes to this promise by reference, so the promise must outlive the answer.
  std::promise<Answer> second;
  auto second_done = second.get_future();
  // Piece 1 is asked for while piece 0 has not been taken. The call returns without the answer,
  // which reaches the promise later.
  ASSERT_TRUE(dispatcher.dispatch_invoke(Invoke{"read_version_bundle_piece",
                                                {{"bundle", bundle}, {"piece", 1}},
                                                {},
                                                [&](Answer a) { second.set_value(std::move(a)); }}));
  // This call waits for its answer, and piece 0 is only asked for below. If piece 9 were waited
  // for like piece 1, the test would be held up here.
  EXPECT_EQ(answer("read_version_bundle_piece", {{"bundle", bundle}, {"piece", 9}}),
            "reject \"[VERSION_READ] Reading the version: No piece 9 is waiting in the reading " +
                bundle.get<std::string>() + "\"")
      << "a piece far ahead is not waited for";
  // Taking piece 0 is what lets the waiting ask go on, so this must come before the wait on the
  // future.
  const Json piece0 = Json::parse(answer("read_version_bundle_piece", {{"bundle", bundle}, {"piece", 0}}));
  const Answer a = second_done.get();
  ASSERT_EQ(a.kind, Answer::Kind::Resolve) << a.json;
  const Json piece1 = Json::parse(a.json);
  const auto events_of = [](const Json& piece) {
    return test::rows_of_columns(piece["capture"]["events"], piece["capture"]["strings"]);
  };
  ASSERT_EQ(events_of(piece0).size(), kBundlePieceRows);
  ASSERT_FALSE(events_of(piece1).empty());
  EXPECT_FALSE(piece1["capture"].contains("session")) << "the second piece of the take";
  // The first id of piece 1 follows directly on the last id of piece 0, so no row is lost or sent
  // twice between them.
  EXPECT_EQ(std::stoll(events_of(piece1)[0]["id"].get<std::string>()),
            std::stoll(events_of(piece0).back()["id"].get<std::string>()) + 1);
  EXPECT_EQ(answer("read_version_bundle_piece", {{"bundle", bundle}, {"piece", 1}}),
            "reject \"[VERSION_READ] Reading the version: No piece 1 is waiting in the reading " +
                bundle.get<std::string>() + "\"")
      << "a piece handed out once is not handed out again";
}

// Every piece of a held reading, in order, as the page takes them.
std::vector<std::string> every_piece(const std::string& handle) {
  std::vector<std::string> out;
  for (int64_t n = 0;; ++n) {
    // Pieces are taken by rising number from 0. A failure is recorded and ends the loop, and so
    // does the piece that says no more follow, since a further ask would be refused.
    auto piece = BundlePieces::shared().next(handle, n);
    EXPECT_TRUE(piece) << piece.error();
    if (!piece) break;
    out.push_back(*piece);
    if (!Json::parse(*piece)["more"].get<bool>()) break;
  }
  return out;
}

// However many takes are read ahead at once, the pieces are the same and in
// the same order, and fold into the whole bundle.
TEST_F(ChangesCommands, TakesReadAheadSideBySideHandOutTheSamePiecesInOrder) {
  // A and D are longer than one piece. B and C are longer than the first look but fit in one
  // piece, which gives the order 0, 0, 1, 2, 3, 3 expected below.
  const int64_t two_pieces = int64_t(kBundlePieceRows) + 500;
  const int64_t one_piece = int64_t(kBundleFirstLookRows) + 500;
  add_long_take("A", 100'000, two_pieces);
  add_long_take("B", 400'000, one_piece);
  add_long_take("C", 600'000, one_piece);
  add_long_take("D", 800'000, two_pieces);
  const std::vector<std::string> ids = {"A", "B", "C", "D"};
  const Json whole = Json::parse(answer("load_version_bundle", {{"sessionIds", ids}}));
  ASSERT_EQ(whole["captures"].size(), 4u);
  // Each pair is a position in the whole bundle and a session id. The position comes back as the
  // index of every piece of that take.
  const std::vector<std::pair<size_t, std::string>> pending = {{0, "A"}, {1, "B"}, {2, "C"}, {3, "D"}};

  std::vector<std::string> one_ahead;
  // The run with 1 must come first, because it fills one_ahead, the list that every run is
  // compared with.
  for (const size_t ahead : {1, 2, 3, 0}) {
    const auto pieces = every_piece(BundlePieces::shared().hold(storage, pending, ahead));
    std::vector<size_t> order;
    Json folded = Json::array({nullptr, nullptr, nullptr, nullptr});
    for (const auto& text : pieces) {
      const Json p = Json::parse(text)["capture"];
      const size_t index = p["index"].get<size_t>();
      order.push_back(index);
      Json& into = folded[index];
      if (p.contains("session")) {
        into = {{"session", p["session"]}, {"schema", p["schema"]}, {"changes", Json::array()},
                {"note_edits", p["note_edits"]}, {"clip_events", p["clip_events"]}, {"moments", p["moments"]}};
        into["session"]["events"] = Json::array();
      }
      for (const auto& e : test::rows_of_columns(p["events"], p["strings"])) into["session"]["events"].push_back(e);
      for (const auto& c : test::rows_of_columns(p["changes"], p["strings"])) into["changes"].push_back(c);
    }
    EXPECT_EQ(order, (std::vector<size_t>{0, 0, 1, 2, 3, 3})) << ahead << " ahead";
    EXPECT_EQ(folded, whole["captures"]) << ahead << " ahead";
    if (ahead == 1) one_ahead = pieces;
    // The texts themselves are compared, so neither the split into pieces nor their wording may
    // depend on how many takes are read at once.
    EXPECT_EQ(pieces, one_ahead) << ahead << " ahead";
  }
}

// A reading the page leaves for a newer one stops reading: a take whose read
// had not yet begun its rebuild is not rebuilt at all.
TEST_F(ChangesCommands, AReadingLetGoStopsReadingItsTakes) {
  add_long_take("A", 100'000, int64_t(kBundleFirstLookRows) + 10);
  add_long_take("B", 400'000, int64_t(kBundleFirstLookRows) + 10);
  // The first rebuild waits for the write lock held here, the other for it.
  auto writer = open_connection(storage).value();
  // BEGIN IMMEDIATE takes SQLite's write lock at once, so no rebuild can write until the commit
  // below.
  ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE"));
  const std::string left = BundlePieces::shared().hold(storage, {{0, "A"}, {1, "B"}}, 2);
  // Two newer readings, both empty, take the place of the first, whose handle is refused at the
  // end of the test.
  BundlePieces::shared().hold(storage, {});
  BundlePieces::shared().hold(storage, {});
  // The commit must come before settle(), since a rebuild already waiting for the write lock can
  // end only when the lock is free.
  ASSERT_TRUE(writer.exec("COMMIT"));
  BundlePieces::shared().settle();
  auto st = writer.prepare("SELECT COUNT(*) FROM schema_projection_state WHERE session_id IN ('A', 'B')").value();
  ASSERT_TRUE(st.step().value());
  // One rebuild may already have been under way when its reading was let go, so one row is
  // allowed. Two would mean that the other take was started regardless.
  EXPECT_LE(st.int64(0), 1) << "both takes were rebuilt after their reading was let go";
  EXPECT_EQ(answer("read_version_bundle_piece", {{"bundle", left}, {"piece", 0}}),
            "reject \"[VERSION_READ] Reading the version: No piece 0 is waiting in the reading " + left + "\"");
}

TEST_F(ChangesCommands, ABundleOfShortTakesAskedForInPiecesIsWholeInItsFirstAnswer) {
  add_event("S", "live_set_snapshot", 1, {{"payload", test::text(R"({"tracks":[{"id":1,"name":"Bass"}]})")}});
  // The texts must match exactly, so the first answer may not carry a handle or a list of pending
  // takes when nothing is left to send.
  EXPECT_EQ(answer("load_version_bundle", {{"sessionIds", {"S"}}, {"inPieces", true}}),
            answer("load_version_bundle", {{"sessionIds", {"S"}}}));
}

// While a bundle's rebuild waits for the library's write lock, the other
// library commands still answer: the bundle does not hold the storage lock.
TEST_F(ChangesCommands, ABundleDoesNotHoldOffOtherLibraryCommands) {
  add_event("S", "live_set_snapshot", 1, {{"payload", test::text(R"({"tracks":[{"id":1,"name":"Bass"}]})")}});
  auto writer = open_connection(storage).value();
  // Holds the database's write lock so that the bundle's rebuild cannot end yet.
  ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE"));

  std::promise<Answer> bundled;
  auto bundle_done = bundled.get_future();
  ASSERT_TRUE(dispatcher.dispatch_invoke(Invoke{"load_version_bundle",
                                                {{"sessionIds", {"S"}}},
                                                {},
                                                [&](Answer a) { bundled.set_value(std::move(a)); }}));
  // If the bundle kept the storage lock while it waited, this call would be stuck behind it, and
  // the commit that frees the bundle comes only later in this same thread.
  EXPECT_EQ(answer("get_session_change_counts"), "[]");
  // A wait of zero seconds only looks at the future, and a timeout means that the bundle is still
  // unanswered.
  EXPECT_EQ(bundle_done.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the bundle ended before the write lock was given up";
  // The commit comes before get(), or the test would wait for a bundle that is itself waiting for
  // this lock.
  ASSERT_TRUE(writer.exec("COMMIT"));
  const Answer a = bundle_done.get();
  ASSERT_EQ(a.kind, Answer::Kind::Resolve) << a.json;
  // The one track comes from the snapshot, which shows that the delayed rebuild was carried out.
  EXPECT_EQ(Json::parse(a.json)["captures"][0]["schema"]["tracks"].size(), 1u);
}

}  // namespace
}  // namespace tarrow
