#include "storage/event_batch.h"
#include "storage/library_health.h"
#include "storage/takes.h"
#include "support/library_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <utility>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_bytes(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Overwrites the cell count of page `page` in the file itself, as a failing
// disk would, behind SQLite's back.
void flip_cell_count(const fs::path& file, int64_t page, size_t page_size = 4096) {
  const int fd = ::open(file.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  const off_t at = static_cast<off_t>((page - 1) * page_size + 3);
  unsigned char count[2];
  ASSERT_EQ(::pread(fd, count, 2, at), 2);
  count[0] ^= 0xff;
  count[1] ^= 0xff;
  ASSERT_EQ(::pwrite(fd, count, 2, at), 2);
  ::close(fd);
}

class LibraryHealth : public test::LibraryTest {
 protected:
  fs::path library() const { return dir / "tarrow-studio.sqlite"; }

  // A take with enough events that their indexes span pages, all in the
  // file itself (the log checkpointed into it).
  void fill() {
    std::string sql = "BEGIN; INSERT INTO sessions (id, started_at_ms, created_at_ms) VALUES ('s1', 1, 1);";
    for (int i = 0; i < 3000; ++i)
      sql += "INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, payload, "
             "created_at_ms) VALUES ('s1', 'p', 's', 'parameter_changed', " + std::to_string(1000 + i) +
             ", 't', 'd', '{\"value\":" + std::to_string(i) + "}', 1);";
    exec(sql + "COMMIT;");
    exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }

  int64_t root_page(const std::string& name) {
    return std::stoll(query("SELECT rootpage FROM sqlite_master WHERE name = '" + name + "'"));
  }

  static TarrowEvent event(int64_t t) {
    TarrowEvent e;
    e.protocol = "tarrow.protocol.v1";
    e.source = "ableton";
    e.event_type = "parameter_changed";
    e.timestamp_ms = static_cast<uint64_t>(t);
    e.title = "Parameter Changed";
    e.description = "d";
    e.payload = "{}";
    e.session_id = "s1";
    return e;
  }
};

// The first answer of damage from any read stops every write into the file
// at once: each fails with the refusal's words, reads go on, and the log the
// program still holds is never checkpointed into the damaged file, not even
// when the last connection closes.
TEST_F(LibraryHealth, AReadThatMeetsDamageStopsEveryWriteAndLeavesTheFileAsItWas) {
  fill();
  // Work still in the log only, which a checkpoint would write into the file.
  exec("INSERT INTO projects (id, display_name, created_at_ms, updated_at_ms) VALUES ('p1', 'Song', 1, 1)");
  ASSERT_GT(fs::file_size(library().string() + "-wal"), 0u);
  flip_cell_count(library(), root_page("idx_events_timestamp_ms"));
  const std::string file = bytes_of(library());
  const std::string log = bytes_of(library().string() + "-wal");

  EXPECT_FALSE(storage.guard->refused());
  EXPECT_EQ(query("SELECT COUNT(*) FROM events WHERE timestamp_ms >= 2000"), "<error: database disk image is malformed>");
  ASSERT_TRUE(storage.guard->refused());
  EXPECT_EQ(storage.guard->damage(), "database disk image is malformed");

  auto batch = insert_event_batch(storage, {event(9000), event(9001)});
  ASSERT_FALSE(batch);
  EXPECT_NE(batch.error().find(kLibraryWritesRefused), std::string::npos) << batch.error();
  // A batch for a take no library holds yet (the start's, made while the
  // file was refused) waits like any other rather than being dropped.
  TarrowEvent unfiled = event(9002);
  unfiled.session_id = "session-unfiled";
  auto held = insert_event_batch(storage, {unfiled});
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(), kLibraryWritesRefused);
  auto take = start_fresh_session(storage);
  ASSERT_FALSE(take);
  EXPECT_NE(take.error().find(kLibraryWritesRefused), std::string::npos) << take.error();
  EXPECT_EQ(query("SELECT display_name FROM projects WHERE id = 'p1'"), "Song");

  storage = Storage{};
  EXPECT_EQ(bytes_of(library()), file);
  EXPECT_EQ(bytes_of(library().string() + "-wal"), log);
}

