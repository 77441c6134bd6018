// Strict reads of one result column by its storage class, for the readers
// whose rows must convert exactly: NULL is absent only where a field is
// optional, a text field takes only TEXT holding valid UTF-8, and a number
// field takes REAL or INTEGER. The error names the column and what it held.
#pragma once

#include "storage/sqlite.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace tarrow {

std::expected<std::string, std::string> column_text(const Statement& st, int col);
std::expected<std::optional<std::string>, std::string> column_opt_text(const Statement& st, int col);
std::expected<int64_t, std::string> column_int(const Statement& st, int col);
std::expected<std::optional<int64_t>, std::string> column_opt_int(const Statement& st, int col);
// REAL as it is, INTEGER converted to a double.
std::expected<std::optional<double>, std::string> column_opt_real(const Statement& st, int col);
// INTEGER: true when not 0.
std::expected<std::optional<bool>, std::string> column_opt_flag(const Statement& st, int col);

// Loose storage-class checks for readers that validate a row before reading it.
inline bool column_is_text(const Statement& st, int col) { return st.column_type(col) == SQLITE_TEXT; }
inline bool column_is_integer(const Statement& st, int col) { return st.column_type(col) == SQLITE_INTEGER; }

// A stored count or time that cannot be negative: anything below 0 reads as 0.
inline uint64_t clamped_u64(int64_t v) { return v < 0 ? 0 : static_cast<uint64_t>(v); }

// The text of a storage class as the errors above name it ("NULL", "INTEGER" …).
std::string storage_class_name(int column_type);

// Reads the columns of one row with the rules above and keeps the first
// failure, so a row of many columns reads as a list of fields followed by
// one check of error().
class RowReader {
 public:
  explicit RowReader(const Statement& st) : st_(st) {}

  std::string text(int col) { return take(column_text(st_, col), std::string()); }
  std::optional<std::string> opt_text(int col) { return take(column_opt_text(st_, col), std::optional<std::string>()); }
  int64_t integer(int col) { return take(column_int(st_, col), int64_t{0}); }
  std::optional<int64_t> opt_integer(int col) { return take(column_opt_int(st_, col), std::optional<int64_t>()); }
  std::optional<double> opt_real(int col) { return take(column_opt_real(st_, col), std::optional<double>()); }
  std::optional<bool> opt_flag(int col) { return take(column_opt_flag(st_, col), std::optional<bool>()); }

  const std::optional<std::string>& error() const { return error_; }

 private:
  template <class T>
  T take(std::expected<T, std::string> r, T fallback) {
    if (r) return std::move(*r);
    if (!error_) error_ = std::move(r.error());
    return fallback;
  }

  const Statement& st_;
  std::optional<std::string> error_;
};

}  // namespace tarrow
