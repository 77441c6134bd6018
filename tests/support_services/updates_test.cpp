/*
 * Runs the updater against a local HTTPS server that plays both the release feed and the download.
 * FeedTest holds the knobs for the server's answers, builds an updater from them through
 * factory(), and records launches, exits and progress events instead of letting them happen. A
 * Gate holds server answers back, so tests can look at the updater in the middle of a request
 * without guessing at delays. The stalled-server cases then shrink the transfer limits and expect
 * a fixed error and a usable updater afterwards. Version order, time text, limits and feed parsing
 * are checked without a server.
 */
#include "https_test_server.h"
#include "support/updates.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

TEST(Updates, OffersOnlyAStrictlyNewerVersion) {
  struct Case {
    std::string running, feed;
    bool newer;
  };
  // Pre-release parts compare number by number, so beta.2 is below beta.11, and a number ranks
  // below a word, so alpha.1 is below alpha.beta. Build parts count too: 1.2.0+build.2 is newer
  // than 1.2.0, although Semantic Versioning gives them no weight.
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
  // Refused here are a missing part, a part that is no number, a leading zero, an empty
  // pre-release, and a leading zero in a numeric pre-release.
  for (auto bad : {"1.2", "1.2.x", "01.2.3", "1.2.3-", "1.2.3-01"}) EXPECT_EQ(parse_version(bad), std::nullopt) << bad;
}

TEST(Updates, PublicationTimeText) {
  // The text has at least one fraction digit, drops trailing zeros (.250 becomes .25), and writes
  // the offset with seconds, with Z as +00:00:00.
  EXPECT_EQ(published_at_text("2026-01-10T12:00:00Z"), "2026-01-10 12:00:00.0 +00:00:00");
  EXPECT_EQ(published_at_text("2026-01-10T12:00:00.250+01:30"), "2026-01-10 12:00:00.25 +01:30:00");
  EXPECT_EQ(published_at_text("yesterday"), std::nullopt);
}

// Holds the server's answers back until opened, for at most `most`: a client
// that never gives up still ends its test, with an answer it did not expect.
class Gate {
 public:
  ~Gate() { open(); }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Answers whether the gate was opened before `most` had passed.
  bool wait(std::chrono::milliseconds most) {
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wake-ups and makes a wait on an open gate return true
    // at once. Nothing closes the gate again, so later requests are not held either.
    return changed_.wait_for(lock, most, [this] { return open_; });
  }
  // A held request tells that it has arrived; the test waits for that.
  void arrived() {
    std::lock_guard lock(mutex_);
    ++arrivals_;
    changed_.notify_all();
  }
  void wait_for_arrival() {
    std::unique_lock lock(mutex_);
    // Arrivals are counted and not reset, so a request that came in before this call is not
    // missed.
    changed_.wait(lock, [this] { return arrivals_ > 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int arrivals_ = 0;
};

// A port that takes connections and never says a word, not even the TLS
// handshake's first; after a long while it closes.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The address is zeroed, so port 0 is bound and the system picks a free port; getsockname then
    // reads back which one it was. Nothing calls accept: the system completes connections in the
    // listen queue by itself, so a client connects and then waits for a TLS answer that does not
    // come.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&at), size) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) != 0)
      throw std::runtime_error("no port to listen on");
    port_ = ntohs(at.sin_port);
    // Started last, once the socket is listening, because the thread closes that socket when the
    // gate opens or after 30 seconds.
    closer_ = std::thread([this] {
      gate_.wait(std::chrono::seconds(30));
      ::close(fd_);
    });
  }
  ~SilentListener() {
    // The gate must open before the join, or the destructor would wait out the rest of the 30
    // seconds. The join is needed because destroying a running std::thread ends the program.
    gate_.open();
    closer_.join();
  }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  Gate gate_;
  int fd_ = -1;
  int port_ = 0;
  std::thread closer_;
};

// How the test's server answers a request of the feed or of the download.
enum class Serve { Normally, Stall, Trickle };

class FeedTest : public ::testing::Test {
 protected:
  test::HttpsTestServer server;
  Gate gate;
  Serve feed_serve = Serve::Normally;
  Serve download_serve = Serve::Normally;
  std::optional<std::string> feed_address;
  std::function<void(UpdaterConfig&)> tune;
  test::TestSigningKey key = test::make_signing_key();
  test::TempDir data;
  std::string program = "#!/bin/sh\necho new tarrow\n";
  std::string feed_version = "1.2.0";
  // Built from key and program, so it must be declared after both: members are initialised in the
  // order of their declaration.
  std::string signature = test::sign_base64(key, program);
  bool send_length = true;
  int download_status = 200;
  std::vector<fs::path> launched;
  std::vector<int> exits;
  std::vector<std::string> events;
  UpdaterState state;

