// Builders of small sets and project folders on disk for the set tests.
#pragma once

#include "sets/gzip_stream.h"
#include "support/test_support.h"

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

}  // namespace tarrow::test
