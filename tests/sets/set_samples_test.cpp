/*
 * Checks how the sample references of a set become a list of samples, each with a name, the path
 * where the file was found, if it was, and the path as written in the set. resolve_sample_paths
 * gets hand-built FileRefValues and a folder, which isolates the rules for what counts and what is
 * a duplicate. read_set_samples starts from a project folder and a set's path, so it also covers
 * the checks on both and the reading of the set, and gives either the list or an error text.
 */
#include "sets/set_samples.h"

#include "base/text.h"
#include "set_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace tarrow {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_bytes;

constexpr const char* kWrittenRoot = "C:/Users/producer/Music/Song Project/";

// Fills in just the path, the relative path and its type; the other fields keep their defaults,
// and a test sets no_path or a flag such as in_source_context afterwards. With no type given the
// field stays nullopt, which differs from a type of 0.
FileRefValues ref(std::string path, std::string relative = "", std::optional<uint8_t> type = std::nullopt) {
  FileRefValues r;
  r.path = std::move(path);
  r.relative_path = std::move(relative);
  r.relative_path_type = type;
  return r;
}

// A sample that is not found, here Snare.flac, keeps its place in the list with path as nullopt,
// so the size stays 3 and a caller must check path before using it.
TEST(SetSamples, ListsEachAudioFileOnceInSetOrder) {
  TempDir dir;
  const fs::path project = test::make_song_project(dir.path());
  auto samples = read_set_samples(project, (project / "Song.als").string());
  ASSERT_TRUE(samples) << samples.error();
  ASSERT_EQ(samples->size(), 3u);
  EXPECT_EQ((*samples)[0].name, "Kick 01.wav");
  EXPECT_EQ((*samples)[0].path, (project / "Samples/Imported/Kick 01.wav").string());
  EXPECT_EQ((*samples)[0].written_path, std::string(kWrittenRoot) + "Samples/Imported/Kick 01.wav");
  EXPECT_EQ((*samples)[1].name, "Vox 'take' 1.aif");
  EXPECT_EQ((*samples)[2].name, "Snare.flac");
  EXPECT_EQ((*samples)[2].path, std::nullopt);

  EXPECT_EQ(set_samples_json({(*samples)[2]}),
            R"([{"name":"Snare.flac","path":null,"written_path":"C:/Users/producer/Music/Song Project/Samples/Imported/Snare.flac"}])");
}

// Runs 14 references through resolve_sample_paths and expects five rows. Each row is joined into
// one string, so name, found path, written path and order are compared at once.
TEST(SetSamples, WhichReferencesCount) {
  TempDir dir;
  write_bytes(dir / "Samples/Imported/Kick 01.WAV", "x");

  // The empty path alone does not rule this one out: the relative path is found under the folder
  // passed in, and the row then gives the relative path as its written path.
  FileRefValues blank_path = ref("", "Samples/Imported/Kick 01.WAV", 1);
  FileRefValues pathless = ref("", "Samples/Imported/Other.wav", 1);
  pathless.no_path = true;
  FileRefValues in_default = ref("/lib/Default.wav");
  in_default.in_default_preset_ref = true;
  FileRefValues in_last = ref("/presets/Last.aiff");
  in_last.in_last_preset_ref = true;
  // Gives no row, unlike the plain /x/loop.OGG below, which is also missing but carries no
  // relative path and no type.
  FileRefValues library = ref("/lib/Loop.wav", "Loop.wav", 7);
  FileRefValues from_browser = ref("C:/Users/me/Documents/Samples/Pack/Kick 01.WAV");
  from_browser.in_source_context = true;

  // The last two spell one path with different slashes and become one row, under the first
  // spelling. Kick.asd, Kit.adg, Noending and the blank name give no row, while .wav counts
  // although nothing stands before the dot, and OGG and WAV count in capitals.
  const std::vector<FileRefValues> refs = {
      blank_path,          pathless,           in_default,       in_last,
      library,             from_browser,       ref("/x/Kick.asd"), ref("/x/Kit.adg"), ref("/x/Noending"),
      ref("/x/.wav"),      ref("/x/  "),       ref("/x/loop.OGG"), ref("C:\\Beats\\Snare 2.wav"),
      ref("C:/Beats/Snare 2.wav"),
  };
  const auto samples = resolve_sample_paths(refs, dir.path());
  std::vector<std::string> rows;
  for (const auto& s : samples) rows.push_back(s.name + " | " + s.path.value_or("null") + " | " + s.written_path);
  const std::vector<std::string> want = {
      "Kick 01.WAV | " + (dir / "Samples/Imported/Kick 01.WAV").string() + " | Samples/Imported/Kick 01.WAV",
      "Last.aiff | null | /presets/Last.aiff",
      ".wav | null | /x/.wav",
      "loop.OGG | null | /x/loop.OGG",
      "Snare 2.wav | null | C:\\Beats\\Snare 2.wav",
  };
  EXPECT_EQ(rows, want);
}