  // Built anew for each request, so a test that changes feed_version or signature changes the next
  // answer. The values go into the JSON unescaped and must not contain quotes or backslashes.
  std::string feed() const {
    return R"({"version":")" + feed_version + R"(","notes":"Faster saves","pub_date":"2026-01-10T12:00:00Z",)"
           R"("platforms":{"linux-x86_64":{"url":")" + server.url("/tarrow-studio-1.2.0.run") +
           R"(","signature":")" + signature + R"("}}})";
  }

  // Answers as `how` says: a stalled answer comes whole after a long wait,
  // a trickled one a byte at a time.
  void serve(Serve how, std::string body, const std::string& type, httplib::Response& res) {
    // Reports the arrival before it waits, so the test can act while the request is held. Once the
    // wait ends, the code falls through to the whole answer.
    if (how == Serve::Stall) {
      gate.arrived();
      gate.wait(std::chrono::seconds(30));
    }
    if (how != Serve::Trickle) return res.set_content(body, type);
    gate.arrived();
    // Taken before the call below, because body is moved into the lambda in the same argument
    // list.
    const size_t length = body.size();
    res.set_content_provider(length, type, [this, body = std::move(body)](size_t offset, size_t, httplib::DataSink& sink) {
      // Sends one byte per 100 ms, about 10 a second: the 26 bytes of program would need some 2.6
      // seconds, more than the one-second window the stall cases set. Opening the gate makes the
      // provider return false, which ends the transfer early.
      return !gate.wait(std::chrono::milliseconds(100)) && sink.write(body.data() + offset, 1);
    });
  }

  void SetUp() override {
    // The fields are read on each request, so tests can change them between calls. Any path other
    // than the feed's counts as the download, and there a stall or trickle goes before the status,
    // and the status before the choice of sending a length.
    server.on_get([this](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/feed.json") {
        serve(feed_serve, feed(), "application/json", res);
      } else if (download_serve != Serve::Normally) {
        serve(download_serve, program, "application/octet-stream", res);
      } else if (download_status != 200) {
        res.status = download_status;
      } else if (send_length) {
        res.set_content(program, "application/octet-stream");
      } else {
        // A chunked answer carries no length, which is how the tests get progress events whose
        // total is null.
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
      // The settings are read when the factory runs, not when factory() is called, so a
      // feed_address set later still counts. An empty public_key stands for the fixture's own key.
      UpdaterConfig c;
      c.feed_url = feed_address.value_or(server.url("/feed.json"));
      c.public_key = public_key.empty() ? key.public_base64 : public_key;
      c.running_version = "1.1.1";
      c.http.ca_file = server.ca_file();
      c.download_dir = data / "updates";
      c.launch = [this](const fs::path& p) -> std::expected<void, std::string> {
        launched.push_back(p);
        return {};
      };
      // Recording returns to the caller, whereas a real exit would not, so the test goes on and
      // can look at the code.
      c.exit = [this](int code) { exits.push_back(code); };
      // Runs after the defaults are set, so a test can override any of them.
      if (tune) tune(c);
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
  // The second automatic check reports nothing and sends no request, even though the first one
  // found a release; the server's count of one request shows it.
  auto again = check_for_app_update(state, factory(), "1.1.1", false);
  EXPECT_EQ(to_json(*again), R"({"current_version":"1.1.1","available":false,"version":null,"notes":null,)"
                             R"("published_at":null,"checked":false,"set_up":true})");
  EXPECT_EQ(server.gets().size(), 1u);

  // The feed now offers the running version, so the manual check must also drop the 1.2.0 that the
  // first check left pending. Otherwise the install below would use it.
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
  // The failed build already marked the run as checked, so the automatic check below does nothing,
  // even with a working factory.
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
  // An empty configuration is an answer, not an error: set_up is false, and a manual check does
  // not change that.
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
  // The download may arrive in several pieces, so the count of events is a lower bound. The fixed
  // points are the zero at the start, the full size in the last downloading event, and the
  // installing event after it.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), R"({"phase":"downloading","downloaded":0,"total":null})");
  EXPECT_EQ(events[events.size() - 2],
            R"({"phase":"downloading","downloaded":)" + std::to_string(program.size()) + R"(,"total":null})");
  EXPECT_EQ(events.back(), R"({"phase":"installing","downloaded":0,"total":null})");
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0], data / "updates" / "tarrow-studio-1.2.0.run");
  struct stat st {};
  ASSERT_EQ(::stat(launched[0].c_str(), &st), 0);
  // The downloaded program must be executable, and by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(exits, std::vector<int>{0});

  send_length = true;
  events.clear();
  ASSERT_TRUE(install_app_update(state, factory(), sink()).has_value());
  EXPECT_NE(events[1].find(R"("total":)" + std::to_string(program.size())), std::string::npos) << events[1];
}

