/*
 * Checks how stored event rows become change events: which rows are chosen and in what order, how
 * columns and payload fields convert, and whether packed events come back unchanged. The payload
 * and packing tests work on plain values, while the fixture's tests insert rows for two sessions
 * and read them over a new connection. Bad input is treated in two ways: an unusable payload only
 * leaves its fields unset, but an unreadable column fails the whole read.
 */
#include "changes/change_events.h"

#include "changes_library.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

// A document nested far deeper than any reader accepts.
std::string deep_payload(const std::string& inner) {
  // The brackets balance, so around a valid inner value depth alone makes the text unreadable.
  return std::string(20'000, '[') + inner + std::string(20'000, ']');
}

TEST(PayloadFields, EachKeyIsReadOnItsOwn) {
  struct Case {
    std::optional<std::string> payload;
    AutomationFields automation;
    ArrangementFields arrangement;
  };
  // A key of the wrong kind is left unset without spoiling its neighbours. The start time takes
  // only a non-negative integer literal, so 1500 is read but 1500.0, 1e3, -1 and "1500" are not.
  // Beats take any JSON number, so 12 becomes 12.0 while a quoted "8" stays unset.
  const std::vector<Case> cases = {
      {std::nullopt, {}, {}},
      {"not json", {}, {}},
      {"[1,2]", {}, {}},
      {R"({"automation_start_ms":1500})", {1500, {}, {}}, {}},
      {R"({"automation_start_ms":1500.0})", {}, {}},
      {R"({"automation_start_ms":-1})", {}, {}},
      {R"({"automation_start_ms":"1500"})", {}, {}},
      {R"({"automation_start_ms":1e3})", {}, {}},
      {R"({"automation_start_position":"","automation_end_position":"9.1.1"})", {{}, "", "9.1.1"}, {}},
      {R"({"observed_arrangement_beats":12,"arrangement_start_beats":4.5,"arrangement_end_beats":"8"})",
       {},
       {{}, 12.0, 4.5, {}}},
      {R"({"observed_arrangement_position":17,"observed_arrangement_beats":"12"})", {}, {}},
      {R"({"observed_arrangement_position":"5.1.1","automation_start_ms":[]})", {}, {"5.1.1", {}, {}, {}}},
      {R"({"automation_start_ms":1} trailing)", {}, {}},
      {deep_payload(R"({"automation_start_ms":1})"), {}, {}},
  };
  // Both readers see each payload, which also shows that neither picks up the other's keys.
  for (const auto& c : cases) {
    // The cut at 60 characters keeps the deeply nested payload out of failure messages.
    const std::string name = c.payload ? c.payload->substr(0, 60) : "<none>";
    EXPECT_EQ(read_automation_fields(c.payload), c.automation) << name;
    EXPECT_EQ(read_arrangement_fields(c.payload), c.arrangement) << name;
  }
}

TEST(PackedChangeEvents, UnpackGivesBackEachEventAsPacked) {
  ChangeEvent full;
  full.id = -3;
  full.event_type = "automation_edited";
  full.timestamp_ms = 1'718'000'000'000;
  full.track_name = "Bass";
  // Empty text must come back as empty text and not as an unset field; the same goes for the false
  // flag and the zero start time below.
  full.track_id = "";
  full.device_id = "501";
  full.device_name = std::string(300, 'd');  // longer than any inline text
  full.parameter_name = "1 Gain A";
  full.parameter_value = 0.5;
  full.previous_parameter_value = -0.0;
  full.parameter_value_percent = 50;
  full.previous_parameter_value_percent = 1e-300;
  full.parameter_display_value = "0 dB";
  // The explicit length of 3 keeps the zero byte and the b after it; without it the string would
  // end at a.
  full.previous_parameter_display_value = std::string("a\0b", 3);
  full.parameter_is_quantized = false;
  full.automation_start_ms = 0;
  full.automation_start_position = "1.1.1";
  full.automation_end_position = "";
  full.observed_arrangement_position = "9.1.1";
  full.observed_arrangement_beats = 32;
  ChangeEvent bare;
  bare.id = 7;
  bare.event_type = "parameter_changed";
  bare.timestamp_ms = 5;
  ChangeEvent quantized = bare;
  quantized.parameter_is_quantized = true;
  quantized.timestamp_ms = 5;
  quantized.id = 8;

  PackedChangeEvents packed;
  // Time drops from 1,718,000,000,000 to 5 between the first two events, which is enough to end
  // the order. Adding full twice shows that a repeated event is kept.
  for (const auto* e : {&full, &bare, &quantized, &full}) packed.add(*e);
  EXPECT_EQ(packed.size(), 4u);
  EXPECT_FALSE(packed.in_order()) << "the last event goes back in time";
  std::vector<ChangeEvent> back;
  packed.for_each([&](ChangeEvent& e) {
    back.push_back(e);
    return true;
  });
  EXPECT_EQ(back, (std::vector<ChangeEvent>{full, bare, quantized, full}));

  size_t seen = 0;
  // The first visit compares 1 < 2 and goes on, the second compares 2 < 2 and stops, so two of the
  // four events are seen.
  packed.for_each([&](ChangeEvent&) { return ++seen < 2; });
  EXPECT_EQ(seen, 2u) << "a visit that answers false ends the walk";

  // Both events have time 5, with ids 7 and then 8, so a tie in time still counts as in order.
  PackedChangeEvents ordered;
  ordered.add(bare);
  ordered.add(quantized);
  EXPECT_TRUE(ordered.in_order());
}

class ChangeEvents : public test::ChangesLibrary {
 protected:
  void SetUp() override {
    ChangesLibrary::SetUp();
    add_session("S");
    add_session("other");
  }
  std::expected<std::vector<ChangeEvent>, std::string> read(const std::string& session = "S") {
    // A failed open throws from value() here, so an error in the result comes from the read
    // itself.
    auto conn = open_connection(storage).value();
    return read_change_events(conn, session);
  }
};

TEST_F(ChangeEvents, OnlyTheSevenKindsOfThisTakeInTimeThenIdOrder) {
  // The late event is inserted first and so has the lowest id; ordering by id alone would put it
  // at the front. The two events at 100 then need the id to settle their order.
  const int64_t late = add_event("S", "volume_changed", 300);
  const int64_t a = add_event("S", "parameter_changed", 100);
  const int64_t b = add_event("S", "send_changed", 100);
  add_event("S", "clip_notes_changed", 50);
  add_event("S", "live_set_snapshot", 60);
  add_event("other", "parameter_changed", 10);
  const int64_t first = add_event("S", "automation_edited", 20);
  // These complete the seven kinds. They share time 400 and are only counted, while the four
  // before them are checked by position.
  for (const char* type : {"device_parameter_changed", "automation_created", "pan_changed"}) add_event("S", type, 400);
  auto events = read();
  ASSERT_TRUE(events) << events.error();
  std::vector<int64_t> ids;
  for (const auto& e : *events) ids.push_back(e.id);
  ASSERT_EQ(ids.size(), 7u);
  EXPECT_EQ((std::vector<int64_t>{ids[0], ids[1], ids[2], ids[3]}), (std::vector<int64_t>{first, a, b, late}));
}

TEST_F(ChangeEvents, ColumnsConvertByTheirStorageClass) {
  add_event("S", "parameter_changed", 1,
            {{"parameter_value", int64_t{3}},
             {"previous_parameter_value", 0.25},
             {"parameter_is_quantized", int64_t{2}},
             {"track_id", test::text("12")},
             {"payload", test::text(R"({"automation_start_ms":1500,"observed_arrangement_beats":16})")}});
  // The flag 0 reads as false, whereas the next row, which sets no flag, reads as unset. Neither
  // bad payload stops its row from being read.
  add_event("S", "parameter_changed", 2, {{"parameter_is_quantized", int64_t{0}}, {"payload", test::text("{oops")}});
  add_event("S", "parameter_changed", 3, {{"payload", test::text(deep_payload("1"))}});
  auto events = read();
  ASSERT_TRUE(events) << events.error();
  ASSERT_EQ(events->size(), 3u);
  const ChangeEvent& e = (*events)[0];
  EXPECT_EQ(e.parameter_value, 3.0);
  EXPECT_EQ(e.previous_parameter_value, 0.25);
  EXPECT_EQ(e.parameter_is_quantized, true);
  EXPECT_EQ(e.track_id, "12");
  EXPECT_EQ(e.automation_start_ms, 1500);
  EXPECT_EQ(e.observed_arrangement_beats, 16.0);
  EXPECT_FALSE(e.als_track_id.has_value());
  EXPECT_FALSE(e.als_device_id.has_value());
  EXPECT_EQ((*events)[1].parameter_is_quantized, false);
  EXPECT_FALSE((*events)[1].automation_start_ms.has_value());
  EXPECT_FALSE((*events)[2].parameter_is_quantized.has_value());
}

TEST_F(ChangeEvents, OneUnreadableRowFailsTheWholeRead) {
  // Values the columns' affinity cannot turn into their own kind.
  struct Case {
    const char* name;
    const char* set;
  };
  const std::vector<Case> cases = {
      {"value stored as text", "parameter_value = 'three'"},
      {"flag stored as a fraction", "parameter_is_quantized = 1.5"},
      {"name stored as bytes", "parameter_name = X'4761696e'"},
      {"time stored as text", "timestamp_ms = 'soon'"},
  };
  for (const auto& c : cases) {
    // Without this, the bad row of an earlier case would make the later cases fail for the wrong
    // reason.
    exec("DELETE FROM events");
    add_event("S", "parameter_changed", 1);
    const int64_t bad = add_event("S", "parameter_changed", 2);
    // The row is first inserted in good form and then spoiled in one column, beside a good row
    // that must not be returned alone.
    exec(std::string("UPDATE events SET ") + c.set + " WHERE id = " + std::to_string(bad));
    auto events = read();
    ASSERT_FALSE(events) << c.name;
    EXPECT_TRUE(events.error().starts_with("Failed to collect change events: ")) << events.error();
  }
}

TEST_F(ChangeEvents, ATakeWithoutChangesReadsEmpty) {
  // A session with only other kinds of event and an id with no session both give an empty list,
  // not an error.
  add_event("S", "clip_created", 1);
  auto events = read();
  ASSERT_TRUE(events);
  EXPECT_TRUE(events->empty());
  auto none = read("no-such-take");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace tarrow
