/*
 * Builds release packages from what a page sends and writes them as zip files.
 * build_package_entries checks the page, comments, manifest, cover and mixes and puts them in
 * order; export_release_package then writes them to a temporary file beside the target, which
 * takes the final name once it is complete. The fixture offers two small mixes and a full request
 * that tests change one part at a time. Finished packages are read back with the unzip and zipinfo
 * commands, so these must be installed.
 */
#include "release/release_package.h"

#include "base/small_files.h"
#include "release/file_names.h"
#include "release_test_support.h"
#include "support/test_support.h"

namespace tarrow {
namespace {

namespace fs = std::filesystem;

class ReleasePackage : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "mixes");
    // A few marker bytes are enough, because packaging stores the mixes as they are and doesn't
    // decode them.
    std::ofstream(mix_a, std::ios::binary) << "RIFF-a";
    std::ofstream(mix_b, std::ios::binary) << "fLaC-b";
  }
  // The defaults leave out the manifest, the cover and the mixes, so a case names only the part it
  // is about.
  std::expected<std::vector<PackageEntry>, std::string> build(std::string comments = "",
                                                               std::optional<std::string> manifest = std::nullopt,
                                                               std::optional<OrganizerPreviewAsset> cover = std::nullopt,
                                                               std::vector<OrganizerPreviewFile> files = {}) {
    return build_package_entries("<html>", std::move(comments), std::move(manifest), std::move(cover), std::move(files));
  }
  PreviewExport request(std::string output) {
    PreviewExport r;
    r.output_path = std::move(output);
    r.html = "<html>page</html>";
    r.comments = "RELEASE NOTES\r\n";
    r.manifest = R"({"formatVersion":1})";
    // The hex escape ends before the P, which is no hex digit, so the literal holds the four bytes
    // that the length states.
    r.cover = OrganizerPreviewAsset{"cover.PNG", std::string("\x89PNG", 4)};
    r.files = {{mix_a.string(), "01 - Intro.wav"}, {mix_b.string(), "02 - Night Drive.FLAC"}};
    return r;
  }
  // The two mix paths below are built from this folder, so it has to be declared before them.
  test::TempDir dir;
  fs::path mix_a = dir / "mixes" / "a.WAV";
  fs::path mix_b = dir / "mixes" / "b.FLAC";
};

TEST_F(ReleasePackage, EntriesComeInPackageOrder) {
  // The text "null" is valid JSON, so a manifest with that content still becomes an entry. Only a
  // missing optional leaves it out.
  auto entries = build("notes", "null", OrganizerPreviewAsset{"Cover.JPEG", "jpg"},
                       {{mix_a.string(), "01 - A.wav"}, {mix_b.string(), "02 - B.flac"}});
  ASSERT_TRUE(entries) << entries.error();
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"index.html", "comments.txt", "manifest.json", "Cover.JPEG",
                                             "audio/01 - A.wav", "audio/02 - B.flac"}));
  EXPECT_EQ(*entries->back().source_file(), mix_b);

  // The page and the comments are included even when the comments are empty, which makes two
  // entries the smallest package.
  auto bare = build();
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->size(), 2u);
}