TEST_F(FeedTest, RefusesABadSignatureAndAFailedDownload) {
  // A signature made with a different key over the same bytes, so the key is the one thing wrong.
  // No check ran before, so the install reads the feed itself.
  signature = test::sign_base64(test::make_signing_key(), program);
  auto bad = install_app_update(state, factory(), sink());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "Could not install the update: the update's signature does not match the download");
  EXPECT_TRUE(launched.empty());
  // The refused download must not stay on disk under the name it would be launched by.
  EXPECT_FALSE(fs::exists(data / "updates" / "tarrow-studio-1.2.0.run"));

  signature = test::sign_base64(key, program);
  EXPECT_TRUE(install_app_update(state, factory("AAAA"), sink()).error().find("signature") != std::string::npos);
  download_status = 404;
  EXPECT_EQ(install_app_update(state, factory(), sink()).error(),
            "Could not install the update: Download request failed with status: 404 Not Found");
  EXPECT_TRUE(launched.empty());
  EXPECT_TRUE(exits.empty());
}

// A check or an install that is under way holds the updater; the other
// commands answer at once, and say which of the two it is.
TEST_F(FeedTest, ABusyUpdaterIsNeverWaitedForAndSaysWhatItIsDoing) {
  feed_serve = Serve::Stall;
  std::thread checking([this] {
    const auto checked = check_for_app_update(state, factory(), "1.1.1", true);
    EXPECT_TRUE(checked && checked->available);
  });
  // Without this wait the calls below could run before the thread holds the updater, and would
  // then start a check of their own.
  gate.wait_for_arrival();
  EXPECT_FALSE(check_for_app_update(state, factory(), "1.1.1", true)->checked);
  EXPECT_EQ(install_app_update(state, factory(), sink()).error(),
            "Tarrow is checking for updates. Try again once the check has finished.");
  gate.open();
  checking.join();
  // One request in all: neither refused command reached the server.
  EXPECT_EQ(server.gets().size(), 1u);
}

TEST_F(FeedTest, AnInstallUnderWayRefusesAnotherAndAnswersChecksUnchecked) {
  download_serve = Serve::Stall;
  std::thread installing([this] { EXPECT_TRUE(install_app_update(state, factory(), sink()).has_value()); });
  // The feed answers normally here, so the arrival comes from the download, and the updater is
  // busy installing rather than checking.
  gate.wait_for_arrival();
  EXPECT_FALSE(check_for_app_update(state, factory(), "1.1.1", true)->checked);
  EXPECT_EQ(install_app_update(state, factory(), sink()).error(), "Tarrow is already installing an update.");
  gate.open();
  installing.join();
  EXPECT_EQ(exits, std::vector<int>{0});
}

// A feed or a download that stalls or trickles is given up on within its
// limits (made small here), with the reason, and the updater is free again.
struct StallCase {
  std::string what;
  Serve feed, download;
  bool silent;  // the feed's port takes the connection and never answers
  bool total_only;  // no low-speed limit: only the whole request's
  std::string error;
};
// GoogleTest finds this by its name and argument type and prints the case's description instead of
// raw bytes.
void PrintTo(const StallCase& c, std::ostream* out) { *out << c.what; }

