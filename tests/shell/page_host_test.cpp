/*
 * Tests the local HTTP host that serves the page, passes its command calls on and streams events
 * to it, along with the helpers it is built from. The fixture starts a real host on a free
 * loopback port with canned files and canned command answers, and the tests talk to it through an
 * HTTP client or, where framing matters, a raw socket. Commands run on the host's threads, so what
 * they record is shared with the test under a mutex. Later tests use the embedded page files,
 * check the app's identity and content policy, and stop a host while a call is still open.
 */
#include "shell/app_context.h"
#include "shell/page_assets.h"
#include "shell/page_host.h"
#include "shell/request_gate.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace tarrow {
namespace {

// Splits "a x; b y z" into (a, "x") and (b, "y z"): the first blank parts the name from its
// sources. A directive with no blank gets its name in both halves, because npos + 1 wraps round to
// 0. On the last part, end + 2 goes past the size and ends the loop.
std::vector<std::pair<std::string, std::string>> split_policy(const std::string& header) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t start = 0;
  while (start < header.size()) {
    size_t end = header.find("; ", start);
    if (end == std::string::npos) end = header.size();
    const std::string part = header.substr(start, end - start);
    const size_t space = part.find(' ');
    out.emplace_back(part.substr(0, space), part.substr(space + 1));
    start = end + 2;
  }
  return out;
}

// Stands in for the embedded files with three small ones, ignoring the flag in the second
// parameter. A path it lacks gives nullopt, which leaves the host to choose between the entry
// document and a 404.
class MapSource final : public PageSource {
 public:
  std::optional<PageFile> file(std::string_view path, bool) override {
    if (path == "/") path = "/index.html";
    const auto it = files.find(std::string(path));
    if (it == files.end()) return std::nullopt;
    return PageFile{it->second, std::string(content_type_for(path))};
  }
  // The font is built with an explicit length of 6 so that its NUL and the byte after it survive;
  // the test that fetches it checks for those 6 bytes.
  std::map<std::string, std::string> files = {
      {"/index.html", "<html><head><script type=\"module\" src=\"/assets/main.js\"></script></head><body></body></html>"},
      {"/assets/main.js", "console.log(1)"},
      {"/assets/font.woff2", std::string("wOF2\0\1", 6)},
  };
};

class PageHostTest : public ::testing::Test {
 protected:
  PageHostTest() {
    PageHostOptions options;
    options.secret = std::string(64, 'a');
    // Echoes the origin it is given, so a test can read from the response header which origin the
    // host passed in.
    options.policy = [](std::string_view origin) { return "connect-src 'self' " + std::string(origin); };
    options.clock = clock;
    // Plays the part of the commands and answers at once on the calling thread. The name and
    // arguments are recorded before the answer goes out, so a test that has its response can rely
    // on the record being there. A name with no canned answer falls through to the "not found"
    // error.
    options.invoke = [this](std::string cmd, Json args, Responder respond) {
      std::lock_guard lock(calls_mutex);
      calls.push_back(cmd);
      last_args = args;
      if (cmd == "get_keep_in_tray") return respond(Answer::result("false"));
      if (cmd == "bytes_please_now") return respond(Answer::raw({0, 1, 2}));
      if (cmd == "long_answer") return respond(Answer::result("\"" + std::string(1 << 20, 'x') + "\""));
      if (cmd == "share_prepare") return respond(Answer::reject_json("{\"message\":\"No token\"}"));
      respond(Answer::error("command " + cmd + " not found"));
      (void)args;
    };
    host = std::make_unique<PageHost>(options, std::make_shared<MapSource>(), events);
    // Port 0 lets the system pick a free port, so tests can run side by side; the real number is
    // needed for the Host and Origin values below.
    auto bound = host->start(0);
    EXPECT_TRUE(bound) << bound.error();
    port = *bound;
    host_header = "127.0.0.1:" + std::to_string(port);
    cookie = "tarrow_key=" + std::string(64, 'a');
  }

  // Hands out a fresh client without keep-alive for each use, so no request depends on a
  // connection left over from an earlier one.
  httplib::Client client() {
    httplib::Client c("127.0.0.1", port);
    c.set_keep_alive(false);
    return c;
  }

  httplib::Result post(const std::string& body, httplib::Headers headers) {
    return client().Post("/__shell/invoke", headers, body, "application/json");
  }

  // The smallest set of headers that gets a call through: the right cookie and an origin naming
  // this host and port. The client fills in Host itself.
  httplib::Headers good() const { return {{"Cookie", cookie}, {"Origin", "http://" + host_header}}; }

