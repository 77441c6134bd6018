/*
 * Pins the naming rules that turn loose Live sets into songs, then the scan that groups real files
 * by them. The name tests compare text with text; the scan and folder tests create files in a
 * temporary folder, a fresh one for each table case, so one case can't affect the next.
 * parse_backup_name ties a dated file to its set, and song_key reduces a set's name to what
 * versions of one song have in common. Separate tables cover folder names, media extensions and
 * whether two paths share a volume.
 */
#include "organize/organize_scan.h"

#include "organize_fixture.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

using test::TempDir;
using test::touch;

// A candidate written as "Song: set(backup, backup) | set".
std::string describe(const std::vector<OrganizeCandidate>& candidates) {
  // Songs are joined by " / ", and each set also shows its main file after an equals sign. That
  // file has to be visible because it can be a backup standing in for a set that is gone.
  std::string out;
  for (const auto& c : candidates) {
    if (!out.empty()) out += " / ";
    out += c.name + ":";
    for (size_t i = 0; i < c.sets.size(); ++i) {
      const auto& s = c.sets[i];
      out += (i ? " | " : " ") + s.name + "=" + s.main.filename().string();
      if (!s.backups.empty()) {
        out += "(";
        for (size_t b = 0; b < s.backups.size(); ++b) out += (b ? ", " : "") + s.backups[b].filename().string();
        out += ")";
      }
    }
  }
  return out;
}

