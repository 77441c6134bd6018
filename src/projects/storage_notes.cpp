/*
 * Reads notes from JSON, stores them in producer_notes and gives them back, letting updated_at_ms
 * decide which copy of a note wins. A JSON value passes through read_producer_note, which fills a
 * ProducerNote field by field with assign. Single saves and the one-time import then share
 * upsert_sql and bind_note, and differ only in how they treat equal time stamps. The import also
 * runs in one transaction with the fact that marks it as done.
 */
#include "projects/storage_notes.h"
#include "projects/store_failure.h"

#include "records/strict_read.h"

#include <array>

namespace tarrow {
namespace {

constexpr std::string_view kProducerNoteStruct = "struct ProducerNote";
// The order matters: it is the element order of the array form, and assign picks the field and its
// kind by the index into this list. Moving a key means changing kProjectField and the index tests
// in assign too.
constexpr std::array<std::string_view, 6> kProducerNoteKeys = {"id",         "title",         "body",
                                                       "project_id", "created_at_ms", "updated_at_ms"};
constexpr size_t kProjectField = 3;

// Sets the field at index i and answers nothing on success, or the error text when the value has
// the wrong kind. Index 3 may be null, 4 and 5 are integers, and 0 to 2 are required strings.
std::optional<std::string> assign(ProducerNote& n, size_t i, const Json& v) {
  if (i == kProjectField) {
    auto s = json_as_opt_string(v);
    if (!s) return std::move(s.error());
    n.project_id = std::move(*s);
    return std::nullopt;
  }
  if (i >= 4) {
    auto t = json_as_i64(v);
    if (!t) return std::move(t.error());
    (i == 4 ? n.created_at_ms : n.updated_at_ms) = *t;
    return std::nullopt;
  }
  auto s = json_as_string(v);
  if (!s) return std::move(s.error());
  (i == 0 ? n.id : i == 1 ? n.title : n.body) = std::move(*s);
  return std::nullopt;
}

// The note statement; the import keeps an equal-time library copy, a save
// replaces it.
std::string upsert_sql(std::string_view newer) {
  // A new id is inserted whatever its time. For a known id the WHERE clause decides: with 500
  // stored and 500 arriving, ">=" overwrites and ">" leaves the row alone, which is not an error.
  // created_at_ms is absent from the SET list, so the first stored creation time stays. The
  // operator is pasted into the SQL, so pass only a fixed comparison.
  return "INSERT INTO producer_notes (id, title, body, project_id, created_at_ms, updated_at_ms)\n"
         "VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
         "ON CONFLICT(id) DO UPDATE SET\n"
         "title = excluded.title,\n"
         "body = excluded.body,\n"
         "project_id = excluded.project_id,\n"
         "updated_at_ms = excluded.updated_at_ms\n"
         "WHERE excluded.updated_at_ms " +
         std::string(newer) + " producer_notes.updated_at_ms";
}

// The positions must follow the column list in upsert_sql.
void bind_note(Statement& st, const ProducerNote& n) {
  st.bind(1, n.id).bind(2, n.title).bind(3, n.body).bind(4, n.project_id).bind(5, n.created_at_ms)
      .bind(6, n.updated_at_ms);
}

}  // namespace

// The keys are those of kProducerNoteKeys, so the object has the shape read_producer_note takes.
void write_json(JsonWriter& w, const ProducerNote& n) {
  w.begin_object()
      .field("id", n.id)
      .field("title", n.title)
      .field("body", n.body)
      .field("project_id", n.project_id)
      .field("created_at_ms", n.created_at_ms)
      .field("updated_at_ms", n.updated_at_ms)
      .end_object();
}

std::expected<ProducerNote, std::string> read_producer_note(const Json& value) {
  ProducerNote n;
  if (value.is_array()) {
    for (size_t i = 0; i < kProducerNoteKeys.size(); ++i) {
      // The array form cannot leave out project_id; it needs a null in its place. Four values pass
      // indexes 0 to 3 and then fail at i = 4 with a length of 4.
      if (i >= value.size())
        return std::unexpected(invalid_length(i, struct_with_elements(kProducerNoteStruct, kProducerNoteKeys.size())));
      if (auto err = assign(n, i, value[i])) return std::unexpected(std::move(*err));
    }
    if (value.size() > kProducerNoteKeys.size()) return std::unexpected(invalid_length(value.size(), kFewerElements));
    return n;
  }
  if (!value.is_object()) return std::unexpected(invalid_type(value, kProducerNoteStruct));
  for (size_t i = 0; i < kProducerNoteKeys.size(); ++i) {
    const auto it = value.find(kProducerNoteKeys[i]);
    if (it == value.end()) {
      // Only project_id may be missing, and it then stays empty as ProducerNote starts it.
      if (i == kProjectField) continue;
      return std::unexpected(missing_field(kProducerNoteKeys[i]));
    }
    if (auto err = assign(n, i, *it)) return std::unexpected(std::move(*err));
  }
  return n;
}

std::expected<bool, std::string> upsert_producer_note(const Storage& storage, const ProducerNote& note) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  auto st = conn->prepare(upsert_sql(">="));
  if (!st) return prefixed_failure("Failed to save note: ", st.error());
  bind_note(*st, note);
  if (auto r = st->run(); !r) return prefixed_failure("Failed to save note: ", r.error());
  // When the stored copy is newer, the upsert's WHERE clause turns the update into nothing and the
  // count is 0, so the answer is false without a failure.
  return conn->changes() > 0;
}

