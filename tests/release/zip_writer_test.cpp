/*
 * Checks the archives that write_release_zip and ZipWriter produce, first against bytes laid out
 * by hand and then by having unzip, zipinfo and cmp read them. write_release_zip takes a list of
 * PackageEntry values, made here from bytes in memory or from a file path, and writes a classic
 * archive of stored entries in one call. ZipWriter is driven step by step: create, then
 * begin_entry, write and end_entry for an entry, and finish once after the last. Its Format
 * argument decides whether ZIP64 records may appear. The tests need a Linux host with those
 * programs, as one source lies under /proc and error texts are compared in full.
 */
#include "release/zip_writer.h"

#include "base/small_files.h"
#include "release/release_zip.h"
#include "release_test_support.h"
#include "support/test_support.h"

#include <zlib.h>



namespace tarrow {
namespace {

namespace fs = std::filesystem;

// A failed read gives a marker text instead of an empty result, so the comparison fails with
// something legible in its message.
std::string file_bytes(const fs::path& p) { return read_whole_file(p).value_or("<unreadable>"); }

// Puts four bytes together low byte first, so 33 00 00 00 gives 51. Each char goes through uint8_t
// because a plain char may be signed, and a byte of 0x80 or more would otherwise spread ones over
// the upper bits. There is no bounds check: at + 3 must lie inside the string.
uint32_t le32_at(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

// The type of the second member tells the two sources apart: a std::string is the content itself,
// while the fs::path in file_entry names a file to be read during packaging.
PackageEntry bytes_entry(std::string name, std::string bytes) {
  return {std::move(name), std::move(bytes), PackageEntryKind::Page};
}
PackageEntry file_entry(std::string name, fs::path path) { return {std::move(name), std::move(path), PackageEntryKind::Audio}; }

TEST(ReleaseZip, WritesTheClassicLayoutByteForByte) {
  test::TempDir dir;
  // With no entries the archive is just the 22-byte end record: a 4-byte signature and 18 zero
  // bytes for the counts, size, offset and comment length.
  ASSERT_TRUE(write_release_zip(dir / "empty.zip", {}));
  EXPECT_EQ(file_bytes(dir / "empty.zip"), std::string("PK\x05\x06", 4) + std::string(18, '\0'));

  ASSERT_TRUE(write_release_zip(dir / "a.zip", {bytes_entry("a.txt", "abc")}));
  // The expected strings carry explicit lengths because they hold zero bytes, at which a plain
  // literal would be cut.
  const std::string z = file_bytes(dir / "a.zip");
  const std::string crc("\xc2\x41\x24\x35", 4);  // CRC-32 of "abc"
  // After the signature come version 20, flags 0x0800, method 0, time 0 and date 0x0021, which is
  // month 1, day 1 of 1980. Then follow the CRC, both sizes (3), the name length (5) and no extra
  // field: 30 bytes, plus 5 for the name and 3 for the data, make 38.
  const std::string local = std::string("PK\x03\x04\x14\x00\x00\x08\x00\x00\x00\x00\x21\x00", 14) + crc +
                            std::string("\x03\0\0\0\x03\0\0\0\x05\0\0\0", 12) + "a.txt" + "abc";
  const std::string central = std::string("PK\x01\x02\x14\x00\x14\x00\x00\x08\x00\x00\x00\x00\x21\x00", 16) + crc +
                              std::string("\x03\0\0\0\x03\0\0\0\x05\0", 10) + std::string(16, '\0') + "a.txt";
  // The end record points back at the directory: 0x33 is its size, 46 fixed bytes plus the 5-byte
  // name, and 0x26 is its offset, the 38 bytes of the local entry. The whole file is therefore 38
  // + 51 + 22 = 111 bytes.
  const std::string end = std::string("PK\x05\x06\0\0\0\0\x01\0\x01\0", 12) + std::string("\x33\0\0\0\x26\0\0\0\0\0", 10);
  EXPECT_EQ(z, local + central + end);
  EXPECT_EQ(z.size(), 111u);

  ASSERT_TRUE(write_release_zip(dir / "e.zip", {bytes_entry("empty", "")}));
  const std::string e = file_bytes(dir / "e.zip");
  // Offsets 14, 18 and 22 of a local header hold the CRC, the compressed size and the plain size.
  // The CRC-32 of no bytes is 0.
  EXPECT_EQ(le32_at(e, 14), 0u);
  EXPECT_EQ(le32_at(e, 18), 0u);
  EXPECT_EQ(le32_at(e, 22), 0u);
}

TEST(ReleaseZip, ArchivesPassUnzipWithStoredUtf8EntriesDated1980) {
  test::TempDir dir;
  const fs::path mix = dir / "mix.wav";
  // The 17 extra bytes keep the length from being a multiple of 64 KiB, so a short last block has
  // to be copied too. As 31 is odd, the pattern passes through all 256 byte values, zero and line
  // ends included.
  std::string audio(3 * 65536 + 17, '\0');
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<char>(i * 31 + 7);
  // The stream is a temporary that closes at the end of this statement, so the content is on file
  // before the archive reads it.
  std::ofstream(mix, std::ios::binary) << audio;
  const fs::path zip = dir / "p.zip";
  ASSERT_TRUE(write_release_zip(zip, {bytes_entry("index.html", "<html></html>"), bytes_entry("comments.txt", ""),
                                      file_entry("audio/01 - Intro.wav", mix), file_entry("audio/02 - Café.wav", mix)}));
  const auto tested = test::run("unzip -t " + test::quoted(zip));
  EXPECT_EQ(tested.status, 0) << tested.output;
  EXPECT_NE(tested.output.find("No errors detected"), std::string::npos) << tested.output;
  const auto info = test::run("zipinfo " + test::quoted(zip));
  EXPECT_EQ(info.status, 0) << info.output;
  for (const std::string line : {"stor 80-Jan-01 00:00 index.html", "stor 80-Jan-01 00:00 comments.txt",
                                 "stor 80-Jan-01 00:00 audio/01 - Intro.wav", "4 files"})
    EXPECT_NE(info.output.find(line), std::string::npos) << line << "\n" << info.output;
  // The status of a shell pipeline is that of its last command, so 0 here means cmp found the
  // unpacked bytes equal to the source.
  EXPECT_EQ(test::run("unzip -p " + test::quoted(zip) + " 'audio/01 - Intro.wav' | cmp - " + test::quoted(mix)).status, 0);
  // Names are stored as their UTF-8 bytes with the UTF-8 flag set.
  const std::string z = file_bytes(zip);
  EXPECT_NE(z.find("audio/02 - Caf\xC3\xA9.wav"), std::string::npos);
  // Byte 7 is the high half of the first entry's flags, where 0x08 is the UTF-8 bit 0x0800. That
  // entry is index.html, so plain ASCII names carry the flag as well.
  EXPECT_EQ(z[7], '\x08');
}

TEST(ReleaseZip, RefusesWhatAClassicArchiveCannotHold) {
  test::TempDir dir;
  // The end record counts entries in 16 bits, so 65535 is the largest count it can hold. Each
  // entry gets its index as its name to keep the names distinct.
  std::vector<PackageEntry> many(65535, bytes_entry("", ""));
  for (size_t i = 0; i < many.size(); ++i) many[i].name = std::to_string(i);
  ASSERT_TRUE(write_release_zip(dir / "max.zip", many));
  EXPECT_EQ(test::run("unzip -tq " + test::quoted(dir / "max.zip")).status, 0);

  std::ofstream(dir / "keep.zip") << "old";
  many.push_back(bytes_entry("one-too-many", ""));
  EXPECT_EQ(write_release_zip(dir / "keep.zip", many).error(), "The release contains too many files for a portable ZIP.");
  EXPECT_EQ(file_bytes(dir / "keep.zip"), "old") << "refused before the file was touched";

  ASSERT_TRUE(write_release_zip(dir / "long.zip", {bytes_entry(std::string(65535, 'n'), "x")}));
  // The entry count is checked before the file is created, but a name's length only when its entry
  // is reached. The entry "first" is by then written as 30 + 5 + 1 = 36 bytes, and the file stays
  // behind after the error.
  EXPECT_EQ(write_release_zip(dir / "longer.zip", {bytes_entry("first", "1"), bytes_entry(std::string(65536, 'n'), "x")})
                .error(),
            "A packaged filename is too long.");
  EXPECT_GT(fs::file_size(dir / "longer.zip"), 30u) << "the earlier entry is already written";
}

TEST(ReleaseZip, NamesTheSourceThatCannotBeRead) {
  test::TempDir dir;
  const fs::path gone = dir / "gone.wav";
  auto r = write_release_zip(dir / "p.zip", {bytes_entry("index.html", "x"), file_entry("audio/gone.wav", gone)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to open " + gone.string() + ": No such file or directory (os error 2)");
  EXPECT_GE(fs::file_size(dir / "p.zip"), 31u);

  // A missing parent folder is reported as an error and is not created on the way.
  EXPECT_TRUE(write_release_zip(dir / "no-folder" / "p.zip", {}).error().starts_with("Failed to create release package: "));
}

TEST(ReleaseZip, ASourceThatChangesWhilePackagedFailsThePackage) {
  // Every read of this file gives a new random identifier of the same length,
  // so its content differs between the checksum pass and the copy.
  const fs::path changing = "/proc/sys/kernel/random/uuid";
  test::TempDir dir;
  // A stored entry has its CRC in the header ahead of the data, which is why the source is read
  // before it is copied. The second read must be compared with the first, or the header would not
  // match the bytes behind it.
  auto r = write_release_zip(dir / "p.zip", {file_entry("audio/live.wav", changing)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to package " + changing.string() + ": the file changed while it was being packaged");
}

TEST(ZipWriter, DeflatesFoldersAndZip64EntriesThatUnzipReads) {
  test::TempDir dir;
  const fs::path zip = dir / "song.zip";
  auto w = ZipWriter::create(zip, ZipWriter::Format::Zip64WhenNeeded);
  ASSERT_TRUE(w) << w.error();
  const std::string text(200'000, 'a');
  // A name ending in a slash is how ZIP marks a folder; it is begun and ended without a write.
  ASSERT_TRUE(w->begin_entry({.name = "Song/Ableton Project Info/", .zip64 = true}));
  ASSERT_TRUE(w->end_entry());
  ASSERT_TRUE(w->begin_entry({.name = "Song/Plugins.txt", .method = ZipMethod::Deflate, .zip64 = true}));
  ASSERT_TRUE(w->write(text.substr(0, 1000)));
  ASSERT_TRUE(w->write(text.substr(1000)));
  auto sum = w->end_entry();
  ASSERT_TRUE(sum);
  // The checksum that end_entry returns gives the size before compression, added up over both
  // writes.
  EXPECT_EQ(sum->size, text.size());
  ASSERT_TRUE(w->begin_entry({.name = "Song/Kick.flac"}));
  ASSERT_TRUE(w->write(std::string_view("fLaC")));
  ASSERT_TRUE(w->end_entry());
  ASSERT_TRUE(w->finish());
  EXPECT_LT(fs::file_size(zip), 10'000u) << "the text was deflated";

  const auto tested = test::run("unzip -t " + test::quoted(zip));
  EXPECT_EQ(tested.status, 0) << tested.output;
  EXPECT_EQ(test::run("unzip -p " + test::quoted(zip) + " Song/Plugins.txt | wc -c").output, "200000\n");
  const auto info = test::run("zipinfo " + test::quoted(zip));
  EXPECT_NE(info.output.find("defN 80-Jan-01 00:00 Song/Plugins.txt"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("stor 80-Jan-01 00:00 Song/Kick.flac"), std::string::npos) << info.output;
}

TEST(ZipWriter, MoreEntriesThanAClassicArchiveHoldsGetZip64EndRecords) {
  test::TempDir dir;
  const fs::path zip = dir / "many.zip";
  auto w = ZipWriter::create(zip, ZipWriter::Format::Zip64WhenNeeded);
  ASSERT_TRUE(w);
  // 70000 entries exceed the 65535 that the classic end record can count, so finish has to add the
  // ZIP64 end records.
  for (int i = 0; i < 70'000; ++i) {
    ASSERT_TRUE(w->begin_entry({.name = "f" + std::to_string(i)}));
    ASSERT_TRUE(w->end_entry());
  }
  ASSERT_TRUE(w->finish());
  const auto listed = test::run("unzip -l " + test::quoted(zip) + " | tail -1");
  EXPECT_NE(listed.output.find("70000 files"), std::string::npos) << listed.output;
}

TEST(ZipWriter, AKnownChecksumMustMatchTheContent) {
  test::TempDir dir;
  auto w = ZipWriter::create(dir / "x.zip", ZipWriter::Format::Classic);
  ASSERT_TRUE(w);
  // The content written below has the announced length of 3, so only the CRC can reveal that it is
  // "abd" and not "abc".
  ASSERT_TRUE(w->begin_entry({.name = "a", .known = ZipChecksum{zip_crc32(0, std::string_view("abc")), 3}}));
  ASSERT_TRUE(w->write(std::string_view("abd")));
  auto r = w->end_entry();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().fault, ZipFault::ContentMismatch);
  // A classic archive has no ZIP64 fields, so an entry that asks for them is refused when it
  // begins, whatever its real size.
  EXPECT_EQ(w->begin_entry({.name = "z64", .zip64 = true}).error().fault, ZipFault::EntryTooLarge);
}


// Large entries are deflated in pieces on several threads; joined, the
// pieces must inflate to exactly the bytes written, however the writes were
// cut, and compress about as well as one pass over the whole entry.
TEST(ZipWriter, LargeDeflatedEntriesInflateToTheirBytesHoweverTheyWereWritten) {
  constexpr size_t kMiB = 1 << 20;
  constexpr size_t kPiece = 128 * 1024;  // what the writer compresses at a time
  struct Case {
    const char* name;
    size_t size;
    size_t write_size;  // bytes per write call; 0 = one call
    bool noise;         // incompressible content
  };
  // The sizes sit on and just past a piece boundary (131072 and 131073 bytes). Writes of 7777
  // bytes straddle the boundaries, and one write of 3 MiB spans 24 pieces.
  const Case cases[] = {
      {"small", 1000, 0, false},
      {"one-piece", kPiece, 0, false},
      {"piece-and-a-byte", kPiece + 1, 0, false},
      {"odd-writes", 3 * kMiB + 12345, 7777, false},
      {"whole-pieces", 4 * kMiB, kPiece, false},
      {"big-writes", 5 * kMiB + 3, 3 * kMiB, false},
      {"noise", 2 * kMiB + 99, 65536, true},
  };
  test::TempDir dir;
  const fs::path zip = dir / "large.zip";
  auto w = ZipWriter::create(zip, ZipWriter::Format::Zip64WhenNeeded);
  ASSERT_TRUE(w);
  std::vector<std::string> contents;
  uint32_t x = 7;
  for (const Case& c : cases) {
    std::string bytes(c.size, '\0');
    for (size_t k = 0; k < bytes.size(); ++k) {
      // A fixed seed makes each run produce the same bytes. Unsigned arithmetic wraps at 32 bits,
      // and the content is taken from the top bits because the low bits of such a generator repeat
      // after short periods.
      x = x * 1664525u + 1013904223u;
      bytes[k] = c.noise ? static_cast<char>(x >> 24) : static_cast<char>(((k / 64) % 200) + ((x >> 28) & 7));
    }
    ASSERT_TRUE(w->begin_entry({.name = c.name, .method = ZipMethod::Deflate, .zip64 = true}));
    // A write size of 0 must become the whole length, since a step of 0 would never end the loop.
    // substr shortens the last piece by itself.
    const size_t step = c.write_size ? c.write_size : bytes.size();
    for (size_t at = 0; at < bytes.size(); at += step)
      ASSERT_TRUE(w->write(std::string_view(bytes).substr(at, step)));
    auto sum = w->end_entry();
    ASSERT_TRUE(sum);
    EXPECT_EQ(sum->size, bytes.size()) << c.name;
    EXPECT_EQ(sum->crc32, zip_crc32(0, bytes)) << c.name;
    contents.push_back(std::move(bytes));
  }
  ASSERT_TRUE(w->finish());

  const auto tested = test::run("unzip -t " + test::quoted(zip));
  EXPECT_EQ(tested.status, 0) << tested.output;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const fs::path out = dir / (std::string(cases[i].name) + ".out");
    ASSERT_EQ(test::run("unzip -p " + test::quoted(zip) + " " + cases[i].name + " > " + test::quoted(out)).status, 0);
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of content.
    EXPECT_TRUE(file_bytes(out) == contents[i]) << cases[i].name << " came back different";
    // One pass of zlib at the same level, for comparison.
    uLongf bound = compressBound(contents[i].size());
    std::string whole(bound, '\0');
    // compress2 reads bound as the room available and overwrites it with the compressed length, so
    // from here on it is the size to compare with.
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(whole.data()), &bound,
                        reinterpret_cast<const Bytef*>(contents[i].data()), contents[i].size(), 6),
              Z_OK);
    // In unzip -v output the entry follows three heading lines, and its third column is the
    // compressed size.
    const auto info = test::run("unzip -v " + test::quoted(zip) + " " + cases[i].name + " | awk 'NR==4 {print $3}'");
    const double in_zip = std::stod(info.output);
    // Cutting the input into pieces may cost 1 percent plus 64 bytes. The constant matters for the
    // 1000-byte entry, where 1 percent is only a few bytes.
    EXPECT_LT(in_zip, static_cast<double>(bound) * 1.01 + 64) << cases[i].name << ": " << in_zip << " vs " << bound;
  }
}

}  // namespace
}  // namespace tarrow