TEST(SongKey, StripsDatesVersionsCopiesAndCounters) {
  struct Case {
    std::string name;
    std::string key;
  };
  // Suffixes come off one after another: "Night Drive v2 copy" loses copy, then v2. A bare number
  // or a year-first date stays, and so does a name that is nothing but a suffix. "Driver 2"
  // becomes "dri" because "ver 2" counts as a version even without a space before it, while
  // "nightcopy" keeps its copy.
  const std::vector<Case> cases = {
      {"Night Drive", "night drive"},
      {"Night Drive v2 copy", "night drive"},
      {"Night Drive 12-3-24 v5", "night drive"},
      {"Night Drive (2) (3)", "night drive"},
      {"Night Drive...", "night drive"},
      {"Night Drive ver.3", "night drive ver.3"},
      {"Night Drive - Extended", "night drive - extended"},
      {"v2", "v2"},
      {"copy", "copy"},
      {"2024", "2024"},
      {"night drive 12-03-2024", "night drive"},
      {"night drive_1_2_24", "night drive"},
      {"night drive 2024-03-12", "night drive 2024-03-12"},
      {"night drive_v12", "night drive"},
      {"night drive version 2", "night drive"},
      {"night drive ver 3", "night drive"},
      {"night drive 2", "night drive 2"},
      {"Driver 2", "dri"},
      {"night drive - copy", "night drive"},
      {"night drive_copy.3", "night drive"},
      {"night drive copy 2", "night drive"},
      {"nightcopy", "nightcopy"},
      {"night drive (final)", "night drive (final)"},
      {"(3)", "(3)"},
      {"ÉTÉ v3", "été"},
      {"...", "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(song_key(c.name), c.key) << c.name;
}

TEST(BackupNames, OnlyLiveStampsCount) {
  struct Case {
    std::string name;
    std::optional<std::pair<std::string, std::string>> want;
  };
  // Only the last bracket is the stamp, and exactly one space before it belongs to it, so two
  // spaces leave the base as "Song " with a space at its end. A stamp with nothing before it names
  // no set and is refused.
  const std::vector<Case> cases = {
      {"Night Drive [2024-03-12 142311].als", std::pair<std::string, std::string>{"Night Drive", "2024-03-12 142311"}},
      {"Night Drive [2024-03-12 142311].ALS", std::pair<std::string, std::string>{"Night Drive", "2024-03-12 142311"}},
      {"Song  [2024-03-12 142311].als", std::pair<std::string, std::string>{"Song ", "2024-03-12 142311"}},
      {"A [b] [2024-03-12 142311].als", std::pair<std::string, std::string>{"A [b]", "2024-03-12 142311"}},
      {"Night Drive [2024-03-12].als", std::nullopt},
      {"Night Drive [demo].als", std::nullopt},
      {"Night Drive [2024-03-12 14231x].als", std::nullopt},
      {" [2024-03-12 142311].als", std::nullopt},
      {"Night Drive [2024-03-12 142311].wav", std::nullopt},
      {"Night Drive [2024-03-12 142311]x.als", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_backup_name(c.name);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->base, c.want->first) << c.name;
      EXPECT_EQ(got->stamp, c.want->second) << c.name;
    }
  }
  EXPECT_EQ(strip_set_extension("Song.Als"), "Song");
  EXPECT_EQ(strip_set_extension("Song.alsx"), std::nullopt);
  // Nothing before the extension gives an empty name, which is not the same as the nullopt for a
  // file that isn't a set.
  EXPECT_EQ(strip_set_extension(".als"), "");
}

TEST(SongCandidates, FoldersOfLooseSetsGroupIntoSongs) {
  struct Case {
    std::string what;
    std::vector<std::string> files;
    std::string want;
  };
  // A missing set is replaced by its newest backup: of the two Sunrise stamps the February file
  // becomes the main one and January stays a backup. "Sunrise - Extended" has a song key of its
  // own and still joins Sunrise, so equal keys are not the only way into a song. The song takes
  // the shortest set name, and of equally short ones the first, here "Song v2".
  const std::vector<Case> cases = {
      {"versions, a copy and a backup",
       {"Night Drive.als", "Night Drive v2.als", "night drive copy.als", "Night Drive [2024-03-12 142311].als",
        "Morning.als"},
       "Morning: Morning=Morning.als / Night Drive: Night Drive=Night Drive.als(Night Drive [2024-03-12 142311].als)"
       " | night drive copy=night drive copy.als | Night Drive v2=Night Drive v2.als"},
      {"backups without their set, and an extended version",
       {"Sunrise [2024-01-02 101010].als", "Sunrise [2024-02-01 090000].als", "Sunrise - Extended.als"},
       "Sunrise: Sunrise=Sunrise [2024-02-01 090000].als(Sunrise [2024-01-02 101010].als)"
       " | Sunrise - Extended=Sunrise - Extended.als"},
      {"equally short names", {"Song v2.als", "Song v3.als"}, "Song v2: Song v2=Song v2.als | Song v3=Song v3.als"},
      {"a counter", {"Intro.als", "Intro (2).als"}, "Intro: Intro=Intro.als | Intro (2)=Intro (2).als"},
      {"a backup named in other letter case",
       {"Intro.als", "intro [2024-01-02 101010].als"},
       "Intro: Intro=Intro.als(intro [2024-01-02 101010].als)"},
      {"a backup with two spaces before its stamp",
       {"Intro.als", "Intro  [2024-01-02 101010].als"},
       "Intro: Intro=Intro.als | Intro =Intro  [2024-01-02 101010].als"},
      {"the ver rule", {"Driver 2.als", "Dri.als"}, "Dri: Dri=Dri.als | Driver 2=Driver 2.als"},
      {"backups in path order, oldest first",
       {"Song.als", "Song [2024-05-01 000000].als", "Song [2023-01-01 000000].als"},
       "Song: Song=Song.als(Song [2023-01-01 000000].als, Song [2024-05-01 000000].als)"},
      // A case-sensitive folder can hold both; each stays a set of its own,
      // and each backup joins the set it names exactly.
      {"sets differing only in letter case",
       {"Song.als", "song.als", "song [2024-01-01 000000].als", "Song [2024-02-02 000000].als", "SONG v2.als"},
       "Song: Song=Song.als(Song [2024-02-02 000000].als) | song=song.als(song [2024-01-01 000000].als)"
       " | SONG v2=SONG v2.als"},
      {"orphan backups differing only in case",
       {"beat [2024-01-01 000000].als", "Beat [2024-03-03 000000].als"},
       "Beat: Beat=Beat [2024-03-03 000000].als(beat [2024-01-01 000000].als)"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& f : c.files) touch(dir / f);
    auto candidates = scan_song_candidates(dir.path());
    ASSERT_TRUE(candidates) << c.what;
    EXPECT_EQ(describe(*candidates), c.want) << c.what;
  }
}

TEST(SongCandidates, OnlyRegularSetFilesDirectlyInTheFolderCount) {
  TempDir dir;
  TempDir elsewhere;
  touch(dir / "B.ALS");
  touch(dir / "a.als");
  touch(dir / ".als");           // a name that is all extension has none
  touch(dir / "notes.txt");
  touch(dir / "Sub/Deep.als");   // sub-folders are not looked into
  std::filesystem::create_directories(dir / "Folder.als");
  // The link's target lies outside the scanned folder, so only the link can bring it in. A link to
  // a regular file counts as a set; the dangling link and the folder with a set's extension don't.
  touch(elsewhere / "Linked.als");
  test::symlink(elsewhere / "Linked.als", dir / "Link.als");
  test::symlink(elsewhere / "Gone.als", dir / "Dangling.als");
  std::vector<std::string> names;
  for (const auto& p : list_set_files(dir.path())) names.push_back(p.filename().string());
  // Names compare by their bytes, so capitals come before small letters: B, L, a.
  EXPECT_EQ(names, (std::vector<std::string>{"B.ALS", "Link.als", "a.als"}));
}

TEST(SongCandidates, ScanAnswersForFoldersOnly) {
  TempDir dir;
  touch(dir / "Song.als");
  touch(dir / "Sub/Only.als");
  EXPECT_EQ(scan_song_candidates(dir / "Song.als").error(), "That path is not a folder.");
  EXPECT_EQ(scan_song_candidates(dir / "Missing").error(), "That path is not a folder.");
  // This path leads back to the folder itself, where Song.als is the one set; Only.als inside Sub
  // isn't counted.
  EXPECT_TRUE(scan_song_candidates(dir / "Sub/..").value().size() == 1);
  std::filesystem::create_directories(dir / "Empty");
  EXPECT_TRUE(scan_song_candidates(dir / "Empty").value().empty());
  std::filesystem::create_directories(dir / "Nested/Inner");
  touch(dir / "Nested/Inner/Set.als");
  EXPECT_TRUE(scan_song_candidates(dir / "Nested").value().empty());
}

TEST(FolderKinds, LooseSetsAndSharedProjects) {
  struct Case {
    std::string what;
    bool marked;
    std::vector<std::string> sets;
    FolderKind want;
  };
  // A loose folder needs two sets to be worth organizing, a marked project needs two songs. Song
  // and Song v2 are therefore LooseSets outside a project and nothing to organize inside one. A
  // backup adds to neither count.
  const std::vector<Case> cases = {
      {"two groups of one song, loose", false, {"Song.als", "Song v2.als"}, FolderKind::LooseSets},
      {"the same inside a project", true, {"Song.als", "Song v2.als"}, FolderKind::NothingToOrganize},
      {"two songs inside a project", true, {"Song.als", "Other.als"}, FolderKind::SharedProject},
      {"one loose set", false, {"Song.als"}, FolderKind::NothingToOrganize},
      {"one set and its backup, loose", false, {"Song.als", "Song [2024-01-01 000000].als"},
       FolderKind::NothingToOrganize},
      {"no sets", false, {}, FolderKind::NothingToOrganize},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.marked) std::filesystem::create_directories(dir / "Ableton Project Info");
    for (const auto& s : c.sets) touch(dir / s);
    EXPECT_EQ(classify_project_folder(dir.path()), c.want) << c.what;
  }
  TempDir dir;
  EXPECT_EQ(classify_project_folder(dir / "missing"), FolderKind::NothingToOrganize);
}

