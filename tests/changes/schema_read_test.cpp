/*
 * The tests write rows straight into the tracks, devices, parameters and events tables, then read
 * them back through read_project_schema and read_latest_meter. The fixture's helpers fill in a
 * valid row, and each test overrides just the columns it wants to be odd. Two kinds of bad data
 * are kept apart: values that fall back to a default or drop out of the result, and values that
 * fail the whole read with a prefixed message. The meter is covered on its own because it comes
 * from event payloads rather than from the projected rows.
 */
#include "changes/schema_read.h"

#include "changes_library.h"
#include "records/json_form.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tarrow {
namespace {

class SchemaRead : public test::ChangesLibrary {
 protected:
  // A failed read is reported without ending the test, and an empty schema comes back so the
  // caller has something to inspect. The error is evaluated only when the expectation fails, so a
  // successful result is never asked for one.
  SessionSchema read(const std::string& id = "S") {
    auto schema = read_project_schema(storage, id);
    EXPECT_TRUE(schema) << schema.error();
    return schema ? *schema : SessionSchema{};
  }
  // Columns in `more` replace the defaults of the same name. That is how a test can set number to
  // null or change the type without spelling out the whole row.
  void track(const std::string& id, test::Columns more = {}) {
    test::Columns cols = {{"id", test::text(id)}, {"session_id", test::text("S")}, {"type", test::text("audio")},
                          {"number", int64_t{1}}};
    insert("tracks", test::merged(cols, more));
  }
  // The track id is stored as given, so a test can also hang a device on a track that does not
  // exist.
  void device(const std::string& id, const std::string& track, test::Columns more = {}) {
    test::Columns cols = {{"id", test::text(id)}, {"session_id", test::text("S")}, {"track_id", test::text(track)},
                          {"role", test::text("audio_effect")}, {"chain_index", int64_t{0}}};
    insert("devices", test::merged(cols, more));
  }
  // An absent parent is written as SQL NULL, which makes the parameter a root. Any given id is
  // stored as it is, even if it names no row, another device's parameter or a parameter in a loop.
  void parameter(const std::string& id, const std::string& device, std::optional<std::string> parent,
                 int64_t chain_index, test::Columns more = {}) {
    test::Columns cols = {{"id", test::text(id)},
                          {"session_id", test::text("S")},
                          {"device_id", test::text(device)},
                          {"chain_index", chain_index},
                          {"parent_parameter_id", parent ? test::Cell(*parent) : test::Cell(nullptr)}};
    insert("parameters", test::merged(cols, more));
  }
};

// Without a session row the name comes from the id alone: session-0 gives "Session 0", session-123
// gives just "123", and abc is used whole. With a row, both session-42 and 42 give "Session 42".
// An unknown id is therefore an empty schema, not an error.
TEST_F(SchemaRead, ATakeWithoutRowsIsAnEmptySchemaNamedFromItsId) {
  struct Case {
    std::string id;
    int64_t started;  // 0: no session row
    std::string name;
  };
  const std::vector<Case> cases = {
      {"session-0", 0, "Session 0"}, {"session-123", 0, "123"}, {"abc", 0, "abc"},
      {"session-42", 42, "Session 42"}, {"42", 42, "Session 42"},
  };
  for (const auto& c : cases) {
    if (c.started) add_session(c.id, c.started);
    const auto schema = read(c.id);
    EXPECT_EQ(schema.name, c.name) << c.id;
    EXPECT_EQ(schema.session_id, c.id);
    EXPECT_FALSE(schema.has_snapshot);
    EXPECT_TRUE(schema.tracks.empty());
    EXPECT_FALSE(schema.meter_changed);
  }
  // This pins the serialized form: the key order, and that a missing signature is written as null
  // instead of being left out.
  EXPECT_EQ(to_json(read("abc")),
            R"({"session_id":"abc","name":"abc","has_snapshot":false,"tracks":[],"signature_numerator":null,)"
            R"("signature_denominator":null,"meter_changed":false})");
}

TEST_F(SchemaRead, RowsNestIntoTracksDevicesAndParameterTrees) {
  add_session("S");
  // The tracks are stored out of order, and their numbers (1, 5, 2) disagree with their chain
  // indexes (1, null, 0), so the expected order can come only from chain_index. The type is
  // matched by exact case: "MIDI" is not recognized and reads as Audio, while "midi" reads as
  // Midi.
  track("t-late", {{"chain_index", int64_t{1}}, {"number", int64_t{1}}, {"type", test::text("MIDI")}});
  track("t-null", {{"chain_index", nullptr}, {"number", int64_t{5}}, {"type", test::text("midi")}});
  track("t-zero", {{"chain_index", int64_t{0}}, {"number", int64_t{2}}, {"type", test::text("master")}});
  // d1 goes in before d0 but has the higher chain_index, so it must come out second. Its count of
  // -3 has no unsigned form and reads as 0 instead of wrapping to a huge number, and its broken
  // rack text leaves the rack empty without failing the read.
  device("d1", "t-null", {{"role", test::text("midi_effect")}, {"host_parameter_count", int64_t{-3}},
                          {"rack_json", test::text("{")}, {"chain_index", int64_t{1}}});
  // An empty role falls back to AudioEffect.
  device("d0", "t-null", {{"role", test::text("")}, {"enabled", int64_t{0}}, {"als_id", test::text("als:1")},
                          {"rack_json", test::text(R"({"chains":[],"drum_pads":[{"ableton_id":"p","name":"Kick","note":36}]})")}});
  device("orphan", "no-track");
  // The flag is stored as 2 to show that a nonzero value other than 1 also reads as true.
  parameter("A", "d0", std::nullopt, 0, {{"value", int64_t{1}}, {"value_items", test::text(R"(["x","y"])")},
                                         {"is_quantized", int64_t{2}}});
  // One item that is not text empties the whole list; "x" is not kept on its own.
  parameter("B", "d0", "A", 0, {{"value_items", test::text(R"(["x",1])")}});
  parameter("C", "d0", "B", 0);
  parameter("D", "d0", std::nullopt, 1);
  // A parent that does not exist drops the parameter. It is not promoted to a root, which would
  // show it at the wrong level.
  parameter("lost", "d0", "missing", 2);
  // E does exist, but on d1. Parents are looked up within one device, so this row appears neither
  // under d0 nor as a child of E.
  parameter("elsewhere", "d0", "E", 3);
  parameter("E", "d1", std::nullopt, 0);
  // Each of these two names the other as its parent, so no root leads to them. They are left out,
  // and the read must still come to an end.
  parameter("loop1", "d1", "loop2", 1);
  parameter("loop2", "d1", "loop1", 2);
  parameter("stray", "no-device", std::nullopt, 0);

  const auto schema = read();
  EXPECT_TRUE(schema.has_snapshot);
  ASSERT_EQ(schema.tracks.size(), 3u);
  EXPECT_EQ(schema.tracks[0].id, "t-null");  // NULL sorts first and counts as 0
  EXPECT_EQ(schema.tracks[1].id, "t-zero");
  EXPECT_EQ(schema.tracks[2].id, "t-late");
  EXPECT_EQ(schema.tracks[0].type, TrackType::Midi);
  EXPECT_EQ(schema.tracks[1].type, TrackType::Master);
  EXPECT_EQ(schema.tracks[2].type, TrackType::Audio);
  EXPECT_EQ(schema.tracks[0].chain_index, 0);

  const auto& devices = schema.tracks[0].devices;
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].id, "d0");
  EXPECT_EQ(devices[0].role, DeviceRole::AudioEffect);
  EXPECT_FALSE(devices[0].enabled);
  EXPECT_EQ(devices[0].als_id, "als:1");
  ASSERT_TRUE(devices[0].rack.has_value());
  EXPECT_EQ(devices[0].rack->drum_pads.at(0).note, 36);
  EXPECT_EQ(devices[1].role, DeviceRole::MidiEffect);
  EXPECT_EQ(devices[1].host_parameter_count, 0u);
  EXPECT_FALSE(devices[1].rack.has_value());

  const auto& roots = devices[0].parameters;
  // Just A and D remain of d0's six parameters at this level: B and C are nested below A, while
  // lost and elsewhere are gone.
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0].id, "A");
  EXPECT_EQ(roots[0].value, 1.0);
  EXPECT_EQ(roots[0].is_quantized, true);
  EXPECT_EQ(roots[0].value_items, (std::vector<std::string>{"x", "y"}));
  ASSERT_EQ(roots[0].children.size(), 1u);
  EXPECT_EQ(roots[0].children[0].id, "B");
  EXPECT_TRUE(roots[0].children[0].value_items.empty());
  ASSERT_EQ(roots[0].children[0].children.size(), 1u);
  EXPECT_EQ(roots[0].children[0].children[0].id, "C");
  EXPECT_EQ(roots[1].id, "D");
  EXPECT_TRUE(roots[1].children.empty());
  ASSERT_EQ(devices[1].parameters.size(), 1u);
  EXPECT_EQ(devices[1].parameters[0].id, "E");
  EXPECT_TRUE(devices[1].parameters[0].children.empty());
}

