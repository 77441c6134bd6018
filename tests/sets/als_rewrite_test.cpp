/*
 * Runs a project move end to end as text work on a Live set. A plan of file moves becomes a map,
 * the set's XML is read and its matching file references are rewritten, and the result is written
 * compressed, read back and compared with the old text. The fixture holds the old project, the new
 * folder and the plan. Its tests copy the files into place before the final check, because that
 * check looks for them on disk. The free-standing tests take the steps singly: map keys, refusals
 * of old, damaged or oversized sets, the writer, and the span and escaping helpers.
 */
#include "sets/als_rewrite.h"

#include "base/text.h"
#include "sets/als_text.h"
#include "sets/set_paths.h"
#include "set_fixtures.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::set_with_ref;
using test::TempDir;
using test::write_bytes;

// Keeps document order, so position i here is the same reference as index i in the rewrite's own
// report.
std::vector<std::string> ref_paths(std::string_view text) {
  const auto refs = read_set_file_refs(text).value();
  std::vector<std::string> out;
  for (const auto& r : refs) out.push_back(r.values.path);
  return out;
}

// Returns where the three values of each chosen reference lie in this very text. A rewritten path
// has another length and shifts what follows, so spans taken from the old text must never be used
// on the new one.
std::vector<ValueSpan> spans_of(std::string_view text, std::initializer_list<size_t> indices) {
  const auto refs = read_set_file_refs(text).value();
  std::vector<ValueSpan> spans;
  for (size_t i : indices) {
    // A value that is missing from the reference has no span and is skipped, so the result can
    // hold fewer than three spans per index.
    for (const auto& s : {refs[i].relative_path_type_span, refs[i].relative_path_span, refs[i].path_span})
      if (s) spans.push_back(*s);
  }
  return spans;
}

// The organizer's order of work for one project: map, read, rewrite (before
// anything moves), place the files, write the set at its new place, read it
// back and check it.
class OrganizeOneProject : public ::testing::Test {
 protected:
  // The new folder's name holds an ampersand and an apostrophe on purpose: both must be escaped in
  // the XML, so a rewrite that pastes raw paths fails. The folder is not created here; place_files
  // does that later.
  void SetUp() override {
    old_project = test::make_song_project(dir / "old");
    new_project = dir / "new" / "Song & Friends' Project";
    // Two planned files, yet three references change in the tests, because the kick sample is
    // referenced twice and the preset once.
    moves = {
        {(old_project / "Samples/Imported/Kick 01.wav").string(), (new_project / "Samples/Drums/Kick 01.wav").string()},
        {(old_project / "Presets/Kick Punch.adv").string(), (new_project / "Presets/Kick Punch.adv").string()},
    };
  }

  // Copies instead of moving, so the old project stays complete and the method can be called
  // again. A second call puts back a file that a test has removed.
  void place_files() {
    for (const auto& m : moves) {
      fs::create_directories(fs::path(m.to).parent_path());
      fs::copy_file(m.from, m.to, fs::copy_options::overwrite_existing);
    }
    fs::create_directories(new_project / "Ableton Project Info");
  }

  TempDir dir;
  fs::path old_project;
  fs::path new_project;
  std::vector<PlannedFileMove> moves;
};

