// The one JSON form of the history records: every record has a
// `write_json(JsonWriter&, const T&)` that writes its compact object with all
// keys in declared order; these helpers turn any such record, or a list of
// them, into text, so nested records are written by the same function that
// writes them alone.
#pragma once

#include "base/json_write.h"

#include <string>
#include <vector>

namespace tarrow {

template <class T>
concept JsonRecord = requires(JsonWriter& w, const T& r) { write_json(w, r); };

template <JsonRecord T>
void write_json_list(JsonWriter& w, const std::vector<T>& list) {
  w.begin_array();
  for (const auto& item : list) write_json(w, item);
  w.end_array();
}

template <JsonRecord T>
std::string to_json(const T& record) {
  JsonWriter w;
  write_json(w, record);
  return w.take();
}

template <JsonRecord T>
std::string to_json(const std::vector<T>& list) {
  JsonWriter w;
  write_json_list(w, list);
  return w.take();
}

}  // namespace tarrow