TEST_F(ReleasePackage, ChecksEverythingThePageSent) {
  struct Case {
    std::string what;
    // The result is computed while the list is filled, and the loop at the end only compares.
    // Files a case depends on must therefore exist before its push_back.
    std::expected<std::vector<PackageEntry>, std::string> got;
    std::string error;  // empty: accepted
  };
  const std::string folder_wav = (dir / "folder.wav").string();
  // A folder with a mix extension shows that a source must be a file, whatever its name says.
  fs::create_directories(folder_wav);
  std::vector<Case> cases;
  cases.push_back({"comments at the limit", build(std::string(1'000'000, 'c')), ""});
  cases.push_back({"comments over", build(std::string(1'000'001, 'c')), "The comments document is unexpectedly large."});
  // The two quotes count: 1,999,998 + 2 = 2,000,000 bytes, exactly the limit. In the next case the
  // spaces aren't valid JSON either, yet the size is what gets reported, so it is checked before
  // parsing.
  cases.push_back({"manifest at the limit", build("", "\"" + std::string(1'999'998, 'm') + "\""), ""});
  cases.push_back({"manifest over", build("", std::string(2'000'001, ' ')), "The share manifest is unexpectedly large."});
  cases.push_back({"empty array manifest", build("", "[]"), ""});
  cases.push_back({"cover PNG", build("", std::nullopt, OrganizerPreviewAsset{"cover.PNG", "x"}), ""});
  cases.push_back({"cover at the limit", build("", std::nullopt, OrganizerPreviewAsset{"c.webp", std::string(10'000'000, 'x')}), ""});
  cases.push_back({"cover over", build("", std::nullopt, OrganizerPreviewAsset{"c.webp", std::string(10'000'001, 'x')}),
                   "The cover image is unexpectedly large."});
  // In turn: an unsupported extension, none at all, a path out of the folder, a hidden name
  // without an extension, and a drive prefix.
  for (const std::string name : {"cover.gif", "cover", "../cover.png", ".png", "C:cover.png"})
    cases.push_back({"cover " + name, build("", std::nullopt, OrganizerPreviewAsset{name, "x"}),
                     "The cover filename is not safe or supported."});
  for (const std::string& name : {std::string(121, 'n'), std::string("a..b.wav"), std::string("a/b.wav"),
                                 std::string("a\\b.wav"), std::string(""), std::string(".")})
    cases.push_back({"output " + name, build("", std::nullopt, std::nullopt, {{mix_a.string(), name}}),
                     "Unsafe preview audio filename: " + name});
  // The longest name allowed; the 121 characters above are one too many. It also shows that an
  // output name needs no extension.
  cases.push_back({"120-byte name", build("", std::nullopt, std::nullopt, {{mix_a.string(), std::string(120, 'n')}}), ""});
  for (const std::string& source : {folder_wav, (dir / "missing.wav").string(), (dir / "mixes").string()})
    cases.push_back({"source " + source, build("", std::nullopt, std::nullopt, {{source, "x.wav"}}),
                     "Audio source is missing or unsupported: " + source});
  // The names differ only in case, but on a file system that ignores case the second mix would
  // overwrite the first when the package is unpacked. The message names the later of the two.
  cases.push_back({"same name twice", build("", std::nullopt, std::nullopt, {{mix_a.string(), "Take.wav"}, {mix_b.string(), "take.WAV"}}),
                   "Two mixes would share the name take.WAV in the release package."});

  for (const auto& c : cases) {
    if (c.error.empty()) {
      EXPECT_TRUE(c.got) << c.what << ": " << c.got.error();
    } else {
      ASSERT_FALSE(c.got) << c.what;
      EXPECT_EQ(c.got.error(), c.error) << c.what;
    }
  }
  // Only the start is compared, because the rest of the text comes from the JSON parser.
  auto broken = build("", "{");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("Share manifest is not valid JSON: ")) << broken.error();
}

TEST_F(ReleasePackage, ExportWritesAPackageThatUnzipAccepts) {
  // The upper-case extension has to be accepted and kept, in the returned path and in the
  // temporary name alike.
  const fs::path out = dir / "My EP.ZIP";
  auto r = export_release_package(request(out.string()));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, out.string());
  const auto tested = test::run("unzip -t " + test::quoted(out));
  EXPECT_EQ(tested.status, 0) << tested.output;
  const auto listed = test::run("zipinfo -1 " + test::quoted(out));
  // zipinfo -1 prints one name per line in the order of the archive, so this checks the sequence
  // as well as the names.
  EXPECT_EQ(listed.output, "index.html\ncomments.txt\nmanifest.json\ncover.PNG\naudio/01 - Intro.wav\naudio/02 - Night Drive.FLAC\n");
  EXPECT_EQ(test::run("unzip -p " + test::quoted(out) + " 'audio/02 - Night Drive.FLAC'").output, "fLaC-b");
  EXPECT_FALSE(fs::exists(dir / ".My EP.ZIP.tmp"));

  // Exporting again replaces the package whole.
  auto second = request(out.string());
  // One of six entries is taken away. Five lines afterwards show that nothing of the earlier
  // package is left in the file.
  second.files.pop_back();
  ASSERT_TRUE(export_release_package(second));
  EXPECT_EQ(test::run("zipinfo -1 " + test::quoted(out) + " | wc -l").output, "5\n");
}

