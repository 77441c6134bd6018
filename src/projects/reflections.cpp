/*
 * Keeps reflections as rows of report_reflections and turns them into JSON. Each store call opens
 * its own connection, prepares one statement, binds by position and runs it, so the calls share
 * nothing but the database. A failed open is passed on with its text as it came, while later
 * failures get a prefix naming the step.
 */
#include "projects/reflections.h"
#include "projects/store_failure.h"

namespace tarrow {
namespace {

}  // namespace

// The two id lists go out as string fields that hold JSON text, not as nested lists, so a reader
// has to parse them a second time.
void write_json(JsonWriter& w, const ReportReflection& r) {
  w.begin_object()
      .field("id", r.id)
      .field("scope_key", r.scope_key)
      .field("scope_label", r.scope_label)
      .field("context", r.context)
      .field("text", r.text)
      .field("capture_ids", r.capture_ids)
      .field("evidence_ids", r.evidence_ids)
      .field("created_at_ms", r.created_at_ms)
      .end_object();
}

std::expected<void, std::string> insert_reflection(const Storage& storage, const ReportReflection& r) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  auto st = conn->prepare(
      "INSERT INTO report_reflections (id, scope_key, scope_label, context, text, capture_ids, evidence_ids, "
      "created_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!st) return prefixed_failure("Failed to save reflection: ", st.error());
  st->bind(1, r.id).bind(2, r.scope_key).bind(3, r.scope_label).bind(4, r.context).bind(5, r.text)
      .bind(6, r.capture_ids).bind(7, r.evidence_ids).bind(8, r.created_at_ms);
  if (auto done = st->run(); !done) return prefixed_failure("Failed to save reflection: ", done.error());
  return {};
}

std::expected<std::vector<ReportReflection>, std::string> read_reflections(const Storage& storage) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  auto st = conn->prepare(
      "SELECT id, scope_key, scope_label, context, text, capture_ids, evidence_ids, created_at_ms "
      "FROM report_reflections ORDER BY created_at_ms ASC, id ASC");
  if (!st) return prefixed_failure("Failed to prepare reflection query: ", st.error());
  std::vector<ReportReflection> out;
  while (true) {
    auto row = st->step();
    if (!row) return prefixed_failure("Failed to read reflections: ", row.error());
    if (!*row) break;
    // SQLite's column getters convert a value of another type instead of failing. Checking columns
    // 0 to 6 first means a NULL or a number there fails the whole read rather than coming back
    // altered or being skipped.
    for (int col = 0; col < 7; ++col) {
      if (st->column_type(col) != SQLITE_TEXT)
        return prefixed_failure("Failed to read reflections: ", "invalid column type");
    }
    if (st->column_type(7) != SQLITE_INTEGER)
      return prefixed_failure("Failed to read reflections: ", "invalid column type");
    out.push_back(ReportReflection{st->text(0), st->text(1), st->text(2), st->text(3), st->text(4), st->text(5),
                                   st->text(6), st->int64(7)});
  }
  return out;
}

std::expected<void, std::string> set_reflection_text(const Storage& storage, std::string_view id,
                                                     std::string_view text) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  auto st = conn->prepare("UPDATE report_reflections SET text = ?2 WHERE id = ?1");
  if (!st) return prefixed_failure("Failed to update reflection: ", st.error());
  st->bind(1, id).bind(2, text);
  if (auto done = st->run(); !done) return prefixed_failure("Failed to update reflection: ", done.error());
  // An UPDATE that matches no row still runs without error, so the row count is what reveals an
  // unknown id. SQLite counts matched rows, so saving the same text again is not mistaken for a
  // missing reflection.
  if (conn->changes() == 0) return prefixed_failure("Reflection not found: ", std::string(id));
  return {};
}

// Unlike set_reflection_text, this does not look at the row count, so removing an id that is not
// there succeeds.
std::expected<void, std::string> remove_reflection(const Storage& storage, std::string_view id) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  auto st = conn->prepare("DELETE FROM report_reflections WHERE id = ?1");
  if (!st) return prefixed_failure("Failed to delete reflection: ", st.error());
  st->bind(1, id);
  if (auto done = st->run(); !done) return prefixed_failure("Failed to delete reflection: ", done.error());
  return {};
}

}  // namespace tarrow
