#include "sets/set_refs_reader.h"

#include "sets/als_text.h"
#include "set_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tarrow {
namespace {

using test::set_with_ref;
using test::TempDir;
using test::write_bytes;
using test::write_set;

// What the set's references are when read the ordinary way.
std::expected<std::vector<FileRefValues>, std::string> refs_read_whole(const std::filesystem::path& set) {
  auto text = read_set_text(set.native());
  if (!text) return std::unexpected(text.error());
  return collect_set_file_refs(*text);
}

std::expected<std::vector<FileRefValues>, std::string> refs_one_at_a_time(SetRefsReader& reader,
                                                                          const std::filesystem::path& set) {
  std::vector<FileRefValues> refs;
  auto r = reader.for_each(set, [&](const FileRefValues& ref) { refs.push_back(ref); });
  if (!r) return std::unexpected(r.error());
  return refs;
}

// Every way of reading must agree with the ordinary read, value for value
// and error for error, with one reader used for all the files in turn (so
// that what a longer set left in its buffers can't show in a shorter one).
void expect_same_as_whole_read(const std::vector<std::filesystem::path>& sets) {
  SetRefsReader reader;
  for (const auto& set : sets) {
    SCOPED_TRACE(set.string());
    const auto expected = refs_read_whole(set);
    EXPECT_EQ(reader.read(set), expected);
    EXPECT_EQ(refs_one_at_a_time(reader, set), expected);
  }
}

TEST(SetRefsReader, AnswersWhatTheWholeReadAnswersForEveryFixtureSet) {
  std::vector<std::filesystem::path> sets;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(test::test_data("sets"))) {
    if (entry.is_regular_file() && entry.path().extension() == ".als") sets.push_back(entry.path());
  }
  std::sort(sets.begin(), sets.end());
  ASSERT_GE(sets.size(), 5u);
  // Largest first, then the small ones, then again in reverse.
  std::stable_sort(sets.begin(), sets.end(), [](const auto& a, const auto& b) {
    return std::filesystem::file_size(a) > std::filesystem::file_size(b);
  });
  std::vector<std::filesystem::path> both = sets;
  both.insert(both.end(), sets.rbegin(), sets.rend());
  expect_same_as_whole_read(both);
}

TEST(SetRefsReader, ReadsTheEdgesOfReferencesAsTheReferenceReaderDoes) {
  const std::vector<std::string> texts = {
      // Ordinary, escaped, and every form of the path type.
      set_with_ref("<RelativePathType Value=\"3\" /><RelativePath Value=\"Samples/a&amp;b.wav\" />"
                   "<Path Value=\"/m/Samples/a&amp;b.wav\" />"),
      set_with_ref("<RelativePathType Value=\" +1 \" /><Path Value=\"/x.wav\" />"),
      set_with_ref("<RelativePathType Value=\"256\" /><Path Value=\"/x.wav\" />"),
      set_with_ref("<RelativePathType Value=\"\" /><RelativePathType Value=\"7\" /><Path Value=\"/x.wav\" />"),
      // No Path, a single-quoted one, one with children, the last of several.
      set_with_ref("<RelativePath Value=\"x.wav\" />"),
      set_with_ref("<Path Value='/q.wav' />"),
      set_with_ref("<Path Value=\"/a.wav\"></Path>"),
      set_with_ref("<Path Value=\"/a.wav\" /><Path Value=\"/b.wav\" /><Path Value='/c.wav' />"),
      set_with_ref("<Path Value=\"/a.wav\" /><Path Other=\"1\" />"),
      // Values of deeper elements are not the reference's.
      set_with_ref("<Inner><Path Value=\"/deep.wav\" /></Inner><RelativePath Value=\"r.wav\" />"),
      // Nested and empty FileRef elements, default and last preset refs.
      "<Ableton><FileRef><Path Value=\"/outer.wav\" /><FileRef><Path Value=\"/inner.wav\" /></FileRef>"
      "<Path Value=\"/after.wav\" /></FileRef><FileRef /></Ableton>",
      "<Ableton><AbletonDefaultPresetRef><FileRef><RelativePath Value=\"d.adv\" /></FileRef>"
      "</AbletonDefaultPresetRef><LastPresetRef><Value><FileRef><Path Value=\"/l.adv\" /></FileRef></Value>"
      "</LastPresetRef></Ableton>",
      // The older form: folders, a name, a search hint, steps up, a Path after them.
      set_with_ref("<RelativePathType Value=\"3\" /><RelativePath><RelativePathElement Dir=\"Samples\" />"
                   "<RelativePathElement Dir=\"\" /></RelativePath><Name Value=\"a&amp;b.wav\" /><SearchHint>"
                   "<PathHint><RelativePathElement Dir=\"Users\" /></PathHint></SearchHint>"),
      set_with_ref("<RelativePath /><Name Value=\"\" />"),
      set_with_ref("<RelativePath><RelativePathElement Dir=\"S\" /></RelativePath><Path Value=\"/p.wav\" />"),
      "<Ableton><FileRef><Name Value=\"outer.wav\" /><FileRef><Name Value=\"inner.wav\" /></FileRef>"
      "<Name Value=\"after.wav\" /></FileRef></Ableton>",
      // Broken XML after references, and text that needs repairing as UTF-8.
      "<Ableton><FileRef><Path Value=\"/x.wav\" /></FileRef><Broken></Ableton>",
      "<Ableton><FileRef><Path Value=\"/bad\xff name.wav\" /></FileRef></Ableton>",
      "<Ableton></Ableton>",
      "",
  };
  TempDir dir;
  std::vector<std::filesystem::path> sets;
  for (size_t i = 0; i < texts.size(); ++i) {
    sets.push_back(dir.path() / ("set " + std::to_string(i) + ".als"));
    write_set(sets.back(), texts[i]);
  }
  expect_same_as_whole_read(sets);
}

TEST(SetRefsReader, FailsWithTheWholeReadsWordingForFilesThatAreNoSet) {
  TempDir dir;
  const std::string good = gzip_bytes(set_with_ref("<Path Value=\"/x.wav\" />"));
  std::string wrong_length = good;
  wrong_length[wrong_length.size() - 4] ^= 1;  // the trailer's length
  std::string wrong_crc = good;
  wrong_crc[wrong_crc.size() - 8] ^= 1;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"plain.als", set_with_ref("<Path Value=\"/x.wav\" />")},
      {"empty.als", ""},
      {"truncated.als", good.substr(0, good.size() / 2)},
      {"length.als", wrong_length},
      {"crc.als", wrong_crc},
      {"two members.als", good + gzip_bytes("<Second/>")},
      {"trailing bytes.als", good + "junk"},
  };
  std::vector<std::filesystem::path> sets;
  for (const auto& [name, bytes] : files) {
    sets.push_back(dir.path() / name);
    write_bytes(sets.back(), bytes);
  }
  sets.push_back(dir.path() / "missing.als");
  std::filesystem::create_directories(dir.path() / "folder.als");
  sets.push_back(dir.path() / "folder.als");
  expect_same_as_whole_read(sets);

  SetRefsReader reader;
  EXPECT_FALSE(reader.read(dir.path() / "missing.als"));
  EXPECT_TRUE(reader.read(dir.path() / "two members.als"));
}

}  // namespace
}  // namespace tarrow