TEST_F(SchemaRead, ARequiredColumnThatDoesNotConvertFailsTheRead) {
  add_session("S");
  struct Case {
    const char* name;
    // The rows are inserted when the function is called, after the tables are emptied, not when
    // the case list is built.
    std::function<void()> rows;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"track without number", [&] { track("t", {{"number", nullptr}}); }, "Failed to collect tracks: "},
      {"device with an unreadable flag",
       [&] {
         track("t");
         device("d", "t");
         // SQLite keeps this as text even in an integer column, because it converts only text that
         // looks like a number.
         exec("UPDATE devices SET enabled = 'on'");
       },
       "Failed to read device: "},
      {"parameter with a name in bytes",
       [&] {
         track("t");
         device("d", "t");
         parameter("p", "d", std::nullopt, 0);
         // A blob is not converted to text on storing, so the reader meets bytes where it needs a
         // string.
         exec("UPDATE parameters SET name = X'00ff'");
       },
       "Failed to collect parameters: "},
  };
  for (const auto& c : cases) {
    // Children go before their parents, and each case starts from empty tables, so a bad row left
    // by one case cannot cause the failure expected of the next.
    exec("DELETE FROM parameters; DELETE FROM devices; DELETE FROM tracks;");
    c.rows();
    auto schema = read_project_schema(storage, "S");
    ASSERT_FALSE(schema) << c.name;
    EXPECT_TRUE(schema.error().starts_with(c.prefix)) << c.name << ": " << schema.error();
  }
}

