/*
 * Writes small zip bundles to disk, runs `import_shared_release` on them and compares the answer,
 * the organizer tables and the folders under `organizer/imports`. `manifest_track` and `manifest`
 * build a valid manifest, and the refusal cases start from it and spoil one thing at a time.
 * `write_zip` must finish before `declare_uncompressed_size` patches an archive, because libzip
 * writes the headers when it closes the file. A refused import has to leave neither a project row
 * nor a folder.
 */
#include "share/share_import.h"
#include "share_fixture.h"

#include <zip.h>

#include <set>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

// One entry of a bundle the test writes: its name, its bytes, and whether
// it is squeezed (a run of one byte deflates to almost nothing).
struct BundleEntry {
  std::string name;
  std::string bytes;
  bool deflate = false;
};

// ZIP_TRUNCATE drops what an earlier call left at the path, so a test can write its bundle again
// for each case. The free flag of 0 means libzip neither copies nor frees the buffers and reads
// them in `zip_close`, so `entries` must live until then. A failing ASSERT returns from this
// helper alone; the calling test goes on.
void write_zip(const fs::path& path, const std::vector<BundleEntry>& entries) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(z, nullptr);
  for (const auto& e : entries) {
    zip_source_t* src = zip_source_buffer(z, e.bytes.data(), e.bytes.size(), 0);
    const zip_int64_t index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0) << zip_strerror(z);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(index), e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
  }
  ASSERT_EQ(zip_close(z), 0);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Rewrites the uncompressed size that the archive declares for the entry
// `name` in both its local and its central header, as a zip bomb would.
void declare_uncompressed_size(const fs::path& path, const std::string& name, uint32_t size) {
  std::string bytes = read_file(path);
  // Zip numbers are stored low byte first. The cast keeps a char above 0x7F from being
  // sign-extended into the result.
  auto get16 = [&](size_t at) { return static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8); };
  // Low byte first as well: 100 is written as 64 00 00 00 in hex.
  auto put32 = [&](size_t at) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  };
  // A local header has the uncompressed size at offset 22, the name's length at 26 and the name at
  // 30. Comparing the full recorded length keeps a longer name that merely begins with `name` from
  // matching.
  for (size_t at = bytes.find("PK\x03\x04"); at != std::string::npos; at = bytes.find("PK\x03\x04", at + 4))
    if (bytes.compare(at + 30, get16(at + 26), name) == 0) put32(at + 22);
  // The central directory repeats the entry at other offsets: size at 24, name length at 28, name
  // at 46. Both copies are changed so that the result does not depend on which one a reader
  // consults.
  for (size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4))
    if (bytes.compare(at + 46, get16(at + 28), name) == 0) put32(at + 24);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// `n` marks the values of one track: "2" gives `st-2`, `Song 2` and `sb-2`. `fileName` ends in
// `.wav` whatever `asset` is called, and `ownsAudioFile` is false, so a test can tell what the
// import works out for itself from what it copies.
Json manifest_track(const std::string& n, const std::string& asset) {
  return Json{{"sourceTrackId", "st-" + n},
              {"title", "Song " + n},
              {"comment", "notes " + n},
              {"audioAsset", asset},
              {"sourceBounceId", "sb-" + n},
              {"bounce",
               {{"id", "sender-mix-" + n},
                {"fileName", "song" + n + ".wav"},
                {"sourcePath", "/elsewhere/song.wav"},
                {"fileSizeBytes", 4},
                {"durationSec", 1.5},
                {"added_at_ms", 42},
                {"ownsAudioFile", false},
                {"timedComments", Json::array({{{"id", "c-" + n}, {"timeSec", 0.5}, {"text", "kick"}, {"created_at_ms", 7}}})}}}};
}

