/*
 * The tests cover the path from a raw failure to the line shown to the user: a detail text is
 * classified into a kind, its paths are shortened to file names, and code, kind, message, subject
 * and detail are joined into one tagged string. The table of system error numbers is passed in, so
 * Windows meanings can be tested on another host. Mapping sits on top and leaves text that already
 * has a tag as it is.
 */
#include "command/command_error.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

TEST(CommandError, RendersCodeKindSubjectAndDetail) {
  EXPECT_EQ(format_command_error(new_command_error("PROJECT_CREATE", "Creating the project", "")),
            "[PROJECT_CREATE] Creating the project");
  // The kind comes from the number in the detail and follows the code after a slash; without one
  // the slash is left out as well. The subject is the last part of the path, split at backslashes
  // on any host.
  const auto e = build_command_error("AUDIO_READ", "Reading the audio export",
                                     "The system cannot find the file specified. (os error 2)",
                                     std::filesystem::path("C:\\Music\\mix.wav"), windows_os_error_numbers());
  EXPECT_EQ(format_command_error(e),
            "[AUDIO_READ/NOT_FOUND] Reading the audio export \u201Cmix.wav\u201D: "
            "The system cannot find the file specified. (os error 2)");
  // An empty path still counts as a subject and prints empty quotes, unlike the first case, which
  // has no subject at all.
  EXPECT_EQ(format_command_error(command_error_with_path("X_Y", "Doing", "", "")), "[X_Y] Doing \u201C\u201D");
}

TEST(CommandError, KindsWithWindowsNumbers) {
  struct Case {
    const char* detail;
    std::optional<std::string_view> kind;
  };
  // Known wording outranks the number: 112 alone means a full disk, but with "database is locked"
  // the kind is DbLocked. Letter case does not matter. 2147483648 is one more than a signed 32-bit
  // integer holds and must give no kind instead of wrapping round to some other number.
  const Case cases[] = {
      {"The process cannot access the file because it is being used by another process. (os error 32)", kKindInUse},
      {"Access is denied. (os error 5)", kKindPermissionDenied},
      {"database is locked (os error 112)", kKindDbLocked},
      {"(os error 112)", kKindDiskFull},
      {"(os error 39)", kKindDiskFull},
      {"(os error 33)", kKindInUse},
      {"(os error 2147483648)", std::nullopt},
      {"os error x2", std::nullopt},
      {"OS ERROR 3", kKindNotFound},
      {"SQLITE_BUSY: database table is locked", kKindDbLocked},
      {"There is not enough space on the disk.", kKindDiskFull},
      {"Operation not permitted", kKindPermissionDenied},
      {"The system cannot find the path specified.", kKindNotFound},
      {"something else", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_error_detail(c.detail, windows_os_error_numbers()), c.kind) << c.detail;
  }
}

TEST(CommandError, KindsWithLinuxNumbers) {
  struct Case {
    const char* detail;
    std::optional<std::string_view> kind;
  };
  // Linux errno numbers: the Windows meanings of 39, 5, 32 and 3 must not leak in.
  const Case cases[] = {
      {"(os error 28)", kKindDiskFull},      {"(os error 122)", kKindDiskFull},
      {"(os error 16)", kKindInUse},         {"(os error 26)", kKindInUse},
      {"(os error 13)", kKindPermissionDenied}, {"(os error 1)", kKindPermissionDenied},
      {"(os error 2)", kKindNotFound},       {"(os error 20)", kKindNotFound},
      {"Directory not empty (os error 39)", std::nullopt},
      {"Input/output error (os error 5)", std::nullopt},
      {"Broken pipe (os error 32)", std::nullopt},
      {"No such process (os error 3)", std::nullopt},
      {"No space left on device (os error 28)", kKindDiskFull},
      {"Device or resource busy (os error 16)", kKindInUse},
      {"Permission denied (os error 13)", kKindPermissionDenied},
      {"No such file or directory (os error 2)", kKindNotFound},
  };
  // This uses the host's own table, so the expected kinds hold where the tests run on Linux.
  for (const auto& c : cases) EXPECT_EQ(classify_error_detail(c.detail, host_os_error_numbers()), c.kind) << c.detail;
  // The number is appended in the same "(os error N)" form that the classifier looks for, so a
  // rendered system error can be classified from its text.
  EXPECT_EQ(display_text(std::make_error_code(std::errc::no_such_file_or_directory)),
            "No such file or directory (os error 2)");
}

