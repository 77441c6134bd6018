// A fresh library for the change-history tests, with helpers that write the
// rows telemetry cannot produce directly: takes, events of any shape, and
// projection rows as an older build or another tool might have left them.
#pragma once

#include "support/library_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tarrow::test {

// One column value of a direct row; NULL, integer, real or text.
using Cell = std::variant<std::nullptr_t, int64_t, double, std::string>;
inline Cell text(std::string s) { return Cell(std::move(s)); }
using Columns = std::vector<std::pair<std::string, Cell>>;

// `base` with each column of `more` replacing the one of the same name or
// added after them.
inline Columns merged(Columns base, const Columns& more) {
  for (const auto& [name, cell] : more) {
    bool replaced = false;
    for (auto& [have, value] : base) {
      if (have == name) {
        value = cell;
        replaced = true;
      }
    }
    if (!replaced) base.emplace_back(name, cell);
  }
  return base;
}

inline void bind_cell(Statement& st, int index, const Cell& cell) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) st.bind(index, std::nullopt);
        else st.bind(index, v);
      },
      cell);
}

class ChangesLibrary : public LibraryTest {
 protected:
  void add_session(const std::string& id, int64_t started_at_ms = 1'000) {
    insert("sessions", {{"id", text(id)}, {"started_at_ms", started_at_ms}, {"created_at_ms", started_at_ms}});
  }

  // One stored event; `columns` add to or replace the required ones.
  int64_t add_event(const std::string& session, const std::string& type, int64_t timestamp_ms, Columns columns = {}) {
    Columns all = {{"session_id", text(session)}, {"protocol", text("tarrow.protocol.v1")},
                   {"source", text("control_surface")},  {"event_type", text(type)},
                   {"timestamp_ms", timestamp_ms},        {"title", text(type)},
                   {"description", text(type)},           {"created_at_ms", timestamp_ms}};
    return insert("events", merged(std::move(all), columns));
  }

  // Inserts one row and answers its rowid.
  int64_t insert(const std::string& table, const Columns& columns) {
    std::string names, marks;
    for (size_t i = 0; i < columns.size(); ++i) {
      names += (i ? ", " : "") + columns[i].first;
      marks += (i ? ", ?" : "?") + std::to_string(i + 1);
    }
    auto conn = open_connection(storage).value();
    auto st = conn.prepare("INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")");
    EXPECT_TRUE(st) << st.error();
    if (!st) return 0;
    for (size_t i = 0; i < columns.size(); ++i) bind_cell(*st, static_cast<int>(i + 1), columns[i].second);
    auto r = st->run();
    EXPECT_TRUE(r) << r.error() << " in " << table;
    return conn.last_insert_rowid();
  }

  // Every row of a query, each column as text ("<null>" for NULL).
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    auto conn = open_connection(storage).value();
    auto st = conn.prepare(sql);
    EXPECT_TRUE(st) << st.error() << "\n" << sql;
    if (!st) return out;
    while (true) {
      auto row = st->step();
      EXPECT_TRUE(row) << row.error();
      if (!row || !*row) break;
      std::vector<std::string> cols;
      for (int c = 0; c < st->column_count(); ++c) cols.push_back(st->opt_text(c).value_or("<null>"));
      out.push_back(std::move(cols));
    }
    return out;
  }

  // The first column of every row.
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    for (auto& r : rows(sql)) out.push_back(r.empty() ? "" : r[0]);
    return out;
  }
};

}  // namespace tarrow::test
