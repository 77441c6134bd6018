#include "https_test_server.h"
#include "support/updates.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

TEST(Updates, OffersOnlyAStrictlyNewerVersion) {
  struct Case {
    std::string running, feed;
    bool newer;
  };
  const Case cases[] = {
      {"1.1.1", "1.1.1", false},        {"1.1.1", "1.1.0", false},
      {"1.1.1", "1.2.0-beta.1", true},  {"1.2.0-beta.1", "1.2.0", true},
      {"1.2.0", "1.2.0-beta.1", false}, {"1.2.0-beta.2", "1.2.0-beta.11", true},
      {"1.2.0-beta", "1.2.0-alpha", false}, {"1.2.0-alpha.1", "1.2.0-alpha.beta", true},
      {"1.2.0", "1.2.0+build.2", true}, {"1.2.0+build.2", "1.2.0+build.10", true},
      {"1.2.0+build.2", "1.2.0", false}, {"1.10.0", "1.9.9", false},
  };
  for (const auto& c : cases) {
    const auto running = parse_version(c.running), feed = parse_version(c.feed);
    ASSERT_TRUE(running && feed) << c.running << " " << c.feed;
    EXPECT_EQ(compare_versions(*feed, *running) == std::strong_ordering::greater, c.newer)
        << c.feed << " over " << c.running;
  }
  for (auto bad : {"1.2", "1.2.x", "01.2.3", "1.2.3-", "1.2.3-01"}) EXPECT_EQ(parse_version(bad), std::nullopt) << bad;
}

TEST(Updates, PublicationTimeText) {
  EXPECT_EQ(published_at_text("2026-01-10T12:00:00Z"), "2026-01-10 12:00:00.0 +00:00:00");
  EXPECT_EQ(published_at_text("2026-01-10T12:00:00.250+01:30"), "2026-01-10 12:00:00.25 +01:30:00");
  EXPECT_EQ(published_at_text("yesterday"), std::nullopt);
}

class FeedTest : public ::testing::Test {
 protected:
  test::HttpsTestServer server;
  test::TestSigningKey key = test::make_signing_key();
  test::TempDir data;
  std::string program = "#!/bin/sh\necho new tarrow\n";
  std::string feed_version = "1.2.0";
  std::string signature = test::sign_base64(key, program);
  bool send_length = true;
  int download_status = 200;
  std::vector<fs::path> launched;
  std::vector<int> exits;
  std::vector<std::string> events;
  UpdaterState state;

  void SetUp() override {
    server.on_get([this](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/feed.json") {
        res.set_content(R"({"version":")" + feed_version + R"(","notes":"Faster saves","pub_date":"2026-01-10T12:00:00Z",)"
                            R"("platforms":{"linux-x86_64":{"url":")" + server.url("/tarrow-studio-1.2.0.run") +
                            R"(","signature":")" + signature + R"("}}})",
                        "application/json");
      } else if (download_status != 200) {
        res.status = download_status;
      } else if (send_length) {
        res.set_content(program, "application/octet-stream");
      } else {
        res.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
          sink.write(program.data(), program.size());
          sink.done();
          return true;
        });
      }
    });
  }

  UpdaterFactory factory(std::string public_key = {}) {
    return [this, public_key] {
      UpdaterConfig c;
      c.feed_url = server.url("/feed.json");
      c.public_key = public_key.empty() ? key.public_base64 : public_key;
      c.running_version = "1.1.1";
      c.http.ca_file = server.ca_file();
      c.download_dir = data / "updates";
      c.launch = [this](const fs::path& p) -> std::expected<void, std::string> {
        launched.push_back(p);
        return {};
      };
      c.exit = [this](int code) { exits.push_back(code); };
      return make_feed_updater(c);
    };
  }
  std::function<void(std::string)> sink() {
    return [this](std::string e) { events.push_back(std::move(e)); };
  }
};

TEST_F(FeedTest, ChecksOncePerRunUnlessAsked) {
  auto first = check_for_app_update(state, factory(), "1.1.1", false);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(to_json(*first), R"({"current_version":"1.1.1","available":true,"version":"1.2.0","notes":"Faster saves",)"
                             R"("published_at":"2026-01-10 12:00:00.0 +00:00:00","checked":true,"set_up":true})");
  auto again = check_for_app_update(state, factory(), "1.1.1", false);
  EXPECT_EQ(to_json(*again), R"({"current_version":"1.1.1","available":false,"version":null,"notes":null,)"
                             R"("published_at":null,"checked":false,"set_up":true})");
  EXPECT_EQ(server.gets().size(), 1u);

  feed_version = "1.1.1";
  auto manual = check_for_app_update(state, factory(), "1.1.1", true);
  EXPECT_TRUE(manual->checked);
  EXPECT_FALSE(manual->available);
  EXPECT_FALSE(state.pending_update.has_value());

  // Nothing pending and nothing newer: the install asks the feed and says no.
  EXPECT_EQ(install_app_update(state, factory(), sink()), false);
  EXPECT_TRUE(events.empty());
}

