/*
 * Turns audio files of several formats into MP3 listening copies, then decodes the copies to check
 * rate, channels, length and bit rate. A test writes its source into a temporary folder and passes
 * it to make_listening_copy, mostly through expect_copy for sources that must work and copy_error
 * for those that must be refused. Copies go to one work folder under the hash of their content,
 * which is how equal audio comes to share a file. Some sources are made by running ffmpeg and
 * lame, so both commands must be installed.
 */
#include "release/listening_copy.h"

#include "base/sha256.h"
#include "base/small_files.h"
#include "release_test_support.h"
#include "support/test_support.h"

namespace tarrow {
namespace {

namespace fs = std::filesystem;

// An empty output_name falls back to the source's own file name. Passing one separately shows
// which parts of the result follow the package's name instead of the file on disk.
PackageEntry audio_entry(const fs::path& source, std::string output_name = "") {
  if (output_name.empty()) output_name = source.filename().string();
  return {"audio/" + output_name, source, PackageEntryKind::Audio};
}

class ListeningCopies : public ::testing::Test {
 protected:
  // The fixture doesn't create this folder. The directory checks below throw if it is missing, so
  // they count on make_listening_copy having made it, even where the copy was refused.
  fs::path work() const { return dir / "share-work" / "r-1"; }

  // Makes the copy and checks it decodes back to `frames` at `rate`.
  void expect_copy(const fs::path& source, int rate, int channels, uint64_t frames) {
    SCOPED_TRACE(source.filename().string());
    auto copy = make_listening_copy(audio_entry(source), work());
    // A failed ASSERT returns from this helper only; the calling test goes on with its next
    // source. The trace above tells which source failed.
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_EQ(copy->path, work() / (copy->sha256 + ".mp3"));
    EXPECT_EQ(copy->content_type, "audio/mpeg");
    EXPECT_EQ(copy->size, fs::file_size(copy->path));
    // The hash is taken again from the finished file, so it has to cover the bytes as they ended
    // up on disk, including anything the encoder rewrites at the end.
    EXPECT_EQ(copy->sha256, sha256_hex(read_whole_file(copy->path).value()));
    const auto p = test::probe_audio(copy->path);
    EXPECT_EQ(p.sample_rate, rate);
    EXPECT_EQ(p.channels, channels);
    EXPECT_EQ(p.frames, frames);
    // MPEG-2 and 2.5, the MP3 layers of rates below 32 kHz, stop at 160 kbps.
    EXPECT_EQ(p.bit_rate, rate >= 32000 ? 320000 : 160000);
    for (const auto& e : fs::directory_iterator(work()))
      EXPECT_FALSE(e.path().filename().string().ends_with(".part")) << e.path();
  }

  // An unexpected success comes back as "made" and the path, so the caller's comparison fails with
  // a readable text. Reading error() from a result that holds a value would be undefined
  // behaviour.
  std::string copy_error(const fs::path& source) {
    auto copy = make_listening_copy(audio_entry(source), work());
    if (copy) return "made " + copy->path.string();
    return copy.error();
  }