TEST(CommandError, PathRedaction) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Folders are cut and the last name is kept, along with the punctuation around it. Spaces inside
  // a path are allowed, as in "/home/me/My Music/Song.als", but an unquoted path stops before "
  // (", so the Program Files case loses just its drive. A drive letter inside a word does not
  // start a path, and a bare /usr/lib/x stays whole. A lone drive root becomes "C:" so that
  // something is still shown.
  const Case cases[] = {
      {"Failed to read C:\\Users\\me\\Music\\x.als: The system cannot find the file specified. (os error 2)",
       "Failed to read x.als: The system cannot find the file specified. (os error 2)"},
      {"C:\\Program Files (x86)\\Tool\\x.dll", "Program Files (x86)\\Tool\\x.dll"},
      {"open 'D:/Songs/My Song/a.wav' failed", "open 'a.wav' failed"},
      {"path=C:\\x\\y", "path=y"},
      {"abcC:\\x", "abcC:\\x"},
      {"/usr/lib/x", "/usr/lib/x"},
      {"/home/ann/x.als.", "x.als."},
      {"C:\\", "C:"},
      {"\\\\server\\share\\set.als, then", "set.als, then"},
      {"\\\\?\\C:\\long\\name.als", "name.als"},
      {"see (/tmp/a/b.txt) and `/var/log/x`", "see (b.txt) and `x`"},
      {"in /home/me/My Music/Song.als; retry", "in Song.als; retry"},
      {"é /home/u/ü.als", "é ü.als"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_paths(c.in), c.out) << c.in;
}

TEST(CommandError, Subjects) {
  struct Case {
    const char* path;
    const char* subject;
  };
  // A trailing separator is ignored, so a folder path gives the folder's name. The root has no
  // last name and stands for itself.
  const Case cases[] = {{"C:\\Music\\Song Project\\Song.als", "Song.als"},
                        {"C:\\Music\\Song Project\\", "Song Project"},
                        {"/", "/"},
                        {"", ""},
                        {"/home/ann/set.als", "set.als"}};
  for (const auto& c : cases) {
    EXPECT_EQ(command_error_with_path("C", "M", "", c.path).subject, c.subject) << c.path;
  }
  // The detail spells the same path with forward slashes and with backslashes. Both are replaced
  // by the file name, even with spaces in the folder and plain words right after the path.
  const auto e = command_error_with_path(
      "C", "M", "a C:/Music/Song Project/Song.als b C:\\Music\\Song Project\\Song.als",
      std::filesystem::path("C:\\Music\\Song Project\\Song.als"));
  EXPECT_EQ(e.detail, "a Song.als b Song.als");
}

TEST(CommandError, TagTest) {
  // A tag must open the text, start with a capital letter and go on with capitals, digits,
  // underscores or a slash up to the closing bracket. What follows the bracket is free, and no
  // space is needed.
  for (const char* yes : {"[DB_LOCKED] x", "[A]", "[CODE/KIND]", "[X1_/Y]z"}) EXPECT_TRUE(is_tagged_error(yes)) << yes;
  for (const char* no : {"[] x", "[1A] x", "[Ab] x", "[A b] x", "x [A] y", "[ABC", ""})
    EXPECT_FALSE(is_tagged_error(no)) << no;
}

TEST(CommandError, MappingKeepsTheFirstCode) {
  const std::string inner = "[LIBRARY_OPEN] Opening your library: unable to open database file";
  // A tagged error passes through unchanged, so when several layers map the same failure, the code
  // nearest to its cause is the one that remains.
  EXPECT_EQ(map_command_error("PROJECT_RENAME", "Renaming the project", inner), inner);
  EXPECT_EQ(map_command_error("PROJECT_RENAME", "Renaming the project", "Project not found: p1"),
            "[PROJECT_RENAME] Renaming the project: Project not found: p1");

  std::expected<int, std::string> ok = 7;
  EXPECT_EQ(map_result_error(ok, "X", "Y").value(), 7);
  // An error code is first rendered as text with its number, and 13 then supplies the kind.
  std::expected<int, std::error_code> failed = std::unexpected(std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(map_result_error_with_subject(failed, "EXPORT_WRITE", "Saving the file",
                                          std::filesystem::path("/home/u/out/report.txt"))
                .error(),
            "[EXPORT_WRITE/PERMISSION_DENIED] Saving the file \u201Creport.txt\u201D: Permission denied (os error 13)");
  // The void result takes the same path, and the new subject is not added to an error that already
  // has a tag.
  std::expected<void, std::string> tagged = std::unexpected(inner);
  EXPECT_EQ(map_result_error_with_subject(tagged, "X", "Y", "/tmp/a").error(), inner);
}

}  // namespace
}  // namespace tarrow