  // A loopback connection to the host, its reads bounded so a broken host
  // fails the test instead of hanging it.
  int open_raw() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
  }
  // Loops because a send may take just part of the bytes. MSG_NOSIGNAL turns a connection closed
  // by the host into an error return instead of a signal that would end the test program; the rest
  // is then dropped, as the host may already have answered.
  static void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }
  // Everything the host sends until it ends the connection.
  static std::string read_to_end(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
      // Zero is the host's orderly end; a negative value is an error or the 20-second read bound.
      // In both cases the caller gets what has arrived so far and judges that.
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  // Sends the request (from a thread of its own, so a host that answers
  // before reading all of it cannot stall the test) and reads the answer.
  // The host answers a body only once it has read it, and a loaded machine
  // can take longer than one read bound to pass a 64 MiB request: the bound
  // starts again while the host is still taking the request in, so only a
  // host that neither reads nor answers fails the test.
  std::string exchange(const std::string& request) {
    const int fd = open_raw();
    std::atomic<size_t> sent{0};
    std::thread sender([&] {
      std::string_view rest = request;
      while (!rest.empty()) {
        // Sends at most 1 MiB a step, so `sent` moves often enough for the reading side to see
        // progress on a large request.
        const ssize_t n = ::send(fd, rest.data(), std::min<size_t>(rest.size(), 1 << 20), MSG_NOSIGNAL);
        if (n <= 0) break;
        rest.remove_prefix(static_cast<size_t>(n));
        sent += static_cast<size_t>(n);
      }
      ::shutdown(fd, SHUT_WR);
    });
    std::string answer;
    size_t sent_at_last_bound = 0;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        answer.append(buf, static_cast<size_t>(n));
        continue;
      }
      // Say the 20-second bound expires with 10 MiB sent and the last mark at 0: the mark becomes
      // 10 MiB and reading goes on. If it expires again with 10 MiB still, nothing has moved and
      // the loop ends.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && sent.load() != sent_at_last_bound) {
        sent_at_last_bound = sent.load();
        continue;
      }
      break;
    }
    // The sender uses both the socket and the caller's request, so it has to finish before the
    // socket is closed and the function returns.
    sender.join();
    ::close(fd);
    return answer;
  }
  // Leaves the head open, without the blank line, so callers can add fields of their own.
  // "Connection: close" makes the host end the connection after its answer, which is what ends the
  // read loop in exchange().
  std::string head_lines() const {
    return "Host: " + host_header + "\r\nCookie: " + cookie + "\r\nConnection: close\r\n";
  }
  size_t call_count() {
    std::lock_guard lock(calls_mutex);
    return calls.size();
  }

  // Time for the host's deadlines is moved by the tests through advance_ms, so a deadline can be
  // reached without waiting for it.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<PageEventStream> events = std::make_shared<PageEventStream>();
  std::unique_ptr<PageHost> host;
  uint16_t port = 0;
  std::string host_header;
  std::string cookie;
  std::mutex calls_mutex;
  std::vector<std::string> calls;
  Json last_args;
};

TEST_F(PageHostTest, TheLaunchAddressHandsTheSecretToACookie) {
  // The redirect takes the key out of the address and keeps the other parameter, so the secret
  // does not stay in the address the page is shown under. A wrong key gets neither a cookie nor a
  // word of explanation.
  auto r = client().Get(("/?key=" + std::string(64, 'a') + "&tour=1").c_str());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 303);
  EXPECT_EQ(r->get_header_value("Location"), "/?tour=1");
  EXPECT_EQ(r->get_header_value("Set-Cookie"),
            "tarrow_key=" + std::string(64, 'a') + "; HttpOnly; SameSite=Strict; Path=/");
  auto wrong = client().Get(("/?key=" + std::string(64, 'b')).c_str());
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 403);
  EXPECT_TRUE(wrong->body.empty());
  EXPECT_FALSE(wrong->has_header("Set-Cookie"));
}

TEST_F(PageHostTest, RequestsWithoutTheSecretOrFromElsewhereAreRefused) {
  struct Case {
    std::string what;
    httplib::Headers headers;
  };
  // The first three cases fail on the cookie. From the fourth on the cookie is right, so a refusal
  // has to come from the Origin or the Host alone.
  const Case cases[] = {
      {"no cookie", {}},
      {"wrong cookie", {{"Cookie", "tarrow_key=" + std::string(64, 'b')}}},
      {"short cookie", {{"Cookie", "tarrow_key=aaaa"}}},
      {"foreign origin", {{"Cookie", cookie}, {"Origin", "http://evil.example"}}},
      {"other port", {{"Cookie", cookie}, {"Origin", "http://127.0.0.1:1"}}},
      {"null origin", {{"Cookie", cookie}, {"Origin", "null"}}},
      {"foreign host", {{"Cookie", cookie}, {"Host", "evil.example:" + std::to_string(port)}}},
      {"rebound host", {{"Cookie", cookie}, {"Host", "attacker.test"}}},
  };
  for (const auto& c : cases) {
    for (const char* path : {"/", "/assets/main.js", "/__shell/events", "/__shell/bridge.js"}) {
      auto r = client().Get(path, c.headers);
      ASSERT_TRUE(r) << c.what;
      EXPECT_EQ(r->status, 403) << c.what << " " << path;
      EXPECT_TRUE(r->body.empty()) << c.what;
    }
    auto r = post("{\"cmd\":\"get_keep_in_tray\"}", c.headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403) << c.what;
    EXPECT_TRUE(r->body.empty());
  }
  // Being refused is not enough: a call must also never have reached the command function, which
  // records a name before it answers.
  EXPECT_TRUE(calls.empty());
}

