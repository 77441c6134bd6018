#include "changes/parameter_changes_query.h"

#include "changes_library.h"
#include "records/json_form.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

class ParameterChanges : public test::ChangesLibrary {
 protected:
  void SetUp() override {
    ChangesLibrary::SetUp();
    add_session("S");
    add_session("other");
  }
  void change(const std::string& id, int64_t at, test::Columns more = {}, const std::string& session = "S") {
    test::Columns cols = {{"id", test::text(id)}, {"session_id", test::text(session)}, {"changed_at_ms", at}};
    if (id.starts_with("pc::")) cols.emplace_back("source_event_id", int64_t{std::stoll(id.substr(4))});
    insert("parameter_changes", test::merged(cols, more));
  }
  std::vector<std::string> ids() {
    auto changes = read_parameter_changes(storage, "S");
    EXPECT_TRUE(changes) << changes.error();
    std::vector<std::string> out;
    if (changes) {
      for (const auto& c : *changes) out.push_back(c.id);
    }
    return out;
  }
};

TEST_F(ParameterChanges, ChangesWithinOneMillisecondKeepTheOrderTheyWereMadeIn) {
  change("pc::10", 500);
  change("pc::9", 500);
  change("pc::100", 500);
  change("pc::11", 400);
  change("pc::1", 600);
  change("pc::2", 1, {}, "other");
  EXPECT_EQ(ids(), (std::vector<std::string>{"pc::11", "pc::9", "pc::10", "pc::100", "pc::1"}));
}

TEST_F(ParameterChanges, ColumnsConvertStrictlyByStorageClass) {
  change("pc::1", 10,
         {{"event_type", test::text("automation_edited")},
          {"is_quantized", int64_t{2}},
          {"automation_start_ms", int64_t{-1}},
          {"after_value", int64_t{3}},
          {"als_track_id", test::text("als:5")}});
  change("pc::2", 20, {{"is_quantized", int64_t{0}}, {"automation_start_ms", int64_t{0}}});
  auto changes = read_parameter_changes(storage, "S");
  ASSERT_TRUE(changes) << changes.error();
  ASSERT_EQ(changes->size(), 2u);
  EXPECT_EQ((*changes)[0].is_quantized, true);
  EXPECT_FALSE((*changes)[0].automation_start_ms.has_value());
  EXPECT_EQ((*changes)[0].after_value, 3.0);
  EXPECT_EQ((*changes)[1].is_quantized, false);
  EXPECT_EQ((*changes)[1].automation_start_ms, 0u);
  EXPECT_EQ(to_json((*changes)[1]),
            R"({"id":"pc::2","event_type":"parameter_changed","parameter_id":null,"track_name":null,"track_id":null,)"
            R"("device_id":null,"device_name":null,"parameter_name":null,"before_value":null,"after_value":null,)"
            R"("before_value_percent":null,"after_value_percent":null,"unit":null,"before_display_value":null,)"
            R"("after_display_value":null,"is_quantized":false,"reason":null,"automation_start_ms":0,)"
            R"("automation_start_position":null,"automation_end_position":null,"observed_arrangement_position":null,)"
            R"("observed_arrangement_beats":null,"changed_at_ms":20})");
  EXPECT_TRUE(to_json((*changes)[0]).find(R"("als_track_id":"als:5","device_name")") != std::string::npos);
}

TEST_F(ParameterChanges, OneBadRowFailsTheWholeRead) {
  struct Case {
    const char* name;
    const char* set;
  };
  const std::vector<Case> cases = {
      {"time as text", "changed_at_ms = 'later'"},
      {"event type as bytes", "event_type = X'70'"},
      {"value as text", "after_value = 'high'"},
      {"name not UTF-8", "parameter_name = CAST(X'ff' AS TEXT)"},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM parameter_changes");
    change("pc::1", 10);
    change("pc::2", 20);
    exec(std::string("UPDATE parameter_changes SET ") + c.set + " WHERE id = 'pc::2'");
    auto changes = read_parameter_changes(storage, "S");
    ASSERT_FALSE(changes) << c.name;
    EXPECT_TRUE(changes.error().starts_with("Failed to collect parameter_changes: ")) << changes.error();
  }
}

TEST_F(ParameterChanges, AnUnbuiltOrUnknownTakeHasNone) {
  auto none = read_parameter_changes(storage, "no-such-take");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(ids().empty());
}

}  // namespace
}  // namespace tarrow
