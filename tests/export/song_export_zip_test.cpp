// Writing a song export: the ZIP's layout as outside tools read it, the
// references inside the exported sets, the read-back check catching a ZIP
// that changed after writing, and the swap that never leaves the chosen file
// half-written.
#include "export/song_export.h"

#include "export_fixtures.h"
#include "release/release_test_support.h"
#include "sets/als_references.h"
#include "sets/gzip_stream.h"

#include <gtest/gtest.h>
#include <zip.h>

namespace tarrow {
namespace {

namespace fs = std::filesystem;
using test::audio_track;
using test::live_set;
using test::run;
using test::write_bytes;
using test::write_set;

// A newline ends a line instead of starting a new one, so text ending in '\n' yields no empty last
// element, while blank lines in between are kept: "a\n\nb\n" gives "a", "", "b". Without a final
// newline, end is npos, substr takes the rest of the text, and the break stops start from wrapping
// round.
std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// Replaces one entry of a finished archive with other content, as a disk or
// a program that changed the file between writing and checking would.
void overwrite_entry(const fs::path& archive, const std::string& name, const std::string& content) {
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), 0, &error);
  ASSERT_NE(zip, nullptr) << error;
  // The final 0 leaves the buffer with the caller, and libzip reads it as late as zip_close.
  // content therefore has to stay alive until then, which the reference parameter ensures even for
  // a temporary argument.
  zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
  ASSERT_GE(zip_file_add(zip, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8), 0) << zip_strerror(zip);
  // The archive on disk changes here; the calls before it only queue the replacement. libzip also
  // writes a fresh checksum for the new bytes, so the altered ZIP is consistent in itself and only
  // a comparison with the intended content can tell it apart.
  ASSERT_EQ(zip_close(zip), 0);
}

// Finds names that begin with a dot directly inside the folder, without descending. The iterator
// skips "." and ".." itself, and its order is unspecified, so the tests compare the result with an
// empty list.
std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".")) out.push_back(name);
  }
  return out;
}