  test::TempDir dir;
};

TEST_F(ListeningCopies, MixesOfEveryKindBecome320kMp3sOfTheSameLength) {
  const auto stereo = test::tone(44100, 2, 44100);
  test::write_wav(dir / "stereo.wav", stereo, 2, 44100);
  expect_copy(dir / "stereo.wav", 44100, 2, 44100);

  test::write_wav(dir / "mono48.wav", test::tone(24000, 1, 48000), 1, 48000);
  expect_copy(dir / "mono48.wav", 48000, 1, 24000);

  // AIFF allows its chunks in any order and pads odd-sized ones to an even length. A reader has to
  // step over 8 bytes for a 7-byte chunk, and find the format even when it follows the sound data.
  test::write_aiff(dir / "late-comm.aiff", test::tone(30000, 2, 44100), 2, 44100,
                   {.odd_chunk_bytes = 7, .comm_after_sound = true});
  expect_copy(dir / "late-comm.aiff", 44100, 2, 30000);
  // At 22050 Hz this copy also covers the low-rate side of expect_copy, where 160 kbps is wanted
  // instead of 320.
  test::write_aiff(dir / "compressed-form.aif", test::tone(22050, 1, 22050), 1, 22050, {.aifc = true});
  expect_copy(dir / "compressed-form.aif", 22050, 1, 22050);

  ASSERT_EQ(test::run("ffmpeg -v error -i " + test::quoted(dir / "stereo.wav") + " " + test::quoted(dir / "mix.flac")).status, 0);
  expect_copy(dir / "mix.flac", 44100, 2, 44100);

  // An MP3 mix comes back as long as FFmpeg decodes the mix itself.
  ASSERT_EQ(test::run("lame --quiet -b 192 " + test::quoted(dir / "stereo.wav") + " " + test::quoted(dir / "mix.mp3")).status, 0);
  expect_copy(dir / "mix.mp3", 44100, 2, test::probe_audio(dir / "mix.mp3").frames);
}

// AAC starts with the encoder's priming and ends padded to a whole packet:
// the copy plays the track's own length, so comment marks land where they
// were made.
TEST_F(ListeningCopies, AnAacMixIsCopiedAtTheLengthItsTrackPlays) {
  // AAC packets hold 1024 frames, and 44100 isn't a multiple of that: 43 packets hold 44032 and 44
  // hold 45056. A copy made from whole packets would therefore come out longer than the 44100
  // frames wanted.
  test::write_wav(dir / "stereo.wav", test::tone(44100, 2, 44100), 2, 44100);
  ASSERT_EQ(test::run("ffmpeg -v error -i " + test::quoted(dir / "stereo.wav") + " -c:a aac -b:a 128k " +
                      test::quoted(dir / "mix.m4a"))
                .status,
            0);
  expect_copy(dir / "mix.m4a", 44100, 2, 44100);
}

TEST_F(ListeningCopies, TheRealLiveBounceGoesThrough) {
  const fs::path fixture = test::test_data("release/real_live_bounce_mono_44k.wav");
  // 220500 frames at 44100 Hz are exactly five seconds.
  expect_copy(fixture, 44100, 1, 220500);
}

TEST_F(ListeningCopies, HighRatesAreDecimatedToTheirBaseRate) {
  struct Case {
    int rate;
    uint64_t frames;
    int want_rate;
    uint64_t want_frames;
  };
  // The rate falls by 2 or 4 to reach 44100 or 48000, and the frame count is divided by the same
  // factor and rounded up. So 48001 / 2 gives 24001, and 44103 / 4 = 11025.75 gives 11026. The odd
  // counts are there to catch rounding down.
  for (const Case c : {Case{96000, 48001, 48000, 24001}, Case{88200, 44100, 44100, 22050},
                       Case{176400, 44103, 44100, 11026}, Case{192000, 96000, 48000, 24000}}) {
    const fs::path path = dir / ("high-" + std::to_string(c.rate) + ".wav");
    test::write_wav(path, test::tone(c.frames, 2, c.rate), 2, c.rate);
    expect_copy(path, c.want_rate, 2, c.want_frames);
  }
}

TEST_F(ListeningCopies, RefusesWhatAShareLinkCannotPlay) {
  struct Case {
    std::string name;
    int rate;
    int channels;
    std::string error;
  };
  // 96500 lies close to 96000 and is still refused, so a rate has to match exactly and isn't
  // rounded to a neighbour. 64000 is no whole multiple of 44100 or 48000.
  const Case cases[] = {
      {"odd.wav", 50000, 2,
       "Couldn't make a listening copy of odd.wav: 50000 Hz isn't a sample rate a share link can play. Bounce it at "
       "44.1 or 48 kHz and try again"},
      {"odd64.wav", 64000, 1, "Couldn't make a listening copy of odd64.wav: 64000 Hz isn't a sample rate a share link can play. Bounce it at 44.1 or 48 kHz and try again"},
      {"odd96.wav", 96500, 2, "Couldn't make a listening copy of odd96.wav: 96500 Hz isn't a sample rate a share link can play. Bounce it at 44.1 or 48 kHz and try again"},
      {"surround.wav", 48000, 6,
       "Couldn't make a listening copy of surround.wav: it has 6 channels. Share links play mono or stereo, so "
       "bounce it as stereo and try again"},
  };
  for (const auto& c : cases) {
    test::write_wav(dir / c.name, test::tone(1000, c.channels, c.rate), c.channels, c.rate);
    EXPECT_EQ(copy_error(dir / c.name), c.error);
  }
  EXPECT_TRUE(fs::is_empty(work())) << "no temporary copy is left behind";
}

TEST_F(ListeningCopies, ACutShortWavOrAiffIsCaught) {
  // The last argument makes the header promise 5000 frames while only 1000 are written, as in a
  // file whose end was lost.
  test::write_wav(dir / "cut.wav", test::tone(1000, 2, 44100), 2, 44100, 5000);
  EXPECT_EQ(copy_error(dir / "cut.wav"),
            "Couldn't read cut.wav as audio: the file ends early (1000 of 5000 sample frames); it may be truncated");
  test::write_aiff(dir / "cut.aiff", test::tone(1000, 1, 44100), 1, 44100, {.declared_frames = 3000});
  EXPECT_EQ(copy_error(dir / "cut.aiff"),
            "Couldn't read cut.aiff as audio: the file ends early (1000 of 3000 sample frames); it may be truncated");
  EXPECT_TRUE(fs::is_empty(work()));

  // A file that declares fewer frames than it holds is cut to the declared length.
  test::write_aiff(dir / "long.aiff", test::tone(3000, 1, 44100), 1, 44100, {.declared_frames = 1000});
  expect_copy(dir / "long.aiff", 44100, 1, 1000);
}

TEST_F(ListeningCopies, HeaderAndContentFaultsAreNamed) {
  // The .aif extension decides which reader is used. A WAV under that name is refused as not being
  // AIFF, and isn't recognised by its content.
  test::write_wav(dir / "wav-in-disguise.aif", test::tone(100, 1, 44100), 1, 44100);
  EXPECT_EQ(copy_error(dir / "wav-in-disguise.aif"), "Couldn't read wav-in-disguise.aif as audio: not an AIFF file");
  test::write_wav(dir / "silent-nothing.wav", {}, 2, 44100);
  EXPECT_EQ(copy_error(dir / "silent-nothing.wav"), "Couldn't read silent-nothing.wav as audio: the file has no audio");
  // The temporary stream is closed at the end of this statement, so the file is complete before it
  // is read. Only the start of the message is compared; the reason after it is free to vary.
  std::ofstream(dir / "noise.flac") << "this is not audio at all";
  EXPECT_TRUE(copy_error(dir / "noise.flac").starts_with("Couldn't read noise.flac as audio: ")) << copy_error(dir / "noise.flac");
  EXPECT_EQ(copy_error(dir / "absent.wav"), "Failed to open absent.wav: No such file or directory (os error 2)");

  // The source here is a string of content where the other entries hold a path, so the entry is
  // marked as audio but has no file to decode.
  auto in_memory = make_listening_copy({"audio/x.wav", std::string("RIFF"), PackageEntryKind::Audio}, work());
  EXPECT_EQ(in_memory.error(), "audio/x.wav is not an audio file entry.");
}

// A damaged MP3 can claim another rate partway; the copy is made at the rate
// the decoder gave its first block.
TEST_F(ListeningCopies, ARateThatChangesPartwayIsNotComparedAgain) {
  test::write_wav(dir / "a.wav", test::tone(44100, 2, 44100), 2, 44100);
  test::write_wav(dir / "b.wav", test::tone(48000, 2, 48000), 2, 48000);
  // The -t switch makes lame leave out its info frame, so the second stream starts directly with
  // sound at 48000 Hz after the 44100 Hz one. The commands are chained with &&, so one status
  // covers them all.
  ASSERT_EQ(test::run("lame --quiet -b 128 " + test::quoted(dir / "a.wav") + " " + test::quoted(dir / "a.mp3") +
                      " && lame --quiet -b 128 -t " + test::quoted(dir / "b.wav") + " " + test::quoted(dir / "b.mp3") +
                      " && cat " + test::quoted(dir / "a.mp3") + " " + test::quoted(dir / "b.mp3") + " > " +
                      test::quoted(dir / "joined.mp3"))
                .status,
            0);
  auto copy = make_listening_copy(audio_entry(dir / "joined.mp3"), work());
  ASSERT_TRUE(copy) << copy.error();
  const auto p = test::probe_audio(copy->path);
  // Either rate passes. What counts is that the change of rate partway doesn't make the copy fail.
  EXPECT_TRUE(p.sample_rate == 44100 || p.sample_rate == 48000) << p.sample_rate;
  EXPECT_EQ(p.channels, 2);
}

TEST_F(ListeningCopies, TheSameAudioYieldsTheSameCopyOnce) {
  test::write_wav(dir / "one.wav", test::tone(8000, 2, 44100), 2, 44100);
  // The twin has the same bytes under another name, so a shared copy can only come from equal
  // content.
  fs::copy_file(dir / "one.wav", dir / "twin.wav");
  auto first = make_listening_copy(audio_entry(dir / "one.wav", "Take 3.final.wav"), work());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->entry_name, "audio/Take 3.final.wav");
  // Only the last extension is replaced: "Take 3.final.wav" keeps its ".final" and becomes "Take
  // 3.final.mp3".
  EXPECT_EQ(first->file_name, "Take 3.final.mp3");
  auto second = make_listening_copy(audio_entry(dir / "twin.wav"), work());
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->sha256, first->sha256);
  EXPECT_EQ(second->path, first->path);
  // The default iterator marks the end of a directory, so the distance counts its entries: two
  // calls have left one file.
  EXPECT_EQ(std::distance(fs::directory_iterator(work()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace tarrow
