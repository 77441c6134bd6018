/*
 * Exercises opening SQLite connections from a Storage handle, and the transactions run on them,
 * against files in temporary directories. The path goes in with set_database_path, open_connection
 * then yields a connection or an error text, and the failure tests compare these texts. The
 * locking tests give two handles the same file and hold a write transaction on one while the other
 * reads or writes.
 */
#include "storage/storage.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tarrow {
namespace {

using test::TempDir;

int64_t pragma(Connection& conn, const char* name) {
  auto st = conn.prepare(std::string("PRAGMA ") + name);
  EXPECT_TRUE(st);
  EXPECT_TRUE(st->step().value());
  return st->int64(0);
}

TEST(LibraryConnection, UnconfiguredHandleSaysSoPlainly) {
  Storage storage;
  EXPECT_EQ(open_connection(storage).error(), "Database path has not been configured");
  EXPECT_EQ(database_dir(storage).error(), "Database path has not been configured");
}

TEST(LibraryConnection, MissingFolderIsALibraryOpenError) {
  TempDir dir;
  Storage storage;
  set_database_path(storage, dir / "no-such-folder/tarrow-studio.sqlite");
  EXPECT_EQ(open_connection(storage).error(), "[LIBRARY_OPEN] Opening your library: unable to open database file");
}

TEST(LibraryConnection, NotADatabaseIsALibraryOpenError) {
  TempDir dir;
  {
    std::FILE* f = std::fopen((dir / "x.sqlite").c_str(), "w");
    std::fputs("this is not a database, just some text that is long enough to be read as a header", f);
    std::fclose(f);
  }
  Storage storage;
  set_database_path(storage, dir / "x.sqlite");
  // SQLite reads the header only on first access, so an error here shows that opening already
  // touches the file.
  auto conn = open_connection(storage);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error(), "[LIBRARY_OPEN] Opening your library: file is not a database");
}

TEST(LibraryConnection, CreatesTheFileAndAppliesTheSettings) {
  TempDir dir;
  Storage storage;
  set_database_path(storage, dir / "tarrow-studio.sqlite");
  auto conn = open_connection(storage);
  ASSERT_TRUE(conn) << conn.error();
  EXPECT_TRUE(std::filesystem::exists(dir / "tarrow-studio.sqlite"));
  EXPECT_EQ(pragma(*conn, "foreign_keys"), 1);
  EXPECT_EQ(pragma(*conn, "synchronous"), 1);
  EXPECT_EQ(pragma(*conn, "busy_timeout"), 5000);
  auto tables = conn->prepare("SELECT count(*) FROM sqlite_master");
  ASSERT_TRUE(tables->step().value());
  EXPECT_EQ(tables->int64(0), 0);  // the connection creates no tables
}

TEST(LibraryConnection, DatabaseDir) {
  Storage storage;
  // std::filesystem names "/" as its own parent, so the root is a case apart from an empty parent
  // path.
  set_database_path(storage, "/");
  EXPECT_EQ(database_dir(storage).error(), "Database path has no parent directory");
  set_database_path(storage, "/data/app/tarrow-studio.sqlite");
  EXPECT_EQ(database_dir(storage).value(), "/data/app");
}

TEST(LibraryConnection, NowMsUsesTheHandlesClock) {
  auto clock = std::make_shared<ManualClock>();
  // One nanosecond short of 2000 ms: the fraction is dropped, not rounded, and 1999.999999 becomes
  // 1999.
  clock->set_wall_ns(1'999'999'999);
  Storage storage{std::nullopt, clock};
  EXPECT_EQ(now_ms(storage).value(), 1999);
}

// WAL mode is stored in the database file, so setting it once here covers the connections both
// handles open later.
class TwoHandles : public ::testing::Test {
 protected:
  void SetUp() override {
    set_database_path(a, dir / "lib.sqlite");
    b = a;  // a copy opens connections of its own
    auto conn = open_connection(a);
    ASSERT_TRUE(conn->exec("PRAGMA journal_mode=WAL; CREATE TABLE t(x INTEGER);"));
  }
  TempDir dir;
  Storage a;
  Storage b;
};

TEST_F(TwoHandles, ReaderProceedsBesideAWriter) {
  auto writer = open_connection(a).value();
  auto tx = Transaction::begin(writer, TxMode::Immediate).value();
  ASSERT_TRUE(writer.exec("INSERT INTO t VALUES (1)"));

  auto reader = open_connection(b).value();
  // The timer leaves out opening the connection. A read stuck behind the writer would wait up to
  // the 5000 ms busy timeout, far past the limit of one second. The count is 0 because the
  // inserted row is not committed yet.
  const auto start = std::chrono::steady_clock::now();
  auto st = reader.prepare("SELECT count(*) FROM t").value();
  ASSERT_TRUE(st.step().value());
  EXPECT_EQ(st.int64(0), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  ASSERT_TRUE(tx.commit());
}

TEST_F(TwoHandles, SecondWriterWaitsForTheFirstCommit) {
  auto writer = open_connection(a).value();
  auto tx = Transaction::begin(writer, TxMode::Immediate).value();
  // The write lock is taken before this thread starts and is held for about 300 ms, well inside
  // the 5000 ms the second writer is ready to wait.
  std::thread committer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(writer.exec("INSERT INTO t VALUES (1)"));
    ASSERT_TRUE(tx.commit());
  });
  auto second = open_connection(b).value();
  EXPECT_TRUE(second.exec("INSERT INTO t VALUES (2)")) << second.last_error();
  // The lambda uses writer and tx by reference, so the thread must end before they go out of
  // scope.
  committer.join();
}

TEST_F(TwoHandles, SecondWriterGivesUpAfterTheBusyTimeout) {
  auto writer = open_connection(a).value();
  auto tx = Transaction::begin(writer, TxMode::Immediate).value();
  auto second = open_connection(b).value();
  sqlite3_busy_timeout(second.get(), 200);  // the real wait is 5 s; the outcome is the same
  auto r = second.exec("INSERT INTO t VALUES (2)");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("database is locked"), std::string::npos) << r.error();
}

TEST(Transaction, RollsBackUnlessCommitted) {
  TempDir dir;
  Storage s;
  set_database_path(s, dir / "lib.sqlite");
  auto conn = open_connection(s).value();
  ASSERT_TRUE(conn.exec("CREATE TABLE t(x)"));
  {
    // Leaving the block without a commit ends the transaction. The count below runs on the same
    // connection, which would see its own uncommitted row, so 0 means a real rollback.
    auto tx = Transaction::begin(conn).value();
    ASSERT_TRUE(conn.exec("INSERT INTO t VALUES (1)"));
  }
  auto st = conn.prepare("SELECT count(*) FROM t").value();
  ASSERT_TRUE(st.step().value());
  EXPECT_EQ(st.int64(0), 0);
}

}  // namespace
}  // namespace tarrow