// On a file system that tells case apart these are two files, yet they give one row, and the first
// reference decides its spelling.
TEST(SetSamples, FoundPathsDifferingOnlyInCaseListOnce) {
  TempDir dir;
  write_bytes(dir / "Kick.wav", "x");
  write_bytes(dir / "KICK.wav", "x");
  const auto samples =
      resolve_sample_paths({ref((dir / "Kick.wav").string()), ref((dir / "KICK.wav").string())}, dir.path());
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].name, "Kick.wav");
}

TEST(SetSamples, TheSetMustBeASetInsideTheProject) {
  TempDir dir;
  const fs::path project = test::make_song_project(dir.path());
  test::write_set(project / "Versions/Song v2.ALS", test::fixture_text("song_with_samples_live11.xml"));
  test::write_set(dir / "Elsewhere/Other.als", "<Ableton/>");
  fs::create_directories(project / "Folder.als");
  fs::create_directory_symlink(project, dir / "Shortcut");
  // This link lies in the project but leads out of it, so it is refused; Shortcut leads into the
  // project and is accepted, both on the way to the set and as the project folder. What counts is
  // the place a path leads to, not how it is spelled.
  fs::create_symlink(dir / "Elsewhere/Other.als", project / "Linked.als");
  write_bytes(project / "Plain.als", "<Ableton/>");
  test::write_set(project / "Broken.als", "<Ableton><Tracks></Ableton>");

  struct Case {
    fs::path set;
    fs::path folder;
    std::string want;  // error text, or "ok"
  };
  // A directory named like a set gets the same text as a set outside the project. Byte 19 in the
  // Broken.als row is the name in the closing tag: the two opening tags take 9 and 8 bytes, and
  // the closing tag's first two characters are bytes 17 and 18.
  const std::vector<Case> cases = {
      {project / "Song.als.bak", project, "That isn't an Ableton set."},
      {project / "Song", project, "That isn't an Ableton set."},
      {project / "Gone.als", project, "That set isn't on disk anymore."},
      {project / "Song.als", dir / "No Project", "That project's folder isn't on disk anymore."},
      {dir / "Elsewhere/Other.als", project, "That set isn't in this project."},
      {project / "Folder.als", project, "That set isn't in this project."},
      {project / "Linked.als", project, "That set isn't in this project."},
      {project / "Song.als", project / "Samples", "That set isn't in this project."},
      {project / "Plain.als", project, "cannot read " + (project / "Plain.als").string() + ": the file is not a compressed Live set"},
      {project / "Broken.als", project, "not a readable set: mismatched tag (at byte 19)"},
      {project / "Versions/Song v2.ALS", project, "ok"},
      {dir / "Shortcut/Song.als", project, "ok"},
      {project / "Song.als", dir / "Shortcut", "ok"},
  };
  for (const auto& c : cases) {
    auto samples = read_set_samples(c.folder, c.set.string());
    EXPECT_EQ(samples ? std::string("ok") : samples.error(), c.want) << c.set;
  }
}