std::expected<std::vector<ProducerNote>, std::string> read_producer_notes(const Storage& storage) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  auto st = conn->prepare(
      "SELECT id, title, body, project_id, created_at_ms, updated_at_ms\n"
      "FROM producer_notes\n"
      "ORDER BY updated_at_ms DESC, id ASC");
  if (!st) return prefixed_failure("Failed to prepare notes query: ", st.error());
  std::vector<ProducerNote> notes;
  while (true) {
    auto row = st->step();
    if (!row) return prefixed_failure("Failed to read notes: ", row.error());
    if (!*row) break;
    // Only project_id may be NULL. One row with another type fails the whole read, so a converted
    // value never reaches the caller.
    const bool typed = st->column_type(0) == SQLITE_TEXT && st->column_type(1) == SQLITE_TEXT &&
                       st->column_type(2) == SQLITE_TEXT && (st->is_null(3) || st->column_type(3) == SQLITE_TEXT) &&
                       st->column_type(4) == SQLITE_INTEGER && st->column_type(5) == SQLITE_INTEGER;
    if (!typed) return prefixed_failure("Failed to read notes: ", "invalid column type");
    notes.push_back(ProducerNote{st->text(0), st->text(1), st->text(2), st->opt_text(3), st->int64(4), st->int64(5)});
  }
  return notes;
}

// An id with no row counts as success, since the number of deleted rows is not checked.
std::expected<void, std::string> remove_producer_note(const Storage& storage, std::string_view id) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  auto st = conn->prepare("DELETE FROM producer_notes WHERE id = ?1");
  if (!st) return prefixed_failure("Failed to delete note: ", st.error());
  st->bind(1, id);
  if (auto r = st->run(); !r) return prefixed_failure("Failed to delete note: ", r.error());
  return {};
}

std::expected<bool, std::string> import_notes_once(const Storage& storage, const std::vector<ProducerNote>& notes,
                                                   int64_t now_ms) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  // Taken for writing from the start: a read that later turns into a write
  // fails at once, without waiting, when the capture writer committed in
  // between.
  auto tx = Transaction::begin(*conn, TxMode::Immediate);
  if (!tx) return prefixed_failure("Failed to start the notes import: ", tx.error());
  auto fact = conn->prepare("SELECT value FROM library_facts WHERE key = ?1");
  if (!fact) return prefixed_failure("Failed to check the notes import: ", fact.error());
  fact->bind(1, kNotesImportedFact);
  auto found = fact->step();
  if (!found) return prefixed_failure("Failed to check the notes import: ", found.error());
  if (*found) return false;  // the transaction rolls back unchanged

  auto upsert = conn->prepare(upsert_sql(">"));
  if (!upsert) return prefixed_failure("Failed to import note: ", upsert.error());
  for (const auto& note : notes) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset. bind_note
    // then overwrites all six values, so nothing carries over from the note before. If an id
    // appears twice in the list, the later entry wins only with a greater updated_at_ms.
    upsert->reset();
    bind_note(*upsert, note);
    if (auto r = upsert->run(); !r) return prefixed_failure("Failed to import note: ", r.error());
  }
  // The fact is recorded even when the list is empty or no note was newer, so later calls stop at
  // the check above. That check looks only for the row; the time is stored as text and not read
  // here.
  auto record = conn->prepare("INSERT INTO library_facts (key, value) VALUES (?1, ?2)");
  if (!record) return prefixed_failure("Failed to record the notes import: ", record.error());
  record->bind(1, kNotesImportedFact).bind(2, std::to_string(now_ms));
  if (auto r = record->run(); !r) return prefixed_failure("Failed to record the notes import: ", r.error());
  // Until this succeeds, neither the notes nor the fact are kept, so a failed import can be run
  // again.
  if (auto r = tx->commit(); !r) return prefixed_failure("Failed to finish the notes import: ", r.error());
  return true;
}

}  // namespace tarrow
