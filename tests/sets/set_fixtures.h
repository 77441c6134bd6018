// Builders of small sets and project folders on disk for the set tests.
#pragma once

#include "sets/gzip_stream.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace tarrow::test {

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The XML text of a fixture under tests/data/sets.
inline std::string fixture_text(const std::string& name) { return read_bytes(test_data("sets/" + name)); }

// Writes `xml` as a gzip set file.
inline void write_set(const std::filesystem::path& path, std::string_view xml) { write_bytes(path, gzip_bytes(xml)); }

// A one-FileRef set text around the given children of the FileRef.
inline std::string set_with_ref(std::string_view children) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton>\n\t<LiveSet>\n\t\t<SampleRef>\n\t\t\t<FileRef>\n" +
         std::string(children) + "\t\t\t</FileRef>\n\t\t</SampleRef>\n\t</LiveSet>\n</Ableton>\n";
}

// "Song Project" with its info folder, the Live 11 fixture set as Song.als and
// the sample and preset files that set finds (Snare.flac is left missing).
inline std::filesystem::path make_song_project(const std::filesystem::path& parent) {
  const auto project = parent / "Song Project";
  std::filesystem::create_directories(project / "Ableton Project Info");
  write_set(project / "Song.als", fixture_text("song_with_samples_live11.xml"));
  write_bytes(project / "Samples/Imported/Kick 01.wav", "RIFF kick");
  write_bytes(project / "Samples/Recorded/Vox 'take' 1.aif", "FORM vox");
  write_bytes(project / "Presets/Kick Punch.adv", "preset");
  write_bytes(project / "Presets/Serum Lead.fxp", "preset");
  return project;
}

// Raw DEFLATE blocks for `n` zero bytes, ending byte-aligned (and final when
// asked), with no reference to anything before them.
inline std::string deflate_zeros(size_t n, bool final_block) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string zeros(n, '\0');
  std::string out(n / 100 + 1024, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(zeros.data());
  zs.avail_in = static_cast<uInt>(n);
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_NE(deflate(&zs, final_block ? Z_FINISH : Z_FULL_FLUSH), Z_STREAM_ERROR);
  out.resize(static_cast<size_t>(zs.total_out));
  deflateEnd(&zs);
  return out;
}

// Raw DEFLATE blocks for `n` copies of `fill`, otherwise as deflate_zeros.
inline std::string deflate_filled(char fill, size_t n, bool final_block) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string bytes(n, fill);
  std::string out(n / 100 + 1024, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(bytes.data());
  zs.avail_in = static_cast<uInt>(n);
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_NE(deflate(&zs, final_block ? Z_FINISH : Z_FULL_FLUSH), Z_STREAM_ERROR);
  out.resize(static_cast<size_t>(zs.total_out));
  deflateEnd(&zs);
  return out;
}

// A gzip file of `count` copies of `fill` and then `tail`, stitched together
// from one compressed megabyte so that even sets of hundreds of megabytes
// take no time to build.
inline void write_filled_gzip(const std::filesystem::path& path, char fill, uint64_t count, std::string_view tail) {
  constexpr size_t kPiece = 1 << 20;
  const std::string piece = deflate_filled(fill, kPiece, false);
  const std::string bytes(kPiece, fill);
  const uLong piece_crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), kPiece);

  std::ofstream file(path, std::ios::binary);
  file.write("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  uLong crc = crc32(0, nullptr, 0);
  uint64_t left = count;
  while (left > kPiece) {
    file.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    crc = crc32_combine(crc, piece_crc, kPiece);
    left -= kPiece;
  }
  std::string last(static_cast<size_t>(left), fill);
  last.append(tail);
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(last.size() + 1024, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(last.data());
  zs.avail_in = static_cast<uInt>(last.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(static_cast<size_t>(zs.total_out));
  deflateEnd(&zs);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  crc = crc32_combine(crc, crc32(0, reinterpret_cast<const Bytef*>(last.data()), static_cast<uInt>(last.size())),
                      static_cast<z_off_t>(last.size()));
  const uint64_t size = count + tail.size();
  unsigned char trailer[8];
  for (int i = 0; i < 4; ++i) trailer[i] = static_cast<unsigned char>(crc >> (8 * i));
  for (int i = 0; i < 4; ++i) trailer[4 + i] = static_cast<unsigned char>(size >> (8 * i));
  file.write(reinterpret_cast<const char*>(trailer), 8);
}

// A gzip file of `size` zero bytes, stitched together from one compressed
// megabyte so that even the 512 MiB cases take no time to build.
inline void write_zeros_gzip(const std::filesystem::path& path, uint64_t size) {
  constexpr size_t kPiece = 1 << 20;
  const std::string piece = deflate_zeros(kPiece, false);
  const std::string zeros(kPiece, '\0');
  const uLong piece_crc = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), kPiece);

  std::ofstream file(path, std::ios::binary);
  file.write("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  uLong crc = crc32(0, nullptr, 0);
  uint64_t left = size;
  while (left > kPiece) {
    file.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    crc = crc32_combine(crc, piece_crc, kPiece);
    left -= kPiece;
  }
  const std::string tail = deflate_zeros(static_cast<size_t>(left), true);
  file.write(tail.data(), static_cast<std::streamsize>(tail.size()));
  crc = crc32_combine(crc, crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(left)),
                      static_cast<z_off_t>(left));
  unsigned char trailer[8];
  for (int i = 0; i < 4; ++i) trailer[i] = static_cast<unsigned char>(crc >> (8 * i));
  for (int i = 0; i < 4; ++i) trailer[4 + i] = static_cast<unsigned char>(size >> (8 * i));
  file.write(reinterpret_cast<const char*>(trailer), 8);
}

}  // namespace tarrow::test