// The samples lie beside the Versions folder, not in it, so looking from the set's own folder
// alone would not find this one.
TEST(SetSamples, SubFolderSetResolvesAgainstItsOwnFolderAndTheProject) {
  TempDir dir;
  const fs::path project = test::make_song_project(dir.path());
  test::write_set(project / "Versions/Song v2.als", test::fixture_text("song_with_samples_live11.xml"));
  auto samples = read_set_samples(project, (project / "Versions/Song v2.als").string());
  ASSERT_TRUE(samples);
  ASSERT_EQ(samples->size(), 3u);
  EXPECT_EQ((*samples)[0].path, (project / "Samples/Imported/Kick 01.wav").string());
}

TEST(SetSamples, RealSetsOfEveryVersionListTheirSamples) {
  // Live 8 to 10 write each reference's folders and name apart; Live 11
  // writes Path and RelativePath values. The projects hold some of the
  // samples their sets play and not others.
  struct Case {
    std::string project;
    std::string set;
    size_t found;
    size_t missing;
    std::string first;  // name | found path inside the project, or "null" | written path
  };
  const std::vector<Case> cases = {
      {"Shukumei Project", "Shukumei.als", 5, 9,
       "Taniguchi-Kumoijishi.wav | null | /Users/PC/Google Drive/creative work/Live 8 Files/Drafts/2010/02-2010/"
       "The Lions Tale Project/Samples/Imported/Taniguchi-Kumoijishi.wav"},
      {"wip 5-24-20 Project", "wip 5-24-20.als", 7, 3,
       "02 - Oressa [2020-05-24 002845].wav | null | /Users/ameof/Documents/Ableton/Projects/wip 5-24-20 Project/"
       "Samples/Processed/Consolidate/02 - Oressa [2020-05-24 002845].wav"},
      {"Untitled Project", "Untitled.als", 2, 0,
       "SC_RS_80_drum_loop_all_stars_sidestick.wav | Samples/Imported/SC_RS_80_drum_loop_all_stars_sidestick.wav | "
       "/Users/giojacuzzi/repos/ableton-test/Untitled Project/Samples/Imported/"
       "SC_RS_80_drum_loop_all_stars_sidestick.wav"},
      // The test copy of this project holds none of its samples.
      {"DHT_FREEZE Project", "DHT_FREEZE.als", 0, 3,
       "Dihydrotestosterone.wav | null | /Users/Admin/Desktop/DHT Project/Samples/Imported/Dihydrotestosterone.wav"},
  };
  for (const Case& c : cases) {
    const fs::path project = test::test_data("sets/" + c.project);
    auto samples = read_set_samples(project, (project / c.set).string());
    ASSERT_TRUE(samples) << c.set << ": " << samples.error();
    size_t found = 0;
    for (const auto& s : *samples) found += s.path.has_value();
    EXPECT_EQ(found, c.found) << c.set;
    EXPECT_EQ(samples->size() - found, c.missing) << c.set;
    ASSERT_FALSE(samples->empty()) << c.set;
    const SetSample& first = samples->front();
    // Cuts the project folder off the found path by its text alone, without asking the disk, so
    // the expected rows hold wherever the test data is kept.
    const std::string inside =
        first.path ? fs::path(*first.path).lexically_relative(project).generic_string() : std::string("null");
    EXPECT_EQ(first.name + " | " + inside + " | " + first.written_path, c.first) << c.set;
  }
  // The Live 8 set's samples that are in its project are found there.
  const fs::path shukumei = test::test_data("sets/Shukumei Project");
  auto samples = read_set_samples(shukumei, (shukumei / "Shukumei.als").string());
  ASSERT_TRUE(samples);
  std::vector<std::string> found;
  for (const auto& s : *samples) {
    if (s.path) found.push_back(fs::path(*s.path).lexically_relative(shukumei).generic_string());
  }
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"Samples/Imported/Cross-stick 6.wav", "Samples/Imported/Hat 06.wav",
                                             "Samples/Imported/Punchy Snare 08.wav", "Samples/Imported/Rap Bell 1.wav",
                                             "Samples/Imported/Snap Kick 01.wav"}));
}