TEST_F(PageHostTest, ThePageCarriesThePolicyAndTheBridgeBeforeItsModules) {
  auto r = client().Get("/", good());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r->get_header_value("Content-Security-Policy"), "connect-src 'self' http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(r->body,
            "<html><head><script src=\"/__shell/bridge.js\"></script><script type=\"module\" "
            "src=\"/assets/main.js\"></script></head><body></body></html>");
  auto same = client().Get("/index.html", good());
  EXPECT_EQ(same->body, r->body);
  // A path that matches no file and is not under /assets/ is taken as a route inside the page and
  // gets the entry document. A missing asset, further down, gets a 404 instead, so a script tag is
  // never answered with HTML.
  auto route = client().Get("/projects/settings", good());
  EXPECT_EQ(route->body, r->body);
  auto js = client().Get("/assets/main.js", good());
  EXPECT_EQ(js->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(js->body, "console.log(1)");
  auto font = client().Get("/assets/font.woff2", good());
  EXPECT_EQ(font->get_header_value("Content-Type"), "font/woff2");
  EXPECT_EQ(font->body.size(), 6u);
  auto missing = client().Get("/assets/none.js", good());
  EXPECT_EQ(missing->status, 404);
  // Either a refusal or a 404 will do here; what matters is that the path does not succeed.
  auto traversal = client().Get("/assets/../../etc/passwd", good());
  EXPECT_NE(traversal->status, 200);
}

TEST_F(PageHostTest, InvokeAnswersAsTheTransportSays) {
  auto r = post("{\"cmd\":\"get_keep_in_tray\",\"args\":{}}", good());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r->body, "false");
  // Carries no "args" at all, and still reaches the command: the 422 and its text come from the
  // command function, not from the parsing of the body.
  auto unknown = post("{\"cmd\":\"nobody_has_this\"}", good());
  EXPECT_EQ(unknown->status, 422);
  EXPECT_EQ(unknown->body, "\"command nobody_has_this not found\"");
  auto object = post("{\"cmd\":\"share_prepare\"}", good());
  EXPECT_EQ(object->status, 422);
  EXPECT_EQ(object->body, "{\"message\":\"No token\"}");
  auto bytes = post("{\"cmd\":\"bytes_please_now\"}", good());
  EXPECT_EQ(bytes->status, 200);
  EXPECT_EQ(bytes->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(bytes->body, std::string("\0\1\2", 3));
  // A body that is not JSON is the transport's own error, 400, and is kept apart from 422, which
  // means that the command itself rejected the call.
  auto broken = post("{\"cmd\":", good());
  EXPECT_EQ(broken->status, 400);
  auto plain = client().Post("/__shell/invoke", good(), "{\"cmd\":\"get_keep_in_tray\"}", "text/plain");
  EXPECT_EQ(plain->status, 415);
}

