#include "storage/fresh_schema.h"

#include "storage/schema.h"
#include "storage/storage.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace tarrow {
namespace {

// Everything a library's file says about its schema and what init_schema
// wrote into it: sqlite_master in its order, each table's columns, and the
// rows of every table.
std::string describe(const std::filesystem::path& path) {
  auto conn = open_schema_connection(path).value();
  std::string out;
  std::vector<std::string> tables;
  auto master = conn.prepare("SELECT type, name, tbl_name, coalesce(sql, '-') FROM sqlite_master ORDER BY rowid").value();
  while (master.step().value()) {
    out += master.text(0) + " " + master.text(1) + " " + master.text(2) + ": " + master.text(3) + "\n";
    if (master.text(0) == "table") tables.push_back(master.text(1));
  }
  for (const auto& table : tables) {
    auto columns = conn.prepare("SELECT name, type, \"notnull\", coalesce(dflt_value, '-'), pk FROM pragma_table_info('" +
                                table + "')")
                       .value();
    while (columns.step().value())
      out += table + "." + columns.text(0) + " " + columns.text(1) + " " + columns.text(2) + " " + columns.text(3) +
             " " + columns.text(4) + "\n";
    auto rows = conn.prepare("SELECT * FROM \"" + table + "\"").value();
    while (rows.step().value()) {
      out += table + " row:";
      for (int i = 0; i < sqlite3_column_count(rows.get()); ++i)
        out += " " + rows.opt_text(i).value_or("NULL");
      out += "\n";
    }
  }
  return out;
}

// A new library made from the schema the build kept is the library the
// steps make one statement at a time; a library that already holds anything
// is left to the steps.
TEST(FreshSchema, SameLibraryAsStepByStep) {
  test::TempDir dir;
  use_fresh_schema({});
  ASSERT_TRUE(init_schema(dir / "steps.sqlite"));
  const auto kept = built_fresh_schema();
  ASSERT_GT(kept.size(), 40u);
  use_fresh_schema(kept);
  ASSERT_TRUE(init_schema(dir / "kept.sqlite"));
  const std::string want = describe(dir / "steps.sqlite");
  EXPECT_NE(want.find("events.action_cause TEXT"), std::string::npos);
  EXPECT_EQ(describe(dir / "kept.sqlite"), want);

  // Run again on a made library, and on one that holds a table of its own.
  ASSERT_TRUE(init_schema(dir / "kept.sqlite"));
  EXPECT_EQ(describe(dir / "kept.sqlite"), want);
  {
    auto conn = open_schema_connection(dir / "other.sqlite").value();
    ASSERT_TRUE(conn.exec("CREATE TABLE producer_own (x)"));
  }
  ASSERT_TRUE(init_schema(dir / "other.sqlite"));
  EXPECT_NE(describe(dir / "other.sqlite").find("events.action_cause TEXT"), std::string::npos);
  use_fresh_schema({});
}

}  // namespace
}  // namespace tarrow
