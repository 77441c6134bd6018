// A fresh library on disk with a hand-moved clock, for storage tests.
#pragma once

#include "storage/schema.h"
#include "storage/storage.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tarrow::test {

class LibraryTest : public ::testing::Test {
 protected:
  LibraryTest() : clock(std::make_shared<ManualClock>(1'700'000'000'000)) {}
  void SetUp() override {
    auto r = init_schema(dir / "tarrow-studio.sqlite", *clock);
    ASSERT_TRUE(r) << r.error();
    storage.clock = clock;
    set_database_path(storage, dir / "tarrow-studio.sqlite");
  }

  void exec(const std::string& sql) {
    auto conn = open_connection(storage).value();
    auto r = conn.exec(sql);
    ASSERT_TRUE(r) << r.error() << "\n" << sql;
  }

  // The first column of the first row as text; "<none>" without a row and
  // "<null>" for NULL.
  std::string query(const std::string& sql) {
    auto conn = open_connection(storage).value();
    auto st = conn.prepare(sql);
    if (!st) return "<error: " + st.error() + ">";
    auto row = st->step();
    if (!row) return "<error: " + row.error() + ">";
    if (!*row) return "<none>";
    return st->opt_text(0).value_or("<null>");
  }

  int64_t now() const { return now_ms(*clock).value(); }

  TempDir dir;
  std::shared_ptr<ManualClock> clock;
  Storage storage;
};

}  // namespace tarrow::test
