/*
 * Pins down the rules the share client applies before it sends or stores something: which
 * addresses count, how an id becomes one path segment, which headers may go out, when a silent
 * transfer expires, and how the token is added to a request and kept on disk. Most tests run a
 * table of inputs through a single call and need neither server nor file. The token file tests
 * share a fixture with a temporary folder, and there the order matters: each save, load or removal
 * acts on what the step before left behind.
 */
#include "share/share_client.h"
#include "share/share_http.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

TEST(ShareBaseUrl, AcceptsHttpsAndLoopbackHttpOnly) {
  struct Case {
    // No value stands for a missing setting, which is a different row from the empty text; both
    // are refused.
    std::optional<std::string_view> configured;
    std::optional<std::string_view> want;
  };
  const Case cases[] = {
      {"https://share.tarrow.app", "https://share.tarrow.app"},
      {"  https://share.tarrow.app//  ", "https://share.tarrow.app"},
      {"\u00a0https://share.tarrow.app/\u2003", "https://share.tarrow.app"},
      {"https://share.tarrow.app/v1/", "https://share.tarrow.app/v1"},
      {"http://127.0.0.1:8123/", "http://127.0.0.1:8123"},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"http://localhost:9/base", "http://localhost:9/base"},
      {"https://", std::nullopt},
      {"HTTPS://share.tarrow.app", std::nullopt},
      {"http://example.test", std::nullopt},
      {"http://192.168.1.5:8000", std::nullopt},
      // A loopback prefix that goes on into another host name is not this machine.
      {"http://localhost.example.net", std::nullopt},
      {"http://127.0.0.1.example.net:80", std::nullopt},
      {"ftp://share.tarrow.app", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = share_service_base_url(c.configured);
    EXPECT_EQ(got, c.want ? std::optional<std::string>(std::string(*c.want)) : std::nullopt)
        << (c.configured ? *c.configured : "<none>");
  }
}