// The start's look at the file finds what SQLite would only meet later, or
// would read as something else, before anything writes into it.
TEST_F(LibraryHealth, TheStartNamesWhatIsWrongWithTheFile) {
  fill();
  // Every connection that grows the file stamps its first page anew.
  for (int round = 0; round < 3; ++round) {
    exec("INSERT INTO projects (id, display_name, created_at_ms, updated_at_ms) VALUES ('p" + std::to_string(round) +
         "', printf('%.5000c', 'x'), 1, 1)");
    exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  storage = Storage{};
  const std::string sound = bytes_of(library());
  // Another library, younger than this one, whose log was left behind.
  const fs::path other = dir / "other" / "tarrow-studio.sqlite";
  fs::create_directories(other.parent_path());
  ASSERT_TRUE(init_schema(other));
  {
    auto conn = open_schema_connection(other).value();
    ASSERT_TRUE(conn.exec("PRAGMA wal_autocheckpoint = 0; INSERT INTO projects (id, display_name, created_at_ms, "
                          "updated_at_ms) VALUES ('x', printf('%.5000c', 'y'), 1, 1);"));
    skip_checkpoint_on_close(conn);
  }
  const std::string foreign_log = bytes_of(other.string() + "-wal");
  ASSERT_FALSE(foreign_log.empty());
  // And one changed more often than this one.
  const fs::path busier = dir / "busier" / "tarrow-studio.sqlite";
  fs::create_directories(busier.parent_path());
  ASSERT_TRUE(init_schema(busier));
  for (int round = 0; round < 12; ++round) {
    auto conn = open_schema_connection(busier).value();
    ASSERT_TRUE(conn.exec("INSERT INTO projects (id, display_name, created_at_ms, updated_at_ms) VALUES ('b" +
                          std::to_string(round) + "', printf('%.5000c', 'b'), 1, 1); PRAGMA wal_checkpoint(TRUNCATE);"));
  }
  {
    auto conn = open_schema_connection(busier).value();
    ASSERT_TRUE(conn.exec("PRAGMA wal_autocheckpoint = 0; INSERT INTO projects (id, display_name, created_at_ms, "
                          "updated_at_ms) VALUES ('last', printf('%.5000c', 'y'), 1, 1);"));
    skip_checkpoint_on_close(conn);
  }
  const std::string busier_log = bytes_of(busier.string() + "-wal");
  auto counter_of = [](const std::string& bytes) {
    return (uint32_t(uint8_t(bytes[24])) << 24) | (uint32_t(uint8_t(bytes[25])) << 16) |
           (uint32_t(uint8_t(bytes[26])) << 8) | uint32_t(uint8_t(bytes[27]));
  };
  ASSERT_GT(counter_of(bytes_of(busier)), counter_of(sound) + 1);

  const fs::path wal = library().string() + "-wal";
  // The library's own log left beside it by a run that ended without its
  // last checkpoint: one started over after the file took everything, and
  // one the file took a part of while a reader kept it from starting over.
  auto own_log = [&](bool checkpointed) {
    for (const char* piece : {"", "-wal", "-shm"}) fs::remove(library().string() + piece);
    write_bytes(library(), sound);
    auto writer = open_schema_connection(library()).value();
    EXPECT_TRUE(writer.exec("PRAGMA wal_autocheckpoint = 0; INSERT INTO projects (id, display_name, created_at_ms, "
                            "updated_at_ms) VALUES ('own1', printf('%.5000c', 'z'), 1, 1)"));
    skip_checkpoint_on_close(writer);
    if (checkpointed) {
      auto reader = open_schema_connection(library()).value();
      skip_checkpoint_on_close(reader);
      EXPECT_TRUE(reader.exec("BEGIN; SELECT COUNT(*) FROM projects;"));
      EXPECT_TRUE(writer.exec("PRAGMA wal_checkpoint(PASSIVE); INSERT INTO projects (id, display_name, "
                              "created_at_ms, updated_at_ms) VALUES ('own2', printf('%.5000c', 'w'), 1, 1)"));
      EXPECT_TRUE(reader.exec("COMMIT"));
    }
    writer = Connection{};
    return std::pair{bytes_of(library()), bytes_of(wal)};
  };
  const auto fresh_log = own_log(false);
  const auto taken_log = own_log(true);
  ASSERT_NE(taken_log.first, sound);
  auto with_log = [&](const std::pair<std::string, std::string>& pieces) {
    return [&] {
      write_bytes(library(), pieces.first);
      write_bytes(wal, pieces.second);
    };
  };

  struct Case {
    std::string what;
    std::function<void()> make;
    std::optional<LibraryNotice::Kind> kind;
    std::string reason;
  };
  auto with = [&](std::string bytes) { return [&, bytes] { write_bytes(library(), bytes); }; };
  std::string header = sound;
  header[16] = static_cast<char>(header[16] ^ 0xff);
  std::string schema = sound;
  schema.replace(schema.find("CREATE TABLE projects"), 12, "CREATE TABLX");
  const size_t pages = sound.size() / 4096;
  std::string short_of_pages = fresh_log.first;
  {
    const uint32_t counted = static_cast<uint32_t>(short_of_pages.size() / 4096 + 3);
    for (int i = 0; i < 4; ++i) short_of_pages[28 + i] = static_cast<char>((counted >> (24 - 8 * i)) & 0xff);
  }
  const auto stopped_checkpoint = std::pair{short_of_pages, fresh_log.second};
  const std::vector<Case> cases{
      {"a sound library", with(sound), std::nullopt, ""},
      {"its own log, started over", with_log(fresh_log), std::nullopt, ""},
      {"its own log, partly checkpointed", with_log(taken_log), std::nullopt, ""},
      {"no file yet", [] {}, std::nullopt, ""},
      {"an empty file", with(""), std::nullopt, ""},
      {"bytes flipped in the header", with(header), LibraryNotice::Kind::Damaged, "file is not a database"},
      {"no library at all", with(std::string(8192, 'x')), LibraryNotice::Kind::Damaged, "file is not a database"},
      {"bytes flipped in the schema", with(schema), LibraryNotice::Kind::Damaged,
       "malformed database schema (projects) - near \"TABLX\": syntax error"},
      // The file's header counts pages that only its own log holds yet.
      {"a checkpoint a full disk stopped, its log whole", with_log(stopped_checkpoint), std::nullopt,
       ""},
      {"cut short at a page", with(sound.substr(0, (pages / 2) * 4096)), LibraryNotice::Kind::Damaged,
       "the file was cut short: it holds " + std::to_string(pages / 2) + " of its " + std::to_string(pages) + " pages"},
      {"cut short in a page", with(sound.substr(0, sound.size() - 100)), LibraryNotice::Kind::Damaged,
       "the file was cut short: it ends 3996 bytes into a page"},
      {"another library's log beside it",
       [&] {
         write_bytes(library(), sound);
         write_bytes(wal, foreign_log);
       },
       LibraryNotice::Kind::Damaged,
       "its write-ahead log (tarrow-studio.sqlite-wal) is another library's: it does not follow on from the "
       "library's own last change"},
      {"the log of a library changed more often",
       [&] {
         write_bytes(library(), sound);
         write_bytes(wal, busier_log);
       },
       LibraryNotice::Kind::Damaged,
       "its write-ahead log (tarrow-studio.sqlite-wal) is another library's: it does not follow on from the "
       "library's own last change"},
      {"a log without its library", [&] { write_bytes(wal, foreign_log); }, LibraryNotice::Kind::Damaged,
       "its write-ahead log (tarrow-studio.sqlite-wal) is there without the library file"},
      {"a folder", [&] { fs::create_directories(library()); }, LibraryNotice::Kind::Unavailable,
       "there is a folder where the library file should be"},
      {"a broken link", [&] { fs::create_symlink(dir / "gone.sqlite", library()); }, LibraryNotice::Kind::Unavailable,
       "it is a link to " + (dir / "gone.sqlite").string() + ", which does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* piece : {"", "-wal", "-shm"}) fs::remove_all(library().string() + piece);
    c.make();
    const std::string before = fs::is_regular_file(library()) ? bytes_of(library()) : "";
    const auto found = inspect_library(library());
    ASSERT_EQ(found.has_value(), c.kind.has_value()) << (found ? found->reason : "");
    if (found) {
      EXPECT_EQ(found->kind, *c.kind);
      EXPECT_EQ(found->reason, c.reason);
      EXPECT_EQ(found->path, library());
      EXPECT_TRUE(found->can_start_new);
    }
    if (fs::is_regular_file(library())) {
      EXPECT_EQ(bytes_of(library()), before);
    }
    EXPECT_FALSE(fs::exists(dir / "gone.sqlite"));
  }
}

// The check of the whole file, once the page is up: damage anywhere in it
// refuses the file its writes; either way the writers waiting for the check
// go on.
TEST_F(LibraryHealth, TheWholeFileCheckFindsDamageDeepInTheFile) {
  fill();
  storage.guard->expect_check();
  check_whole_library(storage);
  storage.guard->wait_checked();
  EXPECT_FALSE(storage.guard->refused());

  storage = Storage{};
  flip_cell_count(library(), 3 + static_cast<int64_t>(fs::file_size(library()) / 4096 / 2));
  set_database_path(storage, library());
  storage.guard->expect_check();
  check_whole_library(storage);
  storage.guard->wait_checked();
  ASSERT_TRUE(storage.guard->refused());
  EXPECT_FALSE(storage.guard->damage()->empty());
}

// What stands where the library should be goes aside under one dated name,
// every piece of it byte for byte, and leaves the place free.
TEST_F(LibraryHealth, TheDamagedLibraryIsSetAsideWholeUnderADatedName) {
  storage = Storage{};
  write_bytes(library().string() + "-wal", "the log");
  write_bytes(library().string() + "-shm", "the index");
  const std::string file = bytes_of(library());
  const test::ScopedEnv zone("TZ", "UTC");
  ::tzset();
  const int64_t at = 1'765'987'932'000;  // 2025-12-17 16:12:12 UTC
  auto aside = set_library_aside(library(), at);
  ASSERT_TRUE(aside) << aside.error();
  EXPECT_EQ(*aside, dir / "tarrow-studio damaged 2025-12-17 16.12.12.sqlite");
  EXPECT_EQ(bytes_of(*aside), file);
  EXPECT_EQ(bytes_of(aside->string() + "-wal"), "the log");
  EXPECT_EQ(bytes_of(aside->string() + "-shm"), "the index");
  for (const char* piece : {"", "-wal", "-shm", "-journal"}) EXPECT_FALSE(fs::exists(library().string() + piece)) << piece;

  // A folder in its place, set aside in the same second, gets a name of its own.
  fs::create_directories(library() / "inside");
  auto again = set_library_aside(library(), at);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, dir / "tarrow-studio damaged 2025-12-17 16.12.12 (2).sqlite");
  EXPECT_TRUE(fs::is_directory(*again / "inside"));
  EXPECT_FALSE(fs::exists(library()));
  ::tzset();
}

}  // namespace
}  // namespace tarrow