Json manifest(Json tracks) {
  return Json{{"formatVersion", 1},     {"shareId", "share-9"},   {"sourceProjectId", "their-release"},
              {"sourceProducer", "Ada"}, {"name", "Night Drive"}, {"artist", "Ada K"},
              {"releaseDate", "2025-01-07"}, {"notes", "n"},      {"releaseType", "ep"},
              {"coverAsset", "cover.png"}, {"exportedAtMs", 5},   {"tracks", std::move(tracks)}};
}

class ShareImport : public test::ShareFixture {
 protected:
  fs::path bundle() const { return dir / "bundle.zip"; }
  fs::path imports() const { return dir / "organizer" / "imports"; }

  // The two audio entries differ in bytes, which shows whether a track received its own file, and
  // the second has an upper-case extension.
  void write_good_bundle() {
    Json tracks = Json::array({manifest_track("1", "audio/01 - One.wav"), manifest_track("2", "audio/02 - Two.FLAC")});
    write_zip(bundle(), {{"manifest.json", manifest(tracks).dump()},
                         {"cover.png", "PNGDATA"},
                         {"audio/01 - One.wav", "RIFF-one"},
                         {"audio/02 - Two.FLAC", "fLaC-two"}});
  }
  Answer import() { return call("import_shared_release", {{"zipPath", bundle().string()}}); }
  // The text a failed import rejects with.
  std::string failure() {
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. An answer
    // that isn't a JSON string comes back as raw text, so the caller's failure message still shows
    // it.
    const Answer a = import();
    EXPECT_EQ(a.kind, Answer::Kind::Reject) << a.json;
    const auto v = parse_json(a.json);
    return v && v->is_string() ? v->get<std::string>() : a.json;
  }
  // With an error code the iterator of a missing folder is simply at its end, so an imports folder
  // that was never made looks the same as an empty one. Sorting is needed because directory order
  // is unspecified.
  std::vector<std::string> import_folder_names() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(imports(), ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Both imports run at the same clock reading, as the shared `imported-1700000000000-` prefix
// shows, so the time alone cannot keep their ids apart.
TEST_F(ShareImport, MakesANewReleaseWithFreshIdsEveryTimeTheSameBundleIsOpened) {
  write_good_bundle();
  const Json first = resolved("import_shared_release", {{"zipPath", bundle().string()}});
  const Json second = resolved("import_shared_release", {{"zipPath", bundle().string()}});

  EXPECT_EQ(first["name"], "Night Drive (imported 2023-11-14)");
  EXPECT_EQ(first["artist"], "Ada K");
  EXPECT_EQ(first["releaseType"], "ep");
  EXPECT_EQ(first["origin"], "imported");
  EXPECT_EQ(first["sourceProducer"], "Ada");
  EXPECT_EQ(first["shareId"], "share-9");
  EXPECT_EQ(first["coverImageDataUrl"], "data:image/png;base64,UE5HREFUQQ==");
  EXPECT_EQ(first["originManifest"]["exportedAtMs"], 5);  // kept whole, unread keys included
  // The kept manifest still has the sender's comment id, while the comments of the release itself
  // must get new ones to pass the count below.
  EXPECT_EQ(first["originManifest"]["tracks"][0]["bounce"]["timedComments"][0]["id"], "c-1");
  ASSERT_EQ(first["tracks"].size(), 2u);

  std::set<std::string> ids;
  for (const Json* release : {&first, &second}) {
    ids.insert((*release)["id"].get<std::string>());
    EXPECT_TRUE((*release)["id"].get<std::string>().starts_with("imported-1700000000000-"));
    for (const auto& track : (*release)["tracks"]) {
      ids.insert(track["id"].get<std::string>());
      const Json& mix = track["bounces"][0];
      ids.insert(mix["id"].get<std::string>());
      EXPECT_EQ(track["finalBounceId"], mix["id"]);
      EXPECT_EQ(mix["ownsAudioFile"], true);
      for (const auto& c : mix["timedComments"]) {
        ids.insert(c["id"].get<std::string>());
        EXPECT_EQ(c["text"], "kick");
        EXPECT_EQ(c["created_at_ms"], 7);
      }
    }
  }
  // Two releases, four tracks, four mixes, four comments: no id twice.
  EXPECT_EQ(ids.size(), 14u);
  EXPECT_EQ(query("SELECT COUNT(*) FROM organizer_projects"), "2");
  EXPECT_EQ(query("SELECT COUNT(*) FROM organizer_comments"), "4");

  const Json& track = first["tracks"][1];
  EXPECT_EQ(track["sourceTrackId"], "st-2");
  EXPECT_EQ(track["title"], "Song 2");
  const Json& mix = track["bounces"][0];
  EXPECT_EQ(mix["sourceBounceId"], "sb-2");
  EXPECT_EQ(mix["fileName"], "song2.wav");
  EXPECT_EQ(mix["added_at_ms"], 42);
  const fs::path audio = mix["sourcePath"].get<std::string>();
  // The name joins the new mix id with the asset's extension in lower case: `audio/02 - Two.FLAC`
  // gives `.flac`, although `fileName` is `song2.wav`.
  EXPECT_EQ(audio, imports() / first["id"].get<std::string>() / ("import-" + mix["id"].get<std::string>() + ".flac"));
  EXPECT_EQ(read_file(audio), "fLaC-two");
  // Comparing the complete folder list also shows that no staging folder remains after a
  // successful import.
  std::vector<std::string> want = {first["id"], second["id"]};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(import_folder_names(), want);
}

TEST_F(ShareImport, RefusesBundlesThatBreakTheRulesAndLeavesNothingBehind) {
  // Returns the text of a valid one-track manifest after `change` has altered it. The byte-order
  // mark case passes an empty change, so the mark is the one thing wrong there.
  auto with = [](std::function<void(Json&)> change) {
    Json m = manifest(Json::array({manifest_track("1", "audio/a.wav")}));
    change(m);
    return m.dump();
  };
  const std::vector<BundleEntry> files = {{"cover.png", "PNG"}, {"audio/a.wav", "RIFF"}};
  auto entries = [&](std::string manifest_text) {
    std::vector<BundleEntry> e = files;
    e.push_back({"manifest.json", std::move(manifest_text)});
    return e;
  };
  struct Case {
    std::string what;
    std::vector<BundleEntry> entries;
    std::string error;  // part of the command error's text
  };
  // In the path cases the archive has no entry of the bad name, yet the expected text speaks of a
  // file outside the bundle, not of missing audio or a missing cover. Names must therefore be
  // judged before they are looked up. Likewise 1.0 fails on shape and 2 on support: the version
  // has to be an integer before its value counts.
  const std::vector<Case> cases = {
      {"no manifest", files, "Share bundle is missing the file it references: manifest.json"},
      {"manifest with a byte-order mark", entries("\xEF\xBB\xBF" + with([](Json&) {})), "manifest.json is not valid JSON"},
      {"manifest not JSON", entries("{"), "manifest.json is not valid JSON"},
      {"notes missing", entries(with([](Json& m) { m.erase("notes"); })), "notes"},
      {"comment missing", entries(with([](Json& m) { m["tracks"][0].erase("comment"); })), "comment"},
      {"version written as 1.0", entries(with([](Json& m) { m["formatVersion"] = 1.0; })),
       "manifest.json does not match the expected shape"},
      {"newer version", entries(with([](Json& m) { m["formatVersion"] = 2; })), "manifest format 2, this app supports 1"},
      {"no tracks", entries(with([](Json& m) { m["tracks"] = Json::array(); })), "This share bundle has no tracks to import."},
      {"audio missing", entries(with([](Json& m) { m["tracks"][0]["audioAsset"] = "audio/b.wav"; })),
       "Share bundle is missing the audio it references for \"Song 1\": audio/b.wav"},
      {"cover missing", entries(with([](Json& m) { m["coverAsset"] = "art.png"; })),
       "Share bundle references a cover image that isn't in the archive."},
      {"parent folder", entries(with([](Json& m) { m["tracks"][0]["audioAsset"] = "audio/../../a.wav"; })),
       "Share bundle names a file outside the bundle: audio/../../a.wav"},
      {"absolute path", entries(with([](Json& m) { m["tracks"][0]["audioAsset"] = "/etc/passwd"; })),
       "Share bundle names a file outside the bundle: /etc/passwd"},
      {"backslash", entries(with([](Json& m) { m["tracks"][0]["audioAsset"] = "audio\\a.wav"; })),
       "Share bundle names a file outside the bundle"},
      {"drive letter", entries(with([](Json& m) { m["coverAsset"] = "C:cover.png"; })),
       "Share bundle names a file outside the bundle: C:cover.png"},
  };
  // Nothing is cleaned up between cases, so a folder left by one would fail the later ones too;
  // the trace names the case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_zip(bundle(), c.entries);
    const std::string text = failure();
    EXPECT_NE(text.find(c.error), std::string::npos) << text;
    EXPECT_NE(text.find("SHARED_RELEASE_OPEN"), std::string::npos) << text;
    EXPECT_TRUE(import_folder_names().empty());
  }
  EXPECT_EQ(query("SELECT COUNT(*) FROM organizer_projects"), "0");

  // Not a ZIP at all.
  std::ofstream(bundle(), std::ios::trunc) << "not a zip";
  EXPECT_NE(failure().find("This file is not a valid share bundle (not a zip)"), std::string::npos);
}

TEST_F(ShareImport, CutsEveryEntryOffAtTheSizeItDeclared) {
  // The entry inflates to far more than the hundred bytes it declares, so
  // every declared limit passes.
  const Json m = manifest(Json::array({manifest_track("1", "audio/a.wav")}));
  for (const std::string bomb : {"audio/a.wav", "cover.png"}) {
    SCOPED_TRACE(bomb);
    std::vector<BundleEntry> entries = {{"manifest.json", m.dump()}, {"audio/a.wav", "RIFF"}, {"cover.png", "PNG"}};
    // The entry has to be deflated. A stored one would show its real length in the compressed
    // size, and the headers would contradict the declared 100 bytes before anything was unpacked.
    for (auto& e : entries)
      if (e.name == bomb) e = {bomb, std::string(3'000'000, 'x'), true};
    write_zip(bundle(), entries);
    declare_uncompressed_size(bundle(), bomb, 100);
    const std::string text = failure();
    EXPECT_NE(text.find(bomb + " contains more data than the archive declared"), std::string::npos) << text;
    EXPECT_TRUE(import_folder_names().empty());
  }
  EXPECT_EQ(query("SELECT COUNT(*) FROM organizer_projects"), "0");
}

// `imported-earlier` is empty and this test gives it no project row, yet it must survive: being
// unknown to the database is no reason for removal.
TEST_F(ShareImport, RemovesStagingFoldersOfInterruptedImportsButNothingElse) {
  fs::create_directories(imports() / ".staging-imported-1-0");
  std::ofstream(imports() / ".staging-imported-1-0" / "import-bounce-1-1.wav") << "half";
  fs::create_directories(imports() / "imported-earlier");
  write_good_bundle();
  const Json release = resolved("import_shared_release", {{"zipPath", bundle().string()}});
  std::vector<std::string> want = {"imported-earlier", release["id"]};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(import_folder_names(), want);
}

// Ids consist of prefix, time and counter. Earlier tests in the same run may have drawn numbers,
// so the first id's counter is parsed, not assumed: after `imported-5-12` the next must be
// `bounce-5-13`, even under another prefix.
TEST(NewImportId, DrawsFromOneCounterForEveryPrefix) {
  const std::string a = new_import_id("imported", 5);
  const std::string b = new_import_id("bounce", 5);
  const uint64_t na = std::stoull(a.substr(a.rfind('-') + 1));
  EXPECT_TRUE(a.starts_with("imported-5-"));
  EXPECT_EQ(b, "bounce-5-" + std::to_string(na + 1));
}

}  // namespace
}  // namespace tarrow