// Looks at the rewrite from three sides: which references are reported, what their values became,
// and that the text around them is equal piece by piece.
TEST_F(OrganizeOneProject, MovedSampleIsRewrittenAndNothingElseChanges) {
  auto map = moved_reference_map(new_project.string(), moves);
  ASSERT_TRUE(map) << map.error();
  // The old text is read and rewritten before the files are placed, since references are matched
  // against files at their old location.
  auto old_text = read_set_for_rewrite(old_project / "Song.als");
  ASSERT_TRUE(old_text) << old_text.error();
  auto rewrite = rewrite_set_references(*old_text, old_project, *map);
  ASSERT_TRUE(rewrite) << rewrite.error();

  ASSERT_EQ(rewrite->rewritten.size(), 3u);
  EXPECT_EQ(rewrite->rewritten[0].index, 0u);  // the LastPresetRef preset moves too
  EXPECT_EQ(rewrite->rewritten[1].index, 1u);
  EXPECT_EQ(rewrite->rewritten[2].index, 2u);
  EXPECT_EQ(rewrite->rewritten[1].new_path, new_project / "Samples/Drums/Kick 01.wav");

  const auto refs = read_set_file_refs(rewrite->text).value();
  EXPECT_EQ(refs[1].values.relative_path_type, 3);
  EXPECT_EQ(refs[1].values.relative_path, "Samples/Drums/Kick 01.wav");
  EXPECT_EQ(refs[1].values.path, (new_project / "Samples/Drums/Kick 01.wav").string());
  // The parsed values above are already unescaped, so this searches the raw text to see the
  // entities. The closing quote in the search string ties the match to the end of a value.
  EXPECT_NE(rewrite->text.find("Song &amp; Friends&apos; Project/Samples/Drums/Kick 01.wav\""), std::string::npos);
  // Cuts the values of the three rewritten references out of both texts and compares what is left.
  // Each text needs its own spans here.
  EXPECT_EQ(text_outside_spans(*old_text, spans_of(*old_text, {0, 1, 2})),
            text_outside_spans(rewrite->text, spans_of(rewrite->text, {0, 1, 2})));
  // The references whose files stayed are untouched, the Core Library one too.
  const auto before = ref_paths(*old_text);
  const auto after = ref_paths(rewrite->text);
  // Starts at 3 because references 0 to 2 are the rewritten ones; the rest must keep their Path
  // exactly.
  for (size_t i = 3; i < before.size(); ++i) EXPECT_EQ(after[i], before[i]) << i;

  place_files();
  const fs::path written = new_project / "Song.als";
  ASSERT_TRUE(write_set_gzip(written, rewrite->text));
  auto back = read_set_for_rewrite(written);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, rewrite->text);
  EXPECT_TRUE(check_set_rewrite(*old_text, *back, new_project, rewrite->rewritten));
}

// Equality with the input text matters here, not just equal values: a set without a match must not
// be reformatted in passing.
TEST_F(OrganizeOneProject, NoMatchGivesTheSameBytes) {
  const std::string text = read_set_for_rewrite(old_project / "Song.als").value();
  // A default-made map and one built from an empty plan must behave alike.
  for (const MovedFileMap& map : {MovedFileMap{}, moved_reference_map(new_project.string(), {}).value()}) {
    auto rewrite = rewrite_set_references(text, old_project, map);
    ASSERT_TRUE(rewrite);
    EXPECT_EQ(rewrite->text, text);
    EXPECT_TRUE(rewrite->rewritten.empty());
  }
  // A sample that cannot be found on disk is never rewritten, though planned.
  const std::vector<PlannedFileMove> snare = {
      {(old_project / "Samples/Imported/Snare.flac").string(), (new_project / "Samples/Snare.flac").string()}};
  auto rewrite = rewrite_set_references(text, old_project, moved_reference_map(new_project.string(), snare).value());
  ASSERT_TRUE(rewrite);
  EXPECT_EQ(rewrite->text, text);
}