TEST_F(ReleasePackage, ExportAnswersItsChecksInOrder) {
  // This request has two faults, a missing folder and a missing mix, and not_zip below adds a
  // wrong extension. The messages show the order: extension first, then the entries, then the
  // folder.
  auto bad_mix = request((dir / "nowhere" / "p.zip").string());
  bad_mix.files = {{(dir / "gone.wav").string(), "x.wav"}};
  struct Case {
    PreviewExport r;
    std::string error;
  };
  auto not_zip = bad_mix;
  not_zip.output_path = (dir / "p.zip.bak").string();
  auto no_ext = request((dir / "package").string());
  auto no_folder = request((dir / "nowhere" / "p.zip").string());
  // A bare file name has no folder part, which is refused and not taken to mean the current
  // directory.
  auto bare = request("p.zip");
  const Case cases[] = {
      {not_zip, "The release package must be saved as a .zip file."},
      {no_ext, "The release package must be saved as a .zip file."},
      {bad_mix, "[PREVIEW_PACKAGE_BUILD] Building the release package: Audio source is missing or unsupported: gone.wav"},
      {no_folder, "Choose an existing location for the release package."},
      {bare, "Choose an existing location for the release package."},
  };
  for (const auto& c : cases) {
    auto r = export_release_package(c.r);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST_F(ReleasePackage, NeverReplacesAFolderAndNamesTheStepThatFailed) {
  const fs::path out = dir / "My EP.zip";
  // The folder holds the package's name, so the write succeeds and only the replacing step fails.
  // The temporary file must then be gone again.
  fs::create_directories(out);
  auto r = export_release_package(request(out.string()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "[PREVIEW_PACKAGE_REPLACE] Replacing the existing package \u201CMy EP.zip\u201D: Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(out));
  EXPECT_FALSE(fs::exists(dir / ".My EP.zip.tmp"));

  // A folder standing where the temporary package goes stops the write.
  fs::remove(out);
  fs::create_directories(dir / ".My EP.zip.tmp");
  std::ofstream(out) << "old package";
  auto blocked = export_release_package(request(out.string()));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(),
            "[PREVIEW_PACKAGE_WRITE] Writing the release package \u201C.My EP.zip.tmp\u201D: Failed to create release "
            "package: Is a directory (os error 21)");
  EXPECT_EQ(read_whole_file(out).value(), "old package") << "the old package stays until a new one is complete";
}

TEST(FileNames, ExtensionsAndSafeNames) {
  EXPECT_EQ(file_extension("/a/b/Mix.final.WAV"), "WAV");
  // Only the last part of the path counts, so the dot in the folder name gives no extension. A
  // name that ends in a dot has an empty extension, which is a different result from having none.
  EXPECT_EQ(file_extension("/a.b/mix"), std::nullopt);
  EXPECT_EQ(file_extension(".wav"), std::nullopt);
  EXPECT_EQ(file_extension("mix."), "");
  EXPECT_TRUE(is_mix_extension("Flac"));
  EXPECT_FALSE(is_mix_extension("txt"));
  // A colon is allowed inside a name. It is refused where it follows a single first letter, as
  // that reads as a drive.
  EXPECT_TRUE(is_safe_file_name("01 - Intro: Part 1.wav"));
  EXPECT_FALSE(is_safe_file_name("c:intro.wav"));
}

}  // namespace
}  // namespace tarrow
