#include "sets/als_text.h"

#include "sets/gzip_stream.h"
#include "set_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace tarrow {
namespace {

using test::TempDir;
using test::write_zeros_gzip;

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SetText, ReadsARealLiveSetWhole) {
  auto text = read_set_text(test::test_data("sets/live9-small.als").string());
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->size(), 189246u);
  EXPECT_TRUE(text->starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
  EXPECT_TRUE(text->ends_with("</Ableton>\n"));
}

TEST(SetText, ReadsOnlyTheFirstGzipMember) {
  TempDir dir;
  write_file(dir / "two.als", gzip_bytes("<a/>") + gzip_bytes("<b/>"));
  EXPECT_EQ(read_set_text((dir / "two.als").string()).value(), "<a/>");
}

TEST(SetText, EmptyContentIsEmptyText) {
  TempDir dir;
  write_file(dir / "empty.als", gzip_bytes(""));
  EXPECT_EQ(read_set_text((dir / "empty.als").string()).value(), "");
}

TEST(SetText, InvalidUtf8BecomesReplacementCharacters) {
  TempDir dir;
  write_file(dir / "bad.als", gzip_bytes("<a>\xF0\x9F\x98" "A\xC3\xA9</a>"));
  EXPECT_EQ(read_set_text((dir / "bad.als").string()).value(), "<a>\xEF\xBF\xBD" "A\xC3\xA9</a>");
}

TEST(SetText, FailuresNameTheFileAndTheCause) {
  TempDir dir;
  const std::string xml = "<?xml version=\"1.0\"?><Ableton/>";
  const std::string good = gzip_bytes(xml + std::string(4000, ' '));
  write_file(dir / "plain.als", xml);
  write_file(dir / "truncated.als", good.substr(0, good.size() / 2));
  std::string bad_crc = good;
  bad_crc[bad_crc.size() - 8] ^= 0x5A;
  write_file(dir / "crc.als", bad_crc);
  std::string bad_length = good;
  bad_length[bad_length.size() - 1] ^= 0x01;
  write_file(dir / "length.als", bad_length);
  write_file(dir / "nothing.als", "");
  std::filesystem::create_directory(dir / "folder.als");

  struct Case {
    std::string name;
    std::string want_suffix;
  };
  const std::vector<Case> cases = {
      {"missing.als", ": No such file or directory (os error 2)"},
      {"folder.als", ": Is a directory (os error 21)"},
      {"plain.als", ": the file is not a compressed Live set"},
      {"truncated.als", ": unexpected end of file"},
      {"crc.als", ": incorrect data check"},
      {"length.als", ": incorrect length check"},
      {"nothing.als", ": unexpected end of file"},
  };
  for (const auto& c : cases) {
    const std::string path = (dir / c.name).string();
    auto text = read_set_text(path);
    ASSERT_FALSE(text) << c.name;
    const std::string verb = c.name == "missing.als" || c.name == "folder.als" ? "cannot open " : "cannot read ";
    EXPECT_EQ(text.error(), verb + path + c.want_suffix) << c.name;
  }
}

TEST(SetText, ReadsExactlyTheCapAndRefusesOneByteMore) {
  TempDir dir;
  write_zeros_gzip(dir / "cap.als", kMaxSetTextBytes);
  auto whole = read_set_text((dir / "cap.als").string());
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->size(), kMaxSetTextBytes);
  whole = std::string();

  write_zeros_gzip(dir / "over.als", kMaxSetTextBytes + 1);
  const std::string path = (dir / "over.als").string();
  EXPECT_EQ(read_set_text(path).error(), "cannot read " + path + ": set is larger than Tarrow will decompress");
}

TEST(GzipWrite, CreatesANewFileWithAPlainHeader) {
  TempDir dir;
  const auto path = dir / "new.als";
  ASSERT_TRUE(write_gzip_file_new(path, "<Ableton/>"));
  const std::string bytes = read_file(path);
  ASSERT_GE(bytes.size(), 18u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0x8b);
  EXPECT_EQ(bytes[3], '\0') << "no file name, comment or extra field";
  EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0')) << "modification time 0";
  EXPECT_EQ(read_set_text(path.string()).value(), "<Ableton/>");
}

TEST(GzipWrite, NeverTouchesAnExistingFile) {
  TempDir dir;
  const auto path = dir / "taken.als";
  write_file(path, "the user's set");
  auto r = write_gzip_file_new(path, "<Ableton/>");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stage, GzipError::Stage::Open);
  EXPECT_EQ(r.error().text, "File exists (os error 17)");
  EXPECT_EQ(read_file(path), "the user's set");
}

}  // namespace
}  // namespace tarrow
