/*
 * Checks the problem report from its texts to its delivery. The first tests call the helpers
 * directly: clipping, file names, message JSON, summary reading, status texts and the address
 * check. The ReportInboxTest cases then send whole reports to an HTTPS server in the same process
 * and compare the parts it recorded, or the error text the sender returns. The screenshot travels
 * apart from the report, through store_report_screenshot, so the inbox tests that ask for one set
 * that slot first.
 */
#include "base/json_read.h"
#include "https_test_server.h"
#include "support/report_send.h"
#include "support/report_snapshot.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ReportSend, ClipsTextsByCodePoints) {
  struct Case {
    std::string text;
    size_t limit;
    std::string want;
  };
  // Blank text, the no-break space included, becomes a dash. At 2,000 code points of 2,000 nothing
  // is cut; at 2,500 the ellipsis takes the last place, so 1,999 letters stay.
  const Case cases[] = {
      {"", 256, "\u2014"},
      {" \u00a0\t ", 256, "\u2014"},
      {"  Crash on save  ", 256, "Crash on save"},
      {repeat("\u00e9", 2000), 2000, repeat("\u00e9", 2000)},
      {repeat("\u00e9", 2500), 2000, repeat("\u00e9", 1999) + "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(clip_embed_text(c.text, c.limit), c.want) << c.text.substr(0, 20);
}

TEST(ReportSend, FileNamesKeepOnlySafeCharacters) {
  // Spaces and brackets are dropped, while a wrong or upper-case ending gives the default name, as
  // does an ending with nothing before it. 196 letters plus .txt make 200 characters, already too
  // long.
  const std::pair<std::string, std::string> cases[] = {
      {"my report (1).txt", "myreport1.txt"},
      {"report.TXT", "tarrow-studio-report.txt"},
      {"notes.md", "tarrow-studio-report.txt"},
      {"", "tarrow-studio-report.txt"},
      {".txt", "tarrow-studio-report.txt"},
      {repeat("a", 196) + ".txt", "tarrow-studio-report.txt"},
      {"tarrow-studio-report-2026-03-05T14-07-09-250.txt", "tarrow-studio-report-2026-03-05T14-07-09-250.txt"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(report_file_name(name), want) << name;
  EXPECT_EQ(capture_file_name("tarrow-capture-session-1.jsonl"), "tarrow-capture-session-1.jsonl");
  EXPECT_EQ(capture_file_name("capture.txt"), "tarrow-capture.jsonl");
}

TEST(ReportSend, MessageKeepsFieldsWithinTheBudget) {
  // Clipping leaves 256 for the author, 256 for the title and 2,000 for the description; with the
  // footer's 20 that is the 2,532 below. Each field adds 10 + 1,024 = 1,034.
  ReportSummary s{repeat("a", 300), repeat("t", 300), repeat("d", 2500), {}, "2026-03-05T14:07:09.250Z"};
  for (int i = 0; i < 30; ++i) s.fields.push_back({repeat("n", 10), repeat("v", 1024), i % 2 == 0});
  auto message = parse_json(report_payload_json(s, std::nullopt));
  ASSERT_TRUE(message.has_value());
  const Json& embed = (*message)["embeds"][0];
  EXPECT_EQ(embed["fields"].size(), 3u);  // 2,532 + 3 × 1,034 = 5,634; a fourth would pass 5,800
  EXPECT_EQ(embed["author"]["name"].get<std::string>(), repeat("a", 255) + "\u2026");
  EXPECT_FALSE(embed.contains("image"));

  // The whole text is compared, so key order counts: keys come out sorted by name. Blank title,
  // description and value turn into dashes, and the image entry appears because a file name is
  // passed.
  ReportSummary small{"Ann", " ", "", {{"Where", "", true}}, "2026-03-05T14:07:09.250Z"};
  EXPECT_EQ(report_payload_json(small, "tarrow-screen.jpg"),
            R"({"allowed_mentions":{"parse":[]},"embeds":[{"author":{"name":"Ann"},"description":"—","fields":[)"
            R"({"inline":true,"name":"Where","value":"—"}],"footer":{"text":"Full report attached"},)"
            R"("image":{"url":"attachment://tarrow-screen.jpg"},"timestamp":"2026-03-05T14:07:09.250Z","title":"—"}],)"
            R"("flags":4096})");
}

TEST(ReportSend, ReadsTheSummaryAsObjectOrArray) {
  // One list may mix fields written as objects and as arrays; a missing inline reads as false and
  // the unknown key x is ignored.
  auto as_object = read_report_summary(*parse_json(
      R"({"author":"A","title":"T","description":"D","fields":[{"name":"N","value":"V"},["M","W",true]],"timestamp":"S","x":1})"));
  ASSERT_TRUE(as_object.has_value()) << as_object.error();
  EXPECT_FALSE(as_object->fields[0].inline_);
  EXPECT_TRUE(as_object->fields[1].inline_);
  EXPECT_TRUE(read_report_summary(*parse_json(R"(["A","T","D",[],"S"])")).has_value());
  // Leaving inline out is allowed, but null isn't a boolean, and a fourth array element is refused
  // rather than dropped.
  EXPECT_FALSE(read_summary_field(*parse_json(R"({"name":"N","value":"V","inline":null})")).has_value());
  EXPECT_FALSE(read_summary_field(*parse_json(R"(["N","V",true,1])")).has_value());
  EXPECT_EQ(read_report_summary(*parse_json(R"({"author":"A","title":"T","description":"D","fields":[]})")).error(),
            "missing field `timestamp`");
}

TEST(ReportSend, StatusTexts) {
  EXPECT_EQ(report_status_error(404),
            "The report inbox isn't accepting reports (HTTP 404). Use Copy report or Save as file instead.");
  EXPECT_EQ(report_status_error(400), "The report wasn't accepted (HTTP 400). Use Copy report or Save as file instead.");
  EXPECT_EQ(report_status_error(503), "The report inbox is having trouble (HTTP 503). Try again in a few minutes.");
  EXPECT_EQ(report_status_error(413), "The report is too large to send. Use Save as file and send it another way.");
  EXPECT_EQ(report_status_error(429), "Too many reports were sent just now. Wait a minute, then send again.");
}

TEST(ReportSend, InboxAddressMustBeHttps) {
  EXPECT_FALSE(report_inbox_usable(""));
  EXPECT_FALSE(report_inbox_usable("   "));
  EXPECT_FALSE(report_inbox_usable("http://127.0.0.1:9/hook"));
  // The scheme is matched in lower case only, while blanks around the address are ignored.
  EXPECT_FALSE(report_inbox_usable("HTTPS://example.invalid/hook"));
  EXPECT_TRUE(report_inbox_usable("  https://example.invalid/hook"));

  ProblemReport report{{"A", "T", "D", {}, "S"}, "text", "r.txt", true, std::nullopt};
  EXPECT_EQ(send_problem_report(report, ReportInbox{.address = "http://127.0.0.1:9/hook"}).error(),
            "This copy of Tarrow has no report inbox set up. Use Copy report or Save as file instead.");
}

// GoogleTest builds a new fixture for each test, so the server starts with no posts and answers
// 204. The screenshot slot is not part of the fixture.
class ReportInboxTest : public ::testing::Test {
 protected:
  test::HttpsTestServer server;
  const std::string secret_path = "/api/webhooks/123/s3cr3t-token";
  ReportInbox inbox() {
    ReportInbox in{.address = "  " + server.url(secret_path) + " "};
    in.http.ca_file = server.ca_file();
    return in;
  }
  ProblemReport report(bool screenshot, std::optional<CaptureAttachment> capture) {
    return {{"Ann", "Crash", "It broke", {{"Tarrow", "v1.1.1", true}}, "2026-03-05T14:07:09.250Z"},
            "TARROW STUDIO \u2014 PROBLEM REPORT\n",
            "tarrow-studio-report-2026-03-05T14-07-09-250.txt",
            screenshot,
            std::move(capture)};
  }
};

TEST_F(ReportInboxTest, ReportArrivesWithItsPartsInOrder) {
  const std::vector<uint8_t> jpeg{0xFF, 0xD8, 0xFF, 0xE0, 'j', 'p', 'g'};
  store_report_screenshot(jpeg);
  auto sent = send_problem_report(report(true, CaptureAttachment{"tarrow-capture-s1.jsonl", "{\"a\":1}\n"}), inbox());
  ASSERT_TRUE(sent.has_value()) << sent.error();
  // The same picture can go again: sending never empties the slot.
  ASSERT_TRUE(send_problem_report(report(true, std::nullopt), inbox()).has_value());

  const auto posts = server.posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].path, secret_path);
  // Some HTTP clients announce a large body with an Expect header and wait for a go-ahead; none is
  // expected here.
  EXPECT_EQ(posts[0].headers.count("Expect"), 0u);
  const auto& p = posts[0].parts;
  ASSERT_EQ(p.size(), 4u);
  // Parts are compared by position: the capture, files[2], goes before the picture, files[1], so
  // the number in the name isn't the order of sending.
  const std::vector<std::tuple<std::string, std::string, std::string>> want = {
      {"payload_json", "", ""},
      {"files[0]", "tarrow-studio-report-2026-03-05T14-07-09-250.txt", "text/plain; charset=utf-8"},
      {"files[2]", "tarrow-capture-s1.jsonl", "application/x-ndjson"},
      {"files[1]", "tarrow-screen.jpg", "image/jpeg"},
  };
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(std::tie(p[i].name, p[i].file_name, p[i].content_type), want[i]) << i;
  auto message = parse_json(p[0].content);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ((*message)["embeds"][0]["image"]["url"], "attachment://tarrow-screen.jpg");
  EXPECT_EQ((*message)["embeds"][0]["title"], "Crash");
  EXPECT_EQ(p[1].content, "TARROW STUDIO \u2014 PROBLEM REPORT\n");
  EXPECT_EQ(p[2].content, "{\"a\":1}\n");
  EXPECT_EQ(p[3].content, std::string(jpeg.begin(), jpeg.end()));
  // Without a capture the picture is still files[1]: the numbers don't shift.
  EXPECT_EQ(posts[1].parts.back().name, "files[1]");
}

TEST_F(ReportInboxTest, RefusalsAndMissingPartsNeverLeakTheAddress) {
  store_report_screenshot(std::nullopt);
  EXPECT_EQ(send_problem_report(report(true, std::nullopt), inbox()).error(),
            "The screenshot is no longer available. Remove it and send again, or close and reopen Report a problem.");
  // One byte over the limit; exactly 6,000,000 passes below.
  EXPECT_EQ(send_problem_report(report(false, CaptureAttachment{"c.jsonl", std::string(6'000'001, 'x')}), inbox()).error(),
            "The session capture is too large to send. Remove it and send again, or save it as a file.");
  // Both refusals come before any request is made.
  EXPECT_TRUE(server.posts().empty());

  auto at_limit = send_problem_report(report(false, CaptureAttachment{"c.jsonl", std::string(6'000'000, 'x')}), inbox());
  EXPECT_TRUE(at_limit.has_value());

  for (int status : {404, 503}) {
    server.answer_posts_with(status);
    EXPECT_EQ(send_problem_report(report(false, std::nullopt), inbox()).error(), report_status_error(status));
  }

  // No server behind the address: the text says so, without the address.
  ReportInbox nobody{.address = "https://127.0.0.1:1/api/webhooks/123/s3cr3t-token"};
  // The certificate is given here too, so the failure is the connection's and not a matter of
  // trust.
  nobody.http.ca_file = server.ca_file();
  EXPECT_EQ(send_problem_report(report(false, std::nullopt), nobody).error(),
            "Couldn't reach the internet to send the report. Check your connection, then send again.");

  // A certificate the client does not trust is refused.
  ReportInbox untrusted{.address = server.url(secret_path)};
  // ca_file isn't set, so nothing vouches for the self-signed certificate.
  const auto refused = send_problem_report(report(false, std::nullopt), untrusted);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("Couldn't send the report: ")) << refused.error();
  // The path holds the token, so the error text must not repeat it.
  EXPECT_EQ(refused.error().find("s3cr3t"), std::string::npos);
}

TEST_F(ReportInboxTest, ASlowInboxIsCutOffAtTheLimit) {
  // The server takes the whole post and then waits, so no answer can come before the 300 ms are
  // over.
  server.hold();
  ReportInbox in = inbox();
  in.http.total_limit = std::chrono::milliseconds(300);
  EXPECT_EQ(send_problem_report(report(false, std::nullopt), in).error(),
            "Sending took too long and was stopped. Check your internet connection, then send again.");
  server.release();
}

}  // namespace
}  // namespace tarrow