// Builds a project whose set plays two recorded samples from inside the project and three files
// from outside it. GoogleTest makes a new fixture object for each test, so each one starts with an
// empty out folder and may write further sets or files without affecting the others.
class ExportedProject : public ::testing::Test {
 protected:
  void SetUp() override {
    project = test::make_live_project(dir.path(), "Beat");
    // The one sample with an explicit size. The other four take the default of 4096 bytes, which
    // the totalBytes check relies on.
    write_bytes(project / "Samples/Recorded/take 1.wav", test::sample_bytes("take", 300'000));
    write_bytes(project / "Samples/Recorded/odd\\name.wav", test::sample_bytes("odd"));
    write_bytes(dir / "elsewhere/kick.wav", test::sample_bytes("kick"));
    write_bytes(dir / "elsewhere/Kick.FLAC", test::sample_bytes("flac"));
    // On POSIX systems a backslash is an ordinary character, so this is one file inside elsewhere.
    // An unpacking tool that takes backslashes for separators would read the same name as two
    // steps up, which is why the ZIP must carry it as .._.._escape.wav.
    write_bytes(dir / "elsewhere/..\\..\\escape.wav", test::sample_bytes("escape"));
    // The order of these references matters: the expected ZIP listings and the relative paths read
    // back from the exported set follow it.
    write_set(project / "Song.als",
              live_set(audio_track("Drums",
                                   {test::project_ref(project, "Samples/Recorded/take 1.wav"),
                                    test::project_ref(project, "Samples/Recorded/odd\\name.wav"),
                                    test::absolute_ref(dir / "elsewhere/kick.wav"),
                                    test::absolute_ref(dir / "elsewhere/Kick.FLAC"),
                                    test::absolute_ref(dir / "elsewhere/..\\..\\escape.wav")}) +
                       test::midi_track("Bass", test::vst3_plugin("Serum"))));
    // The parent folder has to exist before an export, since a missing one is refused. The ZIP
    // itself isn't created here, so a test can take its existence as proof that something was
    // written.
    fs::create_directories(dir / "out");
    output = dir / "out/Beat.zip";
  }

  test::TempDir dir;
  fs::path project, output;
};

TEST_F(ExportedProject, TheZipHoldsTheProjectInOrderByteForByte) {
  auto result = export_song_zip({project / "Song.als"}, output, false);
  ASSERT_TRUE(result) << result.error();
  // fileCount and totalBytes cover the samples alone, not the set or Plugins.txt: five files and
  // 300,000 + 4 * 4096 = 316,384 bytes.
  EXPECT_EQ(song_export_result_json(*result),
            R"({"zipPath":")" + output.string() + R"(","setCount":1,"fileCount":5,"totalBytes":)" +
                std::to_string(300'000 + 4 * 4096) + "}");

  const auto tested = run("unzip -t " + test::quoted(output));
  EXPECT_EQ(tested.status, 0) << tested.output;
  // zipinfo -1 prints bare names in archive order, so comparing vectors checks the order of the
  // entries as well as their names.
  EXPECT_EQ(text_lines(run("zipinfo -1 " + test::quoted(output)).output),
            (std::vector<std::string>{"Beat/Ableton Project Info/", "Beat/Song.als", "Beat/Plugins.txt",
                                      "Beat/Samples/Recorded/take 1.wav", "Beat/Samples/Recorded/odd_name.wav",
                                      "Beat/Samples/Imported/kick.wav", "Beat/Samples/Imported/Kick.FLAC",
                                      "Beat/Samples/Imported/.._.._escape.wav"}));

  // Stored for compressed audio, deflated otherwise; every date is the ZIP epoch.
  const std::string verbose = run("zipinfo -v " + test::quoted(output)).output;
  EXPECT_EQ(verbose.find("\\"), std::string::npos);
  const std::string listing = run("zipinfo -l " + test::quoted(output)).output;
  for (const std::string& line : text_lines(listing)) {
    // Skips zipinfo's header and totals. The header names the archive as Beat.zip, which has no
    // "Beat/" in it.
    if (line.find("Beat/") == std::string::npos) continue;
    EXPECT_NE(line.find("80-Jan-01 00:00"), std::string::npos) << line;
    const bool stored = line.find("stor") != std::string::npos;
    // Comparing two booleans checks both directions: the FLAC and the folder entry must be stored,
    // and any other entry must not be.
    EXPECT_EQ(stored, line.ends_with("Kick.FLAC") || line.ends_with("Ableton Project Info/")) << line;
  }

  struct Copy {
    std::string entry;
    fs::path source;
  };
  for (const Copy& c : std::vector<Copy>{{"Samples/Recorded/take 1.wav", project / "Samples/Recorded/take 1.wav"},
                                         {"Samples/Recorded/odd_name.wav", project / "Samples/Recorded/odd\\name.wav"},
                                         {"Samples/Imported/kick.wav", dir / "elsewhere/kick.wav"},
                                         {"Samples/Imported/Kick.FLAC", dir / "elsewhere/Kick.FLAC"}}) {
    // A pipeline reports the status of its last command, here cmp. If unzip fails or stops early,
    // cmp meets the end of its input too soon and still returns non-zero.
    const auto same = run("unzip -p " + test::quoted(output) + " " + test::quoted("Beat/" + c.entry) + " | cmp - " + test::quoted(c.source));
    EXPECT_EQ(same.status, 0) << c.entry << same.output;
  }

  EXPECT_EQ(run("unzip -p " + test::quoted(output) + " Beat/Plugins.txt").output,
            "Plugins used in Song.als\n\nSerum (VST3)\n  Tracks: Bass\n\n");
  EXPECT_TRUE(leftovers(output.parent_path()).empty());
}

TEST_F(ExportedProject, TheExportedSetPointsAtTheCopiesBesideIt) {
  ASSERT_TRUE(export_song_zip({project / "Song.als"}, output, false));
  // Unpacking comes first because the set, and the files its references name, are then read from
  // disk. The cd affects just the shell that runs this command, not the test's own working folder.
  ASSERT_EQ(run("cd " + test::quoted(output.parent_path()) + " && unzip -q Beat.zip").status, 0);
  auto text = read_gzip_file(output.parent_path() / "Beat/Song.als", 64 << 20);
  ASSERT_TRUE(text);
  auto refs = read_set_file_refs(*text);
  ASSERT_TRUE(refs) << refs.error();
  std::vector<std::string> relative;
  for (const SetFileRef& r : *refs) {
    EXPECT_EQ(r.values.relative_path_type, 3);
    // Each reference names a file that is there once the ZIP is unpacked.
    EXPECT_TRUE(fs::is_regular_file(r.values.path)) << r.values.path;
    relative.push_back(r.values.relative_path);
  }
  EXPECT_EQ(relative, (std::vector<std::string>{"Samples/Recorded/take 1.wav", "Samples/Recorded/odd_name.wav",
                                                "Samples/Imported/kick.wav", "Samples/Imported/Kick.FLAC",
                                                "Samples/Imported/.._.._escape.wav"}));
}

TEST_F(ExportedProject, RefusedOutputsLeaveNothingBehind) {
  write_bytes(dir / "out/Beat.zip", "old export");
  // A folder whose name passes the extension check, so this case gets as far as the final step of
  // putting the ZIP in place.
  fs::create_directories(dir / "out/Folder.zip");
  // The set plays this file as a sample, so exporting onto it would destroy one of the export's
  // own sources.
  const fs::path source_zip = dir / "elsewhere/kick.zip";
  write_bytes(source_zip, "a zip the set plays");
  write_set(project / "Zipped.als", live_set(audio_track("A", {test::absolute_ref(source_zip)})));
  struct Case {
    fs::path output;
    fs::path set;
    std::string want;  // empty: exported
  };
  // Song.ZIP shows that the extension is matched without regard to case, while ".zip" alone is
  // refused as a name with no stem. The bare "Song.zip" is refused because it names no folder.
  // "elsewhere/./KICK.zip" differs from the played kick.zip by a "./" and by case, and must still
  // be recognised as the same file.
  const std::vector<Case> cases = {
      {dir / "out/Song.ZIP", project / "Song.als", ""},
      {dir / "out/.zip", project / "Song.als", "Save the export as a .zip file."},
      {dir / "out/Song.zipx", project / "Song.als", "Save the export as a .zip file."},
      {dir / "out/Song.zi", project / "Song.als", "Save the export as a .zip file."},
      {dir / "out/Song", project / "Song.als", "Save the export as a .zip file."},
      {dir / "nowhere/Song.zip", project / "Song.als", "Choose an existing folder for the export."},
      {"Song.zip", project / "Song.als", "Choose an existing folder for the export."},
      {dir / "elsewhere/./KICK.zip", project / "Zipped.als",
       "Save the export somewhere other than one of the set's own files."},
      {dir / "out/Folder.zip", project / "Song.als", "Couldn't finish " + (dir / "out/Folder.zip").string() +
                                                          ": a folder already has that name."},
  };
  for (const auto& c : cases) {
    auto r = export_song_zip({c.set}, c.output, false);
    if (c.want.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      // ASSERT ends the test if a path is wrongly accepted, before error() is read from a
      // successful result.
      ASSERT_FALSE(r) << c.output;
      EXPECT_EQ(r.error(), c.want);
    }
  }
  // Checked once after the whole loop, so it covers the export that succeeded as well as the
  // refusals.
  EXPECT_EQ(leftovers(dir / "out"), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_directory(dir / "out/Folder.zip"));
  EXPECT_EQ(test::read_bytes(dir / "out/Beat.zip"), "old export");
  EXPECT_EQ(test::read_bytes(source_zip), "a zip the set plays");
}

TEST_F(ExportedProject, MissingFilesStopTheExportUnlessAllowed) {
  // Two references lead nowhere and one is real. The refusal must count 2, and the allowed export
  // must carry 1 file.
  write_set(project / "Holes.als",
            live_set(audio_track("A", {test::file_ref(0, "", "/gone/one.wav"), test::file_ref(0, "", "/gone/two.wav"),
                                       test::absolute_ref(dir / "elsewhere/kick.wav")})));
  auto stopped = export_song_zip({project / "Holes.als"}, output, false);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "2 file(s) these sets use are missing, so the export stopped.");
  // SetUp never creates this file, so finding it would mean the refused export had written
  // something.
  EXPECT_FALSE(fs::exists(output));

  auto allowed = export_song_zip({project / "Holes.als"}, output, true);
  ASSERT_TRUE(allowed) << allowed.error();
  EXPECT_EQ(allowed->file_count, 1u);
  EXPECT_EQ(text_lines(run("zipinfo -1 " + test::quoted(output)).output),
            (std::vector<std::string>{"Beat/Ableton Project Info/", "Beat/Holes.als", "Beat/Plugins.txt",
                                      "Beat/Samples/Imported/kick.wav"}));
}

TEST_F(ExportedProject, AZipChangedAfterWritingIsNeverPutInPlace) {
  write_bytes(output, "the previous export");
  struct Case {
    std::string name;
    // Receives the path of the newly written ZIP, before it is checked. That is not the chosen
    // output: the "gone" case deletes what it is given, yet the previous export must still be
    // there afterwards.
    std::function<void(const fs::path&)> damage;
    std::string want;
  };
  // The replaced sample has the same 4096-byte length as the original and a valid checksum, so
  // comparing sizes or testing the archive wouldn't reveal it. In the two-sample case the later
  // entry is damaged first, so the order of damage can't explain the expected message. Cutting the
  // file in half removes the central directory, which a ZIP keeps at its end.
  const std::vector<Case> cases = {
      {"set replaced", [](const fs::path& t) { overwrite_entry(t, "Beat/Song.als", gzip_bytes(live_set(""))); },
       "The export failed its check: Song.als in the zip isn't the one Tarrow wrote. Nothing was saved."},
      {"sample replaced",
       [](const fs::path& t) { overwrite_entry(t, "Beat/Samples/Imported/kick.wav", test::sample_bytes("snare")); },
       "The export failed its check: Samples/Imported/kick.wav in the zip isn't identical to the original. Nothing "
       "was saved."},
      // The files are checked side by side; the failure told is still the
      // first in the export's order, whichever check ends first.
      {"two samples replaced",
       [](const fs::path& t) {
         overwrite_entry(t, "Beat/Samples/Imported/.._.._escape.wav", test::sample_bytes("snare"));
         overwrite_entry(t, "Beat/Samples/Recorded/take 1.wav", test::sample_bytes("snare"));
       },
       "The export failed its check: Samples/Recorded/take 1.wav in the zip isn't identical to the original. "
       "Nothing was saved."},
      {"cut short", [](const fs::path& t) { fs::resize_file(t, fs::file_size(t) / 2); },
       "The zip didn't read back: "},
      {"gone", [](const fs::path& t) { fs::remove(t); }, "Couldn't reopen the zip to check it: "},
  };
  for (const auto& c : cases) {
    SongExportFaults faults{c.damage};
    auto r = export_song_zip({project / "Song.als"}, output, false, &faults);
    ASSERT_FALSE(r) << c.name;
    // Matches a prefix because the last two messages go on with a detail after the colon that the
    // test doesn't fix.
    EXPECT_TRUE(r.error().starts_with(c.want)) << c.name << ": " << r.error();
    // Checked inside the loop, so each case also starts with the previous export in place.
    EXPECT_EQ(test::read_bytes(output), "the previous export") << c.name;
    EXPECT_TRUE(leftovers(output.parent_path()).empty()) << c.name;
  }

  // Then a sound export replaces the old file and leaves neither helper file.
  ASSERT_TRUE(export_song_zip({project / "Song.als"}, output, false));
  // The old content was plain text, which unzip would reject, so status 0 also proves that the
  // file was replaced.
  EXPECT_EQ(run("unzip -tq " + test::quoted(output)).status, 0);
  EXPECT_TRUE(leftovers(output.parent_path()).empty());
}

TEST(SongExportPlugins, TheReportListsPluginsAndRacksAsTheOtherProducerReadsThem) {
  ExportPreview one;
  one.sets = {"Song.als"};
  // The second plugin has no tracks or presets, and the report must drop those lines instead of
  // printing empty labels.
  one.plugins = {{"Serum", "VST3", {"Bass", "Lead"}, {"Init"}, {"Song.als"}}, {"Bare", "AU", {}, {}, {"Song.als"}}};
  one.racks = {{"Drums", {"Drums"}, {{"Kick", "native"}, {"Snare", "native"}}, {"Song.als"}}};
  EXPECT_EQ(plugin_report(one),
            "Plugins used in Song.als\n\nSerum (VST3)\n  Tracks: Bass, Lead\n  Presets: Init\n\nBare (AU)\n\n"
            "Racks, saved in full inside the set\n\nDrums\n  Tracks: Drums\n  Inside: Kick, Snare\n\n");

  // With more than one set, each plugin and rack gains a "Sets:" line naming where it is used. The
  // single-set report above leaves that line out, as its heading already says it.
  ExportPreview two;
  two.sets = {"A.als", "B.als"};
  two.plugins = {{"Serum", "VST3", {}, {}, {"A.als", "B.als"}}};
  two.racks = {{"Kit", {}, {}, {"B.als"}}};
  EXPECT_EQ(plugin_report(two), "Plugins used in A.als, B.als\n\nSerum (VST3)\n  Sets: A.als, B.als\n\n"
                                "Racks, saved in full inside the set\n\nKit\n  Sets: B.als\n\n");

  // Plugins.txt is still written for a set without plugins, so this case needs a full sentence
  // instead of an empty report.
  ExportPreview none;
  none.sets = {"Song.als"};
  EXPECT_EQ(plugin_report(none), "Plugins used in Song.als\n\nNone. Only Ableton's own devices are used.\n");
}

// --- The projects Live saved ---------------------------------------------------------------

// Live 10 sets carry no Path values, so they are refused as they are; the
// same project with its set saved again in today's form exports whole.
TEST(SongExportOfSavedProjects, ExportsTheRealProjectFolders) {
  test::TempDir dir;
  const fs::path project = dir / "DHT_FREEZE Project";
  // Works on a copy because the test adds a set to the project folder, and the shared test data
  // must stay unchanged.
  fs::copy(test::test_data("projects/DHT_FREEZE Project"), project, fs::copy_options::recursive);
  // The copy can inherit read-only permissions from the test data. The owner's rights are added to
  // the top folder alone, which is where the new set is written.
  fs::permissions(project, fs::perms::owner_all, fs::perm_options::add);
  auto old = gather_song_export({project / "DHT_FREEZE.als"});
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error(), "DHT_FREEZE.als was saved in Live 10 or older. Open it in Live 11 or later and save it once, then export.");

  const fs::path sample = project / "Samples/Imported/Dihydrotestosterone.wav";
  write_set(project / "DHT_FREEZE 11.als",
            live_set(audio_track("Vox", {test::project_ref(project, "Samples/Imported/Dihydrotestosterone.wav")})));
  // Named differently from the project on purpose of the listing below: the entries sit under
  // "DHT_FREEZE Project/", so the root folder in the ZIP comes from the project and not from the
  // output's name.
  const fs::path output = dir / "DHT.zip";
  auto result = export_song_zip({project / "DHT_FREEZE 11.als"}, output, false);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->total_bytes, fs::file_size(sample));
  const auto tested = run("unzip -t " + test::quoted(output));
  EXPECT_EQ(tested.status, 0) << tested.output;
  // The older set lies in the same folder but isn't listed, since the export takes the sets it was
  // given and not whatever the project holds.
  EXPECT_EQ(text_lines(run("zipinfo -1 " + test::quoted(output)).output),
            (std::vector<std::string>{"DHT_FREEZE Project/Ableton Project Info/",
                                      "DHT_FREEZE Project/DHT_FREEZE 11.als", "DHT_FREEZE Project/Plugins.txt",
                                      "DHT_FREEZE Project/Samples/Imported/Dihydrotestosterone.wav"}));
  EXPECT_EQ(run("unzip -p " + test::quoted(output) + " 'DHT_FREEZE Project/Samples/Imported/Dihydrotestosterone.wav' | cmp - " +
                test::quoted(sample))
                .status,
            0);
  EXPECT_EQ(run("unzip -p " + test::quoted(output) + " 'DHT_FREEZE Project/Plugins.txt'").output,
            "Plugins used in DHT_FREEZE 11.als\n\nNone. Only Ableton's own devices are used.\n");
}

TEST(SongExportOfSavedProjects, TheTestProjectCountsItsBackupsAndOffersOnlyItsSets) {
  test::TempDir dir;
  const fs::path project = dir / "ableton_test_project Project";
  fs::copy(test::test_data("projects/ableton_test_project Project"), project, fs::copy_options::recursive);
  fs::permissions(project, fs::perms::owner_all, fs::perm_options::add);
  auto old = gather_export_preview({project / "ableton_test_project.als"});
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error(),
            "ableton_test_project.als was saved in Live 10 or older. Open it in Live 11 or later and save it once, then export.");

