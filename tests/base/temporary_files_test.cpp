// Every file the program writes under a temporary name and then renames into
// place, with something already at that temporary name: a link to a file of
// the producer's, a link that leads nowhere, or a file of the producer's. The
// temporary is always made new: nothing is written through a link, nothing is
// made where a link points, and the finished file is a file of its own. A
// name only the program uses gives way (only the name goes: a link, never its
// file); a name the producer might have chosen is left alone and the next
// free one is taken.
#include "base/small_files.h"
#include "base/text.h"
#include "export/export_fixtures.h"
#include "export/song_export.h"
#include "organize/organize_steps.h"
#include "release/cache_files.h"
#include "release/listening_copy.h"
#include "release/release_package.h"
#include "release/release_test_support.h"
#include "share/share_client.h"
#include "shell/settings_file.h"
#include "support/test_support.h"
#include "support/text_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

namespace tarrow {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::write_bytes;

struct Writer {
  const char* what;
  // The temporary name it writes first, and the place it writes, in `dir`.
  std::function<fs::path(const fs::path& dir)> temporary;
  std::function<fs::path(const fs::path& dir)> place;
  // Writes; answers the failure text, or nothing.
  std::function<std::optional<std::string>(const fs::path& dir)> write;
  bool own_name;  // only the program uses the temporary name
};

template <class T>
std::optional<std::string> failure_of(const std::expected<T, std::string>& done) {
  if (done) return std::nullopt;
  return done.error();
}

std::vector<Writer> writers() {
  const ReplaceTexts texts{"couldn't write: ", "couldn't rename: "};
  return {
      {"settings", [](const fs::path& d) { return d / "settings.json.tmp"; },
       [](const fs::path& d) { return d / "settings.json"; },
       [texts](const fs::path& d) { return failure_of(replace_settings_file(d, "settings.json", "{}", texts)); },
       true},
      {"a text file the producer saves", [](const fs::path& d) { return d / ".report.txt.tmp"; },
       [](const fs::path& d) { return d / "report.txt"; },
       [](const fs::path& d) { return failure_of(write_text_file(d / "report.txt", "the report")); }, false},
      {"a cache file",
       [](const fs::path& d) { return d / (".tmp-" + std::to_string(::getpid()) + "-waveform.json"); },
       [](const fs::path& d) { return d / "waveform.json"; },
       [](const fs::path& d) { return failure_of(write_cache_file(d, "waveform.json", "[1,2,3]")); }, true},
      {"the share token", [](const fs::path& d) { return d / "share-token.tmp"; },
       [](const fs::path& d) { return d / "share-token"; },
       [](const fs::path& d) { return failure_of(save_share_token(d, "token-1")); }, true},
      {"the song export", [](const fs::path& d) { return d / ".Song.zip.tmp"; },
       [](const fs::path& d) { return d / "Song.zip"; },
       [](const fs::path& d) {
         const fs::path project = test::make_live_project(d / "sets", "Beat");
         write_bytes(project / "Samples/kick.wav", test::sample_bytes("kick"));
         test::write_set(project / "Song.als",
                         test::live_set(test::audio_track("Drums", {test::project_ref(project, "Samples/kick.wav")})));
         return failure_of(export_song_zip({project / "Song.als"}, d / "Song.zip", false));
       },
       true},
      {"the release package", [](const fs::path& d) { return d / ".My EP.zip.tmp"; },
       [](const fs::path& d) { return d / "My EP.zip"; },
       [](const fs::path& d) {
         PreviewExport r;
         r.output_path = (d / "My EP.zip").string();
         r.html = "<html>page</html>";
         r.manifest = R"({"formatVersion":1})";
         return failure_of(export_release_package(std::move(r)));
       },
       true},
      {"a listening copy", [](const fs::path& d) { return d / "work" / ".a.wav.mp3.part"; },
       [](const fs::path& d) {
         for (const auto& e : fs::directory_iterator(d / "work"))
           if (e.path().extension() == ".mp3" && !e.path().filename().string().starts_with(".")) return e.path();
         return d / "work" / "none.mp3";
       },
       [](const fs::path& d) {
         test::write_wav(d / "a.wav", test::tone(4410, 1, 44100), 1, 44100);
         return failure_of(make_listening_copy({"audio/a.wav", d / "a.wav", PackageEntryKind::Audio}, d / "work"));
       },
       true},
      {"the organizer's copy", [](const fs::path& d) { return d / ".kick.wav.tarrow-new"; },
       [](const fs::path& d) { return d / "kick.wav"; },
       [](const fs::path& d) {
         write_bytes(d / "in" / "kick.wav", "kick");
         auto copied = copy_verified(*host_organize_files(), d / "in" / "kick.wav", d / "kick.wav");
         return copied ? std::nullopt : std::optional(copied.error());
       },
       false},
      {"the organizer's new file", [](const fs::path& d) { return d / ".Desktop.ini.tarrow-new"; },
       [](const fs::path& d) { return d / "Desktop.ini"; },
       [](const fs::path& d) {
         auto written = write_new_verified(*host_organize_files(), kDesktopIniContent, d / "Desktop.ini");
         return written ? std::nullopt : std::optional(written.error());
       },
       false},
  };
}

TEST(TemporaryFiles, AreMadeNewAndNeverWrittenThroughALink) {
  enum class Plant { LinkToAFile, LinkToNothing, AFile };
  for (const Writer& w : writers()) {
    for (const Plant plant : {Plant::LinkToAFile, Plant::LinkToNothing, Plant::AFile}) {
      SCOPED_TRACE(std::string(w.what) + (plant == Plant::LinkToAFile     ? ", a link to a file"
                                          : plant == Plant::LinkToNothing ? ", a link to nothing"
                                                                          : ", a file"));
      test::TempDir dir;
      const fs::path mine = dir / "elsewhere" / "vocals.wav";
      const fs::path nowhere = dir / "elsewhere" / "nothing-yet";
      write_bytes(mine, "the producer's vocals");
      const fs::path temporary = w.temporary(dir.path());
      fs::create_directories(temporary.parent_path());
      if (plant == Plant::AFile) write_bytes(temporary, "the producer's notes");
      else fs::create_symlink(plant == Plant::LinkToAFile ? mine : nowhere, temporary);

      const auto failed = w.write(dir.path());
      ASSERT_FALSE(failed) << *failed;
      EXPECT_EQ(read_bytes(mine), "the producer's vocals");
      EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
      const fs::path place = w.place(dir.path());
      EXPECT_EQ(fs::symlink_status(place).type(), fs::file_type::regular) << place;
      EXPECT_GT(fs::file_size(place), 0u);
      if (w.own_name) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(temporary))) << "a leftover of its own goes";
      } else if (plant == Plant::AFile) {
        EXPECT_EQ(read_bytes(temporary), "the producer's notes");
      } else {
        EXPECT_EQ(fs::read_symlink(temporary), plant == Plant::LinkToAFile ? mine : nowhere);
      }
    }
  }
}

// Names as long as a file system allows still get a temporary that fits.
TEST(TemporaryFiles, FitTheLongestNameAllowed) {
  EXPECT_EQ(fitted_file_name("kick.wav"), "kick.wav");
  const std::string long_name = "." + std::string(250, 'k') + ".wav.tmp";
  const std::string fitted = fitted_file_name(long_name);
  EXPECT_EQ(fitted.size(), 255u);
  EXPECT_TRUE(fitted.starts_with(std::string(".") + std::string(200, 'k')));
  EXPECT_NE(fitted_file_name("." + std::string(250, 'k') + ".wav.old"), fitted) << "two names stay two";
  std::string accents;
  while (accents.size() < 300) accents += "\xC3\xA9";
  const std::string cut = fitted_file_name(accents);
  EXPECT_LE(cut.size(), 255u);
  EXPECT_TRUE(is_valid_utf8(cut)) << "never cut inside a letter";

  test::TempDir dir;
  const fs::path report = dir / (std::string(251, 'r') + ".txt");
  auto written = write_text_file(report, "the report");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_bytes(report), "the report");
}

}  // namespace
}  // namespace tarrow
