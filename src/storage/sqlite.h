// Thin owning wrappers over SQLite: a connection that closes when dropped, a
// prepared statement with typed binds and reads, and a transaction that rolls
// back unless committed. Errors come back as SQLite's own message text; the
// storage operations put their "Failed to …" words in front.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarrow {

class Statement;
class CachedStatement;
struct StatementCache;

// Sees each failure SQLite answers on a connection before its caller does,
// with SQLite's extended code: it may note what the failure says about the
// file, and answers the words the caller gets.
class FailureWatch {
 public:
  virtual ~FailureWatch() = default;
  virtual std::string failed(int extended_code, std::string message) = 0;
};

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  Connection(Connection&& o) noexcept
      : db_(std::exchange(o.db_, nullptr)), cache_(std::exchange(o.cache_, nullptr)), watch_(std::move(o.watch_)) {}
  Connection& operator=(Connection&& o) noexcept {
    if (this != &o) {
      close();
      db_ = std::exchange(o.db_, nullptr);
      cache_ = std::exchange(o.cache_, nullptr);
      watch_ = std::move(o.watch_);
    }
    return *this;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { close(); }

  sqlite3* get() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }
  std::string last_error() const { return db_ ? sqlite3_errmsg(db_) : "no connection"; }
  int last_error_code() const { return db_ ? sqlite3_extended_errcode(db_) : SQLITE_MISUSE; }

  // Runs one or more statements without results.
  std::expected<void, std::string> exec(std::string_view sql);
  std::expected<Statement, std::string> prepare(std::string_view sql);
  // The connection's own prepared statement for `sql`, compiled on first use
  // and kept for the next: for a writer that runs the same few statements
  // batch after batch. The lease resets it when it ends.
  std::expected<CachedStatement, std::string> prepare_cached(const std::string& sql);
  int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
  int changes() const { return sqlite3_changes(db_); }

  // Every later failure of this connection and of its statements goes
  // through `watch`.
  void watch(std::shared_ptr<FailureWatch> watch) { watch_ = std::move(watch); }

 private:
  void close();
  std::string failure(std::string message) const;
  sqlite3* db_ = nullptr;
  StatementCache* cache_ = nullptr;
  std::shared_ptr<FailureWatch> watch_;
};

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3_stmt* stmt, sqlite3* db, std::shared_ptr<FailureWatch> watch = nullptr)
      : stmt_(stmt), db_(db), watch_(std::move(watch)) {}
  Statement(Statement&& o) noexcept
      : stmt_(std::exchange(o.stmt_, nullptr)), db_(o.db_), watch_(std::move(o.watch_)) {}
  Statement& operator=(Statement&& o) noexcept {
    if (this != &o) {
      finalize();
      stmt_ = std::exchange(o.stmt_, nullptr);
      db_ = o.db_;
      watch_ = std::move(o.watch_);
    }
    return *this;
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { finalize(); }

  // Binds by 1-based index. An empty optional binds NULL.
  Statement& bind(int index, std::nullopt_t);
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, bool value) { return bind(index, static_cast<int64_t>(value ? 1 : 0)); }
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, std::nullopt);
    return bind(index, *value);
  }
  // Binds text without copying it: the caller keeps it alive and unchanged
  // until the statement has run and been reset. For writers that bind many
  // rows from records they hold anyway.
  Statement& bind_borrowed(int index, std::string_view text);
  Statement& bind_borrowed(int index, const std::string& text) { return bind_borrowed(index, std::string_view(text)); }
  Statement& bind_borrowed(int index, const std::optional<std::string>& text) {
    if (!text) return bind(index, std::nullopt);
    return bind_borrowed(index, std::string_view(*text));
  }
  // The first failed bind, if any, is reported by the next step().
  const std::optional<std::string>& bind_error() const { return bind_error_; }

  // One step: true while a row is ready, false when done.
  std::expected<bool, std::string> step();
  // Steps to the end, for statements without result rows.
  std::expected<void, std::string> run();
  void reset();

  bool is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  int column_type(int col) const { return sqlite3_column_type(stmt_, col); }
  int64_t int64(int col) const { return sqlite3_column_int64(stmt_, col); }
  double real(int col) const { return sqlite3_column_double(stmt_, col); }
  std::string text(int col) const;
  std::optional<std::string> opt_text(int col) const;
  // The column's text without a copy, valid until the statement steps or
  // resets: for a reader that is done with the row by then.
  std::string_view text_view(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    if (!p) return {};
    return {p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))};
  }
  std::optional<std::string_view> opt_text_view(int col) const {
    if (is_null(col)) return std::nullopt;
    return text_view(col);
  }
  std::optional<int64_t> opt_int64(int col) const;
  std::optional<double> opt_real(int col) const;
  int column_count() const { return sqlite3_column_count(stmt_); }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  void finalize() {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
  std::shared_ptr<FailureWatch> watch_;
  std::optional<std::string> bind_error_;
};

// A use of a connection's kept statement. Ending it resets the statement and
// clears its bindings, so a SELECT read only in part holds no read snapshot
// (which would keep the write-ahead log from being checkpointed) past it.
class CachedStatement {
 public:
  explicit CachedStatement(Statement* statement) : statement_(statement) {}
  CachedStatement(CachedStatement&& o) noexcept : statement_(std::exchange(o.statement_, nullptr)) {}
  CachedStatement& operator=(CachedStatement&&) = delete;
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;
  ~CachedStatement() {
    if (statement_) statement_->reset();
  }
  Statement* get() const { return statement_; }

 private:
  Statement* statement_;
};

enum class TxMode { Deferred, Immediate };

// BEGIN on construction through begin(); ROLLBACK on destruction unless
// commit() succeeded.
class Transaction {
 public:
  static std::expected<Transaction, std::string> begin(Connection& conn, TxMode mode = TxMode::Deferred);
  Transaction(Transaction&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction() { rollback(); }

  std::expected<void, std::string> commit();
  void rollback();

 private:
  explicit Transaction(Connection& conn) : conn_(&conn) {}
  Connection* conn_;
};

}  // namespace tarrow
