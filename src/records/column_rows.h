// A list of records written as columns instead of one object per record.
//
// A long take's pieces carry tens of thousands of records whose texts repeat
// (the type, the cause, the track, device and control names, the displayed
// values) and whose ids run on. As objects, every record repeats every key
// and every text, and the page makes a fresh string of each; as columns each
// key is written once, each text once in the piece's table of texts (the
// page's records then share the one string made of it) and a column of whole
// numbers as the steps between them.
//
// `ColumnRows` takes records through the same calls a `JsonWriter` takes for
// an object (begin_object, field, field_if_set, end_object), so a record's
// own writer fills it unchanged: a key the writer leaves out stays out of
// that record, a null stays null, and every record keeps its keys' order.
// It is written as
//   {"shapes":[[column, ...], ...],     each distinct list of keys of a record,
//                                       as the columns in the record's order
//    "runs":[shape, count, ...],        the records in order, as runs of shapes
//    "columns":[column, ...]}
// where a column is {"key":name, and one of
//    "texts":[i, ...]}                  indices into the piece's table of texts
//    "prefix":p, "deltas":[d, ...]}     texts p + a number: each number the last
//                                       one given plus d, the first 0 plus d
//    "deltas":[d, ...]}                 whole numbers, read the same way
//    "numbers":[x, ...]}                numbers as they are
//    "flags":[b, ...]}                  booleans
// holding one entry per record that has the key, in order, null for a null
// (a null leaves the running number where it was).
#pragma once

#include "base/json_write.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace tarrow {

// The texts of one piece, each written once; a column names a text by its
// place here.
class TextTable {
 public:
  uint32_t index(std::string_view text);
  void write(JsonWriter& w) const;
  void clear();

 private:
  std::unordered_map<std::string_view, uint32_t> places_;
  std::vector<std::string_view> texts_;
};

// The texts given to a ColumnRows are held as views: they must outlive it
// (or its next clear()).
class ColumnRows {
 public:
  ColumnRows& begin_object();
  ColumnRows& end_object();

  template <class T>
  ColumnRows& field(std::string_view key, const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
      cell(key, Kind::Flag).flag = v;
    } else if constexpr (std::is_floating_point_v<T>) {
      cell(key, Kind::Number).number = double(v);
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
      cell(key, Kind::Unsigned).whole = uint64_t(v);
    } else if constexpr (std::is_integral_v<T>) {
      cell(key, Kind::Signed).whole = uint64_t(int64_t(v));
    } else {
      const std::string_view text(v);
      Cell& c = cell(key, Kind::Text);
      c.text = text.data();
      c.size = text.size();
    }
    return *this;
  }

  template <class T>
  ColumnRows& field(std::string_view key, const std::optional<T>& v) {
    if (v) return field(key, *v);
    cell(key, kind_of<T>()).null = true;
    return *this;
  }

  template <class T>
  ColumnRows& field_if_set(std::string_view key, const std::optional<T>& v) {
    if (v) field(key, *v);
    return *this;
  }

  size_t rows() const { return rows_; }
  // Writes the columns, adding their texts to `texts`.
  void write(JsonWriter& w, TextTable& texts) const;
  // Empties the list, keeping its room for the next.
  void clear();

 private:
  enum class Kind : uint8_t { Text, Number, Signed, Unsigned, Flag };
  // One value, of its column's kind. A take's pieces hold millions.
  struct Cell {
    union {
      const char* text;
      double number;
      uint64_t whole;  // a signed number as its two's complement
      bool flag;
    };
    size_t size;  // of a text
    bool null;
  };
  struct Column {
    std::string key;
    const char* key_at;  // where the key was given: the same literal each record
    Kind kind;
    std::vector<Cell> cells;
  };

  template <class T>
  static constexpr Kind kind_of() {
    if constexpr (std::is_same_v<T, bool>) return Kind::Flag;
    else if constexpr (std::is_floating_point_v<T>) return Kind::Number;
    else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) return Kind::Unsigned;
    else if constexpr (std::is_integral_v<T>) return Kind::Signed;
    else return Kind::Text;
  }

  Cell& cell(std::string_view key, Kind kind);
  void write_column(JsonWriter& w, const Column& c, TextTable& texts) const;

  std::vector<Column> columns_;
  std::vector<std::vector<Cell>> spare_;  // the room of the last list's columns
  std::vector<uint16_t> row_;                 // the columns of the record being written
  std::vector<std::vector<uint16_t>> shapes_;
  std::vector<std::pair<uint32_t, uint64_t>> runs_;  // shape, records
  size_t rows_ = 0;
};

}  // namespace tarrow
