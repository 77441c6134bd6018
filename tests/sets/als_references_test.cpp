/*
 * Checks how file references are read out of the XML text of a Live set, and how the values read
 * lead to a file on disk. read_set_file_refs gives, for a FileRef element, its unescaped values
 * together with spans, which are offsets into the very text passed in; collect_set_file_refs gives
 * the values without spans. Both return either a list or an error text, so the tests assert
 * success before they index into the list. The values then feed marks_old_live_set and
 * resolve_file_ref, which also takes the folder of the set. The disk tests build their own folder
 * tree in a TempDir, and the order in which they change a shared reference matters.
 */
#include "sets/als_references.h"

#include "sets/als_text.h"
#include "set_fixtures.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

using test::set_with_ref;
using test::TempDir;
using test::write_bytes;

// Cuts the raw, still escaped text a span covers; end is exclusive. An absent span becomes a
// marker string that none of the expected values equals, so a comparison fails with a readable
// message instead of dereferencing an empty optional.
std::string span_text(const std::string& text, const std::optional<ValueSpan>& span) {
  if (!span) return "<absent>";
  return text.substr(span->start, span->end - span->start);
}

TEST(SetFileRefs, SpansCoverExactlyTheStoredValues) {
  const std::string text = set_with_ref(
      "\t\t\t\t<RelativePathType Value=\"3\" />\n"
      "\t\t\t\t<RelativePath Value=\"Samples/Imported/kick.wav\" />\n"
      "\t\t\t\t<Path Value=\"C:/Music/Song Project/Samples/Imported/kick.wav\" />\n"
      "\t\t\t\t<Type Value=\"1\" />\n");
  auto refs = read_set_file_refs(text);
  ASSERT_TRUE(refs) << refs.error();
  ASSERT_EQ(refs->size(), 1u);
  const SetFileRef& r = (*refs)[0];
  EXPECT_EQ(span_text(text, r.relative_path_type_span), "3");
  // The one character between the quotes: neither the quotes nor the rest of the tag belong to the
  // span, so new text can be put in its place without touching the markup.
  EXPECT_EQ(r.relative_path_type_span->end - r.relative_path_type_span->start, 1u);
  EXPECT_EQ(span_text(text, r.relative_path_span), "Samples/Imported/kick.wav");
  EXPECT_EQ(span_text(text, r.path_span), "C:/Music/Song Project/Samples/Imported/kick.wav");
  EXPECT_EQ(r.values.relative_path_type, 3);
  EXPECT_EQ(r.values.relative_path, "Samples/Imported/kick.wav");
  EXPECT_EQ(r.values.path, "C:/Music/Song Project/Samples/Imported/kick.wav");
  EXPECT_FALSE(r.values.no_path);
  EXPECT_FALSE(r.values.in_default_preset_ref);
  EXPECT_FALSE(r.values.in_last_preset_ref);
}

TEST(SetFileRefs, ValuesAreUnescapedWhileSpansKeepTheRawText) {
  const std::string text = set_with_ref("<Path Value=\"a&amp;b\" />");
  auto refs = read_set_file_refs(text);
  ASSERT_TRUE(refs);
  EXPECT_EQ((*refs)[0].values.path, "a&b");
  // The same attribute has two lengths: "a&b" is 3 characters as a value and "a&amp;b" is 7 in the
  // text. A span's length therefore can't be worked out from the value, and text written over a
  // span has to be escaped first.
  EXPECT_EQ(span_text(text, (*refs)[0].path_span), "a&amp;b");
}

TEST(SetFileRefs, PathlessReferencesAreMarked) {
  const std::string missing = set_with_ref("<RelativePathType Value=\"3\" /><RelativePath Value=\"x.wav\" />");
  auto refs = read_set_file_refs(missing);
  ASSERT_TRUE(refs);
  EXPECT_TRUE((*refs)[0].values.no_path);
  EXPECT_EQ((*refs)[0].values.path, "");

  // Single quotes hide the value's position, though not its value.
  const std::string quoted = set_with_ref("<Path Value='C:/x.wav' />");
  refs = read_set_file_refs(quoted);
  ASSERT_TRUE(refs);
  // no_path can be true while path holds a value: here it goes with the missing span. Code that
  // wants to know whether a path was read has to look at path itself.
  EXPECT_TRUE((*refs)[0].values.no_path);
  EXPECT_FALSE((*refs)[0].path_span);
  EXPECT_EQ((*refs)[0].values.path, "C:/x.wav");
}

