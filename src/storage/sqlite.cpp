/*
 * Carries out the SQLite calls behind the connection, statement and transaction wrappers. Bind
 * failures are held in the statement and come out at the next step, which lets binds be chained
 * without checks. Failures of exec, prepare and stepping pass through the connection's watch when
 * one is set, which may reword them. Statements take their copy of the watch when prepared, so it
 * has to be set before them.
 */
#include "storage/sqlite.h"

#include <unordered_map>

namespace tarrow {

// Leases point straight at the mapped statements. An unordered_map keeps its elements in place
// when it grows, so adding another statement leaves those pointers valid.
struct StatementCache {
  std::unordered_map<std::string, Statement> statements;
};

void Connection::close() {
  // Kept statements are finalized before the connection they belong to.
  delete std::exchange(cache_, nullptr);
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

std::expected<CachedStatement, std::string> Connection::prepare_cached(const std::string& sql) {
  if (!cache_) cache_ = new StatementCache;
  auto it = cache_->statements.find(sql);
  if (it == cache_->statements.end()) {
    auto fresh = prepare(sql);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    it = cache_->statements.emplace(sql, std::move(*fresh)).first;
  } else {
    // Leases for the same SQL text share one statement, so asking again while an earlier lease is
    // in use would reset that one mid-read.
    it->second.reset();
  }
  return CachedStatement(&it->second);
}

// Reads the connection's current error code, so it must run before another SQLite call on this
// connection replaces it.
std::string Connection::failure(std::string message) const {
  if (!watch_) return message;
  return watch_->failed(sqlite3_extended_errcode(db_), std::move(message));
}

std::expected<void, std::string> Connection::exec(std::string_view sql) {
  char* message = nullptr;
  // sqlite3_exec needs zero-terminated text, which a string_view does not promise.
  const std::string text(sql);
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string error = message ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return std::unexpected(failure(std::move(error)));
}

std::expected<Statement, std::string> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so no terminator is needed. With no tail pointer requested, only the
  // first statement in `sql` is compiled.
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt) sqlite3_finalize(stmt);
    return std::unexpected(failure(last_error()));
  }
  return Statement(stmt, db_, watch_);
}

namespace {

// Keeps the first failure, as later binds on the connection would overwrite SQLite's message.
void note_bind(int rc, sqlite3* db, std::optional<std::string>& first_error) {
  if (rc != SQLITE_OK && !first_error) first_error = sqlite3_errmsg(db);
}

}  // namespace

Statement& Statement::bind(int index, std::nullopt_t) {
  note_bind(sqlite3_bind_null(stmt_, index), db_, bind_error_);
  return *this;
}
Statement& Statement::bind(int index, int64_t value) {
  note_bind(sqlite3_bind_int64(stmt_, index, value), db_, bind_error_);
  return *this;
}
Statement& Statement::bind(int index, double value) {
  note_bind(sqlite3_bind_double(stmt_, index, value), db_, bind_error_);
  return *this;
}
Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go once this returns.
  note_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8), db_,
            bind_error_);
  return *this;
}

Statement& Statement::bind_borrowed(int index, std::string_view text) {
  // A null pointer would bind NULL, not the empty text.
  const char* data = text.data() ? text.data() : "";
  note_bind(sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_STATIC, SQLITE_UTF8), db_, bind_error_);
  return *this;
}

std::expected<bool, std::string> Statement::step() {
  // The statement is not run after a failed bind, and the error stays until reset().
  if (bind_error_) return std::unexpected(*bind_error_);
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  std::string message = sqlite3_errmsg(db_);
  if (!watch_) return std::unexpected(std::move(message));
  return std::unexpected(watch_->failed(sqlite3_extended_errcode(db_), std::move(message)));
}

std::expected<void, std::string> Statement::run() {
  while (true) {
    auto r = step();
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  // sqlite3_reset alone keeps old bindings. Clearing them makes a parameter not bound again read
  // as NULL and lets go of borrowed text.
  sqlite3_clear_bindings(stmt_);
  bind_error_.reset();
}

std::string Statement::text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (!p) return {};
  // The byte count is asked after the text call, which may convert the value, so it matches the
  // returned UTF-8. Using it keeps embedded zero bytes.
  return std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::optional<std::string> Statement::opt_text(int col) const {
  // The type is checked before the text is fetched, since SQLite leaves it undefined after a
  // conversion.
  if (is_null(col)) return std::nullopt;
  return text(col);
}

std::optional<int64_t> Statement::opt_int64(int col) const {
  if (is_null(col)) return std::nullopt;
  return int64(col);
}

std::optional<double> Statement::opt_real(int col) const {
  if (is_null(col)) return std::nullopt;
  return real(col);
}

std::expected<Transaction, std::string> Transaction::begin(Connection& conn, TxMode mode) {
  // IMMEDIATE takes the write lock here, so a busy database fails at begin; DEFERRED takes locks
  // only as later statements need them.
  auto r = conn.exec(mode == TxMode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  if (!r) return std::unexpected(std::move(r.error()));
  return Transaction(conn);
}

std::expected<void, std::string> Transaction::commit() {
  // Already committed, rolled back or moved from: there is nothing to do, and that counts as
  // success.
  if (!conn_) return {};
  auto r = conn_->exec("COMMIT");
  if (!r) return r;  // still open: the destructor rolls back
  conn_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (!conn_) return;
  // Ignored on purpose: a failed statement may already have ended it.
  (void)conn_->exec("ROLLBACK");
  conn_ = nullptr;
}

}  // namespace tarrow