// Each case starts again from the same good rewrite and spoils one thing, so the expected messages
// belong to that one change.
TEST_F(OrganizeOneProject, CheckFindsEachKindOfProblem) {
  const std::string old_text = read_set_for_rewrite(old_project / "Song.als").value();
  auto rewrite = rewrite_set_references(old_text, old_project, moved_reference_map(new_project.string(), moves).value());
  ASSERT_TRUE(rewrite);
  place_files();

  // Baseline: a text compared with itself, with nothing claimed as rewritten, passes when resolved
  // from the old project.
  EXPECT_TRUE(check_set_rewrite(old_text, old_text, old_project, {}));

  // The new sample vanished after the rewrite.
  fs::remove(new_project / "Samples/Drums/Kick 01.wav");
  auto missing = check_set_rewrite(old_text, rewrite->text, new_project, rewrite->rewritten);
  ASSERT_FALSE(missing);
  const std::string kick = (new_project / "Samples/Drums/Kick 01.wav").string();
  // The same message comes twice because two references name the kick; problems are listed per
  // reference, not per file.
  EXPECT_EQ(missing.error(), (std::vector<std::string>{kick + " can't be found from the new set",
                                                       kick + " can't be found from the new set"}));
  // Puts the kick back, otherwise its two messages would turn up in the cases below.
  place_files();

  // A reference that was not collected changed its Path.
  std::string changed = replace_all(rewrite->text, "Samples/Recorded/Vox &apos;take&apos; 1.aif\" />",
                                    "Samples/Recorded/Vox 2.aif\" />");
  // The edit above works on raw XML and so spells the apostrophe as an entity, while the message
  // shows the old path decoded. One changed Path gives two messages: the reference itself differs,
  // and so does the text outside the collected values.
  auto uncollected = check_set_rewrite(old_text, changed, new_project, rewrite->rewritten);
  ASSERT_FALSE(uncollected);
  EXPECT_EQ(uncollected.error(), (std::vector<std::string>{
                                     "a reference Tarrow didn't collect changed (C:/Users/producer/Music/Song "
                                     "Project/Samples/Recorded/Vox 'take' 1.aif)",
                                     "something other than a file path changed in the set"}));

  // An unrelated attribute elsewhere.
  changed = replace_all(rewrite->text, "<NextPointeeId Value=\"22155\" />", "<NextPointeeId Value=\"22156\" />");
  EXPECT_EQ(check_set_rewrite(old_text, changed, new_project, rewrite->rewritten).error(),
            std::vector<std::string>{"something other than a file path changed in the set"});

  // One FileRef more: only the count is reported.
  changed = replace_all(rewrite->text, "<LomIdView Value=\"0\" />",
                        "<LomIdView Value=\"0\" /><FileRef><Path Value=\"/x.wav\" /></FileRef>");
  EXPECT_EQ(check_set_rewrite(old_text, changed, new_project, rewrite->rewritten).error(),
            std::vector<std::string>{"the set had 8 file references and now has 9"});

  // Damaged new text.
  EXPECT_EQ(check_set_rewrite(old_text, "<a></b>", new_project, rewrite->rewritten).error(),
            std::vector<std::string>{"not a readable set: mismatched tag (at byte 5)"});
}

TEST_F(OrganizeOneProject, PointingAtTheWrongFileIsReported) {
  const std::string old_text = read_set_for_rewrite(old_project / "Song.als").value();
  auto rewrite = rewrite_set_references(old_text, old_project, moved_reference_map(new_project.string(), moves).value());
  ASSERT_TRUE(rewrite);
  place_files();
  // The text stays correct and only the claim is altered. This shows that the check compares the
  // file a reference really leads to with the file it was said to lead to, rather than just asking
  // whether some file is there.
  std::vector<RewrittenRef> claimed = rewrite->rewritten;
  claimed[0].new_path = new_project / "Presets/Other.adv";
  auto wrong = check_set_rewrite(old_text, rewrite->text, new_project, claimed);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), std::vector<std::string>{(new_project / "Presets/Other.adv").string() + " points at " +
                                                    (new_project / "Presets/Kick Punch.adv").string() + " instead"});
}

// Both files exist and both are in the plan, with a Path that matches exactly in the second case.
// What keeps them unchanged is the kind of reference, not a failed lookup.
TEST(SetRewrite, PresetDefaultsAndLibraryFilesAreNeverRewritten) {
  TempDir dir;
  write_bytes(dir / "lib/Break.wav", "x");
  write_bytes(dir / "set/Defaults/Tail.wav", "x");
  const std::string text =
      "<Ableton><AbletonDefaultPresetRef><FileRef><RelativePathType Value=\"1\" />"
      "<RelativePath Value=\"Defaults/Tail.wav\" /><Path Value=\"\" /></FileRef></AbletonDefaultPresetRef>"
      "<FileRef><RelativePathType Value=\"7\" /><RelativePath Value=\"Break.wav\" />"
      "<Path Value=\"" + (dir / "lib/Break.wav").string() + "\" /></FileRef></Ableton>";
  const std::vector<PlannedFileMove> moves = {
      {(dir / "lib/Break.wav").string(), (dir / "new/Break.wav").string()},
      {(dir / "set/Defaults/Tail.wav").string(), (dir / "new/Tail.wav").string()}};
  auto rewrite = rewrite_set_references(text, dir / "set", moved_reference_map((dir / "new").string(), moves).value());
  ASSERT_TRUE(rewrite);
  EXPECT_EQ(rewrite->text, text);
}

