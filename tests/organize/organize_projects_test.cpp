/*
 * Checks the plan that build_organize_plan makes for a music folder: which projects it creates,
 * whether a file moves or is copied, what name it gets and which problems it reports. The larger
 * tests build a folder in a TempDir, plan it through plan_of, and compare the text that view makes
 * of the plan or look at single fields. A file moves when the planned song is its one known user;
 * another user, a link or a set that can't be read turns the move into a copy. The last tests
 * cover reading sets in parallel, files the folder walk did not list, and permissions.
 */
#include "organize/organize_projects.h"

#include "base/text.h"
#include "organize/organize_scan.h"
#include "organize_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <functional>

namespace tarrow {
namespace {

using std::filesystem::path;
using test::Ref;
using test::ref_to;
using test::TempDir;
using test::touch;
using test::write_live_set;

// A plan as lines of text, every path relative to the test folder:
//   project <name> @ <folder>
//     set|backup <from> -> <to> [missing: …]
//     move|copy <from> -> <to>
//   keep <deleteAfter entry>
//   problem <path>: <reason>
//   copy-only
std::string view(const OrganizePlan& plan, const path& root) {
  // The prefix is removed wherever it occurs, so paths inside a problem's message become relative
  // too. The slash at its end keeps the result free of a leading one.
  const std::string prefix = root.string() + "/";
  auto rel = [&](const std::string& text) { return replace_all(text, prefix, ""); };
  std::string out;
  for (const auto& p : plan.projects) {
    out += "project " + p.name + " @ " + rel(p.folder) + "\n";
    for (const auto& s : p.sets) {
      out += std::string(s.is_backup ? "  backup " : "  set ") + rel(s.from) + " -> " + rel(s.to);
      if (!s.missing.empty()) {
        out += " [missing:";
        for (const auto& m : s.missing) out += " " + rel(m);
        out += "]";
      }
      out += "\n";
    }
    for (const auto& f : p.files) out += "  " + std::string(action_text(f.action)) + " " + rel(f.from) + " -> " + rel(f.to) + "\n";
  }
  for (const auto& d : plan.delete_after) out += "keep " + rel(d) + "\n";
  for (const auto& pr : plan.problems) {
    // The decoder's own wording after "cannot read {}: " is not this test's business.
    std::string reason = rel(pr.reason);
    constexpr std::string_view kCannotRead = "cannot read ";
    // The search for the colon starts after the fixed words, and the 2 keeps the colon and the
    // blank: "cannot read music/Broken.als: some detail" becomes "cannot read music/Broken.als:
    // …".
    if (reason.starts_with(kCannotRead)) reason = reason.substr(0, reason.find(": ", kCannotRead.size()) + 2) + "…";
    out += "problem " + rel(pr.path) + ": " + reason + "\n";
  }
  // Only the presence of a reason is shown, so the cases don't depend on its wording.
  if (plan.copy_only_reason) out += "copy-only\n";
  return out;
}

OrganizePlan plan_of(const path& folder, const std::optional<std::vector<SongChoice>>& songs = std::nullopt,
                     const std::optional<std::string>& destination = std::nullopt) {
  // A failed plan marks the test as failed but doesn't stop it: the caller gets an empty plan, and
  // its own comparison then fails as well.
  auto plan = build_organize_plan(folder.string(), songs, destination);
  EXPECT_TRUE(plan) << plan.error();
  return plan.value_or(OrganizePlan{});
}

// Messy music folders, each built from nothing, planned whole or for the
// chosen songs, and compared line by line.
TEST(OrganizePlan, MessyMusicFolders) {
  // songs is a function and not a value because the choices hold absolute paths, which are known
  // only once the case has its temporary folder.
  struct Case {
    std::string what;
    std::function<void(const path& root, const path& music)> build;
    std::function<std::optional<std::vector<SongChoice>>(const path& music)> songs;
    std::string want;
  };
  // No choices at all means that every song found in the folder is planned, which differs from an
  // empty list of choices.
  const auto all = [](const path&) { return std::optional<std::vector<SongChoice>>(); };
  const std::vector<Case> cases = {
      {"a loose sample two songs share is copied into both and kept in place, with its analysis file",
       [](const path&, const path& m) {
         // Neither song can have the only file, so both get a copy, and the originals appear as
         // keep lines. As no set outside the plan needs them, the copies keep their place under
         // Samples. The .asd file is named by no set; it follows the sample it lies beside.
         touch(m / "Samples/shared.wav");
         touch(m / "Samples/shared.wav.asd");
         write_live_set(m / "Alpha.als", {ref_to(m / "Samples/shared.wav")});
         write_live_set(m / "Beta.als", {ref_to(m / "Samples/shared.wav")});
       },
       all,
       "project Alpha Project @ music/Alpha Project\n"
       "  set music/Alpha.als -> music/Alpha Project/Alpha.als\n"
       "  copy music/Samples/shared.wav -> music/Alpha Project/Samples/shared.wav\n"
       "  copy music/Samples/shared.wav.asd -> music/Alpha Project/Samples/shared.wav.asd\n"
       "project Beta Project @ music/Beta Project\n"
       "  set music/Beta.als -> music/Beta Project/Beta.als\n"
       "  copy music/Samples/shared.wav -> music/Beta Project/Samples/shared.wav\n"
       "  copy music/Samples/shared.wav.asd -> music/Beta Project/Samples/shared.wav.asd\n"
       "keep music/Samples/shared.wav\n"
       "keep music/Samples/shared.wav.asd\n"},
      {"a sample only its song uses moves and keeps its sub-folder; two sets of the song use it once",
       [](const path&, const path& m) {
         // Both sets belong to the song named Song and so share one project. The second names the
         // sample twice, by absolute path and relative to its own folder; both lead to the same
         // file, which therefore appears in a single move.
         touch(m / "loops/kick.wav");
         write_live_set(m / "Song.als", {ref_to(m / "loops/kick.wav")});
         write_live_set(m / "Song v2.als", {ref_to(m / "loops/kick.wav"), Ref{"", "loops/kick.wav", 1}});
       },
       all,
       "project Song Project @ music/Song Project\n"
       "  set music/Song.als -> music/Song Project/Song.als\n"
       "  set music/Song v2.als -> music/Song Project/Song v2.als\n"
       "  move music/loops/kick.wav -> music/Song Project/loops/kick.wav\n"},
      {"a set in Backup/ of the source keeps the sample it uses in place",
       [](const path&, const path& m) {
         // The set in Backup/ gets no line in the plan, but it still counts as a user of kick.wav.
         // Moving the file would break that set, so the song gets a copy under Samples/Imported,
         // and no keep line follows because the original stays for good.
         touch(m / "loops/kick.wav");
         write_live_set(m / "Song.als", {ref_to(m / "loops/kick.wav")});
         write_live_set(m / "Backup/Song [2024-01-01 101010].als", {ref_to(m / "loops/kick.wav")});
       },
       all,
       "project Song Project @ music/Song Project\n"
       "  set music/Song.als -> music/Song Project/Song.als\n"
       "  copy music/loops/kick.wav -> music/Song Project/Samples/Imported/kick.wav\n"},
      {"files outside the source are copied in under Samples or Presets",
       [](const path& root, const path& m) {
         // The extension decides the folder: the .wav goes under Samples, the .fxp under Presets.
         // Files outside the source are not the organizer's to take away, so they are copied even
         // though one song uses them.
         touch(root / "library/hat.wav");
         touch(root / "library/lead.fxp");
         write_live_set(m / "Song.als", {ref_to(root / "library/hat.wav"), ref_to(root / "library/lead.fxp")});
       },
       all,
       "project Song Project @ music/Song Project\n"
       "  set music/Song.als -> music/Song Project/Song.als\n"
       "  copy library/hat.wav -> music/Song Project/Samples/Imported/hat.wav\n"
       "  copy library/lead.fxp -> music/Song Project/Presets/Imported/lead.fxp\n"},
      {"a sample inside another project of the source is copied, not moved",
       [](const path&, const path& m) {
         // The Ableton Project Info folder is what marks Old Project as a project. Its sample
         // belongs there even though no set inside it names the file.
         std::filesystem::create_directories(m / "Old Project/Ableton Project Info");
         touch(m / "Old Project/Samples/snare.wav");
         write_live_set(m / "Song.als", {ref_to(m / "Old Project/Samples/snare.wav")});
       },
       all,
       "project Song Project @ music/Song Project\n"
       "  set music/Song.als -> music/Song Project/Song.als\n"
       "  copy music/Old Project/Samples/snare.wav -> music/Song Project/Samples/Imported/snare.wav\n"},
      {"a song left unselected keeps the sample it uses in place",
       [](const path&, const path& m) {
         // Only Alpha is chosen, yet Beta's references are read too; otherwise the sample would
         // move away from under it.
         touch(m / "x/kick.wav");
         write_live_set(m / "Alpha.als", {ref_to(m / "x/kick.wav")});
         write_live_set(m / "Beta.als", {ref_to(m / "x/kick.wav")});
       },
       [](const path& m) { return std::optional<std::vector<SongChoice>>({{"Alpha", {test::str(m / "Alpha.als")}}}); },
       "project Alpha Project @ music/Alpha Project\n"
       "  set music/Alpha.als -> music/Alpha Project/Alpha.als\n"
       "  copy music/x/kick.wav -> music/Alpha Project/Samples/Imported/kick.wav\n"},
      {"files landing on one name are numbered, with or without an extension",
       [](const path& root, const path& m) {
         // Numbers follow the order of the references and go before the extension: kick.wav, kick
         // 2.wav, kick 3.wav. A name without an extension gets the number at its end, and such a
         // file goes under Presets.
         for (const char* lib : {"a", "b", "c"}) touch(root / lib / "kick.wav");
         touch(root / "a/notes");
         touch(root / "b/notes");
         write_live_set(m / "Song.als", {ref_to(root / "a/kick.wav"), ref_to(root / "b/kick.wav"),
                                         ref_to(root / "c/kick.wav"), ref_to(root / "a/notes"),
                                         ref_to(root / "b/notes")});
       },
       all,
       "project Song Project @ music/Song Project\n"
       "  set music/Song.als -> music/Song Project/Song.als\n"
       "  copy a/kick.wav -> music/Song Project/Samples/Imported/kick.wav\n"
       "  copy b/kick.wav -> music/Song Project/Samples/Imported/kick 2.wav\n"
       "  copy c/kick.wav -> music/Song Project/Samples/Imported/kick 3.wav\n"
       "  copy a/notes -> music/Song Project/Presets/Imported/notes\n"
       "  copy b/notes -> music/Song Project/Presets/Imported/notes 2\n"},
      {"a file is never given the place a set is written to",
       [](const path&, const path& m) {
         // The loose dated set is a backup of Song and is to be written to Backup/ in the new
         // project. The file that Song names would keep its own sub-folder, also Backup/, and land
         // on the same path. The set has first claim, so the file becomes "Song [2024-01-01
         // 000000] 2.als".
         write_live_set(m / "Song [2024-01-01 000000].als", {});
         write_live_set(m / "Backup/Song [2024-01-01 000000].als", {});
         write_live_set(m / "Song.als", {ref_to(m / "Backup/Song [2024-01-01 000000].als")});
       },
       all,
       "project Song Project @ music/Song Project\n"
       "  set music/Song.als -> music/Song Project/Song.als\n"
       "  backup music/Song [2024-01-01 000000].als -> music/Song Project/Backup/Song [2024-01-01 000000].als\n"
       "  move music/Backup/Song [2024-01-01 000000].als -> music/Song Project/Backup/Song [2024-01-01 000000] "
       "2.als\n"},
      {"an existing project in the source keeps the loose samples its sets use",
       [](const path&, const path& m) {
         // Two rules meet here. The folder Song Project exists, so the new project becomes Song 2
         // Project, and the set inside the old project counts as a user of kick.wav, which makes
         // the song's use a copy.
         touch(m / "loops/kick.wav");
         std::filesystem::create_directories(m / "Song Project/Ableton Project Info");
         write_live_set(m / "Song Project/Song.als", {ref_to(m / "loops/kick.wav")});
         write_live_set(m / "Song.als", {ref_to(m / "loops/kick.wav")});
       },
       all,
       "project Song 2 Project @ music/Song 2 Project\n"
       "  set music/Song.als -> music/Song 2 Project/Song.als\n"
       "  copy music/loops/kick.wav -> music/Song 2 Project/Samples/Imported/kick.wav\n"},
      {"files whose real place is elsewhere are copied, never moved",
       [](const path& root, const path& m) {
         // Three kinds of link: a folder leading out of the source, a file leading out of it, and
         // a file leading to another one inside. Moving a link would not bring its content along,
         // so each is copied. real.wav is copied as well, because alias.wav still reads from it,
         // and the keep line lists it for deletion afterwards.
         touch(root / "elsewhere/pad.wav");
         touch(root / "elsewhere/lead.wav");
         touch(m / "loops/real.wav");
         test::symlink(root / "elsewhere", m / "linked");
         test::symlink(root / "elsewhere/lead.wav", m / "loops/lead.wav");
         test::symlink(m / "loops/real.wav", m / "loops/alias.wav");
         write_live_set(m / "Song.als", {ref_to(m / "linked/pad.wav"), ref_to(m / "loops/lead.wav"),
                                         ref_to(m / "loops/alias.wav"), ref_to(m / "loops/real.wav")});
       },
       all,
       "project Song Project @ music/Song Project\n"
       "  set music/Song.als -> music/Song Project/Song.als\n"
       "  copy music/linked/pad.wav -> music/Song Project/Samples/Imported/pad.wav\n"
       "  copy music/loops/lead.wav -> music/Song Project/Samples/Imported/lead.wav\n"
       "  copy music/loops/alias.wav -> music/Song Project/Samples/Imported/alias.wav\n"
       "  copy music/loops/real.wav -> music/Song Project/loops/real.wav\n"
       "keep music/loops/real.wav\n"},
      {"a sample an outside set reaches through a link stays for that set",
       [](const path&, const path& m) {
         // Other.als names alias/real.wav and Song names loops/real.wav. Compared as text they are
         // two files; only their real places show that both sets use one, and that moving it would
         // break Other.als.
         touch(m / "loops/real.wav");
         test::symlink(m / "loops", m / "alias");
         write_live_set(m / "Song.als", {ref_to(m / "loops/real.wav")});
         write_live_set(m / "Old/Other.als", {ref_to(m / "alias/real.wav")});
       },
       all,
       "project Song Project @ music/Song Project\n"
       "  set music/Song.als -> music/Song Project/Song.als\n"
       "  copy music/loops/real.wav -> music/Song Project/Samples/Imported/real.wav\n"},
      {"sets that differ only in letter case are both planned",
       [](const path&, const path& m) {
         // Needs a file system that tells letter case apart, as otherwise the second set would
         // replace the first. The two sets form one song, and each keeps its own spelling inside
         // the project.
         touch(m / "loops/a.wav");
         touch(m / "loops/b.wav");
         write_live_set(m / "Song.als", {ref_to(m / "loops/a.wav")});
         write_live_set(m / "song.als", {ref_to(m / "loops/b.wav")});
       },
       all,
       "project Song Project @ music/Song Project\n"
       "  set music/Song.als -> music/Song Project/Song.als\n"
       "  set music/song.als -> music/Song Project/song.als\n"
       "  move music/loops/a.wav -> music/Song Project/loops/a.wav\n"
       "  move music/loops/b.wav -> music/Song Project/loops/b.wav\n"},
      {"a set left behind that differs only in case still protects its samples",
       [](const path&, const path& m) {
         // Only Song.als is chosen. If paths were compared without regard to case, song.als would
         // pass for the chosen set, nobody would seem to be left behind, and b.wav would move.
         touch(m / "loops/b.wav");
         write_live_set(m / "Song.als", {ref_to(m / "loops/b.wav")});
         write_live_set(m / "song.als", {ref_to(m / "loops/b.wav")});
       },
       [](const path& m) { return std::optional<std::vector<SongChoice>>({{"Song", {test::str(m / "Song.als")}}}); },
       "project Song Project @ music/Song Project\n"
       "  set music/Song.als -> music/Song Project/Song.als\n"
       "  copy music/loops/b.wav -> music/Song Project/Samples/Imported/b.wav\n"},
      {"missing references are listed once per set, by path or else by relative path",
       [](const path& root, const path& m) {
         // The path named twice is listed once, and a reference without a path is listed by its
         // relative one. The reference with only blanks names nothing and is left out. In the
         // second set both values are filled, and the absolute path is the one shown.
         touch(root / "library/found.wav");
         write_live_set(m / "Song.als", {Ref{"/nowhere/gone.wav"}, Ref{"/nowhere/gone.wav"},
                                         Ref{"", "Samples/rel only.wav", 1}, Ref{"  ", ""},
                                         ref_to(root / "library/found.wav")});
         write_live_set(m / "Song v2.als", {Ref{"/nowhere/gone.wav", "Samples/gone.wav", 3}});
       },
       all,
       "project Song Project @ music/Song Project\n"
       "  set music/Song.als -> music/Song Project/Song.als [missing: /nowhere/gone.wav Samples/rel only.wav]\n"
       "  set music/Song v2.als -> music/Song Project/Song v2.als [missing: /nowhere/gone.wav]\n"
       "  copy library/found.wav -> music/Song Project/Samples/Imported/found.wav\n"},
      {"where the browser took a sample from is not missing",
       [](const path&, const path& m) {
         // The reference inside SourceContext points to a file that doesn't exist, like the last
         // one in the list. Only the last is missing: the other tells where the sample once came
         // from and is not needed to play the set.
         touch(m / "Samples/kick.wav");
         Ref came_from{"C:/Users/me/Documents/Samples/Pack/kick.wav", "../../Samples/Pack/kick.wav", 1};
         came_from.source_context = true;
         write_live_set(m / "Song.als", {ref_to(m / "Samples/kick.wav"), came_from, Ref{"/nowhere/gone.wav"}});
       },
       all,
       "project Song Project @ music/Song Project\n"
       "  set music/Song.als -> music/Song Project/Song.als [missing: /nowhere/gone.wav]\n"
       "  move music/Samples/kick.wav -> music/Song Project/Samples/kick.wav\n"},
      {"default presets and Live's library are neither files nor missing",
       [](const path& root, const path& m) {
         // Reverb.adv exists and would be copied if it were an ordinary reference. Being a default
         // preset, or having relative path type 7, keeps a reference out of the plan whether its
         // file exists or not.
         touch(root / "builtin/Reverb.adv");
         write_live_set(m / "Song.als", {Ref{test::str(root / "builtin/Reverb.adv"), "", 0, true},
                                         Ref{test::str(root / "builtin/Reverb.adv"), "Loops/Break.wav", 7},
                                         Ref{"/gone/Break.wav", "Loops/Break.wav", 7}, Ref{"/gone/x.adv", "", 0, true}});
       },
       all,
       "project Song Project @ music/Song Project\n"
       "  set music/Song.als -> music/Song Project/Song.als\n"},
      {"a song of backups only takes its newest under the song's name",
       [](const path&, const path& m) {
         // Without a plain Beat.als the song would have only backups, so the one of 2024-02-02
         // becomes its main set and loses the date in its name. The older one goes to Backup/ with
         // its name unchanged.
         write_live_set(m / "Beat [2024-01-01 101010].als", {});
         write_live_set(m / "Beat [2024-02-02 101010].als", {});
       },
       all,
       "project Beat Project @ music/Beat Project\n"
       "  set music/Beat [2024-02-02 101010].als -> music/Beat Project/Beat.als\n"
       "  backup music/Beat [2024-01-01 101010].als -> music/Beat Project/Backup/Beat [2024-01-01 101010].als\n"},
      {"projects sort by their lower-case names, byte by byte",
       [](const path&, const path& m) {
         write_live_set(m / "A.als", {});
         write_live_set(m / "B.als", {});
         write_live_set(m / "C.als", {});
       },
       [](const path& m) {
         // Names are given out in the order of the choices: Alpha comes first, and alpha, the same
         // name but for case, becomes "alpha 2". The list is then sorted by the lower-case names,
         // where the digit 2 comes before the p of "project", so "alpha 2 Project" stands ahead of
         // "Alpha Project".
         return std::optional<std::vector<SongChoice>>({{"beta", {test::str(m / "C.als")}},
                                                        {"Alpha", {test::str(m / "A.als")}},
                                                        {"alpha", {test::str(m / "B.als")}}});
       },
       "project alpha 2 Project @ music/alpha 2 Project\n"
       "  set music/B.als -> music/alpha 2 Project/B.als\n"
       "project Alpha Project @ music/Alpha Project\n"
       "  set music/A.als -> music/Alpha Project/A.als\n"
       "project beta Project @ music/beta Project\n"
       "  set music/C.als -> music/beta Project/C.als\n"},
      {"names the destination already holds, in any case, are not used again",
       [](const path&, const path& m) {
         // A plain file is enough to take the name, and its lower-case spelling still blocks Song
         // Project. The first choice therefore gets number 2 and the second, with the same name,
         // number 3.
         touch(m / "song project");
         write_live_set(m / "A.als", {});
         write_live_set(m / "B.als", {});
       },
       [](const path& m) {
         return std::optional<std::vector<SongChoice>>(
             {{"Song", {test::str(m / "A.als")}}, {"Song", {test::str(m / "B.als")}}});
       },
       "project Song 2 Project @ music/Song 2 Project\n"
       "  set music/A.als -> music/Song 2 Project/A.als\n"
       "project Song 3 Project @ music/Song 3 Project\n"
       "  set music/B.als -> music/Song 3 Project/B.als\n"},
      {"choices: a set named twice goes to the first, unnamed and empty choices drop out",
       [](const path&, const path& m) {
         write_live_set(m / "A.als", {});
         write_live_set(m / "B.als", {});
         touch(m / "Broken.als", "not a set");
       },
       [](const path& m) {
         return std::optional<std::vector<SongChoice>>({{"  First: one ", {test::str(m / "A.als")}},
                                                        {"Second", {test::str(m / "./A.als"), "/no/such.als"}},
                                                        {"???", {test::str(m / "B.als")}},
                                                        {"Broken", {test::str(m / "Broken.als")}}});
       },
       "project First one Project @ music/First one Project\n"
       "  set music/A.als -> music/First one Project/A.als\n"
       "problem music/Broken.als: cannot read music/Broken.als: …\n"
       "copy-only\n"},
      {"an unreadable set makes every file a copy, still in its own place",
       [](const path&, const path& m) {
         // Nobody can tell which files the broken set uses, so no file may be moved. No known set
         // needs kick.wav either, so the copy keeps its place under loops instead of going to
         // Samples/Imported.
         touch(m / "loops/kick.wav");
         write_live_set(m / "Song.als", {ref_to(m / "loops/kick.wav")});
         touch(m / "Broken.als", "\x1f\x8b\x08\x00garbage");
       },
       all,
       "project Song Project @ music/Song Project\n"
       "  set music/Song.als -> music/Song Project/Song.als\n"
       "  copy music/loops/kick.wav -> music/Song Project/loops/kick.wav\n"
       "problem music/Broken.als: cannot read music/Broken.als: …\n"
       "copy-only\n"},
      {"a set saved by Live 10 is left out; a pathless default preset alone is fine",
       [](const path& root, const path& m) {
         // A reference without a Path element marks a set as one of Live 10, unless it is a
         // default preset, which needs no file. Old.als doesn't tell where its sample lies, so the
         // whole plan turns to copying, while New.als is planned as usual.
         touch(root / "library/hat.wav");
         write_live_set(m / "Old.als", {Ref{"", "Samples/x.wav", 3, false, true}});
         write_live_set(m / "New.als", {Ref{"", "Defaults/x.adv", 6, true, true}, ref_to(root / "library/hat.wav")});
       },
       all,
       "project New Project @ music/New Project\n"
       "  set music/New.als -> music/New Project/New.als\n"
       "  copy library/hat.wav -> music/New Project/Samples/Imported/hat.wav\n"
       "problem music/Old.als: Saved in Live 10 or older, which Tarrow can't rewrite safely. Open it in Live 11 or "
       "later and save it once, then organize it.\n"
       "copy-only\n"},
      {"a Live 10 set whose references tell its files is left out, and the files it uses stay for it",
       [](const path&, const path& m) {
         // Here the Live 10 set gives folder and file name, so kick.wav is known to be its file
         // and is copied. With its files known, the set doesn't force the whole plan to copy, and
         // snare.wav can still move.
         touch(m / "loops/kick.wav");
         touch(m / "loops/snare.wav");
         write_live_set(m / "Old.als", {Ref{"", "loops/kick.wav", 1, false, false, true}});
         write_live_set(m / "Song.als", {ref_to(m / "loops/kick.wav"), ref_to(m / "loops/snare.wav")});
       },
       all,
       "project Song Project @ music/Song Project\n"
       "  set music/Song.als -> music/Song Project/Song.als\n"
       "  copy music/loops/kick.wav -> music/Song Project/Samples/Imported/kick.wav\n"
       "  move music/loops/snare.wav -> music/Song Project/loops/snare.wav\n"
       "problem music/Old.als: Saved in Live 10 or older, which Tarrow can't rewrite safely. Open it in Live 11 or "
       "later and save it once, then organize it.\n"},
      {"a set that is a link is left where it is",
       [](const path& root, const path& m) {
         // Moving a link would leave the real set where it is, so the set gets a problem and no
         // project. What it uses counts as unknown, which makes the plan copy-only.
         write_live_set(root / "elsewhere/Linked.als", {});
         test::symlink(root / "elsewhere/Linked.als", m / "Linked.als");
         write_live_set(m / "Song.als", {});
       },
       all,
       "project Song Project @ music/Song Project\n"
       "  set music/Song.als -> music/Song Project/Song.als\n"
       "problem music/Linked.als: This set is a link to a file kept somewhere else, so Tarrow leaves it where "
       "it is.\n"
       "copy-only\n"},
      {"an unreadable set in a sub-folder makes the plan copy, without a problem",
       [](const path&, const path& m) {
         // Sets in sub-folders are read only to learn which files they use and are not songs of
         // the plan. This one can't be read, so the plan copies, but there is no song for the user
         // to be told about.
         touch(m / "loops/kick.wav");
         write_live_set(m / "Song.als", {ref_to(m / "loops/kick.wav")});
         touch(m / "Old/Broken.als", "nope");
       },
       all,
       "project Song Project @ music/Song Project\n"
       "  set music/Song.als -> music/Song Project/Song.als\n"
       "  copy music/loops/kick.wav -> music/Song Project/loops/kick.wav\n"
       "copy-only\n"},
      {"a folder without sets plans nothing",
       [](const path&, const path& m) {
         // Songs come only from sets directly in the source. Inner.als lies one folder down, so
         // the plan is empty and the sample stays.
         touch(m / "loops/kick.wav");
         write_live_set(m / "Deep/Inner.als", {});
       },
       all, ""},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh folder, so names taken or files left by one can't change the plan of
    // the next.
    TempDir dir;
    const path music = dir / "music";
    std::filesystem::create_directories(music);
    c.build(dir.path(), music);
    const OrganizePlan plan = plan_of(music, c.songs(music));
    EXPECT_EQ(view(plan, dir.path()), c.want) << c.what;
  }
}

TEST(OrganizePlan, TotalsCountSetsBackupsFilesAndDistinctMissingPaths) {
  TempDir dir;
  const path m = dir.path();
  // The sizes give the byte totals: kick.wav has one user and moves with its 5 bytes, while
  // hat.wav is copied into both projects, 2 times 3 bytes making 6.
  touch(m / "loops/kick.wav", "12345");
  touch(m / "shared/hat.wav", "123");
  // /gone/a.wav is named by three sets but is one distinct missing path. The dated sets are
  // backups of Song, so there are two songs, two main sets and two backups.
  write_live_set(m / "Song.als", {ref_to(m / "loops/kick.wav"), ref_to(m / "shared/hat.wav"), Ref{"/gone/a.wav"}});
  write_live_set(m / "Song [2024-01-01 000000].als", {Ref{"/gone/a.wav"}});
  write_live_set(m / "Song [2024-01-02 000000].als", {});
  write_live_set(m / "Other.als", {ref_to(m / "shared/hat.wav"), Ref{"/gone/a.wav"}});
  const OrganizePlan plan = plan_of(m);
  // Summed from the disk because the sets are stored compressed, so their sizes can't be read off
  // the text written here.
  uint64_t set_bytes = 0;
  for (const char* s : {"Song.als", "Song [2024-01-01 000000].als", "Song [2024-01-02 000000].als", "Other.als"})
    set_bytes += std::filesystem::file_size(m / s);
  const PlanTotals want{2, 2, 2, 1, 2, 5, 6, 3, 1, set_bytes};
  EXPECT_EQ(plan.totals, want);
  EXPECT_TRUE(plan.source_is_loose);
  EXPECT_FALSE(plan.moves_need_space);
  // Without a chosen destination, a loose folder receives its projects itself, so source and
  // destination are the same path.
  EXPECT_EQ(plan.source, m.string());
  EXPECT_EQ(plan.destination, m.string());
}

TEST(OrganizePlan, WalkBeyondItsBoundsMakesThePlanCopyOnly) {
  struct Case {
    std::string what;
    size_t depth;       // folders below the source holding one set
    size_t extra_sets;  // sets in one sub-folder
    bool copy_only;
  };
  // Both limits are tested on each side: a set 12 folders down and 2000 sets in sub-folders are
  // still read, 13 and 2001 are not. Beyond a limit some set may use any file unnoticed, so moving
  // is no longer allowed.
  const std::vector<Case> cases = {
      {"twelve levels down is still read", 12, 0, false},
      {"thirteen levels down is too deep", 13, 0, true},
      {"two thousand sets in sub-folders are read", 0, 2000, false},
      {"one more is too many", 0, 2001, true},
  };
  // Compressed once and written again for each set, which keeps the cases with two thousand files
  // quick.
  const std::string empty_set = gzip_bytes(test::live_set_text({}));
  for (const auto& c : cases) {
    TempDir dir;
    const path m = dir.path();
    touch(m / "loops/kick.wav");
    write_live_set(m / "Song.als", {ref_to(m / "loops/kick.wav")});
    path deep = m;
    // A depth of 12 gives the folders d0 to d11, with the set inside the last one.
    for (size_t i = 0; i < c.depth; ++i) deep /= "d" + std::to_string(i);
    if (c.depth) test::write_bytes(deep / "Deep.als", empty_set);
    for (size_t i = 0; i < c.extra_sets; ++i) test::write_bytes(m / "many" / (std::to_string(i) + ".als"), empty_set);
    const OrganizePlan plan = plan_of(m);
    // Going past a limit is not the fault of a single set, so the plan gives a reason for copying
    // but lists no problem. The one file of the one project shows that the reason reaches the
    // action.
    EXPECT_EQ(plan.copy_only_reason.has_value(), c.copy_only) << c.what;
    EXPECT_TRUE(plan.problems.empty()) << c.what;
    ASSERT_EQ(plan.projects.size(), 1u) << c.what;
    EXPECT_EQ(plan.projects[0].files[0].action, c.copy_only ? OrganizeAction::Copy : OrganizeAction::Move) << c.what;
  }
}

TEST(OrganizePlan, DestinationRules) {
  TempDir dir;
  const path root = dir.path();
  // Other.als makes two songs in one project folder, which leaves something to organize there. The
  // folders a/b/c below are for a destination deep inside a project.
  std::filesystem::create_directories(root / "Parent/Song Project/Ableton Project Info");
  write_live_set(root / "Parent/Song Project/Song.als", {});
  write_live_set(root / "Parent/Song Project/Other.als", {});
  std::filesystem::create_directories(root / "Loose");
  write_live_set(root / "Loose/A.als", {});
  std::filesystem::create_directories(root / "Parent/Song Project/a/b/c");
  touch(root / "file.txt");

  // Without a destination a project folder plans into its parent, a plain folder into itself.
  EXPECT_EQ(plan_of(root / "Parent/Song Project").destination, (root / "Parent").string());
  // A project folder is not loose: new projects must go beside it, since one project may not lie
  // inside another.
  EXPECT_FALSE(plan_of(root / "Parent/Song Project").source_is_loose);
  EXPECT_EQ(plan_of(root / "Loose").destination, (root / "Loose").string());
  // The slash at the end is dropped, so the stored destination compares equal to the same folder
  // written without it.
  EXPECT_EQ(plan_of(root / "Loose", std::nullopt, test::str(root / "Parent") + "/").destination,
            (root / "Parent").string());

  struct Case {
    path source;
    std::optional<std::string> destination;
    std::string error;
  };
  // The message names the enclosing project and not the picked folder: picking a/b/c, three levels
  // below it, gives the same text as picking the project itself.
  const std::string in_project =
      "\u201CSong Project\u201D is an Ableton project. Pick a folder that isn't inside one, so each song gets a "
      "project of its own.";
  // With both folders missing, the source is reported first. An empty destination is one that
  // can't be found; it is not taken for a destination left out, which would have fallen back to
  // the source.
  const std::vector<Case> cases = {
      {root / "file.txt", std::nullopt, "That path is not a folder."},
      {root / "missing", test::str(root / "nowhere"), "That path is not a folder."},
      {root / "Loose", test::str(root / "nowhere"),
       "Tarrow can't find the folder you picked for the new projects. Pick another one."},
      {root / "Loose", std::string(), "Tarrow can't find the folder you picked for the new projects. Pick another one."},
      {root / "Loose", test::str(root / "Parent/Song Project/a/b/c"), in_project},
      {root / "Loose", test::str(root / "Parent/Song Project"), in_project},
  };
  for (const auto& c : cases) {
    auto plan = build_organize_plan(c.source.string(), std::nullopt, c.destination);
    ASSERT_FALSE(plan) << c.source << " " << c.destination.value_or("-");
    EXPECT_EQ(plan.error(), c.error);
  }
}

TEST(OrganizePlan, EmptyFolderGivesAnEmptyPlan) {
  // An empty folder is a success with nothing to do, not an error, and it doesn't count as loose
  // because it holds no sets.
  TempDir dir;
  const OrganizePlan plan = plan_of(dir.path());
  EXPECT_TRUE(plan.projects.empty());
  EXPECT_TRUE(plan.problems.empty());
  EXPECT_FALSE(plan.copy_only_reason);
  EXPECT_FALSE(plan.source_is_loose);
  EXPECT_EQ(plan.totals, PlanTotals{});
}

// Copies of the real projects Live saved (Live 10 sets, which carry no Path
// values) in a music folder, next to loose copies of their sets. Their
// references tell every file they use, so the plan need not go copy-only.
TEST(OrganizePlan, RealProjectsSavedByLive10AreLeftAlone) {
  TempDir dir;
  const path music = dir / "music";
  const path fixtures = test::test_data("sets");
  std::filesystem::create_directories(music);
  for (const char* project : {"ableton_test_project Project", "DHT_FREEZE Project"}) {
    std::filesystem::copy(fixtures / project, music / project, std::filesystem::copy_options::recursive);
  }
  touch(music / "DHT_FREEZE Project/Samples/Imported/Dihydrotestosterone.wav");
  std::filesystem::copy_file(fixtures / "DHT_FREEZE Project/DHT_FREEZE.als", music / "DHT_FREEZE.als");
  std::filesystem::copy_file(fixtures / "ableton_test_project Project/ableton_test_project.als",
                             music / "ableton_test_project.als");
  std::filesystem::copy_file(fixtures / "ableton_test_project Project/Backup/ableton_test_project [2019-07-07 203651].als",
                             music / "ableton_test_project [2019-07-07 203651].als");

  auto candidates = scan_song_candidates(music);
  ASSERT_TRUE(candidates);
  ASSERT_EQ(candidates->size(), 2u);
  // Candidates are ordered without regard to case, as plain bytes would put the D of DHT_FREEZE
  // before the a. The dated loose set is no candidate of its own; it counts as a backup of the
  // song it is named after.
  EXPECT_EQ((*candidates)[0].name, "ableton_test_project");
  EXPECT_EQ((*candidates)[0].sets[0].backups.size(), 1u);
  EXPECT_EQ((*candidates)[1].name, "DHT_FREEZE");
  EXPECT_EQ(classify_project_folder(music), FolderKind::LooseSets);
  // The copied project folder holds one song in its own project already, while the music folder
  // around it has loose sets. The kinds must differ though both contain sets.
  EXPECT_EQ(classify_project_folder(music / "ableton_test_project Project"), FolderKind::NothingToOrganize);

  const std::string old = std::string(kOldLiveSet);
  // The problems are ordered by plain bytes, unlike the candidates: D comes before a, and the
  // blank before the date comes before the dot of .als. The loose backup is reported too, since it
  // can't be rewritten either.
  EXPECT_EQ(view(plan_of(music), dir.path()),
            "problem music/DHT_FREEZE.als: " + old + "\n"
            "problem music/ableton_test_project [2019-07-07 203651].als: " + old + "\n"
            "problem music/ableton_test_project.als: " + old + "\n");
  const OrganizePlan project = plan_of(music / "ableton_test_project Project");
  // Only the set directly in the project is reported; the one in its Backup/ folder is not a
  // song's set when the project itself is the source.
  EXPECT_EQ(view(project, dir.path()), "problem music/ableton_test_project Project/ableton_test_project.als: " + old +
                                           "\n");
  EXPECT_EQ(project.destination, music.string());
}

// The Live 11 set of the set tests, saved loose in a music folder with the
// files it names: its project-relative references resolve against the
// folder, the set it plays from Live's library and its default preset stay out.
TEST(OrganizePlan, Live11SetMovesItsFilesAlong) {
  TempDir dir;
  const path m = dir / "music";
  test::write_set(m / "Song.als", test::fixture_text("song_with_samples_live11.xml"));
  touch(m / "Samples/Imported/Kick 01.wav", "RIFF kick");
  // The analysis file is not named by the set; it must travel because it lies beside its sample.
  touch(m / "Samples/Imported/Kick 01.wav.asd", "asd");
  touch(m / "Samples/Recorded/Vox 'take' 1.aif", "FORM vox");
  touch(m / "Presets/Kick Punch.adv", "preset");
  touch(m / "Presets/Serum Lead.fxp", "preset");
  // Sketch.als isn't chosen but uses Serum Lead.fxp, so that preset is copied to Presets/Imported
  // while the other files, which only Song uses, move and keep their folders.
  write_live_set(m / "Sketch.als", {ref_to(m / "Presets/Serum Lead.fxp")});
  // Snare.flac was not created above, so it is the one missing file, shown by the path the set
  // stores even though that is a Windows path.
  EXPECT_EQ(view(plan_of(m, std::vector<SongChoice>{{"Song", {test::str(m / "Song.als")}}}), dir.path()),
            "project Song Project @ music/Song Project\n"
            "  set music/Song.als -> music/Song Project/Song.als [missing: C:/Users/producer/Music/Song "
            "Project/Samples/Imported/Snare.flac]\n"
            "  move music/Presets/Kick Punch.adv -> music/Song Project/Presets/Kick Punch.adv\n"
            "  move music/Samples/Imported/Kick 01.wav -> music/Song Project/Samples/Imported/Kick 01.wav\n"
            "  move music/Samples/Imported/Kick 01.wav.asd -> music/Song Project/Samples/Imported/Kick 01.wav.asd\n"
            "  move music/Samples/Recorded/Vox 'take' 1.aif -> music/Song Project/Samples/Recorded/Vox 'take' 1.aif\n"
            "  copy music/Presets/Serum Lead.fxp -> music/Song Project/Presets/Imported/Serum Lead.fxp\n");
}

TEST(SetReading, ChunksFollowTheReaderCount) {
  // A count of 0 gives 4 readers, a small count is used as it is, and a large one is capped at 8.
  EXPECT_EQ(reader_count(0), 4u);
  EXPECT_EQ(reader_count(2), 2u);
  EXPECT_EQ(reader_count(64), 8u);
  // The chunk size is the number of sets divided by the readers, rounded up: 10 by 4 gives 3, so
  // the chunks are 3, 3, 3 and a last one of 1. With 3 sets for 8 readers the size is 1, and only
  // three chunks are made.
  EXPECT_EQ(reading_chunks(10, reader_count(0)), (std::vector<size_t>{3, 3, 3, 1}));
  EXPECT_EQ(reading_chunks(3, 8), (std::vector<size_t>{1, 1, 1}));
  EXPECT_EQ(reading_chunks(16, 8), (std::vector<size_t>{2, 2, 2, 2, 2, 2, 2, 2}));
  EXPECT_TRUE(reading_chunks(0, 8).empty());
}

TEST(SetReading, AFailedReaderLosesOnlyItsChunk) {
  std::vector<path> sets;
  for (int i = 0; i < 10; ++i) sets.push_back("/sets/" + std::to_string(i) + ".als");
  // The two failures differ: set 4 throws, which ends the work on its chunk, while set 8 returns
  // an error, which is an ordinary result for that one set.
  const SetReader reader = [](const path& set) -> SetReading {
    if (set == "/sets/4.als") throw std::runtime_error("out of memory");
    if (set == "/sets/8.als") return std::unexpected(std::string("cannot open ") + set.string());
    return std::vector<FileRefValues>{FileRefValues{.path = set.string()}};
  };
  const auto readings = read_sets_parallel(sets, 4, reader);
  ASSERT_EQ(readings.size(), sets.size());
  for (size_t i = 0; i < sets.size(); ++i) {
    // Ten sets for 4 readers form the chunks 0 to 2, 3 to 5, 6 to 8, and 9. The exception at set 4
    // costs the whole second chunk, even set 3, which had been read before it. Set 8 keeps its own
    // message, and sets 6 and 7 beside it stay good.
    if (i >= 3 && i < 6) {
      EXPECT_EQ(readings[i].error(), "Tarrow couldn't read this set.") << i;
    } else if (i == 8) {
      EXPECT_EQ(readings[i].error(), "cannot open /sets/8.als");
    } else {
      ASSERT_TRUE(readings[i]) << i;
      EXPECT_EQ((*readings[i])[0].path, sets[i].string());
    }
  }
  EXPECT_TRUE(read_sets_parallel({}, 4, reader).empty());
}

}  // namespace
}  // namespace tarrow