TEST_F(SchemaRead, TheMeterComesFromTheNewestSnapshotThatCarriesAWholeOne) {
  add_session("S");
  struct Case {
    const char* name;
    std::vector<std::string> payloads;  // oldest first
    Meter want;
  };
  // Payloads get times 10, 20, 30 and so on, and the search goes from the newest back. In the
  // first case the one at 30 has a zero numerator and is passed over, so 7/8 at 20 wins and 3/4 at
  // 10 is not reached. A value of 6.0 is refused although it is whole. The deeply nested payload
  // carries a complete 3/4, so accepting it would show as a wrong answer. The escaped key rules
  // out a plain text search for the name. Finding nothing is a success with an empty meter.
  const std::vector<Case> cases = {
      {"newest has 0, the one before 7/8",
       {R"({"signature_numerator":3,"signature_denominator":4})", R"({"signature_numerator":7,"signature_denominator":8})",
        R"({"signature_numerator":0,"signature_denominator":4})"},
       {7, 8}},
      {"a fraction is passed over",
       {R"({"signature_numerator":5,"signature_denominator":4})", R"({"signature_numerator":6.0,"signature_denominator":8})"},
       {5, 4}},
      {"one part alone, text, nesting too deep and broken JSON are passed over",
       {R"({"signature_numerator":2,"signature_denominator":2})", R"({"signature_numerator":3})",
        R"({"signature_numerator":"3","signature_denominator":4})", "{\"signature_numerator\":3,",
        "{\"signature_numerator\":3,\"signature_denominator\":4,\"x\":" + std::string(20'000, '[') +
            std::string(20'000, ']') + "}"},
       {2, 2}},
      {"an escaped key still counts", {R"({"signature_\u006eumerator":9,"signature_denominator":8})"}, {9, 8}},
      {"none at all", {R"({"tracks":[]})"}, {}},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM events");
    int64_t t = 0;
    for (const auto& p : c.payloads) add_event("S", "set_snapshot", t += 10, {{"payload", test::text(p)}});
    auto meter = read_latest_meter(storage, "S");
    ASSERT_TRUE(meter) << meter.error();
    EXPECT_EQ(*meter, c.want) << c.name;
  }

  // The changed flag comes from the event alone: no snapshot is present, so both signature parts
  // stay empty.
  exec("DELETE FROM events");
  add_event("S", "time_signature_changed", 5);
  const auto schema = read();
  EXPECT_TRUE(schema.meter_changed);
  EXPECT_FALSE(schema.signature_numerator.has_value());
  EXPECT_FALSE(schema.signature_denominator.has_value());
}

TEST_F(SchemaRead, TheNewestSnapshotIsByTimeThenByIdWhateverTheOrderTheyWereStoredIn) {
  add_session("S");
  add_session("other");
  const auto snapshot = [&](const char* session, int64_t at, int numerator) {
    add_event(session, "live_set_snapshot", at,
              {{"payload", test::text(R"({"signature_numerator":)" + std::to_string(numerator) +
                                      R"(,"signature_denominator":4})")}});
  };
  snapshot("S", 20, 3);
  snapshot("S", 10, 5);       // stored later, made earlier
  snapshot("other", 90, 9);   // another take's
  // This is newer than S's snapshots and carries a full meter, but its type is not a snapshot, so
  // 6/4 must not be picked.
  add_event("S", "parameter_changed", 30, {{"payload", test::text(R"({"signature_numerator":6,"signature_denominator":4})")}});
  auto meter = read_latest_meter(storage, "S");
  ASSERT_TRUE(meter) << meter.error();
  EXPECT_EQ(*meter, (Meter{3, 4}));
  snapshot("S", 20, 7);       // the same time as the first: the later id is newer
  meter = read_latest_meter(storage, "S");
  ASSERT_TRUE(meter) << meter.error();
  EXPECT_EQ(*meter, (Meter{7, 4}));
}

// Overwrites the next-page pointer of the overflow page holding `marker`, so
// reading that row's payload finds the file damaged.
void break_overflow_chain(const std::filesystem::path& file, const std::string& marker) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t at = bytes.find(marker);
  // A failed assertion returns from this helper only; the calling test carries on.
  ASSERT_NE(at, std::string::npos);
  // Rounds the marker's offset down to the start of its page: offset 10,000 gives page 2, which
  // starts at 8,192. An overflow page keeps the next page's number in its first four bytes, and
  // the value written there lies far beyond the end of the file.
  const size_t page = at / 4096;
  f.seekp(static_cast<std::streamoff>(page * 4096));
  const char pointer[4] = {'\x7f', '\x7f', '\x7f', '\x7f'};
  f.write(pointer, 4);
}

TEST_F(SchemaRead, AMeterRowThatCannotBeReadIsAFailureNotAMissingMeter) {
  add_session("S");
  add_event("S", "set_snapshot", 10, {{"payload", test::text(R"({"signature_numerator":3,"signature_denominator":4})")}});
  std::string big = R"({"signature_numerator":7,"signature_denominator":8,"pad":")";
  // Forty blocks of just over 1,000 bytes make the payload about ten pages long, so it spills into
  // a chain of overflow pages. The block used as marker sits near the middle, well away from the
  // row's first page.
  for (int i = 0; i < 40; ++i) big += "block-" + std::to_string(i) + std::string(1'000, 'x');
  big += "\"}";
  add_event("S", "set_snapshot", 20, {{"payload", test::text(big)}});
  // The rows may still be in the write-ahead log. The checkpoint moves them into the main file,
  // which has to happen before that file is searched and damaged directly.
  exec("PRAGMA wal_checkpoint(TRUNCATE)");
  storage.anchor.reset();
  break_overflow_chain(dir / "tarrow-studio.sqlite", "block-20");

  // The older 3/4 snapshot is still intact. Falling back to it, or answering with no meter, would
  // hide the damage, so both this read and the whole schema read must fail.
  auto meter = read_latest_meter(storage, "S");
  ASSERT_FALSE(meter) << "read as " << meter->numerator.value_or(0) << "/" << meter->denominator.value_or(0);
  EXPECT_TRUE(meter.error().starts_with("Failed to read meter: ")) << meter.error();
  EXPECT_FALSE(read_project_schema(storage, "S"));
}

}  // namespace
}  // namespace tarrow