class StalledServerTest : public FeedTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(StalledServerTest, IsGivenUpOnWithinItsLimits) {
  const StallCase& c = GetParam();
  std::optional<SilentListener> silent;
  if (c.silent) silent.emplace();
  if (silent) feed_address = silent->url("/feed.json");
  feed_serve = c.feed;
  download_serve = c.download;
  // The whole request's limit is measured on a clock the test moves.
  const auto clock = std::make_shared<ManualClock>();
  // In the cases that leave the clock alone, the whole-request limit cannot run out, so the
  // connection limit or the low-speed limit must end the attempt. With total_only, zero low-speed
  // bytes leave the whole-request limit to do it.
  tune = [&c, clock](UpdaterConfig& config) {
    config.http.connect_limit = std::chrono::milliseconds(300);
    config.http.low_speed_bytes = c.total_only ? 0 : 1000;
    config.http.low_speed_window = std::chrono::seconds(1);
    config.http.clock = clock;
  };
  // Gives nothing on success and the error text on failure, so checks and installs compare against
  // the same field.
  const auto attempt = [&]() -> std::optional<std::string> {
    if (c.download != Serve::Normally) {
      const auto installed = install_app_update(state, factory(), sink());
      return installed ? std::nullopt : std::optional(installed.error());
    }
    const auto checked = check_for_app_update(state, factory(), "1.1.1", true);
    return checked ? std::nullopt : std::optional(checked.error());
  };
  std::optional<std::string> error;
  if (c.total_only) {
    // The attempt blocks until its limit runs out, so it runs on another thread while this one
    // moves the clock.
    auto trying = std::async(std::launch::async, attempt);
    gate.wait_for_arrival();
    // Moved only after the request has arrived. Had the clock moved first, the request would start
    // at the later time and its limit would not pass. The 61 seconds must exceed the updater's
    // limit for a feed request.
    clock->advance_ms(61'000);
    error = trying.get();
  } else {
    error = attempt();
  }
  EXPECT_EQ(error, c.error);
  EXPECT_TRUE(launched.empty());

  // Lets go of answers the server still holds for the abandoned request, then puts the feed back
  // to normal. The check that follows shows that the failure left the updater free.
  gate.open();
  feed_address.reset();
  feed_serve = download_serve = Serve::Normally;
  const auto again = check_for_app_update(state, factory(), "1.1.1", true);
  EXPECT_TRUE(again && again->checked);
}

const std::string kTooSlow = "the transfer timed out: the server sent too little for too long";
INSTANTIATE_TEST_SUITE_P(
    Updates, StalledServerTest,
    ::testing::Values(
        StallCase{"a feed that takes the connection and never answers", Serve::Normally, Serve::Normally, true, false,
                  "Could not check for updates: the connection timed out"},
        StallCase{"a feed that never answers the request", Serve::Stall, Serve::Normally, false, false,
                  "Could not check for updates: " + kTooSlow},
        StallCase{"a feed that trickles", Serve::Trickle, Serve::Normally, false, false,
                  "Could not check for updates: " + kTooSlow},
        StallCase{"a feed slower than the whole request may take", Serve::Stall, Serve::Normally, false, true,
                  "Could not check for updates: the request timed out: it took longer than its time limit"},
        StallCase{"a download that never comes", Serve::Normally, Serve::Stall, false, false,
                  "Could not install the update: " + kTooSlow},
        StallCase{"a download that trickles", Serve::Normally, Serve::Trickle, false, false,
                  "Could not install the update: " + kTooSlow}));

TEST(Updates, ADownloadsTimeLimitGrowsWithItsAnnouncedSize) {
  // A known size adds its time at the floor rate plus one second: 32 MiB at 32 KiB a second is
  // 1024 seconds, so 60 + 1024 + 1. An unknown size, or no floor rate, leaves the base limit, and
  // a base of zero stays zero. The largest size must not overflow into a short limit.
  const SupportHttpSettings s{.total_limit = std::chrono::seconds(60), .total_floor_rate = 32 * 1024};
  EXPECT_EQ(request_time_limit(s, std::nullopt), std::chrono::seconds(60));
  EXPECT_EQ(request_time_limit(s, 0), std::chrono::seconds(61));
  EXPECT_EQ(request_time_limit(s, 32u << 20), std::chrono::seconds(60 + 1024 + 1));
  EXPECT_EQ(request_time_limit(SupportHttpSettings{.total_limit = std::chrono::seconds(20)}, 32u << 20),
            std::chrono::seconds(20));
  EXPECT_EQ(request_time_limit(SupportHttpSettings{}, 1), std::chrono::milliseconds(0));
  EXPECT_GT(request_time_limit(s, UINT64_MAX), std::chrono::hours(24 * 365));
}

// The updater's own limits, which the tests above make small.
TEST(Updates, EveryRequestOfTheUpdaterIsTimed) {
  // Looks at the defaults, because a zero here would go unnoticed in tests that set their own
  // limits.
  const UpdaterConfig c;
  EXPECT_GT(c.http.connect_limit.count(), 0);
  EXPECT_GT(c.http.low_speed_bytes, 0u);
  EXPECT_GT(c.http.low_speed_window.count(), 0);
  EXPECT_GT(c.http.total_limit.count(), 0);
  EXPECT_GT(c.http.total_floor_rate, 0u);
}

TEST(Updates, FeedWithoutASignedDownloadIsRefused) {
  // The three feeds lack a download for the platform, lack a signature, and use a plain http
  // address although a signature is present.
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