// Ranges of a page file are answered within the file: a start past its end
// gets 416 with the file's length, never a wrapped length or bytes from
// beyond it; and a command's answer is always whole.
TEST_F(PageHostTest, RangesOfAPageFileStayWithinIt) {
  // "console.log(1)": 14 bytes.
  struct Case {
    std::string range;
    int status;
    std::string content_range;
    std::string body;
  };
  // The last byte is at offset 13. "-40" asks for more than there is and starts at 0; "8-1000" is
  // cut back to 13. Offset 14 is the first one past the end, and "-0" asks for no bytes, so
  // neither can be met.
  const Case cases[] = {
      {"bytes=0-6", 206, "bytes 0-6/14", "console"},
      {"bytes=8-", 206, "bytes 8-13/14", "log(1)"},
      {"bytes=-3", 206, "bytes 11-13/14", "(1)"},
      {"bytes=-40", 206, "bytes 0-13/14", "console.log(1)"},
      {"bytes=8-1000", 206, "bytes 8-13/14", "log(1)"},
      {"bytes=13-13", 206, "bytes 13-13/14", ")"},
      {"bytes=14-", 416, "bytes */14", ""},
      {"bytes=1000-2000", 416, "bytes */14", ""},
      {"bytes=-0", 416, "bytes */14", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto headers = good();
    headers.emplace("Range", c.range);
    auto r = client().Get("/assets/main.js", headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->get_header_value("Content-Range"), c.content_range);
    EXPECT_EQ(r->body, c.body);
    // The length has to be that of the part sent, such as 7 for "console", and 0 for a 416.
    EXPECT_EQ(r->get_header_value("Content-Length"), std::to_string(c.body.size()));
  }
  auto headers = good();
  // Applied to the three-byte answer this range would leave the single byte 1; the full body and
  // status 200 show that it was ignored.
  headers.emplace("Range", "bytes=1-1");
  auto bytes = client().Post("/__shell/invoke", headers, "{\"cmd\":\"bytes_please_now\"}", "application/json");
  EXPECT_EQ(bytes->status, 200);
  EXPECT_EQ(bytes->body, std::string("\0\1\2", 3));
  auto json = client().Post("/__shell/invoke", headers, "{\"cmd\":\"get_keep_in_tray\"}", "application/json");
  EXPECT_EQ(json->status, 200);
  EXPECT_EQ(json->body, "false");
}

// Answers go out as the command gave them whatever the client accepts: a long
// take's answer runs to tens of megabytes, and compressing it per request
// for a page on the same machine took far longer than sending it.
TEST_F(PageHostTest, InvokeAnswersAreNeverCompressed) {
  auto c = client();
  // The client would otherwise unpack a compressed body quietly, and the sizes below would match
  // even if the host had compressed it.
  c.set_decompress(false);
  struct Case {
    std::string cmd;
    int status;
    size_t length;
  };
  // The lengths are those of the JSON as sent: 1,048,576 letters and two quotes make 1,048,578,
  // `false` has 5 bytes and the rejection object 22.
  const Case cases[] = {{"long_answer", 200, (1u << 20) + 2}, {"get_keep_in_tray", 200, 5}, {"share_prepare", 422, 22}};
  for (const auto& k : cases) {
    for (const char* accept : {"gzip, deflate, br", "gzip", "br"}) {
      auto headers = good();
      headers.emplace("Accept-Encoding", accept);
      auto r = c.Post("/__shell/invoke", headers, "{\"cmd\":\"" + k.cmd + "\"}", "application/json");
      ASSERT_TRUE(r) << k.cmd;
      EXPECT_EQ(r->status, k.status) << k.cmd;
      EXPECT_EQ(r->get_header_value("Content-Encoding"), "") << k.cmd << " " << accept;
      EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8") << k.cmd;
      EXPECT_EQ(r->body.size(), k.length) << k.cmd << " " << accept;
    }
  }
}

// A record argument that gives a key twice reaches its command marked, so
// the command's reader can refuse it instead of taking the last value.
TEST_F(PageHostTest, AnArgumentObjectGivingAKeyTwiceReachesTheCommandMarked) {
  auto r = post(R"({"cmd":"get_keep_in_tray","args":{"songs":[{"name":"A","name":"B","sets":[]}]}})", good());
  ASSERT_EQ(r->status, 200);
  std::lock_guard lock(calls_mutex);
  // The last value, "B", is the one kept, and the repeated name is reported beside it. The outer
  // object reports nothing, so the mark belongs to the object that holds the repeat and is not
  // passed up to its parents.
  const Json& song = last_args["songs"][0];
  EXPECT_EQ(song["name"], "B");
  EXPECT_EQ(repeated_keys(song), (std::vector<std::string>{"name"}));
  EXPECT_TRUE(repeated_keys(last_args).empty());
}

TEST_F(PageHostTest, EveryHostHeaderOfARequestIsChecked) {
  struct Case {
    std::string what;
    std::string hosts;
    int want;
  };
  const std::string ours = "Host: " + host_header + "\r\n";
  // The foreign host is tried both before and after ours, because a check that read just the first
  // or just the last Host line would miss one of the two. A repeated line naming this host is
  // harmless and still gets 200.
  const Case cases[] = {
      {"ours alone", ours, 200},
      {"ours twice", ours + ours, 200},
      {"ours, then a foreign one", ours + "Host: evil.example\r\n", 403},
      {"a foreign one, then ours", "Host: evil.example\r\n" + ours, 403},
      {"none", "", 403},
  };
  for (const auto& c : cases) {
    const std::string answer =
        exchange("GET /assets/main.js HTTP/1.1\r\n" + c.hosts + "Cookie: " + cookie + "\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(c.want) + " ")) << c.what << ": " << answer.substr(0, 40);
  }
}

TEST_F(PageHostTest, ABodyPastTheLimitIsRefusedWhateverItsFraming) {
  const std::string call = "{\"cmd\":\"get_keep_in_tray\"}";
  char call_size[16];
  // Chunk sizes are written in hexadecimal: the call has 26 bytes, so its chunk starts with 1a.
  std::snprintf(call_size, sizeof call_size, "%zx", call.size());
  const std::string post = "POST /__shell/invoke HTTP/1.1\r\n" + head_lines() + "Content-Type: application/json\r\n";
  // Built in place: the big requests are 64 MiB.
  auto chunked_past_limit = [&] {
    std::string r = post + "Transfer-Encoding: chunked\r\n\r\n";
    // Reserves room for the data and 12 bytes per chunk, where the framing takes 10 ("100000", two
    // line ends), so the string does not grow by copying tens of megabytes again and again.
    r.reserve(r.size() + kMaxInvokeBodyBytes + (kMaxInvokeBodyBytes >> 20) * 12 + 32);
    // Hexadecimal 100000 is 1 MiB, so 64 chunks come to exactly the limit, and the one-byte chunk
    // after the loop takes the body over it. No total is announced, so the host has to count as it
    // reads.
    for (size_t i = 0; i < (kMaxInvokeBodyBytes >> 20); ++i) {
      r += "100000\r\n";
      r.append(1024 * 1024, ' ');
      r += "\r\n";
    }
    return r + "1\r\n \r\n0\r\n\r\n";
  };
  auto sized_past_limit = [&] {
    std::string r = post + "Content-Length: " + std::to_string(kMaxInvokeBodyBytes + 1) + "\r\n\r\n";
    r.append(kMaxInvokeBodyBytes + 1, ' ');
    return r;
  };
  struct Case {
    std::string what;
    // Kept as functions so that a large request is built when its turn comes and freed before the
    // next one, not held together with the others.
    std::function<std::string()> request;
    std::string want_status;
  };
  const Case cases[] = {
      {"chunked, a little",
       [&] { return post + "Transfer-Encoding: chunked\r\n\r\n" + call_size + "\r\n" + call + "\r\n0\r\n\r\n"; },
       "200"},
      {"chunked, one byte past the limit", chunked_past_limit, "413"},
      {"sized, one byte past the limit", sized_past_limit, "413"},
  };
  for (const auto& c : cases) {
    const size_t before = call_count();
    const std::string answer = exchange(c.request());
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + c.want_status + " ")) << c.what << ": " << answer.substr(0, 40);
    // The accepted body must run its command exactly once, and a refused one not at all.
    EXPECT_EQ(call_count(), before + (c.want_status == "200" ? 1 : 0)) << c.what;
  }
}