TEST(SetSamples, WhereTheBrowserTookASampleFromIsNotListedAsMissing) {
  // Live 10 keeps, beside the sample a clip plays from the project, where the
  // browser first took it from: a folder of the machine it was made on.
  TempDir dir;
  const fs::path project = dir / "DHT_FREEZE Project";
  fs::copy(test::test_data("sets/DHT_FREEZE Project"), project, fs::copy_options::recursive);
  const fs::path set = project / "DHT_FREEZE.als";
  const std::string written = "/Users/Admin/Desktop/DHT Project/Samples/Imported/Dihydrotestosterone.wav";
  // Two recordings the copy of the project does not hold are missing indeed.
  const std::vector<std::string> recordings = {
      "REVERB 0001 [2024-09-12 191834].wav | null | /Users/Admin/Desktop/DHT Project/Samples/Recorded/"
      "REVERB 0001 [2024-09-12 191834].wav",
      "DELAY 0001 [2024-09-12 191850].wav | null | /Users/Admin/Desktop/DHT Project/Samples/Recorded/"
      "DELAY 0001 [2024-09-12 191850].wav"};
  // Reads the set again on each call, so the rows can be compared before and after the file is
  // added. The check is an EXPECT because ASSERT cannot be used in a function that returns a
  // value; value_or then turns a failed read into no rows.
  const auto rows = [&] {
    std::vector<std::string> out;
    auto samples = read_set_samples(project, set.string());
    EXPECT_TRUE(samples) << samples.error();
    for (const auto& s : samples.value_or(std::vector<SetSample>{}))
      out.push_back(s.name + " | " + s.path.value_or("null") + " | " + s.written_path);
    return out;
  };
  EXPECT_EQ(rows(), (std::vector<std::string>{"Dihydrotestosterone.wav | null | " + written, recordings[0],
                                              recordings[1]}));

  // Placing the file fills in the path of the existing row and adds none: there are three rows
  // before and after, and the written path stays the same.
  write_bytes(project / "Samples/Imported/Dihydrotestosterone.wav", "RIFF");
  EXPECT_EQ(rows(), (std::vector<std::string>{"Dihydrotestosterone.wav | " +
                                                  (project / "Samples/Imported/Dihydrotestosterone.wav").string() +
                                                  " | " + written,
                                              recordings[0], recordings[1]}));
}

TEST(SetSamples, NoRealSetListsAFoundSampleAsMissingToo) {
  size_t sets = 0;
  for (const auto& entry : fs::recursive_directory_iterator(test::test_data("sets"))) {
    if (!entry.is_regular_file() || entry.path().extension() != ".als") continue;
    auto samples = read_set_samples(entry.path().parent_path(), entry.path().string());
    if (!samples) continue;  // a set cut short on purpose
    ++sets;
    // Names of found samples in lower case, without their folders. A set that plays two different
    // files of one name, one present and one gone, would fail this check too.
    std::set<std::string> found;
    for (const auto& s : *samples) {
      if (s.path) found.insert(lower_text(s.name));
    }
    for (const auto& s : *samples) {
      EXPECT_TRUE(s.path || !found.contains(lower_text(s.name))) << entry.path() << ": " << s.written_path;
    }
  }
  // Without this bound the test would pass even if no set was found or read, as the loop would
  // check nothing.
  EXPECT_GT(sets, 15u);
}

}  // namespace
}  // namespace tarrow