namespace tarrow {
namespace {

// The walk's listings answer for the files they show; files in folders the
// walk never listed (skipped, too deep, behind a link) or with names a
// listing may not show are still asked of the disk and found.
TEST(OrganizePlan, FilesTheWalkDidNotListAreStillFound) {
  TempDir dir;
  const path m = dir / "music";
  const path outside = dir / "elsewhere";
  path deep = m;
  // Thirteen levels, one more than the walk goes down.
  for (int level = 1; level <= 13; ++level) deep /= "level " + std::to_string(level);
  const std::vector<path> files = {
      m / "Song Project/kick.wav",                     // a sub-folder named as the new project: not walked
      deep / "deep.wav",                               // below the walk's depth
      m / "linked/through link.wav",                   // a folder reached through a link
      m / "Samples/KICK~1.WAV",                        // a name a listing may not show as asked
      m / "Samples/take.wav",                          // with its analysis file beside it
  };
  for (const auto& file : files) {
    // The file behind the link is left out here: touching it would make a real folder named
    // linked, and the link could then not be created. It is written to its real place below
    // instead.
    if (file.parent_path() != m / "linked") touch(file);
  }
  touch(outside / "through link.wav");
  test::symlink(outside, m / "linked");
  touch(m / "Samples/take.wav.asd");
  std::vector<Ref> refs;
  for (const auto& file : files) refs.push_back(ref_to(file));
  // A relative path into a folder that isn't there, then the absolute path.
  refs.push_back(Ref{test::str(m / "Samples/take.wav"), "Nowhere/Samples/take.wav", 1});
  // The same file as above, this time known by its relative path alone, so the lookup without an
  // absolute path is covered as well.
  refs.push_back(Ref{"", "Samples/KICK~1.WAV", 1});
  write_live_set(m / "Song.als", refs);

  const OrganizePlan plan = plan_of(m, std::vector<SongChoice>{{"Song", {test::str(m / "Song.als")}}});
  ASSERT_EQ(plan.projects.size(), 1u);
  const PlannedProject& project = plan.projects[0];
  ASSERT_EQ(project.sets.size(), 1u);
  // Missing references would be the first sign of trusting the walk's listings alone: a file they
  // don't show would be taken for absent.
  EXPECT_TRUE(project.sets[0].missing.empty()) << project.sets[0].missing.front();
  std::vector<std::string> planned;
  for (const auto& f : project.files) planned.push_back(f.from);
  std::vector<std::string> expected;
  for (const auto& file : files) expected.push_back(file.string());
  expected.push_back((m / "Samples/take.wav.asd").string());
  // Both lists are sorted because only the set of files matters here, not their order. Duplicates
  // still show, as the vectors would differ in length.
  std::sort(planned.begin(), planned.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(planned, expected);
}

// What the run would only find out by failing is said by the review: a
// folder of the songs' files that Tarrow can't open, a destination it can't
// write in, a folder it can't take moved files out of. The permissions bind
// only a user other than the superuser: the plans are made as one in a child.
TEST(OrganizePlan, TheReviewSaysWhatTheRunCouldNotDo) {
  if (::geteuid() != 0) GTEST_SKIP() << "the test needs to be root to run a part of itself as another user";
  // spoil runs as the superuser once the folders exist. refusal is a function because the expected
  // message contains the temporary folder's path.
  struct Case {
    const char* what;
    std::function<void(const path& music, const path& locked)> spoil;
    bool to_locked;  // the projects are to go into the folder the user can't write in
    std::function<std::string(const path& music, const path& locked)> refusal;
  };
  // Mode 0644 lets a user list the folder but not reach the files in it, and 0555 lets them read
  // the files but not remove any. In the second case nothing is spoiled, since the locked folder
  // belongs to root from the start.
  const std::vector<Case> cases = {
      {"a folder of samples that can't be searched",
       [](const path& music, const path&) { std::filesystem::permissions(music / "loops", std::filesystem::perms(0644)); },
       false,
       [](const path& music, const path&) {
         return "Tarrow can't read the folder " + (music / "loops").string() +
                ", which holds files these sets use. Let Tarrow open it, then plan again.";
       }},
      {"a destination of another user's", [](const path&, const path&) {}, true,
       [](const path&, const path& locked) {
         return "Tarrow can't write in the folder " + locked.string() +
                ", so it can't make the new projects there. Pick another folder, or let Tarrow write in this one.";
       }},
      {"a folder a sample moves out of that can't be written",
       [](const path& music, const path&) { std::filesystem::permissions(music / "loops", std::filesystem::perms(0555)); },
       false,
       [](const path& music, const path&) {
         return "Tarrow can't write in the folder " + (music / "loops").string() +
                ", so it can't move files out of it. Let Tarrow write in it, then plan again.";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // The other user has to pass through this folder to reach music and locked, so it is opened
    // for reading and searching by everyone.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const path music = dir.path() / "music";
    touch(music / "loops/kick.wav", std::string(70'000, 'k'));
    write_live_set(music / "Alpha.als", {ref_to(music / "loops/kick.wav")});
    write_live_set(music / "Beta.als", {});
    const path locked = dir.path() / "locked";
    std::filesystem::create_directories(locked);  // the superuser's, mode 0755
    // Hands the content of music to user 65534, so that the modes set by spoil are the only
    // obstacle. The iterator doesn't visit music itself, which is why it is changed separately
    // below.
    for (const auto& e : std::filesystem::recursive_directory_iterator(music))
      ASSERT_EQ(::chown(e.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(music.c_str(), 65534, 65534), 0);
    c.spoil(music, locked);
    // Worked out in the parent, so the child only has to compare it with what the plan says.
    const std::string refusal = c.refusal(music, locked);
    // The fast style forks the running test, so the child sees the folders made above. The
    // threadsafe style would run the test again from its start in a new process.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The switch of user happens in the child, so the parent stays root and can clean up. The
    // group has to change first, because after setuid the process may no longer change it. Exit
    // code 3 means the switch failed, 1 that the plan said something else, and 0 that the message
    // matched. _Exit runs no destructors, so the child doesn't delete the TempDir the parent still
    // uses.
    EXPECT_EXIT(
        {
          if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(3);
          auto plan = build_organize_plan(music.string(), std::nullopt,
                                          c.to_locked ? std::optional(locked.string()) : std::nullopt);
          const std::string said = plan ? "a plan of " + std::to_string(plan->projects.size()) + " projects" : plan.error();
          std::fprintf(stderr, "%s\n", said.c_str());
          std::_Exit(said == refusal ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace tarrow