TEST(SetRewrite, OldSetsAreLeftAlone) {
  // This reference has a type and a relative path but no Path element, which is enough to refuse
  // the whole set. The map is empty, so the refusal does not depend on a planned move.
  const std::string pathless = set_with_ref("<RelativePathType Value=\"3\" /><RelativePath Value=\"a.wav\" />");
  EXPECT_EQ(rewrite_set_references(pathless, "/", {}).error(),
            "this set was saved in Live 10 or older, so Tarrow left it alone. Open it in Live 11 or later and save it once, then try again.");

  const std::string only_defaults =
      "<Ableton><AbletonDefaultPresetRef><FileRef><RelativePathType Value=\"5\" /></FileRef>"
      "</AbletonDefaultPresetRef></Ableton>";
  // The only reference without a Path sits inside a default preset here, and such references do
  // not count when the set's age is judged.
  EXPECT_TRUE(rewrite_set_references(only_defaults, "/", {}));

  for (const char* real : {"sets/live9-small.als", "sets/DHT_FREEZE Project/DHT_FREEZE.als"}) {
    auto text = read_set_for_rewrite(test::test_data(real));
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(rewrite_set_references(*text, test::test_data(real).parent_path(), {}).error(),
              "this set was saved in Live 10 or older, so Tarrow left it alone. Open it in Live 11 or later and save it once, then try again.")
        << real;
  }
}

// All three values are present, but RelativePath has single quotes and the type comes last. The
// file exists and is planned, so the reference has to be edited, and the answer is an error
// instead of a partly changed text.
TEST(SetRewrite, ReferenceWithoutAllThreeValuesStopsTheRewrite) {
  TempDir dir;
  write_bytes(dir / "a.wav", "x");
  const std::string text = set_with_ref("<RelativePath Value='a.wav' /><Path Value=\"" + (dir / "a.wav").string() +
                                        "\" /><RelativePathType Value=\"1\" />");
  const std::vector<PlannedFileMove> moves = {{(dir / "a.wav").string(), (dir / "p/a.wav").string()}};
  EXPECT_EQ(rewrite_set_references(text, dir.path(), moved_reference_map((dir / "p").string(), moves).value()).error(),
            "a reference to " + (dir / "a.wav").string() + " isn't in the shape Tarrow expects, so the set was left alone");
}

TEST(SetRewrite, DamagedXmlIsNotAReadableSet) {
  EXPECT_EQ(rewrite_set_references("<a><b></a>", "/", {}).error(), "not a readable set: mismatched tag (at byte 8)");
}