TEST(SharePathSegment, PercentEncodesAnIdIntoExactlyOneSegment) {
  // A percent sign in the id is encoded as well, so %2F becomes %252F and decoding once gives the
  // id back. Dots are written out only when the whole id is "." or "..", since those would mean a
  // step in the path; "a..b" stays as it is.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"shr-1", "shr-1"}, {"a/b c", "a%2Fb%20c"}, {"x?y#z", "x%3Fy%23z"}, {"..", "%2E%2E"}, {".", "%2E"},
      {"a..b", "a..b"},   {"é", "%C3%A9"},        {"%2F", "%252F"},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(path_segment(id).value(), want) << id;
  // An empty id would leave a path that ends at the slash and names the whole collection, so it
  // gives a local error instead of a segment.
  const auto empty = path_segment("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code, "local");
}

TEST(ShareAddresses, OnlyHttpsOrLoopbackHttpMayBeSentTo) {
  const std::pair<std::string_view, bool> cases[] = {
      {"https://storage.example.com/b/x?sig=1", true},
      {"http://127.0.0.1:9/upload", true},
      {"http://localhost/upload", true},
      {"http://storage.example.com/upload", false},
      {"http://127.0.0.1.example.com/upload", false},
      {"file:///etc/passwd", false},
      {"ftp://storage.example.com/x", false},
      {"scp://storage.example.com/x", false},
      {"//storage.example.com/x", false},
      {"not an address", false},
      {"", false},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(is_allowed_share_address(url), want) << url;
}

TEST(ShareHeaders, RefuseControlCharactersAndNamesThatAreNotTokens) {
  // The NUL row passes its length, 8, by hand: three letters, the NUL and four more. Without it
  // the view would end at the NUL and hold only "nul", a value that may be sent. Tab is the one
  // control character accepted here, and a value may be empty while a name may not.
  const std::tuple<std::string_view, std::string_view, bool> cases[] = {
      {"x-amz-meta", "value with spaces", true},
      {"Content-Type", "audio/mpeg", true},
      {"x-empty", "", true},
      {"x-a", "one\r\nAuthorization: Bearer stolen", false},
      {"x-a", "one\nmore", false},
      {"x-a", std::string_view("nul\0here", 8), false},
      {"x-a", "bell\x07", false},
      {"x-a", "del\x7f", false},
      {"x-a", "a\tb", true},
      {"x a", "v", false},
      {"x:a", "v", false},
      {"", "v", false},
      {"x\r\ny", "v", false},
  };
  for (const auto& [name, value, want] : cases) EXPECT_EQ(is_sendable_header(name, value), want) << name << ": " << value;
}

TEST(IdleWatch, MeasuresSilenceNotTheLengthOfTheTransfer) {
  // A transfer that keeps moving for ten minutes never expires...
  IdleWatch moving(90'000, 0);
  // Every 30 s brings 1,000 more bytes, so the silence counted from the last change never gets
  // near 90 s.
  for (int64_t t = 0, bytes = 0; t <= 600'000; t += 30'000, bytes += 1'000) EXPECT_FALSE(moving.expired(bytes, t)) << t;
  // ...while 90 s of silence is the limit, however the silence began.
  IdleWatch silent(90'000, 1'000);
  // Watching began at 1,000 ms, so the 90,000 ms are full at 91,000. That instant still passes;
  // one millisecond more expires.
  EXPECT_FALSE(silent.expired(0, 91'000));
  EXPECT_TRUE(silent.expired(0, 91'001));
  IdleWatch stalled(90'000, 0);
  // This call also does work: it sees the count go from 0 to 5,000 and starts the silence again at
  // 10,000, which moves the limit to 100,000. Without it, the next line would be the first to see
  // those bytes.
  EXPECT_FALSE(stalled.expired(5'000, 10'000));
  EXPECT_FALSE(stalled.expired(5'000, 100'000));
  EXPECT_TRUE(stalled.expired(5'000, 100'001));
}

TEST(UniqueShareBlobs, KeepsTheFirstOfEachDigestInOrder) {
  struct Blob {
    std::string sha256;
    std::string content_type;
  };
  // The third blob repeats digest "a" and is dropped along with its image/png, so the first
  // content type stays. "A" is kept because digests are compared with their case.
  const std::vector<Blob> blobs = {{"a", "audio/mpeg"}, {"b", "audio/mpeg"}, {"a", "image/png"}, {"A", "audio/mpeg"}};
  const auto unique = unique_share_blobs(blobs);
  ASSERT_EQ(unique.size(), 3u);
  EXPECT_EQ(unique[0].sha256, "a");
  EXPECT_EQ(unique[0].content_type, "audio/mpeg");
  EXPECT_EQ(unique[1].sha256, "b");
  EXPECT_EQ(unique[2].sha256, "A");
  EXPECT_EQ(blobs.size(), 4u);
  EXPECT_TRUE(unique_share_blobs(std::vector<Blob>{}).empty());
}

TEST(WithShareToken, WithoutATokenDropsTheRequestAs401) {
  HttpSettings settings;
  auto client = build_share_client("http://127.0.0.1:1/", std::nullopt, settings).value();
  EXPECT_EQ(client.base_url, "http://127.0.0.1:1");
  // The 401 is made here, not received: with no token there is no request to send, only this
  // error.
  const auto refused = with_share_token(client, service_request(client, "GET", "/phones"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), new_share_error(401, "token_missing", std::string(kNoTokenAtHand)));

  client.token = "t0k";
  const auto sent = with_share_token(client, service_request(client, "POST", "/phones", "{}")).value();
  EXPECT_EQ(sent.url, "http://127.0.0.1:1/phones");
  // Vectors compare element by element, so this fixes the order and rules out any further header.
  const std::vector<std::pair<std::string, std::string>> want = {{"Content-Type", "application/json"},
                                                                 {"Authorization", "Bearer t0k"}};
  EXPECT_EQ(sent.headers, want);
}

class ShareTokenFile : public ::testing::Test {
 protected:
  // The stream is a temporary that closes at the end of the statement, so the bytes are in the
  // file before a test loads it.
  void write(const std::string& bytes) { std::ofstream(dir / "share-token", std::ios::binary) << bytes; }
  std::string read() {
    std::ifstream in(dir / "share-token", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  test::TempDir dir;
};

TEST_F(ShareTokenFile, ReadsTrimmedAndTakesBlankMissingOrBrokenTextAsNoToken) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"tok-1", "tok-1"},
      {"  tok-2\r\n", "tok-2"},
      {"", std::nullopt},
      {" \n\t ", std::nullopt},
      {std::string("tok\xff\xfe"), std::nullopt},
      {"tok\nsecond", std::nullopt},  // no request could carry it
      {std::nullopt, std::nullopt},
  };
  for (const auto& [content, want] : cases) {
    // Clears the previous row's file, or the row without content would read that one.
    fs::remove(dir / "share-token");
    if (content) write(*content);
    const auto got = load_share_token(dir.path());
    // Two layers: the outer result fails only on a read error, while "no token" is a success that
    // holds an empty optional.
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, want) << (content ? *content : "<no file>");
  }
}

TEST_F(ShareTokenFile, AReadErrorIsReportedRatherThanTakenAsNoToken) {
  // A folder in the token's place exists but cannot be read as a file, which sets it apart from a
  // missing one.
  fs::create_directory(dir / "share-token");
  const auto got = load_share_token(dir.path());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("Couldn't read the share links code: ")) << got.error();
}

TEST_F(ShareTokenFile, SavesExactlyForTheUserAloneThroughATemporaryFile) {
  // Neither level exists yet, so the save has to create both.
  const fs::path folder = dir / "new" / "data";
  ASSERT_TRUE(save_share_token(folder, "tok-α 1"));
  auto read_back = [&] {
    std::ifstream in(folder / "share-token", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(read_back(), "tok-α 1");
  struct stat info {};
  ASSERT_EQ(::stat((folder / "share-token").c_str(), &info), 0);
  // The mask drops the file type bits; 0600 leaves reading and writing to the owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600);

  // A leftover temporary file with wide permissions does not widen the new token's.
  std::ofstream(folder / "share-token.tmp") << "old";
  ::chmod((folder / "share-token.tmp").c_str(), 0666);
  ::chmod((folder / "share-token").c_str(), 0644);
  ASSERT_TRUE(save_share_token(folder, "short"));
  // The new text is shorter than the old one, so leftover bytes would show here.
  EXPECT_EQ(read_back(), "short");
  ASSERT_EQ(::stat((folder / "share-token").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  EXPECT_FALSE(fs::exists(folder / "share-token.tmp"));

  forget_share_token(folder);
  EXPECT_FALSE(fs::exists(folder / "share-token"));
  forget_share_token(folder);  // nothing there: nothing happens
  forget_share_token(dir / "never");
}

TEST_F(ShareTokenFile, AFailedSaveLeavesNoTemporaryFileBehind) {
  // The token's place is taken by a folder with content: the rename fails.
  fs::create_directories(dir / "share-token" / "inside");
  const auto saved = save_share_token(dir.path(), "tok-new");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Couldn't save the share links code: ")) << saved.error();
  // A temporary file left here could still hold the new token.
  EXPECT_FALSE(fs::exists(dir / "share-token.tmp"));
  EXPECT_TRUE(fs::exists(dir / "share-token" / "inside"));
}

}  // namespace
}  // namespace tarrow