  // A set with a plugin but no samples, so the ZIP at the end must have no Samples entries.
  write_set(project / "ableton_test_project 11.als", live_set(test::midi_track("Keys", test::vst3_plugin("Serum"))));
  auto preview = gather_export_preview({project / "ableton_test_project 11.als"});
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(preview->project_name, "ableton_test_project Project");
  EXPECT_EQ(preview->stays_out.backups, 2u);
  EXPECT_EQ(preview->stays_out.other_sets, std::vector<std::string>{"ableton_test_project.als"});
  std::vector<std::string> choices;
  for (const auto& c : preview->choices) choices.push_back(c.name + (c.chosen ? " chosen" : ""));
  // Sorting makes the comparison independent of the order in which choices are offered. The
  // "11.als" name comes first because a space (0x20) sorts before a dot (0x2E).
  std::sort(choices.begin(), choices.end());
  EXPECT_EQ(choices, (std::vector<std::string>{"ableton_test_project 11.als chosen", "ableton_test_project.als"}));

  const fs::path output = dir / "Test.zip";
  ASSERT_TRUE(export_song_zip({project / "ableton_test_project 11.als"}, output, false));
  EXPECT_EQ(run("unzip -tq " + test::quoted(output)).status, 0);
  // The backups and the other set that the preview reported as staying out must be absent here
  // too.
  EXPECT_EQ(text_lines(run("zipinfo -1 " + test::quoted(output)).output),
            (std::vector<std::string>{"ableton_test_project Project/Ableton Project Info/",
                                      "ableton_test_project Project/ableton_test_project 11.als",
                                      "ableton_test_project Project/Plugins.txt"}));
}

}  // namespace
}  // namespace tarrow