TEST(SetFileRefs, RelativePathTypeReading) {
  struct Case {
    std::string stored;
    std::optional<uint8_t> want;
  };
  // Blanks around the number, a plus sign and leading zeros are accepted, and the whole rest must
  // be digits. The range is that of uint8_t: 255 is the last value that fits, and 256 or a
  // twenty-digit number gives nullopt rather than a wrapped or clamped value.
  const std::vector<Case> cases = {
      {"3", 3}, {" 3 ", 3}, {"+3", 3}, {"0", 0}, {"255", 255}, {"007", 7},
      {"256", std::nullopt}, {"-1", std::nullopt}, {"3a", std::nullopt}, {"", std::nullopt},
      {"+", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    auto refs = read_set_file_refs(set_with_ref("<RelativePathType Value=\"" + c.stored + "\" />"));
    ASSERT_TRUE(refs) << c.stored;
    EXPECT_EQ((*refs)[0].values.relative_path_type, c.want) << "'" << c.stored << "'";
    // The span is there even when the number is unusable: for "3a" the type is nullopt, yet its
    // place in the text is still known.
    EXPECT_TRUE((*refs)[0].relative_path_type_span) << c.stored;
  }
}

TEST(SetFileRefs, PresetFlagsLookAtEveryEnclosingElement) {
  const std::string text =
      "<Ableton><LastPresetRef><Value><FilePresetRef><FileRef><Path Value=\"/a.adv\"/></FileRef></FilePresetRef>"
      "</Value></LastPresetRef><AbletonDefaultPresetRef><X><FileRef/><FileRef></FileRef></X>"
      "</AbletonDefaultPresetRef><FileRef></FileRef></Ableton>";
  auto refs = read_set_file_refs(text);
  ASSERT_TRUE(refs);
  ASSERT_EQ(refs->size(), 3u) << "a self-closing FileRef is no reference";
  // The flag comes from an ancestor three levels up, with Value and FilePresetRef in between, so a
  // look at the direct parent alone would miss it.
  EXPECT_TRUE((*refs)[0].values.in_last_preset_ref);
  EXPECT_FALSE((*refs)[0].values.in_default_preset_ref);
  EXPECT_TRUE((*refs)[1].values.in_default_preset_ref);
  EXPECT_FALSE((*refs)[1].values.in_last_preset_ref);
  // This reference follows the closing tags of both preset elements. Leaving an element has to
  // clear its flag again, or later references would inherit it.
  EXPECT_FALSE((*refs)[2].values.in_default_preset_ref);
  EXPECT_FALSE((*refs)[2].values.in_last_preset_ref);
}

TEST(SetFileRefs, OnlySelfClosingDirectChildrenAreRead) {
  // Each child breaks or bends one rule: the first Path has a separate closing tag, the second
  // sits one level too deep, and RelativePath appears twice, in which case the later one wins for
  // both value and span.
  const std::string text = set_with_ref(
      "<Path Value=\"/start-end\"></Path>"
      "<Inner><Path Value=\"/grandchild\"/></Inner>"
      "<RelativePath Value=\"first\"/><RelativePath Value=\"second\"/>");
  auto refs = read_set_file_refs(text);
  ASSERT_TRUE(refs);
  EXPECT_EQ((*refs)[0].values.path, "");
  EXPECT_TRUE((*refs)[0].values.no_path);
  EXPECT_EQ((*refs)[0].values.relative_path, "second");
  EXPECT_EQ(span_text(text, (*refs)[0].relative_path_span), "second");
}

TEST(SetFileRefs, OrderIsByClosingTagAndInnerReplacesOuter) {
  const std::string text =
      "<A><FileRef><Path Value=\"/outer\"/><FileRef><Path Value=\"/inner\"/></FileRef></FileRef>"
      "<FileRef><Path Value=\"/last\"/></FileRef></A>";
  auto refs = collect_set_file_refs(text);
  ASSERT_TRUE(refs);
  // Three FileRef elements open but two references come out. The inner one starts afresh and the
  // outer one yields nothing at its own closing tag, so "/outer" is lost.
  ASSERT_EQ(refs->size(), 2u);
  EXPECT_EQ((*refs)[0].path, "/inner");
  EXPECT_EQ((*refs)[1].path, "/last");
}

TEST(SetFileRefs, UnfinishedReferenceAtTheEndIsDropped) {
  // Text that just stops, with A and the second FileRef still open, is no error; a reference
  // counts only once its closing tag has been seen. Compare the wrongly nested tags in the next
  // test, which fail the whole read.
  auto refs = read_set_file_refs("<A><FileRef><Path Value=\"/done\"/></FileRef><FileRef><Path Value=\"/open\"/>");
  ASSERT_TRUE(refs) << refs.error();
  ASSERT_EQ(refs->size(), 1u);
  EXPECT_EQ((*refs)[0].values.path, "/done");
}

TEST(SetFileRefs, DamagedXmlIsNotAReadableSet) {
  // Bytes count from 0: <A> takes 0 to 2, <FileRef> 3 to 11, and </A> starts at 12, so 14 is the
  // name inside the closing tag that doesn't match.
  EXPECT_EQ(read_set_file_refs("<A><FileRef></A>").error(), "not a readable set: mismatched tag (at byte 14)");
  EXPECT_EQ(collect_set_file_refs("<A><FileRef></A>").error(), "not a readable set: mismatched tag (at byte 14)");
  const auto doctype = read_set_file_refs("<!DOCTYPE A [<!ENTITY e SYSTEM \"/etc/passwd\">]><A><FileRef>"
                                          "<Path Value=\"&e;\"/></FileRef></A>");
  ASSERT_FALSE(doctype);
  // The declaration itself is refused, so the entity it defines never becomes a path. Only the
  // start of the message is compared, which leaves the text after it free to change.
  EXPECT_TRUE(doctype.error().starts_with("not a readable set: document type declarations are not allowed"));
}

TEST(SetFileRefs, LiveElevenFixtureInDocumentOrder) {
  const std::string text = test::fixture_text("song_with_samples_live11.xml");
  auto refs = read_set_file_refs(text);
  ASSERT_TRUE(refs) << refs.error();
  std::vector<std::string> relative;
  for (const auto& r : *refs) relative.push_back(r.values.relative_path);
  // Kick 01.wav is listed twice on purpose: repeated references are kept, not merged. The indexes
  // used below count along this list, so a change to the fixture shifts them too.
  const std::vector<std::string> want = {
      "Presets/Kick Punch.adv",       "Samples/Imported/Kick 01.wav",
      "Samples/Imported/Kick 01.wav", "Samples/Recorded/Vox 'take' 1.aif",
      "Samples/Imported/Snare.flac",  "Samples/Loops/Break.wav",
      "Presets/Serum Lead.fxp",       "Defaults/Audio Effects/Reverb Tail.wav",
  };
  EXPECT_EQ(relative, want);
  EXPECT_TRUE((*refs)[0].values.in_last_preset_ref);
  EXPECT_TRUE((*refs)[7].values.in_default_preset_ref);
  EXPECT_EQ((*refs)[5].values.relative_path_type, 7);
  EXPECT_EQ(span_text(text, (*refs)[3].relative_path_span), "Samples/Recorded/Vox &apos;take&apos; 1.aif");
  for (const auto& r : *refs) EXPECT_FALSE(r.values.no_path);
}

TEST(SetFileRefs, OlderFormGivesPathsPiecedFromFoldersAndName) {
  // One row: the children placed inside a FileRef, and the paths and flags expected from them.
  struct Case {
    std::string children;
    std::string relative_path;
    std::string path;
    bool old_form;
    bool no_path;
  };
  // Folder names are joined with "/" and the name comes last: Samples, Imported and a.wav give
  // "Samples/Imported/a.wav".
  const std::string folders =
      "<RelativePath><RelativePathElement Dir=\"Samples\" /><RelativePathElement Dir=\"Imported\" /></RelativePath>";
  // The hint's folders are joined the same way but with a leading "/", giving "/Users/me/Song
  // Project" before the name. FileSize stands beside PathHint and adds nothing to the path.
  const std::string hint =
      "<SearchHint><PathHint><RelativePathElement Dir=\"Users\" /><RelativePathElement Dir=\"me\" />"
      "<RelativePathElement Dir=\"Song Project\" /></PathHint><FileSize Value=\"3\" /></SearchHint>";
  const std::vector<Case> cases = {
      // Live 8 to 10: folders, name, and the absolute folders as a hint.
      {"<RelativePathType Value=\"3\" />" + folders + "<Name Value=\"Kick &amp; Hat.wav\" />" + hint,
       "Samples/Imported/Kick & Hat.wav", "/Users/me/Song Project/Kick & Hat.wav", true, false},
      // No hint: no absolute path; no folders: the name alone.
      {folders + "<Name Value=\"a.wav\" />", "Samples/Imported/a.wav", "", true, false},
      {"<RelativePath /><Name Value=\" b.wav \" />", "b.wav", "", true, false},
      // An empty folder name steps up a folder, as Live 9 writes a library outside the set's folder.
      {"<RelativePath><RelativePathElement Dir=\"\" /><RelativePathElement Dir=\"User Library\" /></RelativePath>"
       "<Name Value=\"Pad.adg\" />",
       "../User Library/Pad.adg", "", true, false},
      // A folder reference has no name.
      {folders + "<Name Value=\"\" />", "Samples/Imported", "", true, false},
      // A Path value wins over everything of the older form.
      {folders + "<Name Value=\"a.wav\" /><Path Value=\"/x/a.wav\" />", "", "/x/a.wav", false, false},
      // Folders deeper than the hint or the relative path are no one's.
      {"<Other><RelativePathElement Dir=\"Deep\" /></Other><Name Value=\"c.wav\" />", "c.wav", "", true, false},
      // Neither form: nothing to go by.
      {"<Type Value=\"1\" />", "", "", false, true},
  };
  for (const Case& c : cases) {
    const std::string text = set_with_ref(c.children);
    auto refs = read_set_file_refs(text);
    ASSERT_TRUE(refs) << refs.error();
    ASSERT_EQ(refs->size(), 1u) << c.children;
    const FileRefValues& v = (*refs)[0].values;
    EXPECT_EQ(v.relative_path, c.relative_path) << c.children;
    EXPECT_EQ(v.path, c.path) << c.children;
    EXPECT_EQ(v.old_form, c.old_form) << c.children;
    EXPECT_EQ(v.no_path, c.no_path) << c.children;
    // Either flag is enough to mark a set as old, so the last row counts too, although it has no
    // trace of the older form.
    EXPECT_EQ(marks_old_live_set(v), c.old_form || c.no_path) << c.children;
    // A path pieced together from several elements stands nowhere in the text as a whole, so there
    // is no span to point at. Code that edits through path_span must expect it to be missing here
    // even though path is filled.
    EXPECT_FALSE((*refs)[0].path_span && c.old_form) << c.children;
  }
}

TEST(SetFileRefs, RealLiveNineSetHasOnlyOlderFormReferences) {
  auto text = read_set_text(test::test_data("sets/live9-master-template.als").string());
  ASSERT_TRUE(text);
  auto refs = read_set_file_refs(*text);
  ASSERT_TRUE(refs) << refs.error();
  EXPECT_EQ(refs->size(), 1973u);
  size_t in_default = 0, in_last = 0, pathless = 0, older = 0;
  for (const auto& r : *refs) {
    // A bool adds 0 or 1, so these sums count the references with each flag set.
    in_default += r.values.in_default_preset_ref;
    in_last += r.values.in_last_preset_ref;
    pathless += r.values.no_path;
    older += r.values.old_form;
    ASSERT_TRUE(r.relative_path_type_span);
    // The seven characters before a span must be the attribute's opening, which shows over the
    // whole file that the offsets haven't drifted.
    EXPECT_EQ(text->substr(r.relative_path_type_span->start - 7, 7), "Value=\"");
  }
  EXPECT_EQ(in_default, 729u);
  EXPECT_EQ(in_last, 748u);
  EXPECT_EQ(pathless, 0u);
  // Equal to the total above, so every reference is of the older form. The two preset counts add
  // up to 1477, which leaves at least 496 references outside both kinds of preset.
  EXPECT_EQ(older, 1973u);
}

TEST(ProjectRoot, NearestFolderWithProjectInfo) {
  TempDir dir;
  const auto project = dir / "Songs/Song Project";
  std::filesystem::create_directories(project / "Ableton Project Info");
  std::filesystem::create_directories(project / "Backup/Old");
  EXPECT_EQ(project_root_of(project / "Backup"), project);
  EXPECT_EQ(project_root_of(project / "Backup/Old"), project);
  EXPECT_EQ(project_root_of(project), project);
  // The search goes up, not down: the project below Songs isn't found, and with no marker on the
  // way the folder passed in comes back.
  EXPECT_EQ(project_root_of(dir / "Songs"), dir / "Songs");
  // A file of that name is no project marker.
  write_bytes(dir / "Loose/Ableton Project Info", "x");
  EXPECT_EQ(project_root_of(dir / "Loose"), dir / "Loose");
}

TEST(ResolveFileRef, RelativeBeforeAbsoluteAndOnlyExistingFiles) {
  TempDir dir;
  const auto project = dir / "Song Project";
  const auto set_folder = project / "Sets";
  std::filesystem::create_directories(project / "Ableton Project Info");
  // The same relative path exists under the set's folder and under the project, and a third copy
  // lies outside both, so the path returned tells which base was used.
  write_bytes(set_folder / "Samples/kick.wav", "near");
  write_bytes(project / "Samples/kick.wav", "project");
  write_bytes(dir / "elsewhere/kick.wav", "absolute");
  std::filesystem::create_directories(set_folder / "Samples/folder.wav");
  const std::string absolute = (dir / "elsewhere/kick.wav").string();

  FileRefValues ref;
  ref.relative_path = "Samples/kick.wav";
  ref.path = absolute;

  ref.relative_path_type = 1;
  EXPECT_EQ(resolve_file_ref(ref, set_folder), set_folder / "Samples/kick.wav");
  ref.relative_path_type = 3;
  EXPECT_EQ(resolve_file_ref(ref, set_folder), project / "Samples/kick.wav");
  ref.relative_path_type = 7;
  // Both relative candidates still exist, yet the absolute path is taken: type 7, like a missing
  // type, gives the relative path no base here.
  EXPECT_EQ(resolve_file_ref(ref, set_folder), dir / "elsewhere/kick.wav");
  ref.relative_path_type = std::nullopt;
  EXPECT_EQ(resolve_file_ref(ref, set_folder), dir / "elsewhere/kick.wav");

  ref.relative_path_type = 1;
  ref.relative_path = "Samples/missing.wav";
  // The relative file doesn't exist, so the absolute path is the fallback. Once path is cleared
  // below, nothing is left to try and the result is nullopt.
  EXPECT_EQ(resolve_file_ref(ref, set_folder), dir / "elsewhere/kick.wav");
  ref.path = "";
  EXPECT_EQ(resolve_file_ref(ref, set_folder), std::nullopt);

  ref.relative_path = "Samples/folder.wav";
  EXPECT_EQ(resolve_file_ref(ref, set_folder), std::nullopt) << "a folder is not a file";

  // Relative paths written on Windows, and ".." in them, still lead home.
  ref.relative_path = "Samples\\..\\Samples\\kick.wav";
  // Type 1 still applies from above. Backslashes count as separators and "Samples/.." cancels out;
  // paths compare part by part, so a result that kept the ".." wouldn't equal the expected one.
  EXPECT_EQ(resolve_file_ref(ref, set_folder), set_folder / "Samples/kick.wav");
}

TEST(ResolveFileRef, WindowsAbsolutePathIsNotTriedHere) {
  TempDir dir;
  // Puts a real file where the path would lead if it were joined to the set's folder. The nullopt
  // below shows that no such join takes place.
  write_bytes(dir / "C:/Music/kick.wav", "odd folder named C:");
  FileRefValues ref;
  ref.path = "C:/Music/kick.wav";
  EXPECT_EQ(resolve_file_ref(ref, dir.path()), std::nullopt);
  // A path of blanks only gives no file either.
  ref.path = "   ";
  EXPECT_EQ(resolve_file_ref(ref, dir.path()), std::nullopt);
}

}  // namespace
}  // namespace tarrow
