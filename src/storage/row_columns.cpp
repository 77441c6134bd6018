/*
 * Looks at a column's storage class before reading it, because SQLite's own accessors would
 * silently convert a mismatched value. The optional readers settle NULL themselves and, apart from
 * column_opt_real, pass the rest to a stricter reader, whose error they hand on unchanged.
 */
#include "storage/row_columns.h"

#include "base/text.h"

namespace tarrow {
namespace {

std::string column_label(const Statement& st, int col) {
  const char* name = sqlite3_column_name(st.get(), col);
  // SQLite may return no name when it runs out of memory, hence the "?". A full message reads
  // "Invalid column type REAL for bpm at index 3".
  return std::string(name ? name : "?") + " at index " + std::to_string(col);
}

std::string wrong_class(const Statement& st, int col) {
  return "Invalid column type " + storage_class_name(st.column_type(col)) + " for " + column_label(st, col);
}

}  // namespace

std::string storage_class_name(int column_type) {
  switch (column_type) {
    case SQLITE_NULL: return "NULL";
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
  }
  return "unknown";
}

std::expected<std::string, std::string> column_text(const Statement& st, int col) {
  if (st.column_type(col) != SQLITE_TEXT) return std::unexpected(wrong_class(st, col));
  std::string text = st.text(col);
  // SQLite stores TEXT without checking its encoding, so the class alone does not prove the bytes
  // are UTF-8.
  if (!is_valid_utf8(text)) return std::unexpected("Invalid UTF-8 text for " + column_label(st, col));
  return text;
}

std::expected<std::optional<std::string>, std::string> column_opt_text(const Statement& st, int col) {
  // NULL has to be caught first, since column_text would refuse it as a wrong class.
  if (st.is_null(col)) return std::optional<std::string>{};
  auto text = column_text(st, col);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

std::expected<int64_t, std::string> column_int(const Statement& st, int col) {
  if (st.column_type(col) != SQLITE_INTEGER) return std::unexpected(wrong_class(st, col));
  return st.int64(col);
}

std::expected<std::optional<int64_t>, std::string> column_opt_int(const Statement& st, int col) {
  if (st.is_null(col)) return std::optional<int64_t>{};
  auto v = column_int(st, col);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::optional<int64_t>(*v);
}

std::expected<std::optional<double>, std::string> column_opt_real(const Statement& st, int col) {
  switch (st.column_type(col)) {
    case SQLITE_NULL: return std::optional<double>{};
    case SQLITE_FLOAT: return std::optional<double>(st.real(col));
    // Whole numbers beyond 2^53 in size may be rounded by this conversion.
    case SQLITE_INTEGER: return std::optional<double>(static_cast<double>(st.int64(col)));
  }
  return std::unexpected(wrong_class(st, col));
}

std::expected<std::optional<bool>, std::string> column_opt_flag(const Statement& st, int col) {
  auto v = column_opt_int(st, col);
  if (!v) return std::unexpected(std::move(v.error()));
  // *v is the optional and **v the number in it, so a stored 0 is false, not absent.
  if (!*v) return std::optional<bool>{};
  return std::optional<bool>(**v != 0);
}

}  // namespace tarrow