TEST(FolderNames, UnsafeCharactersBecomeSingleSpaces) {
  struct Case {
    std::string text;
    std::string want;
  };
  // In the first case each unsafe character turns into a space, runs of spaces shrink to one, and
  // spaces and dots go from both ends, so "  A/B:C? ." ends as "A B C". Control characters and
  // Unicode spaces are treated the same way; the bytes C2 85 are U+0085 in UTF-8. Dots alone leave
  // an empty name.
  const std::vector<Case> cases = {
      {"  A/B:C? .", "A B C"},
      {"...", ""},
      {"Song\tName\x7f!", "Song Name !"},
      {"\"Q\" <x>|y*z\\w", "Q x y z w"},
      {"Night\u00A0Drive\u2003 ", "Night Drive"},
      {"Drift \xC2\x85 Two", "Drift Two"},
      {"Été", "Été"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_folder_name(c.text), c.want) << c.text;
}

TEST(MediaFiles, KnownExtensionsInAnyCase) {
  struct Case {
    std::string path;
    bool media;
  };
  // Only the last extension counts, so a.wav.asd is not media, and a name that is just .wav has no
  // extension at all.
  const std::vector<Case> cases = {
      {"/m/kick.wav", true}, {"/m/Kick.WAVE", true}, {"/m/a.aif", true},  {"/m/a.AIFF", true},
      {"/m/a.flac", true},   {"/m/a.mp3", true},     {"/m/a.m4a", true},  {"/m/a.aac", true},
      {"/m/a.ogg", true},    {"/m/a.mp4", true},     {"/m/a.MoV", true},  {"/m/a.adv", false},
      {"/m/wav", false},     {"/m/.wav", false},     {"/m/a.wav.asd", false}, {"/m/a.wavs", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_media_file(c.path), c.media) << c.path;
  EXPECT_TRUE(has_extension("/m/Song.ALS", "als"));
  EXPECT_FALSE(has_extension(std::string("/m/Song.\xff\xfe"), "als"));
}

TEST(Volumes, DrivesAndSharesCompareByPrefix) {
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  // Windows paths are compared as text even on this system, by drive letter or by server plus
  // share, in any letter case. The long-path form is not unwrapped, so a drive written with that
  // prefix and the same drive without it count as different volumes.
  const std::vector<Case> cases = {
      {"C:\\Music", "c:\\Other", true},
      {"C:\\Music", "D:\\Music", false},
      {"\\\\Server\\Share\\a", "\\\\server\\share\\b", true},
      {"\\\\server\\share\\a", "\\\\server\\other\\a", false},
      {"\\\\?\\C:\\Music", "C:\\Music", false},
      {"\\\\?\\C:\\Music", "\\\\?\\c:\\x", true},
      {"\\\\?\\UNC\\server\\share\\a", "\\\\?\\UNC\\Server\\Share", true},
      {"music", "other", false},
      {"C:\\Music", "/tmp", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_volume(c.a, c.b), c.same) << c.a << " vs " << c.b;
  EXPECT_EQ(volume_prefix("C:\\Music\\..\\x"), "c:");
  EXPECT_EQ(volume_prefix("\\\\Server\\Share\\x"), "\\\\server\\share");
  EXPECT_EQ(volume_prefix("\\\\.\\pipe\\x"), std::nullopt);
  EXPECT_EQ(volume_prefix("/home/x"), std::nullopt);

  // Folders of this system ask the file system; one not made yet counts by
  // the folder it would be made in.
  TempDir dir;
  EXPECT_TRUE(same_volume(dir.path(), dir / "not yet/made"));
  // Without a mounted /proc the next check would be answered by an existing parent folder and
  // prove nothing, so its presence is checked first.
  EXPECT_TRUE(std::filesystem::exists("/proc/self"));
  EXPECT_FALSE(same_volume(dir.path(), "/proc/self"));
}

}  // namespace
}  // namespace tarrow
