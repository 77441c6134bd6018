// Gathering a song export and its preview: what goes in under which name,
// what is missing, what stays out, and the plug-ins and racks of the sets.
#include "export/song_export.h"

#include "export_fixtures.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

namespace tarrow {
namespace {

namespace fs = std::filesystem;
using test::audio_track;
using test::live_set;
using test::write_bytes;
using test::write_set;

// Sets access and modification time to the same whole second, so the order of the choices rests on
// given times and not on how fast the files were written.
void set_mtime(const fs::path& path, int64_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::vector<std::string> zip_paths(const ExportPreview& p) {
  std::vector<std::string> out;
  for (const auto& f : p.files) out.push_back(f.zip_path + (f.in_project ? " (in project)" : ""));
  return out;
}

ExportPreview gathered(const std::vector<fs::path>& paths) {
  auto g = gather_export_preview(paths);
  EXPECT_TRUE(g) << g.error();
  return g ? std::move(*g) : ExportPreview{};
}

// --- Name rules ------------------------------------------------------------------------

TEST(SanitizeProjectName, ForbiddenCharactersTrailingDotsAndBlanks) {
  struct Case {
    std::string name;
    std::string want;
  };
  // Forbidden and control characters each become one underscore, also the two-byte control
  // character in the sixth case. Blanks at both ends and trailing dots are trimmed, including
  // Unicode spaces such as the em space and the no-break space, and a name with nothing left
  // becomes Song. The first name shows both steps: the colon turns into an underscore and the
  // final dot goes. Other non-ASCII characters stay.
  const std::vector<Case> cases = {
      {"Beat: take 2.", "Beat_ take 2"},
      {" . .. ", "Song"},
      {"", "Song"},
      {"a\"b*c/d:e<f>g?h\\i|j", "a_b_c_d_e_f_g_h_i_j"},
      {"tab\there\x7f", "tab_here_"},
      {"C1 \xc2\x85 control", "C1 _ control"},
      {"\xe2\x80\x83Wide space. .\xc2\xa0", "Wide space"},
      {"Caf\xc3\xa9 \xe2\x99\xab", "Caf\xc3\xa9 \xe2\x99\xab"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_project_name(c.name), c.want) << c.name;
}

TEST(SampleKind, ByExtensionInAnyCase) {
  struct Case {
    std::string name;
    std::string want;
  };
  // Only the last extension counts, so a.wav.txt is other, and a name that is nothing but .wav
  // still has one.
  const std::vector<Case> cases = {
      {"Kick.WAV", "sample"}, {"pad.aiff", "sample"}, {"x.Flac", "sample"}, {"take.wave", "sample"},
      {".wav", "sample"},     {"Echo.amxd", "device"}, {"Song.als", "other"}, {"README", "other"},
      {"dot.", "other"},      {"a.wav.txt", "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(sample_kind(c.name), c.want) << c.name;
}

TEST(ZipPaths, NamesNeverClimbOutOrCarryBackslashes) {
  struct Case {
    std::string relative;
    std::optional<std::string> want;
  };
  // A backslash isn't a separator here: it becomes an underscore, so the third case ends up as one
  // plain file name. Names with a real dot or double-dot segment, absolute ones, empty ones and
  // ones that aren't valid UTF-8 give no value instead of being repaired.
  const std::vector<Case> cases = {
      {"Samples/Recorded/take 1.wav", "Samples/Recorded/take 1.wav"},
      {"Versions/", "Versions"},
      {"..\\..\\evil.wav", ".._.._evil.wav"},
      {"C:\\Windows\\x.wav", "C:_Windows_x.wav"},
      {"bell\a.wav", "bell_.wav"},
      {"", std::nullopt},
      {"../up.wav", std::nullopt},
      {"a/../b.wav", std::nullopt},
      {"./here.wav", std::nullopt},
      {"/abs.wav", std::nullopt},
      {"bad\xff.wav", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(zip_relative_path(c.relative), c.want) << c.relative;

  // A set under the project keeps its relative path once dot segments and the trailing slash are
  // resolved. One outside goes by its file name alone, with backslashes replaced as above, and
  // Set.als stands in when that name can't be used.
  EXPECT_EQ(zip_name_in_project("/p/Versions/Song 2.als", "/p"), "Versions/Song 2.als");
  EXPECT_EQ(zip_name_in_project("/p/./Song.als", "/p/"), "Song.als");
  EXPECT_EQ(zip_name_in_project("/elsewhere/a\\b.als", "/p"), "a_b.als");
  EXPECT_EQ(zip_name_in_project("/elsewhere/\xff.als", "/p"), "Set.als");
  EXPECT_EQ(zip_name_in_project("/P/Song.als", "/p"), "Song.als");  // not under /p: letter case counts
}

TEST(PushUnique, ExactTextOnce) {
  std::vector<std::string> list;
  for (std::string_view t : {"Bass", "bass", "Bass", "Lead"}) push_unique(list, t);
  EXPECT_EQ(list, (std::vector<std::string>{"Bass", "bass", "Lead"}));
}

// --- One Live project -------------------------------------------------------------------

class LiveProject : public ::testing::Test {
 protected:
  void SetUp() override {
    project = test::make_live_project(dir.path(), "Beat: take 2.");
    // The first of these is referenced by the sets below; the other two are the unused audio the
    // preview must list.
    for (const char* rel : {"Samples/Recorded/take 1.wav", "Samples/Recorded/unused take.wav", "Mixdown.WAV"})
      write_bytes(project / rel, test::sample_bytes(rel));
    // Three different files with one name, and a fourth that differs only in letter case, so their
    // places in the zip have to be told apart.
    for (const char* folder : {"a", "b", "c"}) write_bytes(dir / "outside" / folder / "kick.wav", folder);
    write_bytes(dir / "outside/d/KICK.WAV", "d");
    // This file exists, yet as part of Live's Core Library it belongs in neither the exported nor
    // the missing list.
    core_loop = dir / "Live/Resources/Core Library/Samples/loop.wav";
    write_bytes(core_loop, "core");
    preset_file = dir / "outside/Lead.fxp";
    write_bytes(preset_file, "preset");
    // The content is no real set, which doesn't matter because backups are counted and not
    // offered.
    for (int i = 0; i < 3; ++i) write_set(project / "Backup" / ("Song [2024-01-0" + std::to_string(i + 1) + "].als"), "x");
  }

  std::string song_xml() const {
    const std::string last_preset = "<LastPresetRef><Value><FilePresetRef>" + test::absolute_ref(preset_file) +
                                    "</FilePresetRef></Value></LastPresetRef>";
    const std::string default_preset = "<AbletonDefaultPresetRef>" + test::absolute_ref(preset_file) +
                                       "</AbletonDefaultPresetRef>";
    // Of these eight sample references, take 1 is in the project, a, b and d lead to outside
    // files, and the second reference to a adds nothing. The Core Library loop, the type 7
    // reference and the two preset references are left out, though their files exist, and the
    // snare is missing from the disk.
    return live_set(audio_track(
        "Drums",
        {test::project_ref(project, "Samples/Recorded/take 1.wav"), test::absolute_ref(dir / "outside/a/kick.wav"),
         test::absolute_ref(dir / "outside/b/kick.wav"), test::absolute_ref(dir / "outside/a/kick.wav"),
         test::absolute_ref(dir / "outside/d/KICK.WAV"), test::absolute_ref(core_loop),
         test::file_ref(0, "", "C:\\Samples\\snare.wav"), test::file_ref(7, "Samples/x.wav", preset_file.string())},
        last_preset + default_preset));
  }
  // Reaches two of the first set's files by other spellings. The type 1 path starts at the set's
  // own folder, so from Versions it climbs to the same take 1.wav, and the snare differs only in
  // slashes and letter case.
  std::string song2_xml() const {
    return live_set(audio_track("Vox", {test::file_ref(1, "../Samples/Recorded/take 1.wav", ""),
                                        test::file_ref(0, "", "c:/samples/snare.wav"),
                                        test::absolute_ref(dir / "outside/c/kick.wav")}));
  }

  test::TempDir dir;
  fs::path project, core_loop, preset_file;
};

TEST_F(LiveProject, FilesKeepTheirPlaceOrGoUnderImportedOnce) {
  write_set(project / "Song.als", song_xml());
  write_set(project / "Versions/Song 2.als", song2_xml());
  const ExportPreview p = gathered({project / "Song.als", project / "Versions/Song 2.als"});

  EXPECT_EQ(p.project_name, "Beat_ take 2");
  EXPECT_EQ(p.sets, (std::vector<std::string>{"Song.als", "Versions/Song 2.als"}));
  // Each outside kick after the first needs its own numbered folder, counted across both sets in
  // order of reference: a has the plain folder, b gets 2, d gets 3 although its name differs in
  // letter case, and c from the second set gets 4.
  EXPECT_EQ(zip_paths(p), (std::vector<std::string>{"Samples/Recorded/take 1.wav (in project)",
                                                    "Samples/Imported/kick.wav", "Samples/Imported/2/kick.wav",
                                                    "Samples/Imported/3/KICK.WAV", "Samples/Imported/4/kick.wav"}));
  ASSERT_EQ(p.files.size(), 5u);
  EXPECT_EQ(p.files[0].source, (project / "Samples/Recorded/take 1.wav").string());
  EXPECT_EQ(p.files[0].kind, "sample");
  EXPECT_EQ(p.files[1].source, (dir / "outside/a/kick.wav").string());
  EXPECT_EQ(p.files[4].source, (dir / "outside/c/kick.wav").string());
  uint64_t sum = 0;
  for (const auto& f : p.files) sum += fs::file_size(f.source);
  EXPECT_EQ(p.total_bytes, sum);

  // One missing entry for the snare written two ways, naming both sets.
  ASSERT_EQ(p.missing.size(), 1u);
  EXPECT_EQ(p.missing[0].name, "snare.wav");
  // The first spelling met is the one shown.
  EXPECT_EQ(p.missing[0].written_path, "C:\\Samples\\snare.wav");
  EXPECT_EQ(p.missing[0].sets, (std::vector<std::string>{"Song.als", "Versions/Song 2.als"}));

  EXPECT_EQ(p.stays_out.unused_audio, (std::vector<std::string>{"Mixdown.WAV", "Samples/Recorded/unused take.wav"}));
  EXPECT_TRUE(p.stays_out.other_sets.empty());
  EXPECT_EQ(p.stays_out.backups, 3u);
  EXPECT_FALSE(p.stays_out.truncated);
}

TEST_F(LiveProject, TheSameSetWrittenTwoWaysIsGatheredOnce) {
  write_set(project / "Song.als", song_xml());
  // Goes through a folder that exists, so the path opens the same file although its text differs.
  const fs::path odd = project / "Samples" / ".." / "." / "Song.als";
  const ExportPreview p = gathered({project / "Song.als", odd, project / "Song.als"});
  EXPECT_EQ(p.sets, std::vector<std::string>{"Song.als"});
  ASSERT_EQ(p.choices.size(), 1u);
  EXPECT_TRUE(p.choices[0].chosen);
}

TEST_F(LiveProject, ChoicesAreNewestFirstAndBackupsAreNeverOffered) {
  write_set(project / "Song.als", song_xml());
  write_set(project / "Versions/Song 2.als", song2_xml());
  write_set(project / "b idea.als", live_set(""));
  write_set(project / "A idea.als", live_set(""));
  // Song 2 is 500 seconds newer than Song; the two ideas share a time, so only their names can
  // order them.
  set_mtime(project / "Song.als", 1'700'000'000);
  set_mtime(project / "Versions/Song 2.als", 1'700'000'500);
  set_mtime(project / "b idea.als", 1'600'000'000);
  set_mtime(project / "A idea.als", 1'600'000'000);

  const ExportPreview p = gathered({project / "Song.als"});
  std::vector<std::string> names;
  for (const auto& c : p.choices) names.push_back(c.name + (c.newest ? " newest" : "") + (c.chosen ? " chosen" : ""));
  EXPECT_EQ(names, (std::vector<std::string>{"Versions/Song 2.als newest", "Song.als chosen", "A idea.als",
                                             "b idea.als"}));
  EXPECT_EQ(p.choices[0].saved_at_ms, 1'700'000'500'000u);
  // Sorted by name without regard to letter case: in byte order Versions would come before b idea.
  EXPECT_EQ(p.stays_out.other_sets, (std::vector<std::string>{"A idea.als", "b idea.als", "Versions/Song 2.als"}));
  EXPECT_EQ(p.stays_out.backups, 3u);
}

TEST_F(LiveProject, ASurveyPastItsLimitIsMarkedAndStillExportsTheChosenSet) {
  // Together with the files from SetUp this is more than the survey looks at, and these names sort
  // before zz last.als.
  for (int i = 0; i < 5'000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%05d.txt", i);
    std::ofstream(project / name).put('x');
  }
  write_set(project / "zz last.als", live_set(""));
  const ExportPreview p = gathered({project / "zz last.als"});
  EXPECT_TRUE(p.stays_out.truncated);
  EXPECT_EQ(p.sets, std::vector<std::string>{"zz last.als"});
  // The survey ended without this set, so it isn't offered as a choice, but the caller named it
  // and it is exported all the same.
  for (const auto& c : p.choices) EXPECT_NE(c.name, "zz last.als");
}

TEST(SongExportGathering, APlainFolderIsItsOwnProject) {
  test::TempDir dir;
  // Without an Ableton Project Info folder only the set's own folder is looked at: the set and the
  // audio in deeper are neither offered nor listed. The sample beside the set goes under
  // Samples/Imported, and the project is named after the set.
  const fs::path folder = dir / "plain";
  write_bytes(folder / "sample.wav", "RIFF");
  write_bytes(folder / "deeper/inner.wav", "RIFF");
  write_set(folder / "deeper/Other.als", live_set(""));
  write_set(folder / "Sketch.als", live_set(""));
  write_set(folder / "My Song.als", live_set(audio_track("A", {test::file_ref(1, "sample.wav", "")})));

  const ExportPreview p = gathered({folder / "My Song.als"});
  EXPECT_EQ(p.project_name, "My Song Project");
  EXPECT_EQ(zip_paths(p), std::vector<std::string>{"Samples/Imported/sample.wav"});
  std::vector<std::string> choices;
  for (const auto& c : p.choices) choices.push_back(c.name);
  std::sort(choices.begin(), choices.end());
  EXPECT_EQ(choices, (std::vector<std::string>{"My Song.als", "Sketch.als"}));
  EXPECT_EQ(p.stays_out.other_sets, std::vector<std::string>{"Sketch.als"});
  EXPECT_TRUE(p.stays_out.unused_audio.empty());
}

TEST(SongExportGathering, RefusalsInTheOrderTheyArise) {
  test::TempDir dir;
  const fs::path project = test::make_live_project(dir.path(), "P");
  write_set(project / "Song.als", live_set(""));
  write_set(project / "Sub/Capital.ALS", live_set(""));
  write_set(project / "Other/Two.als", live_set(""));
  write_bytes(project / "notes.txt", "x");
  // Unlike an audio file called just .wav, a set needs a name before its extension.
  write_bytes(project / ".als", "x");
  write_set(dir / "plain1/A.als", live_set(""));
  write_set(dir / "plain2/B.als", live_set(""));
  // Live 10 wrote FileRefs without a Path value.
  write_set(project / "Old.als", live_set(audio_track("T", {"<FileRef><RelativePathType Value=\"3\" /></FileRef>"})));
  // Inside an AbletonDefaultPresetRef that form is Live's own and allowed.
  write_set(project / "Default.als",
            live_set("<AbletonDefaultPresetRef><FileRef><RelativePathType Value=\"3\" /></FileRef>"
                     "</AbletonDefaultPresetRef>"));

  struct Case {
    std::vector<fs::path> paths;
    std::string want;  // empty: gathered
  };
  // The first path that fails decides the message: the missing Gone.als is reported, not notes.txt
  // after it. Sets may lie in different folders of one project, and an extension in capitals is
  // accepted, but two plain folders are two projects. The Live 10 refusal names the set it is
  // about.
  const std::vector<Case> cases = {
      {{}, "Choose at least one set to export."},
      {{project / "Song.als", project / "notes.txt"}, "That isn't an Ableton set."},
      {{project / ".als"}, "That isn't an Ableton set."},
      {{project / "Gone.als", project / "notes.txt"}, "Gone.als isn't on disk anymore."},
      {{project / "Song.als", project / "Sub/Capital.ALS", project / "Other/Two.als"}, ""},
      {{dir / "plain1/A.als", dir / "plain2/B.als"}, "Choose sets from one project. A zip holds one project."},
      {{project / "Song.als", dir / "plain1/A.als"}, "Choose sets from one project. A zip holds one project."},
      {{project / "Song.als", project / "Old.als"},
       "Old.als was saved in Live 10 or older. Open it in Live 11 or later and save it once, then export."},
      {{project / "Default.als"}, ""},
  };
  for (const auto& c : cases) {
    auto g = gather_song_export(c.paths);
    if (c.want.empty()) {
      EXPECT_TRUE(g) << g.error();
    } else {
      ASSERT_FALSE(g) << c.want;
      EXPECT_EQ(g.error(), c.want);
    }
  }
}

// --- Plug-ins and racks -----------------------------------------------------------------------

TEST(SongExportGathering, PluginsMergeByNameAndFormatAndRacksByName) {
  test::TempDir dir;
  const fs::path project = test::make_live_project(dir.path(), "P");
  const std::string vital_state = R"({"preset_name":"Lush Pad","author":"Matt","preset_style":"Pad"})";
  std::string hex;
  // Writes the plug-in state as hex text, high half first, for the ProcessorState element: the
  // opening brace, byte 7B, becomes the characters 7 and B. The unsigned type keeps the shift from
  // giving a negative index.
  for (unsigned char c : vital_state) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  const std::string vital_with_preset =
      "<AuPluginDevice Id=\"2\"><PluginDesc><AuPluginInfo Id=\"0\"><Name Value=\"VITAL\" /></AuPluginInfo>"
      "</PluginDesc></AuPluginDevice>"
      "<PluginDevice Id=\"3\"><PluginDesc><Vst3PluginInfo Id=\"0\"><Preset><Vst3Preset Id=\"3\"><ProcessorState>" +
      hex + "</ProcessorState></Vst3Preset></Preset><Name Value=\"Vital\" /></Vst3PluginInfo></PluginDesc>"
            "</PluginDevice>";
  const std::string drums = test::rack_xml(
      "InstrumentGroupDevice", "Drums",
      {test::xml_tag("Operator", "") + test::xml_tag("Operator", ""),
       test::rack_xml("AudioEffectGroupDevice", "Inner", {test::xml_tag("Reverb", "")}) + test::xml_tag("Compressor2", "")});
  write_set(project / "One.als",
            live_set(test::midi_track("Bass", test::vst3_plugin("Serum")) + test::midi_track("Lead", test::vst3_plugin("Serum")) +
                     test::midi_track("Keys", test::vst3_plugin("Vital")) + test::midi_track("Kit", drums)));
  write_set(project / "Two.als",
            live_set(test::midi_track("Sub", test::vst3_plugin("serum") + test::au_plugin("Serum")) +
                     test::midi_track("Pads", vital_with_preset) +
                     test::midi_track("Perc", test::rack_xml("InstrumentGroupDevice", "DRUMS", {test::xml_tag("Eq8", "")}) +
                                                  test::rack_xml("InstrumentGroupDevice", "Empty", {}))));

  const ExportPreview p = gathered({project / "One.als", project / "Two.als"});
  const std::string json = export_preview_json(p);
  const Json parsed = Json::parse(json);
  // Name and format together make an entry: serum joins Serum in its VST3 form under the first
  // spelling, while the AU form stays apart. Entries sort by name without letter case, then by
  // format. The preset found in the VST3 state is listed for the AU form too, because within a set
  // it is matched by plug-in name and not by format. Parsing and dumping sorts the keys, so their
  // written order is left to the preview test.
  EXPECT_EQ(parsed["plugins"].dump(),
            R"([{"format":"AU","name":"Serum","presets":[],"sets":["Two.als"],"tracks":["Sub"]},)"
            R"({"format":"VST3","name":"Serum","presets":[],"sets":["One.als","Two.als"],"tracks":["Bass","Lead","Sub"]},)"
            R"({"format":"AU","name":"VITAL","presets":["Lush Pad"],"sets":["Two.als"],"tracks":["Pads"]},)"
            R"({"format":"VST3","name":"Vital","presets":["Lush Pad"],"sets":["One.als","Two.als"],"tracks":["Keys","Pads"]}])");
  // DRUMS in the second set joins Drums, and the devices of the first one met are kept, so Eq8
  // doesn't appear. The repeated Operator is listed once, the nested rack gives its Reverb but no
  // entry of its own, Compressor2 is shown as Compressor, and the rack without chains is left out.
  EXPECT_EQ(parsed["racks"].dump(),
            R"([{"devices":[{"kind":"native","name":"Operator"},{"kind":"native","name":"Reverb"},)"
            R"({"kind":"native","name":"Compressor"}],"name":"Drums","sets":["One.als","Two.als"],)"
            R"("tracks":["Kit","Perc"]}])");
}

TEST(SongExportGathering, APresetCountsOnlyWhereItsPluginIsInTheSameSet) {
  test::TempDir dir;
  const fs::path project = test::make_live_project(dir.path(), "P");
  // A preset of Live's own Operator device, whose name matches a plug-in in the other set only.
  const std::string operator_preset =
      "<Operator Id=\"4\"><LastPresetRef><Value><FilePresetRef Id=\"0\"><FileRef>"
      "<RelativePath Value=\"Presets/Pluck.adv\" /><Path Value=\"/nowhere/Pluck.adv\" /></FileRef></FilePresetRef>"
      "</Value></LastPresetRef></Operator>";
  write_set(project / "One.als", live_set(test::midi_track("A", test::vst3_plugin("Operator"))));
  write_set(project / "Two.als", live_set(test::midi_track("B", operator_preset)));
  const ExportPreview p = gathered({project / "One.als", project / "Two.als"});
  ASSERT_EQ(p.plugins.size(), 1u);
  EXPECT_TRUE(p.plugins[0].presets.empty());
  // A LastPresetRef is neither exported nor missing.
  EXPECT_TRUE(p.files.empty());
  EXPECT_TRUE(p.missing.empty());
}

TEST(SongExportGathering, WhereTheBrowserTookASampleFromIsNeitherExportedNorMissing) {
  // Live keeps, inside each sample reference, where the browser first took
  // the file from: a pack folder of the machine it was made on, or one here.
  test::TempDir dir;
  const fs::path project = test::make_live_project(dir.path(), "P");
  write_bytes(project / "Samples/Imported/Kick.wav", test::sample_bytes("Kick.wav"));
  // The snare's origin is a file that exists, while the kick's is a path not on this disk.
  // Following origins would thus show up either as a needless second copy or as a false missing
  // entry.
  write_bytes(dir / "Packs/Drums/Snare.wav", test::sample_bytes("Snare.wav"));
  write_bytes(project / "Samples/Imported/Snare.wav", test::sample_bytes("Snare.wav"));
  const auto came_from = [](const std::string& ref, std::string_view browser_path) {
    return "<SourceContext><SourceContext Id=\"0\"><OriginalFileRef>" + ref +
           "</OriginalFileRef><BrowserContentPath Value=\"" + std::string(browser_path) +
           "\" /></SourceContext></SourceContext>";
  };
  // The last reference points into the same absent folder but is the sample itself, not its
  // origin, so it must still be reported missing.
  write_set(project / "Song.als",
            live_set(audio_track(
                "Drums", {test::project_ref(project, "Samples/Imported/Kick.wav") +
                              came_from(test::file_ref(0, "", "C:/Users/me/Documents/Samples/Pack/Kick.wav"),
                                        "userfolder:C:%5CUsers%5Cme%5CDocuments%5CSamples%5CPack%5C#Kick.wav"),
                          test::project_ref(project, "Samples/Imported/Snare.wav") +
                              came_from(test::absolute_ref(dir / "Packs/Drums/Snare.wav"), "userfolder:Packs#Snare.wav"),
                          test::file_ref(0, "", "C:/Users/me/Documents/Samples/Pack/Gone.wav")})));
  const ExportPreview p = gathered({project / "Song.als"});
  EXPECT_EQ(zip_paths(p), (std::vector<std::string>{"Samples/Imported/Kick.wav (in project)",
                                                    "Samples/Imported/Snare.wav (in project)"}));
  ASSERT_EQ(p.missing.size(), 1u);
  EXPECT_EQ(p.missing[0].written_path, "C:/Users/me/Documents/Samples/Pack/Gone.wav");
}

// --- Preview ----------------------------------------------------------------------------------

TEST(SongExportPreview, JsonKeysInOrderWithNullsNeverAbsent) {
  ExportPreview p;
  p.project_name = "P";
  p.sets = {"Song.als"};
  // No saved time, to see it written as null. The members are filled by position, and that order
  // isn't the order of the keys in the JSON.
  p.choices = {{std::nullopt, "/p/Song.als", "Song.als", true, true}};
  p.files = {{"k.wav", "/x/k.wav", "Samples/Imported/k.wav", "sample", 3, false}};
  p.missing = {{"s.wav", "C:\\s.wav", {"Song.als"}}};
  p.plugins = {{"Serum", "VST3", {"Bass"}, {"Init"}, {"Song.als"}}};
  p.racks = {{"Drums", {"Kit"}, {{"Kick", "native"}}, {"Song.als"}}};
  p.stays_out = {{"Old.als"}, {"Mix.wav"}, 2, true};
  p.total_bytes = 3;
  // The whole text is compared because the order of the keys is being checked too; openInLive is
  // there as null although nothing set it.
  EXPECT_EQ(export_preview_json(p),
            R"({"projectName":"P","sets":["Song.als"],)"
            R"("choices":[{"path":"/p/Song.als","name":"Song.als","savedAtMs":null,"newest":true,"chosen":true}],)"
            R"("files":[{"name":"k.wav","source":"/x/k.wav","zipPath":"Samples/Imported/k.wav","size":3,)"
            R"("inProject":false,"kind":"sample"}],)"
            R"("missing":[{"name":"s.wav","writtenPath":"C:\\s.wav","sets":["Song.als"]}],)"
            R"("plugins":[{"name":"Serum","format":"VST3","tracks":["Bass"],"presets":["Init"],"sets":["Song.als"]}],)"
            R"("racks":[{"name":"Drums","tracks":["Kit"],"devices":[{"name":"Kick","kind":"native"}],"sets":["Song.als"]}],)"
            R"("staysOut":{"otherSets":["Old.als"],"unusedAudio":["Mix.wav"],"backups":2,"truncated":true},)"
            R"("totalBytes":3,"openInLive":null})");
}

TEST(SongExportPreview, TheOpenSetIsFoundByItsPathKey) {
  const std::vector<std::string> names = {"Song.als", "Versions/B.als"};
  struct Case {
    std::vector<fs::path> asked;
    std::string open;
    std::optional<std::string> want;
  };
  // The names belong to the asked paths with repeats left out, so in the third case B.als, third
  // in the asked list, must yield the second name. The key ignores letter case and dot segments,
  // as the second case shows. In the last case the open set is among the names but wasn't asked
  // for, so it isn't found.
  const std::vector<Case> cases = {
      {{"/p/Song.als", "/p/Versions/B.als"}, "/p/Song.als", "Song.als"},
      {{"/p/Song.als", "/p/Versions/B.als"}, "/P/./SONG.als", "Song.als"},
      {{"/p/Song.als", "/p/Song.als", "/p/Versions/B.als"}, "/p/Versions/B.als", "Versions/B.als"},
      {{"/p/Song.als", "/p/Versions/B.als"}, "/p/Other.als", std::nullopt},
      {{"/p/Song.als"}, "/p/Versions/B.als", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(chosen_set_open_in_live(c.asked, names, c.open), c.want) << c.open;
}

}  // namespace
}  // namespace tarrow
