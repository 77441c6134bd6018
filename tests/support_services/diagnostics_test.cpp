#include "support/diagnostics.h"

#include "base/text.h"
#include "platform/windows_folders.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }

TEST(Diagnostics, MasksTheHomeFolderInEveryFormTheLogWritesIt) {
  struct Case {
    std::string line, home, want;
  };
  const Case cases[] = {
      {"opened c:\\users\\ann\\Music\\Song.als", "C:\\Users\\Ann", "opened ~\\Music\\Song.als"},
      {"C:/Users/Ann/Music and C:\\\\Users\\\\Ann\\\\x", "C:\\Users\\Ann", "~/Music and ~\\\\x"},
      {"/home/ann/a /HOME/ANN/b", "/home/ann", "~/a ~/b"},
      {"C:\\x\\Music", "C:\\", "C:\\x\\Music"},  // shorter than 4 bytes: not a home
      // Lower-casing İ changes its length: only the exact spelling is masked.
      {"C:\\Users\\\u0130pek\\a c:\\users\\i\u0307pek\\b", "C:\\Users\\\u0130pek", "~\\a c:\\users\\i\u0307pek\\b"},
  };
  for (const auto& c : cases) {
    const auto home = home_folder_from(std::nullopt, c.home);
    const std::string got = home ? redact_home_path(c.line, *home) : c.line;
    EXPECT_EQ(got, c.want) << c.line;
  }
  EXPECT_EQ(home_folder_from(std::string("C:\\Users\\Ann"), std::string("/home/ann")), "C:\\Users\\Ann");
  EXPECT_EQ(home_folder_from(std::string("\xff\xfe"), std::string("/home/ann")), "/home/ann");
}

