// Reads a list written as columns (records/column_rows.h) back into its
// records, as the page reads it: for checking that the columns hold exactly
// the records an object per record would. With nlohmann::ordered_json the
// records keep their keys' order, so a comparison checks that too.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarrow::test {

template <class J>
std::vector<J> column_values(const J& column, const J& strings) {
  std::vector<J> values;
  if (column.contains("texts")) {
    for (const auto& i : column["texts"]) values.push_back(i.is_null() ? J() : strings.at(i.template get<size_t>()));
  } else if (column.contains("deltas")) {
    const bool text = column.contains("prefix");
    int64_t at = 0;
    for (const auto& d : column["deltas"]) {
      if (d.is_null()) {
        values.emplace_back();
        continue;
      }
      at += d.template get<int64_t>();
      if (text) {
        values.emplace_back(column["prefix"].template get<std::string>() + std::to_string(at));
      } else {
        values.emplace_back(at);
      }
    }
  } else if (column.contains("numbers")) {
    for (const auto& x : column["numbers"]) values.push_back(x);
  } else if (column.contains("flags")) {
    for (const auto& b : column["flags"]) values.push_back(b);
  } else {
    throw std::runtime_error("a column of no known kind: " + column.dump());
  }
  return values;
}

template <class J>
J rows_of_columns(const J& list, const J& strings) {
  std::vector<std::vector<J>> values;
  for (const auto& column : list.at("columns")) values.push_back(column_values(column, strings));
  std::vector<size_t> used(values.size(), 0);
  J rows = J::array();
  const J& runs = list.at("runs");
  for (size_t r = 0; r + 1 < runs.size(); r += 2) {
    const J& shape = list.at("shapes").at(runs[r].template get<size_t>());
    for (int64_t n = runs[r + 1].template get<int64_t>(); n > 0; --n) {
      J row = J::object();
      for (const auto& c : shape) {
        const auto i = c.template get<size_t>();
        row[list["columns"][i]["key"].template get<std::string>()] = values.at(i).at(used[i]++);
      }
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

}  // namespace tarrow::test