// What the head alone says is wrong is answered in HTTP's own words before
// any body is read: the client sends only the head and waits.
TEST_F(PageHostTest, AnOverLongHeadOrALengthPastTheLimitIsAnsweredFromTheHead) {
  const std::string post = "POST /__shell/invoke HTTP/1.1\r\n" + head_lines() + "Content-Type: application/json\r\n";
  // A line takes a little over 110 bytes, so a few hundred of them reach 40 KiB while none comes
  // near a limit on single lines.
  std::string many_lines;
  for (int i = 0; many_lines.size() < 40 * 1024; ++i) many_lines += "X-Line-" + std::to_string(i) + ": " + std::string(100, 'v') + "\r\n";
  struct Case {
    std::string what;
    std::string head;
    std::string want_status;
  };
  // One line of 10 KiB is refused while 40 KiB in short lines passes, so a single line and the
  // whole head have separate limits. The 40-digit length fits no 64-bit number and must still
  // count as too large, not as malformed or as a wrapped small value. Two differing lengths are
  // refused even though their names differ in case.
  const Case cases[] = {
      {"a field line of 10 KiB", post + "X-Long: " + std::string(10 * 1024, 'v') + "\r\n\r\n", "431"},
      {"a head of 40 KiB in short lines", "GET /assets/main.js HTTP/1.1\r\n" + head_lines() + many_lines + "\r\n", "200"},
      {"a head past 64 KiB", post + "X-Long: " + std::string(70 * 1024, 'v') + "\r\n\r\n", "431"},
      {"a length of 1 TB", post + "Content-Length: 1099511627776\r\n\r\n", "413"},
      {"a length of more digits than any number", post + "Content-Length: " + std::string(40, '9') + "\r\n\r\n",
       "413"},
      {"a length one byte past the limit", post + "Content-Length: " + std::to_string(kMaxInvokeBodyBytes + 1) + "\r\n\r\n",
       "413"},
      {"a negative length", post + "Content-Length: -5\r\n\r\n", "400"},
      {"a length that is no number", post + "Content-Length: 12abc\r\n\r\n", "400"},
      {"two lengths", post + "Content-Length: 2\r\ncontent-length: 3\r\n\r\n", "400"},
  };
  for (const auto& c : cases) {
    const size_t before = call_count();
    const int fd = open_raw();
    send_all(fd, c.head);
    // Only the answer's head is read: the client never ends its side.
    std::string answer;
    char buf[4096];
    // Reads up to the blank line that ends the answer's head and no further, as the host may keep
    // the connection open while the client has not ended its side. The socket's read bound stops a
    // wait for an answer that never comes.
    while (answer.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      answer.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + c.want_status + " ")) << c.what << ": " << answer.substr(0, 60);
    EXPECT_EQ(call_count(), before) << c.what;
  }
}