// Four plan entries give three keys. The first two name the same file once the
// `Samples/../Samples` detour is resolved, while the .wav and .WAV spellings stay apart.
TEST(MovedReferenceMap, KeysAndRelativePaths) {
  const std::vector<PlannedFileMove> moves = {
      {"/old/Song/Samples/../Samples/Kick.wav", "/new/Song/Samples/Kick.wav"},
      {"/old/Song/Samples/Kick.wav", "/new/Song/Samples/Drums/Kick.wav"},
      {"/old/Song/Samples/Kick.WAV", "/new/Song/Samples/Kick 2.WAV"},
      {"/old/Song/Song.als", "/new/Song/"},
  };
  // The project folder may end in a slash; the relative paths come out without a leading one.
  auto map = moved_reference_map("/new/Song/", moves);
  ASSERT_TRUE(map) << map.error();
  ASSERT_EQ(map->size(), 3u) << "one entry per file; files differing in letter case are two files here";
  const MovedFile& kick = map->at(moved_file_key("/old/Song/Samples/Kick.wav"));
  EXPECT_EQ(kick.new_path, "/new/Song/Samples/Drums/Kick.wav") << "the later plan entry wins";
  EXPECT_EQ(kick.new_relative, "Samples/Drums/Kick.wav");
  EXPECT_EQ(map->at(moved_file_key("/old/Song/Samples/Kick.WAV")).new_relative, "Samples/Kick 2.WAV");
  // This entry's target is the project folder itself, so nothing is left for the relative path.
  EXPECT_EQ(map->at(moved_file_key("/old/Song/Song.als")).new_relative, "");

  // `/new/Songs` begins with the letters of `/new/Song` but is another folder, so containment goes
  // by whole path parts. One entry outside makes the whole map fail, although the first entry is
  // fine.
  const std::vector<PlannedFileMove> outside = {{"/old/a.wav", "/new/Song/a.wav"}, {"/old/b.wav", "/new/Songs/b.wav"}};
  EXPECT_EQ(moved_reference_map("/new/Song", outside).error(), "/new/Songs/b.wav is outside its project folder /new/Song");
  // Resolves to /new/a.wav, so the dots are worked out before the comparison; the message still
  // shows the path as planned.
  const std::vector<PlannedFileMove> escaping = {{"/old/a.wav", "/new/Song/../a.wav"}};
  EXPECT_EQ(moved_reference_map("/new/Song", escaping).error(), "/new/Song/../a.wav is outside its project folder /new/Song");
}

TEST(MovedReferenceMap, KeysTellLetterCaseApartOnThisSystem) {
  // A trailing slash is dropped from the key, while the letters keep their case.
  EXPECT_EQ(moved_file_key("/old/Song/Kick.WAV/"), "/old/Song/Kick.WAV");
  EXPECT_NE(moved_file_key("/old/Song/Kick.WAV"), moved_file_key("/old/Song/kick.wav"));
}

// Two samples whose names differ only in letter case, both planned: each
// reference ends up at the new place of its own file, and the check agrees.
TEST(RewriteSetReferences, FilesDifferingInCaseKeepTheirOwnTargets) {
  TempDir dir;
  const fs::path old_project = dir / "old";
  const fs::path new_project = dir / "new" / "Song Project";
  write_bytes(old_project / "Kick.wav", "upper");
  write_bytes(old_project / "kick.wav", "lower");
  auto ref = [](const fs::path& file) {
    return "\t\t\t\t<RelativePathType Value=\"1\" />\n\t\t\t\t<RelativePath Value=\"" + file.filename().string() +
           "\" />\n\t\t\t\t<Path Value=\"" + file.string() + "\" />\n";
  };
  const std::string one = set_with_ref(ref(old_project / "Kick.wav"));
  const std::string two = set_with_ref(ref(old_project / "kick.wav"));
  // Joins two one-reference sets into one: everything of the first before its closing LiveSet tag,
  // then the second from its SampleRef to the end. The result has one root and two references in a
  // known order.
  const std::string text = one.substr(0, one.find("</LiveSet>")) + two.substr(two.find("<SampleRef>"));
  const std::vector<PlannedFileMove> moves = {
      {(old_project / "Kick.wav").string(), (new_project / "Samples/Kick.wav").string()},
      {(old_project / "kick.wav").string(), (new_project / "Samples/kick 2.wav").string()},
  };
  auto map = moved_reference_map(new_project.string(), moves);
  ASSERT_TRUE(map) << map.error();
  auto rewrite = rewrite_set_references(text, old_project, *map);
  ASSERT_TRUE(rewrite) << rewrite.error();
  ASSERT_EQ(rewrite->rewritten.size(), 2u);
  EXPECT_EQ(ref_paths(rewrite->text),
            (std::vector<std::string>{(new_project / "Samples/Kick.wav").string(),
                                      (new_project / "Samples/kick 2.wav").string()}));

  // The check needs both targets on disk, so they are written after the rewrite and before it.
  write_bytes(new_project / "Samples/Kick.wav", "upper");
  write_bytes(new_project / "Samples/kick 2.wav", "lower");
  EXPECT_TRUE(check_set_rewrite(text, rewrite->text, new_project, rewrite->rewritten));
}