TEST_F(FeedTest, AnUpdaterThatCannotBeBuiltStillCountsAsTheRunsCheck) {
  UpdaterFactory broken = [] { return make_feed_updater(UpdaterConfig{.feed_url = "http://feed.example/latest.json"}); };
  EXPECT_EQ(check_for_app_update(state, broken, "1.1.1", false).error(),
            "Could not initialize the updater: the release feed must be an https address");
  EXPECT_TRUE(state.checked_this_run);
  EXPECT_FALSE(check_for_app_update(state, factory(), "1.1.1", false)->checked);
}

TEST_F(FeedTest, ACopyWithoutAReleaseFeedSaysSoOnceAndNeverFails) {
  UpdaterFactory none = [] { return make_feed_updater(UpdaterConfig{}); };
  for (const bool manual : {false, true, true}) {
    auto answer = check_for_app_update(state, none, "1.1.1", manual);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_FALSE(answer->set_up);
    EXPECT_FALSE(answer->checked);
    EXPECT_FALSE(answer->available);
  }
  EXPECT_EQ(to_json(*check_for_app_update(state, none, "1.1.1", true)),
            R"({"current_version":"1.1.1","available":false,"version":null,"notes":null,"published_at":null,"checked":false,"set_up":false})");
}

TEST_F(FeedTest, InstallsAVerifiedDownloadWithProgress) {
  ASSERT_TRUE(check_for_app_update(state, factory(), "1.1.1", true).has_value());
  send_length = false;
  auto installed = install_app_update(state, factory(), sink());
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_TRUE(*installed);
  EXPECT_EQ(server.gets().size(), 2u);  // the pending release was used, not the feed again
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), R"({"phase":"downloading","downloaded":0,"total":null})");
  EXPECT_EQ(events[events.size() - 2],
            R"({"phase":"downloading","downloaded":)" + std::to_string(program.size()) + R"(,"total":null})");
  EXPECT_EQ(events.back(), R"({"phase":"installing","downloaded":0,"total":null})");
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0], data / "updates" / "tarrow-studio-1.2.0.run");
  struct stat st {};
  ASSERT_EQ(::stat(launched[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(exits, std::vector<int>{0});

  send_length = true;
  events.clear();
  ASSERT_TRUE(install_app_update(state, factory(), sink()).has_value());
  EXPECT_NE(events[1].find(R"("total":)" + std::to_string(program.size())), std::string::npos) << events[1];
}

TEST_F(FeedTest, RefusesABadSignatureAndAFailedDownload) {
  signature = test::sign_base64(test::make_signing_key(), program);
  auto bad = install_app_update(state, factory(), sink());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "Could not install the update: the update's signature does not match the download");
  EXPECT_TRUE(launched.empty());
  EXPECT_FALSE(fs::exists(data / "updates" / "tarrow-studio-1.2.0.run"));

  signature = test::sign_base64(key, program);
  EXPECT_TRUE(install_app_update(state, factory("AAAA"), sink()).error().find("signature") != std::string::npos);
  download_status = 404;
  EXPECT_EQ(install_app_update(state, factory(), sink()).error(),
            "Could not install the update: Download request failed with status: 404 Not Found");
  EXPECT_TRUE(launched.empty());
  EXPECT_TRUE(exits.empty());
}

TEST_F(FeedTest, TheLockIsNeverWaitedFor) {
  std::unique_lock held(state.lock);
  auto check = check_for_app_update(state, factory(), "1.1.1", true);
  EXPECT_FALSE(check->checked);
  EXPECT_EQ(install_app_update(state, factory(), sink()).error(), "Tarrow is already installing an update.");
  EXPECT_TRUE(server.gets().empty());
}

TEST(Updates, FeedWithoutASignedDownloadIsRefused) {
  EXPECT_TRUE(parse_release_feed(R"({"version":"2.0.0","platforms":{}})", "linux-x86_64").error().find("signed") !=
              std::string::npos);
  EXPECT_TRUE(parse_release_feed(R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":"https://x.invalid/a"}}})",
                                 "linux-x86_64")
                  .error()
                  .find("signature") != std::string::npos);
  EXPECT_FALSE(parse_release_feed(
                   R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":"http://x.invalid/a","signature":"x"}}})",
                   "linux-x86_64")
                   .has_value());
}

}  // namespace
}  // namespace tarrow