// Clients that send a request head a line at a time hold no thread of the
// host: more of them than it has threads leave the page's own requests
// answered at once, and each is cut off when its head has taken too long,
// however recently its last line came.
TEST_F(PageHostTest, SlowRequestHeadsNeitherStallOtherRequestsNorOutstayTheirDeadline) {
  std::vector<int> slow;
  // Opens as many connections as the host has request threads. Were a thread tied up by each
  // unfinished head, none would be left for the request below.
  for (size_t i = 0; i < kRequestThreads; ++i) {
    slow.push_back(open_raw());
    send_all(slow.back(), "GET / HTTP/1.1\r\nHost: " + host_header + "\r\n");
  }
  auto c = client();
  // Three seconds is the wait after which a request stuck behind the slow heads fails the test.
  c.set_read_timeout(3, 0);
  auto page = c.Get("/assets/main.js", good());
  ASSERT_TRUE(page) << httplib::to_string(page.error());
  EXPECT_EQ(page->status, 200);

  // The time to the deadline is split in two, with a further line sent between the halves. Only 2
  // seconds pass after that line, so a deadline that started again with each line would not be
  // reached; one counted from the start of the head is.
  clock->advance_ms(kRequestHeadDeadlineMs - 2'000);
  for (int fd : slow) send_all(fd, "Cookie: " + cookie + "\r\n");
  clock->advance_ms(2'000);
  for (int fd : slow) {
    EXPECT_TRUE(read_to_end(fd).starts_with("HTTP/1.1 408 "));
    ::close(fd);
  }
}

TEST_F(PageHostTest, EventsStreamInEmissionOrder) {
  std::string received;
  std::thread reader([&] {
    httplib::Client c("127.0.0.1", port);
    c.Get("/__shell/events", good(), [&](const char* data, size_t n) {
      received.append(data, n);
      // Returning false makes the client drop the stream, which would otherwise stay open, so the
      // reader thread can finish once the last event is in.
      return received.find("third") == std::string::npos;
    });
  });
  // Nothing is emitted until the reader is subscribed, so that none of the three events can go out
  // before there is someone to receive it. The short spin covers the usual case; the sleeping loop
  // covers a slow start.
  for (int i = 0; i < 2000 && events->subscribers() == 0; ++i) std::this_thread::yield();
  while (events->subscribers() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  events->emit("tarrow-capture-activity", "{\"saved_at_ms\":1,\"session_id\":\"session-1\",\"title\":\"first\"}");
  events->emit("tarrow://window-visibility", "false");
  events->emit("x", "\"third\"");
  reader.join();
  EXPECT_EQ(received,
            "data: {\"event\":\"tarrow-capture-activity\",\"payload\":{\"saved_at_ms\":1,\"session_id\":\"session-1\","
            "\"title\":\"first\"}}\n\n"
            "data: {\"event\":\"tarrow://window-visibility\",\"payload\":false}\n\n"
            "data: {\"event\":\"x\",\"payload\":\"third\"}\n\n");
}

TEST(PageEvents, MultiLinePayloadsStayOneMessageAndSlowPagesAreCutOff) {
  // In an event stream a line break ends a field, so a break inside the payload must be followed
  // by a new "data: " for the message to stay whole. Both \n and \r\n count as one break.
  EXPECT_EQ(page_event_message("e", "{\n\"a\":1\r\n}"), "data: {\"event\":\"e\",\"payload\":{\ndata: \"a\":1\ndata: }}\n\n");
  PageEventStream stream;
  auto slow = stream.subscribe();
  // The "<=" emits one event more than the queue holds while nobody reads. The subscriber is then
  // closed outright, and next() says so at once instead of first handing out the queued events.
  for (size_t i = 0; i <= kMaxQueuedPageEvents; ++i) stream.emit("e", "1");
  std::string message;
  EXPECT_EQ(slow->next(message, std::chrono::milliseconds(0)), PageEventStream::Subscriber::Next::Closed);
}

TEST(PageHostChecks, CookiesAndBridgePlacement) {
  EXPECT_EQ(cookie_value("a=1; tarrow_key=abc; b=2", "tarrow_key"), "abc");
  // The name has to match as a whole; a cookie whose name merely ends in tarrow_key is a different
  // one.
  EXPECT_EQ(cookie_value("xtarrow_key=abc", "tarrow_key"), std::nullopt);
  // Two empty strings do not count as equal, so a secret that was never set cannot be matched by a
  // request that gives none.
  EXPECT_FALSE(secrets_equal("", ""));
  EXPECT_TRUE(host_allowed("localhost:5", 5));
  EXPECT_FALSE(host_allowed("127.0.0.1", 5));
  EXPECT_TRUE(origin_allowed("http://localhost:5", 5));
  EXPECT_FALSE(origin_allowed("https://127.0.0.1:5", 5));
  // The bridge goes directly before the first module script and after the classic one that
  // precedes it. A head without a module script gets the bridge just before its closing tag.
  EXPECT_EQ(insert_bridge_script("<head><script src=\"a.js\"></script><script type=\"module\" src=\"m.js\"></script>"),
            "<head><script src=\"a.js\"></script><script src=\"/__shell/bridge.js\"></script><script type=\"module\" "
            "src=\"m.js\"></script>");
  EXPECT_EQ(insert_bridge_script("<head></head>"), "<head><script src=\"/__shell/bridge.js\"></script></head>");
  auto secret = make_launch_secret();
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->size(), 64u);
  EXPECT_EQ(secret->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*secret, *make_launch_secret());
}

TEST(EmbeddedPage, EveryFileUnpacksAndTheRootIsTheEntryDocument) {
  const auto& table = embedded_page_assets();
  ASSERT_NE(find_embedded_file(table, "/index.html"), nullptr);
  ASSERT_NE(find_embedded_file(table, std::string(kBridgeScriptPath)), nullptr);
  EXPECT_EQ(find_embedded_file(table, "/"), find_embedded_file(table, "/index.html"));
  EXPECT_EQ(find_embedded_file(table, ""), find_embedded_file(table, "/index.html"));
  // "/assets" is a folder within the keys, not a key itself, so it finds nothing; only "/" and the
  // empty path are mapped to the entry document here.
  EXPECT_EQ(find_embedded_file(table, "/assets"), nullptr);
  size_t scripts = 0;
  for (const auto& f : table.files) {
    EXPECT_TRUE(f.key.starts_with("/")) << f.key;
    auto content = brotli_decompress(f.brotli);
    ASSERT_TRUE(content) << f.key << ": " << content.error();
    EXPECT_FALSE(content->empty()) << f.key;
    // Adds 1 for a key ending in .js and 0 otherwise; the number of digests must then equal the
    // number of scripts, since the content policy names scripts by digest.
    scripts += f.key.ends_with(".js");
  }
  EXPECT_EQ(table.script_digests.size(), scripts);
  for (auto d : table.script_digests) {
    // "sha256-" has 7 characters and the Base64 form of a 32-byte digest has 44, which makes 51.
    EXPECT_EQ(d.size(), 51u) << d;
    EXPECT_TRUE(d.starts_with("sha256-"));
  }
  auto source = embedded_page_source(table);
  auto index = source->file("/", false);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->content_type, "text/html; charset=utf-8");
  EXPECT_NE(index->content.find("<title>Tarrow Studio</title>"), std::string::npos);
  EXPECT_NE(source->file(std::string(kBridgeScriptPath), false)->content.find("__TARROW_SHELL__"), std::string::npos);
  // Three bytes are a cut-off stream, which must come back as an error and not as a short or empty
  // file.
  EXPECT_FALSE(brotli_decompress(std::string_view(find_embedded_file(table, "/index.html")->brotli).substr(0, 3)));
}

TEST(PageHostChecks, BrotliIsTakenOnlyWhereTheClientAcceptsIt) {
  struct Case {
    std::string header;
    bool brotli;
  };
  // A weight of zero means refused however many decimals it has, while 0.001 still accepts. An
  // entry for br outweighs the wildcard, so "*, br;q=0" is a no. The name is compared without
  // regard to case but in full, so "brotli" does not count.
  const Case cases[] = {
      {"gzip, deflate, br", true}, {"br", true}, {"BR;q=0.5", true}, {"gzip, deflate", false}, {"", false},
      {"br;q=0", false}, {"br; q=0.000, gzip", false}, {"*", true}, {"*;q=0", false}, {"*, br;q=0", false},
      {"brotli", false}, {"gzip;q=1, br;q=0.001", true},
  };
  for (const auto& c : cases) EXPECT_EQ(accepts_brotli(c.header), c.brotli) << c.header;
}

// The stored bytes go out as they are to a client that takes brotli, and
// unpacked to any other; neither is compressed again on the way.
TEST(EmbeddedPage, FilesGoOutAsStoredOrUnpackedAndNeverCompressedAgain) {
  const auto& table = embedded_page_assets();
  const EmbeddedFile* script = nullptr;
  // Picks the page script with the largest stored form, where sending the wrong variant or
  // compressing again would show most clearly in the size.
  for (const auto& f : table.files)
    if (f.key.starts_with("/assets/") && f.key.ends_with(".js") && (!script || f.brotli.size() > script->brotli.size()))
      script = &f;
  ASSERT_NE(script, nullptr);
  const auto plain = brotli_decompress(script->brotli);
  ASSERT_TRUE(plain);

  PageHostOptions options;
  options.secret = std::string(64, 'a');
  options.policy = [](std::string_view) { return std::string(); };
  PageHost host(options, embedded_page_source(table), std::make_shared<PageEventStream>());
  const auto port = host.start(0);
  ASSERT_TRUE(port) << port.error();
  httplib::Client c("127.0.0.1", *port);
  c.set_decompress(false);
  struct Case {
    std::string accept;
    bool brotli;
  };
  // Brotli is asked for again after the unpacked answers, so a host that remembered the last form
  // it sent would be caught.
  const Case cases[] = {{"gzip, deflate, br", true}, {"gzip, deflate", false}, {"", false}, {"br;q=0, gzip", false},
                        {"gzip, deflate, br", true}, {"deflate", false}};
  for (const auto& k : cases) {
    httplib::Headers headers = {{"Cookie", "tarrow_key=" + std::string(64, 'a')}};
    if (!k.accept.empty()) headers.emplace("Accept-Encoding", k.accept);
    auto r = c.Get(std::string(script->key), headers);
    ASSERT_TRUE(r) << k.accept;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    // Tells a cache that the answer depends on Accept-Encoding. It is expected on the unpacked
    // answer too, or a cache could hand one client's form to another.
    EXPECT_EQ(r->get_header_value("Vary"), "Accept-Encoding");
    EXPECT_EQ(r->get_header_value("Content-Encoding"), k.brotli ? "br" : "") << k.accept;
    EXPECT_EQ(r->get_header_value("Content-Length"), std::to_string(r->body.size()));
    // Compared inside EXPECT_TRUE so that a failure prints the size and not two whole scripts.
    EXPECT_TRUE(r->body == (k.brotli ? std::string(script->brotli) : *plain)) << k.accept << ": " << r->body.size();
  }
  // The entry document goes out unpacked even to a client that takes brotli, and its body must
  // hold the path of the bridge script.
  auto page = c.Get("/", {{"Cookie", "tarrow_key=" + std::string(64, 'a')}, {"Accept-Encoding", "gzip, br"}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->get_header_value("Content-Encoding"), "");
  EXPECT_NE(page->body.find("<title>Tarrow Studio</title>"), std::string::npos);
  EXPECT_NE(page->body.find(kBridgeScriptPath), std::string::npos);
}

TEST(PageAssets, ContentTypesFollowTheExtension) {
  struct Case {
    std::string path, want;
  };
  // The last dot decides, so keybpm.worker-D5d1PPBR.js is a script. A name that is nothing but
  // ".js" has no extension and falls back to plain bytes, as does a name without a dot.
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"}, {"/assets/index-g5CLi0nB.js", "text/javascript; charset=utf-8"},
      {"/assets/keybpm.worker-D5d1PPBR.js", "text/javascript; charset=utf-8"},
      {"/assets/index-DXtKGBXX.css", "text/css; charset=utf-8"},
      {"/assets/ibm-plex-sans-latin-400-normal-CDDApCn2.woff2", "font/woff2"},
      {"/assets/ibm-plex-sans-latin-400-normal-CYLoc0-x.woff", "font/woff"},
      {"/assets/logo.svg", "image/svg+xml"}, {"/assets/x", "application/octet-stream"},
      {"/assets/.js", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.want) << c.path;
}

TEST(AppContext, IdentityWindowAndPolicy) {
  const AppContext c = build_app_context(embedded_page_assets());
  EXPECT_EQ(c.product_name, "Tarrow");
  EXPECT_EQ(c.version, "1.1.1");
  EXPECT_EQ(c.identifier, "com.brenk.tarrow-studio");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.title, "Tarrow");
  EXPECT_EQ(c.window.width, 1280);
  EXPECT_EQ(c.window.height, 800);
  EXPECT_EQ(c.window.min_width, 800);
  EXPECT_EQ(c.window.min_height, 600);
  // The icon is 32 by 32 pixels at 4 bytes each: 32 * 32 * 4 = 4096.
  EXPECT_EQ(c.default_window_icon.size, 32);
  EXPECT_EQ(c.default_window_icon.rgba.size(), 4096u);
  EXPECT_EQ(c.package.description, "Session memory for Ableton Live");

  const std::string policy = content_security_policy(c, "http://127.0.0.1:47631");
  std::map<std::string, std::string> directives;
  for (auto part : split_policy(policy)) directives[part.first] = part.second;
  // Has to come before the lookups below, because operator[] adds an empty entry for a missing
  // name. The 11 are exactly the directives checked here, so an extra one fails the test as well.
  EXPECT_EQ(directives.size(), 11u);
  EXPECT_EQ(directives["style-src"], "'self' 'unsafe-inline'");
  EXPECT_EQ(directives["connect-src"], "'self' ipc: http://127.0.0.1:47631");
  EXPECT_EQ(directives["default-src"], "'self'");
  EXPECT_EQ(directives["font-src"], "'self' data:");
  EXPECT_EQ(directives["img-src"], "'self' data: blob:");
  EXPECT_EQ(directives["media-src"], "'self' blob:");
  EXPECT_EQ(directives["form-action"], "'none'");
  EXPECT_EQ(directives["frame-src"], "'none'");
  EXPECT_EQ(directives["object-src"], "'none'");
  EXPECT_EQ(directives["base-uri"], "'self'");
  EXPECT_TRUE(directives["script-src"].starts_with("'self'"));
  EXPECT_EQ(directives["script-src"].find("unsafe"), std::string::npos);
  EXPECT_EQ(policy.find("1420"), std::string::npos);  // never the development policy
  // The policy must carry each digest within single quotes; without them a browser would not read
  // it as a hash source.
  for (auto d : c.assets.script_digests) EXPECT_NE(directives["script-src"].find("'" + std::string(d) + "'"), std::string::npos);
}

// A call whose answer never comes (the main loop has ended with its task
// still queued) must not hold the server's threads when the host stops.
TEST(PageHostStop, CallsStillOpenAreAnsweredAndStopReturns) {
  // These are declared before the host, so they are destroyed after it and the invoke callback
  // never refers to something already gone.
  std::mutex m;
  std::condition_variable cv;
  std::vector<Responder> held;
  PageHostOptions options;
  options.secret = std::string(64, 'a');
  options.policy = [](std::string_view) { return std::string(); };
  // Keeps the responder instead of answering, which leaves the HTTP call open just as a task stuck
  // in a finished main loop would.
  options.invoke = [&](std::string, Json, Responder respond) {
    std::lock_guard lock(m);
    held.push_back(std::move(respond));
    cv.notify_all();
  };
  PageHost host(options, std::make_shared<MapSource>(), std::make_shared<PageEventStream>());
  const auto port = host.start(0);
  ASSERT_TRUE(port) << port.error();
  int status = 0;
  std::string body;
  std::thread caller([&] {
    httplib::Client c("127.0.0.1", *port);
    const std::string origin = "http://127.0.0.1:" + std::to_string(*port);
    auto result = c.Post("/__shell/invoke", {{"Cookie", "tarrow_key=" + std::string(64, 'a')}, {"Origin", origin}},
                         "{\"cmd\":\"get_keep_in_tray\"}", "application/json");
    if (result) {
      status = result->status;
      body = result->body;
    }
  });
  {
    // Stopping before the call has arrived would test nothing, so the test waits until its
    // responder is held.
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return !held.empty(); });
  }
  // The open call has to be answered by stop() itself, as the held responder is not used until the
  // client is done. Were it not answered, either this line or the join after it would hang.
  host.stop();
  caller.join();
  EXPECT_EQ(status, 422);
  EXPECT_EQ(body, "\"Tarrow is closing.\"");
  held.front()(Answer::null());  // a late answer goes nowhere
}

}  // namespace
}  // namespace tarrow