TEST(ReadSetForRewrite, RefusesWhatItCannotGiveBackExactly) {
  TempDir dir;
  // The byte 0xFF never occurs in UTF-8. Turning it into a replacement character would change the
  // set, so the strict reader refuses it.
  test::write_set(dir / "bad.als", "<a Value=\"\xFF\"/>");
  write_bytes(dir / "plain.als", "<a/>");
  const std::string bad = (dir / "bad.als").string();
  EXPECT_EQ(read_set_for_rewrite(bad).error(), bad + " has text Tarrow can't safely rewrite, so it was left alone");
  EXPECT_TRUE(read_set_text(bad)) << "the lenient reader still reads it";
  EXPECT_EQ(read_set_for_rewrite(dir / "plain.als").error(),
            "can't read " + (dir / "plain.als").string() + ": the file is not a compressed Live set");
  EXPECT_EQ(read_set_for_rewrite(dir / "gone.als").error(),
            "can't open " + (dir / "gone.als").string() + ": No such file or directory (os error 2)");
}

TEST(ReadSetForRewrite, ReadsExactlyTheCapAndRefusesOneByteMore) {
  TempDir dir;
  // The limit applies to the unpacked text: zeros compress to very little, so the file on disk is
  // far smaller than the cap in both cases.
  test::write_zeros_gzip(dir / "cap.als", kMaxRewriteTextBytes);
  EXPECT_EQ(read_set_for_rewrite(dir / "cap.als").value().size(), kMaxRewriteTextBytes);
  test::write_zeros_gzip(dir / "over.als", kMaxRewriteTextBytes + 1);
  EXPECT_EQ(read_set_for_rewrite(dir / "over.als").error(),
            (dir / "over.als").string() + " is larger than Tarrow will rewrite");
}

TEST(WriteSetGzip, NeverReplacesAFileAndLeavesNothingHalfWritten) {
  TempDir dir;
  const fs::path taken = dir / "Song.als";
  write_bytes(taken, "the producer's set");
  EXPECT_EQ(write_set_gzip(taken, "<Ableton/>").error(), "can't create " + taken.string() + ": File exists (os error 17)");
  EXPECT_EQ(read_bytes(taken), "the producer's set");

  const fs::path fresh = dir / "deep/er/Song.als";
  // Missing parent folders are created on the way.
  ASSERT_TRUE(write_set_gzip(fresh, "<Ableton/>"));
  EXPECT_EQ(read_set_for_rewrite(fresh).value(), "<Ableton/>");
  const std::string bytes = read_bytes(fresh);
  // Bytes 4 to 7 of a gzip header hold the modification time. With zeros there, the bytes do not
  // depend on when the set was written.
  EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0')) << "modification time 0";
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "deep/er")) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file is left beside the set";

  // The parent is a plain file, so creating the folder fails first and the message names the
  // parent instead of the set.
  write_bytes(dir / "file", "x");
  EXPECT_EQ(write_set_gzip(dir / "file/Song.als", "<Ableton/>").error(),
            "can't create " + (dir / "file").string() + ": Not a directory (os error 20)");
}

// Spans are start and end with the end excluded, and may come unsorted. Removing c, e and f from
// abcdefg leaves ab, d, an empty piece between the touching spans, and g: one piece more than
// there are spans. The pieces are views, so the text must outlive them.
TEST(TextOutsideSpans, PiecesBetweenSortedSpans) {
  const std::vector<std::string_view> want = {"ab", "d", "", "g"};
  EXPECT_EQ(text_outside_spans("abcdefg", {{4, 5}, {2, 3}, {5, 6}}), want);
  EXPECT_EQ(text_outside_spans("abc", {}), std::vector<std::string_view>{"abc"});
}

TEST(EscapeXmlValue, FivePredefinedEntities) {
  // The ampersands of the new entities are not escaped again, and the slash and the accented
  // letter pass unchanged.
  EXPECT_EQ(escape_xml_value("a&b<c>d\"e'f/é"), "a&amp;b&lt;c&gt;d&quot;e&apos;f/é");
}

}  // namespace
}  // namespace tarrow