// Live runs under the Windows-compatibility layer and names the producer's
// folders its own way: the profile inside the prefix (C:\users\<name>, and
// the same folder as a path of this machine) and the home through the Z:
// drive are the home folder too, in either slash direction and any case.
TEST(Diagnostics, MasksTheHomeFolderInEveryFormLiveUnderWineWritesIt) {
  test::TempDir machine;
  const std::string home = (machine / "home" / "ann").string();
  fs::create_directories(fs::path(home) / ".wine" / "drive_c" / "users" / "ann");
  const auto folders = windows_folders_for({.home = home, .user = "ann"});
  const auto profile = folders->locate(WindowsFolder::Profile);
  ASSERT_TRUE(profile.has_value());
  const auto spellings = home_spellings(home, *profile);

  const std::string z = "Z:" + replace_all(home, "/", "\\");
  struct Case {
    std::string line, want;
  };
  const Case cases[] = {
      {"opened C:\\users\\ann\\Music\\Unreleased\\Demo.als", "opened ~\\Music\\Unreleased\\Demo.als"},
      {"c:/Users/Ann/Music/Demo.als", "~/Music/Demo.als"},
      {"set \"C:\\\\users\\\\ann\\\\x.als\"", "set \"~\\\\x.als\""},
      {"\\\\?\\C:\\users\\ann\\a.als", "\\\\?\\~\\a.als"},
      {home + "/.wine/drive_c/users/ann/Music/Demo.als", "~/Music/Demo.als"},
      {z + "\\Music\\Unreleased\\Demo.als", "~\\Music\\Unreleased\\Demo.als"},
      {"z" + z.substr(1) + "\\a", "~\\a"},
      {"Z:" + home + "/Music/Demo.als", "~/Music/Demo.als"},
      {home + "/Music/Demo.als", "~/Music/Demo.als"},
      {"C:\\users\\Public\\Music", "C:\\users\\Public\\Music"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_home_spellings(c.line, spellings), c.want) << c.line;

  // Without a prefix the profile is the home itself: it has no C: form.
  const std::string nobody = (machine / "nobody").string();
  const auto plain = windows_folders_for({.home = nobody, .user = "nobody"});
  const auto alone = home_spellings(nobody, *plain->locate(WindowsFolder::Profile));
  EXPECT_EQ(redact_home_spellings("C:\\users\\nobody\\a Z:" + nobody + "/b", alone), "C:\\users\\nobody\\a ~/b");
}

TEST(Diagnostics, ReadsTheLastEightyLinesOfTheNewestLog) {
  test::TempDir logs;
  std::string text;
  for (int i = 1; i <= 81; ++i) text += "line " + std::to_string(i) + " /home/ann/x\r\n";
  write(logs / "Tarrow.log", "old");
  write(logs / "Tarrow_2025-05-01.log", text);
  write(logs / "Tarrow.LOG", "ignored");
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(logs / "Tarrow.log", now - std::chrono::hours(2));
  fs::last_write_time(logs / "Tarrow_2025-05-01.log", now - std::chrono::hours(1));
  fs::last_write_time(logs / "Tarrow.LOG", now);

  const auto tail = log_tail(logs.path(), home_spellings(std::string("/home/ann"), std::nullopt));
  ASSERT_EQ(tail.size(), 80u);
  EXPECT_EQ(tail.front(), "line 2 ~/x");
  EXPECT_EQ(tail.back(), "line 81 ~/x");

  write(logs / "Tarrow_2025-05-01.log", "caf\xe9\n");
  EXPECT_TRUE(log_tail(logs.path(), {}).empty());
  test::TempDir empty;
  EXPECT_TRUE(log_tail(empty.path(), {}).empty());
  EXPECT_TRUE(log_tail(empty / "absent", {}).empty());
}

// Only the end of a log is read, however large the log: what lies before the
// window (here bytes that are not text) is never looked at, and a line the
// window cuts into is left out rather than shown in part.
TEST(Diagnostics, ReadsOnlyTheLogsLastWindowCutAtALine) {
  test::TempDir logs;
  std::string text = "caf\xe9 before the window\n";
  text += std::string(kLogTailWindowBytes, 'x') + "\n";
  for (int i = 1; i <= 3; ++i) text += "line " + std::to_string(i) + " /home/ann/x\n";
  write(logs / "Tarrow.log", text);
  EXPECT_EQ(log_tail(logs.path(), home_spellings(std::string("/home/ann"), std::nullopt)),
            (std::vector<std::string>{"line 1 ~/x", "line 2 ~/x", "line 3 ~/x"}));

  // One line longer than the window: nothing of it is a whole line.
  write(logs / "Tarrow.log", std::string(kLogTailWindowBytes + 10, 'y'));
  EXPECT_TRUE(log_tail(logs.path(), {}).empty());
  // A log as large as the window is read whole, its first line included.
  write(logs / "Tarrow.log", "first\n" + std::string(kLogTailWindowBytes - 6, 'z'));
  const auto whole = log_tail(logs.path(), {});
  ASSERT_EQ(whole.size(), 2u);
  EXPECT_EQ(whole.front(), "first");
}

TEST(Diagnostics, LibrarySizeCountsTheWriteAheadLog) {
  test::TempDir data;
  EXPECT_EQ(library_size(data.path()), std::nullopt);
  write(data / "tarrow-studio.sqlite", std::string(4096, 'x'));
  EXPECT_EQ(library_size(data.path()), 4096u);
  write(data / "tarrow-studio.sqlite-wal", std::string(100, 'x'));
  EXPECT_EQ(library_size(data.path()), 4196u);

  const auto facts = gather_diagnostic_facts(data.path(), std::nullopt, {}, std::nullopt);
  EXPECT_EQ(to_json(facts), std::string(R"({"os":")") + std::string(kUnknownOs) +
                                R"(","arch":"x86_64","library_bytes":4196,"backend_log":[]})");
  EXPECT_EQ(to_json(gather_diagnostic_facts(std::nullopt, std::nullopt, {}, "Debian")),
            R"({"os":"Debian","arch":"x86_64","library_bytes":null,"backend_log":[]})");
}

TEST(Diagnostics, WindowsVersionText) {
  EXPECT_EQ(windows_version_text(22631, "23H2"), "Windows 11 23H2 (build 22631)");
  EXPECT_EQ(windows_version_text(22000, std::nullopt), "Windows 11 (build 22000)");
  EXPECT_EQ(windows_version_text(21999, ""), "Windows 10 (build 21999)");
}

}  // namespace
}  // namespace tarrow
