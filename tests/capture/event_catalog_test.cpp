/*
 * Checks the table that gives each event type its title, description and class, and the rule that
 * decides which events count as activity. The first test walks the whole table and pins its
 * totals, so adding or moving a type means changing the numbers there. The other two run tables of
 * cases through the lookup functions, including names outside the catalogue, which must get a
 * fallback and not an error.
 */
#include "capture/event_catalog.h"

#include <gtest/gtest.h>

#include <set>

namespace tarrow {
namespace {

TEST(EventCatalog, HoldsEachTypeOnceInItsClass) {
  std::set<std::string_view> names;
  // Indexed by the numeric value of EventClass, so the order of the enumerators decides which
  // total is which. The three totals, 37, 51 and 23, add up to the 111 rows.
  int counts[3] = {0, 0, 0};
  for (const auto& row : event_catalog()) {
    names.insert(row.event_type);
    ++counts[static_cast<int>(row.event_class)];
    EXPECT_FALSE(row.title.empty()) << row.event_type;
    EXPECT_TRUE(row.description.ends_with(".")) << row.event_type;
  }
  EXPECT_EQ(event_catalog().size(), 111u);
  // The set drops repeats, so a type listed twice would leave fewer names than rows.
  EXPECT_EQ(names.size(), 111u);
  EXPECT_EQ(counts[0], 37);
  EXPECT_EQ(counts[1], 51);
  EXPECT_EQ(counts[2], 23);
}

struct LookupCase {
  std::string type;
  std::string title;
  std::string description;
  EventClass cls;
};

TEST(EventCatalog, Lookups) {
  // Two types may share one text, as parameter_changed and device_parameter_changed do. Names must
  // match exactly: a capital, a trailing space or a mere prefix falls back to a text built from
  // the name, with class Coalescible.
  const std::vector<LookupCase> cases = {
      {"track_name_changed", "Track Renamed", "A track was renamed in Ableton.", EventClass::Critical},
      {"automation_deleted", "Automation Deleted", "Automation was removed from a parameter in Ableton.",
       EventClass::Coalescible},
      {"parameter_changed", "Parameter Changed", "A device parameter was adjusted.", EventClass::Important},
      {"device_parameter_changed", "Parameter Changed", "A device parameter was adjusted.", EventClass::Important},
      {"device_loaded", "Bridge Loaded", "The capture bridge initialized.", EventClass::Important},
      {"heartbeat", "Heartbeat Received", "Heartbeat received from the Tarrow control surface.",
       EventClass::Coalescible},
      {"creative_decision", "Creative Decision", "A creative decision marker was received.", EventClass::Critical},
      {"raw_max_message", "Raw Max Message", "Raw Max message received for debugging.", EventClass::Coalescible},
      // Outside the catalogue: exact names only.
      {"Track_name_changed", "Tarrow Event: Track_name_changed", "Tarrow event received: Track_name_changed",
       EventClass::Coalescible},
      {"heartbeat ", "Tarrow Event: heartbeat ", "Tarrow event received: heartbeat ", EventClass::Coalescible},
      {"heart", "Tarrow Event: heart", "Tarrow event received: heart", EventClass::Coalescible},
      {"", "Tarrow Event: ", "Tarrow event received: ", EventClass::Coalescible},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(event_title(c.type), c.title);
    EXPECT_EQ(event_description(c.type), c.description);
    EXPECT_EQ(event_class(c.type), c.cls);
  }
  EXPECT_EQ(event_class_name(EventClass::Critical), "Critical");
  EXPECT_EQ(event_class_name(EventClass::Important), "Important");
  EXPECT_EQ(event_class_name(EventClass::Coalescible), "Coalescible");
}

TEST(EventCatalog, ActivityTest) {
  struct Case {
    std::string type;
    std::optional<std::string> payload;
    bool want;
  };
  // Both the type and the payload can rule an event out. The same parameter_changed passes with a
  // plain value but not with a printed object address, and that match is case-sensitive, as the
  // upper-case payload shows. Unknown types count as activity, so "Heartbeat" passes where
  // "heartbeat" does not.
  const std::vector<Case> cases = {
      {"project_saved", std::nullopt, false},
      {"heartbeat", std::nullopt, false},
      {"bridge_started", "{}", false},
      {"selected_track_focus_snapshot", "{}", false},
      {"session_snapshot_completed", "{}", false},
      {"parameter_changed", R"({"value":1})", true},
      {"parameter_changed", R"({"device":"<Device object at 0x7f00>"})", false},
      {"parameter_changed", R"({"device":"OBJECT AT 0X7f00"})", true},
      {"some_new_type", std::nullopt, true},
      {"Heartbeat", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // The view points into the case's own string, which outlives the call. An absent payload stays
    // nullopt and does not become empty text.
    const std::optional<std::string_view> payload =
        c.payload ? std::optional<std::string_view>(*c.payload) : std::nullopt;
    EXPECT_EQ(batch_activity_event(c.type, payload), c.want);
  }
}

}  // namespace
}  // namespace tarrow
