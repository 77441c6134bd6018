/*
 * Checks that gzip-compressed set files are read into valid UTF-8 text and that new ones are
 * written without replacing anything. Most tests build file bytes in a temporary directory, often
 * by editing the output of gzip_bytes, then pass the path to read_set_text and compare either the
 * text or the complete error message. The edits address fixed offsets, so they depend on a
 * ten-byte gzip header at the front and an eight-byte trailer at the end. The last two tests go
 * the other way and inspect what write_gzip_file_new leaves on disk.
 */
#include "sets/als_text.h"

#include "sets/gzip_stream.h"
#include "set_fixtures.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <string>

namespace tarrow {
namespace {

using test::TempDir;
using test::write_zeros_gzip;

// The stream closes on return, so the bytes are flushed before a test reads the path back. Binary
// mode and an explicit size let NUL bytes through unchanged.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened yields an empty string, not an error.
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
  // Gzip allows members to follow one another, and a general decompressor would join these two as
  // "<a/><b/>".
  write_file(dir / "two.als", gzip_bytes("<a/>") + gzip_bytes("<b/>"));
  EXPECT_EQ(read_set_text((dir / "two.als").string()).value(), "<a/>");
}

TEST(SetText, EmptyContentIsEmptyText) {
  TempDir dir;
  // Compressed empty content still has a header and trailer, so it is a valid file. A file of zero
  // bytes is an error instead, as the nothing.als case below shows.
  write_file(dir / "empty.als", gzip_bytes(""));
  EXPECT_EQ(read_set_text((dir / "empty.als").string()).value(), "");
}

TEST(SetText, InvalidUtf8BecomesReplacementCharacters) {
  TempDir dir;
  // F0 9F 98 starts a four-byte sequence that the letter A cuts short. The three bytes together
  // become one U+FFFD (EF BF BD), while the complete C3 A9 stays as it is. The literal is split
  // because A is also a hex digit and would otherwise extend the \x98 escape.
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
  // The trailer holds the CRC-32 in its first four bytes and the uncompressed length in its last
  // four. This changes the lowest CRC byte; the edit to the final byte below changes the highest
  // length byte, so each check is tested alone.
  bad_crc[bad_crc.size() - 8] ^= 0x5A;
  write_file(dir / "crc.als", bad_crc);
  std::string bad_length = good;
  bad_length[bad_length.size() - 1] ^= 0x01;
  write_file(dir / "length.als", bad_length);
  write_file(dir / "nothing.als", "");
  std::string bad_data = good;
  bad_data[10] = 0x07;  // a last DEFLATE block of the reserved type
  write_file(dir / "bad-data.als", bad_data);
  std::filesystem::create_directory(dir / "folder.als");

  struct Case {
    std::string name;
    std::string want_suffix;
  };
  const std::vector<Case> cases = {
      {"missing.als", ": No such file or directory (os error 2)"},
      {"folder.als", ": Is a directory (os error 21)"},
      {"plain.als", ": the file is not a compressed Live set"},
      {"truncated.als", ": " + std::string(kSetCutShortOrDamaged)},
      {"crc.als", ": " + std::string(kSetCutShortOrDamaged)},
      {"length.als", ": " + std::string(kSetCutShortOrDamaged)},
      {"nothing.als", ": " + std::string(kSetCutShortOrDamaged)},
      {"bad-data.als", ": " + std::string(kSetCutShortOrDamaged)},
  };
  for (const auto& c : cases) {
    const std::string path = (dir / c.name).string();
    auto text = read_set_text(path);
    ASSERT_FALSE(text) << c.name;
    // The wording depends on how far reading got: a missing file or a directory fails as an open,
    // and bad content fails as a read.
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

TEST(SetText, RepairedTextIsHeldToTheCapAsWell) {
  // Each stray byte reads as a three-byte U+FFFD: a small file of them would
  // otherwise grow to three times the cap. (Where exactly the cap falls is
  // shown by the one-pass reader, which needs no 512 MiB for it.)
  TempDir dir;
  // With a cap of 512 MiB (536870912 bytes), the filler is 178956970 bytes and grows to 536870910
  // when repaired, two below the cap. The three bytes of "<a>" bring it to 536870913, one too
  // many. The decompressed input itself is far below the cap, so only a check on the repaired size
  // can refuse it.
  test::write_filled_gzip(dir / "over.als", '\xFF', kMaxSetTextBytes / 3, "<a>");
  const std::string path = (dir / "over.als").string();
  EXPECT_EQ(read_set_text(path).error(), "cannot read " + path + ": set is larger than Tarrow will decompress");
}

// A gzip header with the given flag byte and fields, then DEFLATE data and
// trailer of `content`.
std::string gzip_with_header(unsigned char flags, std::string_view fields, std::string_view content) {
  const std::string plain = gzip_bytes(content);
  std::string out = plain.substr(0, 3);
  out += static_cast<char>(flags);
  // Bytes 4 to 9 are the modification time, extra flags and system; optional fields belong
  // directly after them, at offset 10.
  out += plain.substr(4, 6);
  out += fields;
  out += plain.substr(10);
  return out;
}

TEST(SetText, ReadsEveryGzipHeaderAndRefusesWhatIsNotGzip) {
  const std::string xml = "<Ableton/>";
  std::string with_crc = gzip_with_header(0x02, "", xml);
  const std::string head = with_crc.substr(0, 10);
  // The header checksum is the low 16 bits of the CRC-32 over the header before it, stored low
  // byte first. It needs the flag byte already set, so it is inserted afterwards.
  const uLong header_crc = crc32(0, reinterpret_cast<const Bytef*>(head.data()), 10);
  with_crc.insert(10, std::string{static_cast<char>(header_crc & 0xFF), static_cast<char>(header_crc >> 8 & 0xFF)});
  std::string wrong_crc = with_crc;
  wrong_crc[10] ^= 0x01;
  std::string method = gzip_bytes(xml);
  // Byte 2 is the compression method, where gzip uses 8 for DEFLATE.
  method[2] = 7;

  struct Case {
    std::string name;
    std::string bytes;
    std::string want;  // the text read, or the reason after "cannot read {path}: "
  };
  // Explicit lengths keep the NULs that end the name and comment, which a plain literal would
  // lose. The extra field starts with its length, 4 as 04 00, and then holds a, b, NUL, c, so a
  // reader that stopped at the NUL would lose its place. A lone 1f could still begin a gzip file,
  // so it counts as cut short, not as another format.
  const std::vector<Case> cases = {
      {"name.als", gzip_with_header(0x08, std::string("Song.xml\0", 9), xml), xml},
      {"comment.als", gzip_with_header(0x10, std::string("saved by Live\0", 14), xml), xml},
      {"extra.als", gzip_with_header(0x04, std::string("\x04\x00" "ab\0c", 6), xml), xml},
      {"header-crc.als", with_crc, xml},
      {"wrong-header-crc.als", wrong_crc, std::string(kSetCutShortOrDamaged)},
      {"method.als", method, std::string(kSetCutShortOrDamaged)},
      {"flags.als", gzip_with_header(0x20, "", xml), std::string(kSetCutShortOrDamaged)},
      {"member-then-junk.als", gzip_bytes(xml) + "written later", xml},
      {"xml.als", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton/>", "the file is not a compressed Live set"},
      {"bom.als", "\xEF\xBB\xBF<Ableton/>", "the file is not a compressed Live set"},
      {"zip.als", std::string("PK\x03\x04\x14\x00", 6), "the file is not a compressed Live set"},
      {"half-magic.als", "\x1f", std::string(kSetCutShortOrDamaged)},
      {"header-only.als", gzip_bytes(xml).substr(0, 10), std::string(kSetCutShortOrDamaged)},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string path = (dir / c.name).string();
    write_file(path, c.bytes);
    auto text = read_set_text(path);
    if (c.want == xml) {
      EXPECT_EQ(text.value_or(text.error()), xml) << c.name;
    } else {
      EXPECT_EQ(text.error(), "cannot read " + path + ": " + c.want) << c.name;
    }
  }
}

TEST(GzipWrite, CreatesANewFileWithAPlainHeader) {
  TempDir dir;
  const auto path = dir / "new.als";
  ASSERT_TRUE(write_gzip_file_new(path, "<Ableton/>"));
  const std::string bytes = read_file(path);
  // Ten header bytes plus eight trailer bytes is the least a gzip file can have, and it makes the
  // indexing below valid.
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
  // The Open stage shows that the refusal comes from creating the file, before any compressed data
  // is written.
  EXPECT_EQ(r.error().stage, GzipError::Stage::Open);
  EXPECT_EQ(r.error().text, "File exists (os error 17)");
  EXPECT_EQ(read_file(path), "the user's set");
}

}  // namespace
}  // namespace tarrow
