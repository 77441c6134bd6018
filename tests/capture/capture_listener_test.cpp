/*
 * Runs the TCP capture listener over loopback connections and checks how it splits bytes into
 * lines, counts bad ones, keeps out a second control surface, binds its port, limits its
 * connections and prepares lines ahead. Most tests start a ListenerHarness, play replay steps
 * through it and then read the handled lines, the counters and the drained events. Tests that need
 * a hold on single sockets open them with connect_to and poll with eventually, since the listener
 * works on threads of its own. The line framer, the admission rules and address parsing are also
 * called directly, without a connection.
 */
#include "capture/capture_listener.h"

#include "capture_fixture.h"
#include "listener_harness.h"
#include "base/text.h"
#include "platform/os_error.h"
#include "support/test_support.h"

#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <stdexcept>
#include <thread>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <regex>

namespace tarrow {
namespace {

using test::eventually;
using test::ListenerHarness;

// Compared with the whole last error, byte count included, so the number here has to agree with
// the limit the listener reports.
constexpr std::string_view kOversizedError =
    "Dropped a TCP line over 4194304 bytes with no newline in range \u2014 capture kept running";
constexpr std::string_view kPanicError = "panicked while processing a TCP event \u2014 skipped it and kept capturing";

// A JSON object line of exactly `size` bytes.
std::string line_of_size(size_t size) {
  // Head and tail take 36 and 2 bytes, so a size of 100 gives 62 letters of padding. A size below
  // 38 would make the unsigned subtraction wrap.
  std::string head = R"({"event_type":"clip_created","pad":")";
  std::string tail = R"("})";
  return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

// `extra` is pasted in as it stands after the type, so it has to begin with its own comma.
std::string event_line(std::string_view type, std::string_view extra = "") {
  return "{\"event_type\":\"" + std::string(type) + "\"" + std::string(extra) + "}";
}

// ------------------------------------------------------------------ framing

struct FramingCase {
  std::string name;
  std::vector<ReplayStep> steps;
  // The exact bytes the handler should meet, without the line feed that ended each line.
  std::vector<std::string> want_handled;
  // Counts the lines handed on: blank and oversized lines are not in it, malformed ones are.
  uint64_t want_packets = 0;
  uint64_t want_oversized = 0;
};

std::vector<FramingCase> framing_cases() {
  const std::string a = event_line("track_created");
  const std::string b = event_line("track_deleted");
  const std::string limit = line_of_size(kMaxCaptureLineBytes);
  const std::string over = line_of_size(kMaxCaptureLineBytes + 1);
  std::vector<FramingCase> cases;
  // The limit is on the line without its line feed: a line of exactly the limit passes, and one
  // byte more is skipped.
  cases.push_back({"ExactlyTheLimitIsHandled", {ReplayStep::line(limit), ReplayStep::line(b)}, {limit, b}, 2, 0});
  cases.push_back({"OneByteOverIsSkippedAndTheNextLineHandled",
                   {ReplayStep::line(over), ReplayStep::line(b)}, {b}, 1, 1});
  // Space, tab, carriage return and form feed count as blank, a vertical tab does not. Of the six
  // lines two are therefore counted and handled.
  cases.push_back({"BlankLinesAreSkippedUncountedButAVerticalTabIsNot",
                   {ReplayStep::raw("\n"), ReplayStep::raw(" \t  \n"), ReplayStep::raw("\r\n"),
                    ReplayStep::raw("\f\n"), ReplayStep::raw("\v\n"), ReplayStep::line(a)},
                   {"\v", a}, 2, 0});
  // The handler gets the carriage return too, so whatever reads the line has to put up with it at
  // the end.
  cases.push_back({"CarriageReturnStaysInTheLine", {ReplayStep::raw(a + "\r\n")}, {a + "\r"}, 1, 0});
  // A line exists once its line feed arrives. What is still pending when the connection ends is
  // dropped without being counted.
  cases.push_back({"LastLineWithoutLineFeedIsLost", {ReplayStep::line(a), ReplayStep::raw(b)}, {a}, 1, 0});
  // An overlong line is counted when its line feed comes, so one that never ends leaves the
  // counter at zero.
  cases.push_back({"OverlongLineNeverEndedIsNotCounted",
                   {ReplayStep::line(a), ReplayStep::raw(std::string(kMaxCaptureLineBytes + 10, 'x'))}, {a}, 1, 0});
  {
    // Sent in pieces bigger than one read; counted once, at its line feed.
    std::vector<ReplayStep> steps;
    // Four pieces make exactly 4,194,304 bytes, which is still within the limit. The fifth goes
    // over it.
    for (int i = 0; i < 5; ++i) steps.push_back(ReplayStep::raw(std::string(1024 * 1024, 'x')));
    steps.push_back(ReplayStep::raw("\n"));
    steps.push_back(ReplayStep::line(b));
    cases.push_back({"OverlongLineInPiecesCountsOnce", steps, {b}, 1, 1});
  }
  // Splitting goes by line feeds alone and does not look at the JSON. Such a line reaches the
  // handler whole and is refused there as malformed.
  cases.push_back({"TwoObjectsOnOneLineAreOneLine", {ReplayStep::line(a + " " + b)}, {a + " " + b}, 1, 0});
  cases.push_back({"LinesOfOneSendAreSplitAtEachLineFeed", {ReplayStep::raw(a + "\n" + b + "\n")}, {a, b}, 2, 0});
  return cases;
}

TEST(CaptureListenerFraming, EdgeCasesOverARealConnection) {
  for (auto& c : framing_cases()) {
    SCOPED_TRACE(c.name);
    // A new harness for each case, so the counters and the handled lines start from nothing.
    ListenerHarness h;
    ASSERT_TRUE(h.start());
    h.play(c.steps);
    EXPECT_EQ(h.handled(), c.want_handled);
    EXPECT_EQ(h.metrics.packets_received.load(), c.want_packets);
    EXPECT_EQ(h.metrics.oversized_packets.load(), c.want_oversized);
    if (c.want_oversized > 0) {
      EXPECT_EQ(get_bridge_metrics(h.metrics).last_error, std::string(kOversizedError));
    }
  }
}

TEST(LineFramer, KeepsNoMoreThanTheLimitWhileSkipping) {
  LineFramer framer(8);
  std::vector<std::pair<LineFramer::Kind, std::string>> seen;
  auto on_line = [&](LineFramer::Kind k, std::string_view l) { seen.emplace_back(k, std::string(l)); };
  framer.feed("1234", on_line);
  // 4 + 5 = 9 bytes against a limit of 8. The bytes kept so far are let go at once, and from here
  // on only the fact of the overflow is remembered.
  framer.feed("56789", on_line);  // now over the limit with no line feed
  EXPECT_TRUE(framer.overflowing());
  EXPECT_EQ(framer.pending(), 0u);
  framer.feed(std::string(100, 'z'), on_line);
  EXPECT_EQ(framer.pending(), 0u);
  // The first line feed ends the skipped line, which is reported once as Oversized. Then
  // "12345678" fits with exactly 8 bytes, and "ab" stays pending for want of a line feed.
  framer.feed("z\n12345678\nab", on_line);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, LineFramer::Kind::Oversized);
  EXPECT_EQ(seen[1], std::make_pair(LineFramer::Kind::Line, std::string("12345678")));
  EXPECT_EQ(framer.pending(), 2u);
}

// ------------------------------------------------------------------ bad lines

struct BadLineCase {
  std::string name;
  std::string line;
  std::optional<std::string> want_error;  // nullopt: the last error stays unset
  // For messages that go on with the parser's own words: the test then asks for the start and for
  // something after it, and leaves the wording open.
  bool error_is_prefix = false;
};

TEST(CaptureListenerLines, BadLinesAreCountedWithTheirLastError) {
  // Deep enough to exhaust the stack of a parser that recurses without a bound, so it has to be
  // refused by a depth check and end as an ordinary error.
  const std::string deep = "{\"a\":" + std::string(200'000, '[') + std::string(200'000, ']') + "}";
  // The lines fail at different stages: no object can be cut out, the object does not parse, the
  // protocol is refused, or the values do not fit the event. The last kind is counted without
  // touching the last error, hence nullopt. The byte FF is no valid UTF-8 and is replaced by EF BF
  // BD before the message quotes it.
  const std::vector<BadLineCase> cases = {
      {"NoObjectStart", "hello", "No JSON object start found in event: hello"},
      {"NoObjectEnd", R"({"a":1)", R"(No JSON object end found in event: {"a":1)"},
      {"BracesBackwards", "} {", "Invalid JSON object bounds in event: } {"},
      {"InvalidUtf8IsReplacedFirst", "\xff hello", "No JSON object start found in event: \xEF\xBF\xBD hello"},
      {"DoesNotParse", R"({"a":})", "json parse: ", true},
      {"TwoObjects", R"({"a":1} {"b":2})", "json parse: ", true},
      {"NestedPastTheLimit", deep, "json parse: JSON nested deeper than 128 levels"},
      {"UnsupportedProtocol", R"(x{"protocol":"TARROW.V1"}y)", "Unsupported protocol: TARROW.V1"},
      {"DoesNotFitTheEvent", R"({"title":null})", std::nullopt},
      {"TimeIsNotAnInteger", R"({"timestamp_ms":1.5})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ListenerHarness h;
    ASSERT_TRUE(h.start());
    h.play({ReplayStep::line(c.line), ReplayStep::line(event_line("track_created"))});
    EXPECT_EQ(h.metrics.malformed_packets.load(), 1u);
    // A malformed line still counts as received, so the bad and the good line make two.
    EXPECT_EQ(h.metrics.packets_received.load(), 2u);
    // Bad input is refused by ordinary returns. A count here would mean that an exception had to
    // be caught.
    EXPECT_EQ(h.metrics.panics_recovered.load(), 0u);
    const auto last = get_bridge_metrics(h.metrics).last_error;
    if (!c.want_error) {
      EXPECT_FALSE(last.has_value());
    } else if (c.error_is_prefix) {
      ASSERT_TRUE(last.has_value());
      EXPECT_TRUE(last->starts_with(*c.want_error)) << *last;
      EXPECT_GT(last->size(), c.want_error->size());
    } else {
      EXPECT_EQ(last, c.want_error);
    }
    // The connection carried on: the good line after it was queued.
    const auto events = h.drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event_type, "track_created");
  }
}

TEST(CaptureListenerLines, ALongBadLineIsQuotedCutShortInTheLastErrorAndTheLog) {
  struct Case {
    std::string name;
    std::string line;
    std::string want_error_start;
  };
  // The 16 bytes leave room for the 7 that the second case wraps around the text. Over the limit,
  // the line would be skipped as oversized and never reach the code that quotes it.
  const std::string big(kMaxCaptureLineBytes - 16, 'x');
  const Case cases[] = {
      {"NoObjectStart", big, "No JSON object start found in event: " + std::string(kQuotedInputBytes, 'x') + "\u2026"},
      // The parser's message quotes the whole unended string it read.
      {"UnendedStringInTheObject", "{\"a\":\"" + big + "}", "json parse: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogRecorder logs;
    ListenerHarness h;
    ASSERT_TRUE(h.start());
    h.play({ReplayStep::line(c.line)});
    const auto last = get_bridge_metrics(h.metrics).last_error;
    ASSERT_TRUE(last.has_value());
    EXPECT_TRUE(last->starts_with(c.want_error_start)) << last->substr(0, 200);
    // The start, one cut quotation and the cut marker are the most the error may hold, where the
    // line itself has millions of bytes.
    EXPECT_LE(last->size(), c.want_error_start.size() + kQuotedInputBytes + kCutMarker.size());
    const auto warnings = logs.messages(LogLevel::Warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_LT(warnings[0].size(), 2 * kQuotedInputBytes);
  }
}

// The id is dropped before the line is fitted to the event: even one of the wrong type does not
// make the line malformed.
TEST(CaptureListenerLines, AnIdOnTheWireNeverReachesTheEvent) {
  ListenerHarness h;
  ASSERT_TRUE(h.start());
  h.play({ReplayStep::line(event_line("track_created", R"(,"id":77)")),
          ReplayStep::line(event_line("track_deleted", R"(,"id":"not a number")"))});
  const auto events = h.drain();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_FALSE(events[0].id.has_value());
  EXPECT_FALSE(events[1].id.has_value());
  EXPECT_EQ(h.metrics.malformed_packets.load(), 0u);
}

TEST(CaptureListenerLines, AThrowingHandlerCostsOneLineNotTheConnection) {
  ListenerHarness h;
  ASSERT_TRUE(h.start());
  const auto report = h.play({ReplayStep::line(event_line("track_created")),
                              ReplayStep::line(event_line("track_muted", R"(,"title":"boom")")),
                              ReplayStep::line(event_line("track_deleted"))});
  // All three lines went over one connection, so the line after the exception shows that it was
  // kept open.
  EXPECT_EQ(report.connections_opened, 1u);
  EXPECT_EQ(h.metrics.panics_recovered.load(), 1u);
  EXPECT_EQ(get_bridge_metrics(h.metrics).last_error, std::string(kPanicError));
  const auto events = h.drain();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].event_type, "track_deleted");
}

TEST(CaptureListenerLines, HeartbeatsKeepTheConnectionStateAndAreNotQueued) {
  ListenerHarness h;
  ASSERT_TRUE(h.start());
  h.play({ReplayStep::line(R"({"event_type":"heartbeat","title":"Live alive","payload":{"bridge_version":"2.3.0"}})")});
  {
    // Locked in a block of its own, because the next heartbeat needs this lock: held across
    // play(), it would block the handler.
    auto s = h.connection.lock("test");
    EXPECT_EQ(s->last_heartbeat_ms, static_cast<uint64_t>(*now_ms(*h.clock)));
    EXPECT_EQ(s->last_heartbeat_mono_ms, h.clock->monotonic_ms());
    EXPECT_EQ(s->last_message, "Live alive");
    EXPECT_EQ(s->bridge_version, "2.3.0");
  }
  h.clock->advance_ms(1'000);
  h.play({ReplayStep::line(R"({"event_type":"heartbeat","title":7})")});
  auto s = h.connection.lock("test");
  // A title that is no string gives the fixed text instead of a malformed line.
  EXPECT_EQ(s->last_message, "Heartbeat Received");
  EXPECT_EQ(s->bridge_version, "2.3.0");  // kept when a heartbeat carries none
  EXPECT_EQ(s->last_heartbeat_mono_ms, h.clock->monotonic_ms());
  EXPECT_TRUE(h.drain().empty());
}

// ------------------------------------------------------------------ peer guard

TEST(CaptureListenerPeerGuard, SecondControlSurfaceWaitsOutTheFirst) {
  ListenerHarness h;
  ASSERT_TRUE(h.start());
  auto cs = [](const char* tag) {
    return ReplayStep::line(std::string(R"({"source":"control_surface","event_type":"clip_created","title":")") +
                            tag + "\"}");
  };
  ReplayOptions options;
  // Settles what was sent before moving the clock, so a line sent ahead of a pause is judged at
  // the time before it. The sleeps of 0 use the same hook to put lines from different connections
  // in order.
  options.pause = [&](int64_t ms, const ReplayProgress& p) {
    h.settle(p);
    h.clock->advance_ms(ms);
  };
  // A1 takes the guard. B1 is refused, B2 passes because of its source, and B3 is refused at
  // 14,999 ms. B4 comes at 15,000 ms and takes the guard over, so A2 is now the refused one.
  // Closing connection 2 empties the guard, and C1 is heard without any wait.
  h.play({ReplayStep::use(1), cs("A1"), ReplayStep::sleep(0),
          ReplayStep::use(2), cs("B1"),
          ReplayStep::line(R"({"source":"serum_window_observer","event_type":"clip_created","title":"B2"})"),
          ReplayStep::sleep(14'999), cs("B3"),
          ReplayStep::sleep(1), cs("B4"), ReplayStep::sleep(0),
          ReplayStep::use(1), cs("A2"), ReplayStep::sleep(0),
          // The peer holding the guard goes away: the next peer is heard at once.
          ReplayStep::close(2), ReplayStep::sleep(0),
          ReplayStep::use(3), cs("C1")},
         options);
  std::vector<std::string> titles;
  for (const auto& e : h.drain()) titles.push_back(e.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"A1", "B2", "B4", "C1"}));
  EXPECT_EQ(h.metrics.dropped_packets.load(), 0u);
  EXPECT_FALSE(get_bridge_metrics(h.metrics).last_error.has_value());  // drops are silent
}

TEST(CaptureListenerPeerGuard, ClosingAnotherPeerLeavesTheGuard) {
  ListenerHarness h;
  ASSERT_TRUE(h.start());
  h.play({ReplayStep::use(1), ReplayStep::line(R"({"source":"control_surface","event_type":"clip_created"})"),
          ReplayStep::sleep(0), ReplayStep::use(2),
          ReplayStep::line(R"({"source":"serum_window_observer","event_type":"clip_created"})"),
          ReplayStep::close(2), ReplayStep::sleep(0)});
  // Both connections have ended now; the guard was cleared by its own peer only.
  auto guard = h.listener->peer_guard().lock("test");
  EXPECT_FALSE(guard->holder.has_value());
}

struct AdmitCase {
  std::string name;
  std::optional<PeerRecord> held;
  PeerAddress peer;
  std::string source;
  uint64_t now;
  bool want;
  // Also shows who was refused or passed by: those events leave the time as it was, while an
  // admitted control surface line moves it to `now`.
  std::optional<uint64_t> want_since;  // the guard's time afterwards
  std::string type = "clip_created";
  // A start takes the guard over only as a peer's first line, so a peer listed here can no longer
  // do it.
  std::vector<PeerAddress> spoken = {};  // peers heard from before
};

TEST(PeerGuard, AdmissionRules) {
  const PeerAddress a = *PeerAddress::parse("127.0.0.1:5000");
  const PeerAddress b = *PeerAddress::parse("127.0.0.1:5001");
  PeerAddress a_scoped = *PeerAddress::parse("[::1]:5000");
  // Copied before the scope id is set, so the two addresses share host and port and differ in the
  // scope alone.
  PeerAddress a_v6 = a_scoped;
  a_scoped.scope_id = 3;
  // Held since 100, the guard opens at 15,100: a peer at 15,099 is refused and one at 15,100
  // admitted. With a hold dated 90,000 and a clock at 1,000, the time passed counts as zero. An
  // unsigned difference would wrap to a huge number and let the other peer in.
  const std::vector<AdmitCase> cases = {
      {"EmptyGuardTakesAnyPeer", std::nullopt, b, "control_surface", 100, true, 100},
      {"SamePeerRefreshes", PeerRecord{a, 100}, a, "control_surface", 200, true, 200},
      {"OtherPeerWithinTheHold", PeerRecord{a, 100}, b, "control_surface", 15'099, false, 100},
      {"OtherPeerAfterTheHold", PeerRecord{a, 100}, b, "control_surface", 15'100, true, 15'100},
      {"HoldInTheFutureCountsAsNoTime", PeerRecord{a, 90'000}, b, "control_surface", 1'000, false, 90'000},
      {"OtherSourcesPass", PeerRecord{a, 100}, b, "serum_window_observer", 200, true, 100},
      {"SourceIsComparedExactly", PeerRecord{a, 100}, b, "Control_Surface", 200, true, 100},
      {"ScopeIdMakesAnotherPeer", PeerRecord{a_v6, 100}, a_scoped, "control_surface", 200, false, 100},
      // A reloaded script: its new connection opens with its start.
      {"AStartFirstTakesOverAtOnce", PeerRecord{a, 100}, b, "control_surface", 200, true, 200, "bridge_started"},
      {"AStartAfterOtherLinesWaits", PeerRecord{a, 100}, b, "control_surface", 200, false, 100, "bridge_started",
       {b}},
      {"AnotherFirstLineWaits", PeerRecord{a, 100}, b, "control_surface", 200, false, 100, "heartbeat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PeerGuard guard(PeerGuardState{c.held, c.spoken});
    EXPECT_EQ(admit_peer_event(guard, c.peer, c.source, c.type, c.now), c.want);
    auto held = guard.lock("test");
    ASSERT_TRUE(held->holder.has_value());
    EXPECT_EQ(held->holder->last_accepted_ms, *c.want_since);
  }
}

TEST(PeerGuard, PoisonedGuardLetsEventsThrough) {
  PeerGuard guard(PeerGuardState{PeerRecord{*PeerAddress::parse("127.0.0.1:1"), 100}, {}});
  try {
    auto held = guard.lock("test");
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  // At 200 this other peer would be inside the hold and refused. With a poisoned guard the event
  // is let through instead, so a failure in the guard does not silence capture.
  EXPECT_TRUE(admit_peer_event(guard, *PeerAddress::parse("127.0.0.1:2"), "control_surface", "clip_created", 200));
}

// ------------------------------------------------------------------ binding

TEST(CaptureListenerBind, PortInUseSetsTheConflictFlag) {
  ListenerHarness first;
  ASSERT_TRUE(first.start());
  CaptureListenerConfig config;
  // The address the first listener really got, so the second one is certain to meet a port in use.
  config.address = first.address();
  ListenerHarness second(config);

  // The error line is looked for on standard output, so logging is turned on just for the start
  // and silenced again after it.
  log_quiet(false);
  testing::internal::CaptureStdout();
  auto started = second.listener->start();
  const std::string out = testing::internal::GetCapturedStdout();
  log_quiet(true);

  // Taken from the system at run time, since the wording of an error number differs between
  // platforms.
  const std::string in_use = os_error_text(EADDRINUSE);
  ASSERT_FALSE(started.has_value());
  EXPECT_TRUE(second.metrics.capture_port_conflict.load());
  EXPECT_EQ(get_bridge_metrics(second.metrics).last_error, "TCP listener failed to bind: " + in_use);
  EXPECT_NE(out.find("[ERROR][tarrow_studio_lib::capture_listener] Tarrow Studio TCP listener FAILED TO START on " +
                     first.address() + " -> " + in_use),
            std::string::npos)
      << out;
  // The "running" line belongs to a successful bind, so a failed start leaves the console empty.
  EXPECT_TRUE(second.console.lines().empty());
  EXPECT_FALSE(first.metrics.capture_port_conflict.load());
}

TEST(CaptureListenerBind, OtherBindFailuresLeaveTheFlag) {
  CaptureListenerConfig config;
  // 99999 is above the highest port, 65535. It fails as an address before any bind is tried, so
  // the conflict flag, which stands for a port in use, stays down.
  config.address = "127.0.0.1:99999";
  ListenerHarness h(config);
  EXPECT_FALSE(h.listener->start().has_value());
  EXPECT_FALSE(h.metrics.capture_port_conflict.load());
  EXPECT_EQ(get_bridge_metrics(h.metrics).last_error, "TCP listener failed to bind: invalid socket address syntax");
}

TEST(CaptureListenerBind, RestartsAtOnceOverConnectionsInTimeWait) {
  uint16_t port = 0;
  {
    ListenerHarness old;
    ASSERT_TRUE(old.start());
    port = old.listener->bound_port();
    ReplayOptions options;
    // The listener closes first, as on a stop with a client connected: the
    // closed connection then waits in TIME_WAIT on the listener's port.
    options.pause = [&](int64_t, const ReplayProgress& p) {
      // Settled first, so the line has been dealt with before the listener closes its end.
      old.settle(p);
      old.listener->stop();
    };
    old.play({ReplayStep::line(event_line("track_created")), ReplayStep::sleep(0)}, options);
  }
  // Without address reuse the port cannot be bound now.
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int rc = ::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // Saved at once: the close that follows may change errno.
  const int err = errno;
  ::close(probe);
  // Proves that the port really is blocked for a plain bind. Without this, the restart below could
  // succeed without showing anything about address reuse.
  ASSERT_EQ(rc, -1);
  ASSERT_EQ(err, EADDRINUSE);

  CaptureListenerConfig config;
  config.address = "127.0.0.1:" + std::to_string(port);
  ListenerHarness fresh(config);
  ASSERT_TRUE(fresh.start());
  EXPECT_FALSE(fresh.metrics.capture_port_conflict.load());
  fresh.play({ReplayStep::line(event_line("track_created"))});
  EXPECT_EQ(fresh.drain().size(), 1u);
}

// ------------------------------------------------------------------ accept loop

TEST(CaptureListenerAccept, AFailedAcceptPausesAndTheLoopGoesOn) {
  std::atomic<int> failures{3};
  std::mutex mutex;
  std::vector<std::chrono::milliseconds> pauses;
  CaptureListenerConfig config;
  config.accept = [&](int fd, sockaddr* addr, socklen_t* len) {
    // fetch_sub returns the value before the subtraction: 3, 2 and 1 fail, and the fourth call
    // reaches the real accept4.
    if (failures.fetch_sub(1) > 0) {
      errno = EMFILE;
      return -1;
    }
    return ::accept4(fd, addr, len, SOCK_CLOEXEC);
  };
  // Stands in for the wait between tries, so the test does not sleep. It runs while the listener
  // works, which is why the list is kept under a mutex.
  config.pause = [&](std::chrono::milliseconds ms) {
    std::lock_guard lock(mutex);
    pauses.push_back(ms);
  };
  ListenerHarness h(config);
  ASSERT_TRUE(h.start());
  h.play({ReplayStep::line(event_line("track_created"))});
  EXPECT_EQ(h.drain().size(), 1u);
  std::lock_guard lock(mutex);
  // One pause for each of the three failures. Retrying without one would spin for as long as the
  // process is out of descriptors.
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(3, kAcceptRetryPause));
  EXPECT_EQ(get_bridge_metrics(h.metrics).last_error, "TCP accept failed: " + os_error_text(EMFILE));
}

TEST(CaptureListenerAccept, AThreadThatCannotStartCostsOnlyItsConnection) {
  std::atomic<int> calls{0};
  CaptureListenerConfig config;
  config.start_thread = [&](std::function<void()> body) -> std::expected<void, std::string> {
    // Refuses the first connection's thread and starts the later ones as usual.
    if (calls.fetch_add(1) == 0) return std::unexpected(os_error_text(EAGAIN));
    std::thread(std::move(body)).detach();
    return {};
  };
  ListenerHarness h(config);
  ASSERT_TRUE(h.start());
  ReplayOptions first;
  first.address = h.address();
  // The refused connection may or may not take the bytes before it is closed.
  (void)run_replay(ReplayScript{{ReplayStep::line(event_line("track_created"))}}, first);
  h.play({ReplayStep::line(event_line("track_deleted"))});
  const auto events = h.drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event_type, "track_deleted");
  // One start for each connection: the refused one is not tried again.
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(get_bridge_metrics(h.metrics).last_error, "TCP client thread failed to start: " + os_error_text(EAGAIN));
  // The connection whose thread never ran must be taken off the count too, or it would use up a
  // place for good.
  EXPECT_EQ(h.listener->open_connections(), 0u);
}

// ------------------------------------------------------------------ bounds

int connect_to(const std::string& address) {
  // The caller owns the descriptor and closes it. -1 means the connect failed, and then the socket
  // is closed here already.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage addr{};
  const socklen_t len = PeerAddress::parse(address)->to_sockaddr(addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string local_address(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // The client's own end of the connection is the peer address the listener sees, so this is the
  // text to expect in its log.
  return PeerAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&addr), len)->to_string();
}

// Whether the listener has ended the connection (the peer sees its end of stream).
bool ended_by_listener(int fd) {
  char byte = 0;
  // 0 means an orderly end of stream. An open connection with nothing to read gives -1, since the
  // call does not wait. A waiting byte would be consumed.
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

TEST(CaptureListenerBounds, ANewConnectionPastTheBoundClosesTheOneSilentLongest) {
  test::LogRecorder logs;
  ListenerHarness h;
  ASSERT_TRUE(h.start());
  std::vector<int> fds;
  for (size_t i = 0; i < kMaxCaptureConnections; ++i) {
    // Opened one by one, each counted before the next, so the order of their silence is known.
    fds.push_back(connect_to(h.address()));
    ASSERT_GE(fds.back(), 0);
    // Accepted in this order, so the first is heard first.
    ASSERT_TRUE(eventually([&] { return h.listener->open_connections() == i + 1; }));
  }
  // The first speaks up: the second is now the one silent longest.
  const std::string speak = event_line("track_created") + "\n";
  ASSERT_EQ(::send(fds[0], speak.data(), speak.size(), 0), static_cast<ssize_t>(speak.size()));
  ASSERT_TRUE(eventually([&] { return h.handled().size() == 1; }));

  const int live = connect_to(h.address());
  ASSERT_GE(live, 0);
  // Connection 0 was opened first but has spoken since, so connection 1 has to be the one that
  // goes.
  ASSERT_TRUE(eventually([&] { return ended_by_listener(fds[1]); }));
  const std::string line = R"({"source":"control_surface","event_type":"clip_created"})" "\n";
  ASSERT_EQ(::send(live, line.data(), line.size(), 0), static_cast<ssize_t>(line.size()));
  // Both lines are queued: the first connection's and the newcomer's.
  size_t queued = 0;
  ASSERT_TRUE(eventually([&] {
    // Each drain empties the queue, so the sizes are added up over the polls: the two lines may
    // arrive in different ones.
    queued += h.drain().size();
    return queued == 2;
  }));
  ASSERT_TRUE(eventually([&] { return h.listener->open_connections() == kMaxCaptureConnections; }));
  for (size_t i = 0; i < fds.size(); ++i) {
    if (i != 1) {
      EXPECT_FALSE(ended_by_listener(fds[i])) << i;
    }
  }
  EXPECT_TRUE(logs.has(LogLevel::Warn, "Tarrow Studio: 32 capture clients connected \u2014 closed the one silent "
                                       "longest (" + local_address(fds[1]) + ") to make room for " +
                                       local_address(live)));
  for (int fd : fds) ::close(fd);
  ::close(live);
}

// A crowd of idle local connections never closes the script's own (it holds
// the peer guard) nor one that sent a line within the last minute; past the
// minute, only the guard's own connection stays safe.
TEST(CaptureListenerBounds, AThousandIdleConnectionsLeaveTheScriptsOwnOpen) {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  // Both ends of every connection live in this process, so a thousand connections can take about
  // two thousand descriptors at once.
  if (files.rlim_cur < 2'300) GTEST_SKIP() << "the test needs 2,300 open files, the limit is " << files.rlim_cur;
  auto clock = std::make_shared<ManualClock>();
  CaptureListenerConfig config;
  // The listener and the harness share one clock, so moving it ages the connections and the peer
  // guard together.
  config.clock = clock;
  ListenerHarness h(config);
  h.clock = clock;
  ASSERT_TRUE(h.start());
  // `handled` is the total since the start, not the number added by this line. MSG_NOSIGNAL turns
  // a send on a closed connection into a failed check instead of a signal that ends the test
  // program.
  auto say = [&](int fd, std::string_view line, size_t handled) {
    const std::string bytes = std::string(line) + "\n";
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    ASSERT_TRUE(eventually([&] { return h.handled().size() == handled; }));
  };
  const int script = connect_to(h.address());
  const int observer = connect_to(h.address());
  ASSERT_GE(script, 0);
  ASSERT_GE(observer, 0);
  say(script, R"({"source":"control_surface","event_type":"clip_created","title":"before"})", 1);
  say(observer, R"({"source":"serum_window_observer","event_type":"device_preset_changed"})", 2);

  std::vector<int> crowd;
  for (int i = 0; i < 1'000; ++i) {
    crowd.push_back(connect_to(h.address()));
    ASSERT_GE(crowd.back(), 0);
  }
  // At most the bound, not exactly: the crowd's connections are closed to make room for each other
  // while they still arrive.
  ASSERT_TRUE(eventually([&] { return h.listener->open_connections() <= kMaxCaptureConnections; }));
  EXPECT_FALSE(ended_by_listener(script));
  EXPECT_FALSE(ended_by_listener(observer));
  say(script, R"({"source":"control_surface","event_type":"clip_created","title":"after the crowd"})", 3);

  // A minute on, the observer's connection is idle like the rest.
  clock->advance_ms(kConnectionInUseMs);
  // Enough newcomers to fill every place, so whatever may be closed by now will be.
  for (size_t i = 0; i < kMaxCaptureConnections; ++i) crowd.push_back(connect_to(h.address()));
  ASSERT_TRUE(eventually([&] { return ended_by_listener(observer); }));
  EXPECT_FALSE(ended_by_listener(script));
  say(script, R"({"source":"control_surface","event_type":"clip_created","title":"still heard"})", 4);
  std::vector<std::string> titles;
  for (const auto& e : h.drain()) titles.push_back(e.title);
  // The observer's line carried no title, so "Preset Changed" was filled in on the way.
  EXPECT_EQ(titles, (std::vector<std::string>{"before", "Preset Changed", "after the crowd", "still heard"}));
  for (int fd : crowd) ::close(fd);
  ::close(script);
  ::close(observer);
}

// Live reloads the script: the old instance's connection stays open and
// silent, and the new one opens with its start. The new one is heard at once,
// every line of it; a competing peer that does not open so still waits out
// the hold, and so does one that sends its start after other lines.
TEST(CaptureListenerPeerGuard, AReloadedScriptIsHeardAtOnceBesideItsOldOpenConnection) {
  ListenerHarness h;
  ASSERT_TRUE(h.start());
  auto cs = [](std::string_view type, const std::string& title) {
    return std::string(R"({"source":"control_surface","event_type":")") + std::string(type) + R"(","title":")" +
           title + "\"}\n";
  };
  auto send_text = [](int fd, const std::string& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  };
  const int old_fd = connect_to(h.address());
  ASSERT_GE(old_fd, 0);
  // The old connection takes the guard here and is not closed until the end, so nothing but the
  // new one's start can move the guard on.
  send_text(old_fd, cs("bridge_started", "old start") + cs("clip_created", "old edit"));
  ASSERT_TRUE(eventually([&] { return h.handled().size() == 2; }));

  const int reloaded = connect_to(h.address());
  ASSERT_GE(reloaded, 0);
  std::string lines = cs("bridge_started", "new start");
  for (int i = 0; i < 200; ++i) lines += cs("clip_created", "new " + std::to_string(i));
  // Sent in one go, so the edits follow right behind the start and must be admitted by it, with no
  // wait in between.
  send_text(reloaded, lines);
  // 2 old lines, 1 start and 200 edits make 203.
  ASSERT_TRUE(eventually([&] { return h.handled().size() == 203; }));

  const int competitor = connect_to(h.address());
  ASSERT_GE(competitor, 0);
  // The edit comes first, so by the time the start is read this peer has already spoken and cannot
  // take the guard over.
  send_text(competitor, cs("clip_created", "competing edit") + cs("bridge_started", "competing start"));
  ASSERT_TRUE(eventually([&] { return h.handled().size() == 205; }));

  std::vector<std::string> titles;
  for (const auto& e : h.drain()) titles.push_back(e.title);
  // 205 lines were handled but 203 events queued: both of the competitor's lines were dropped.
  ASSERT_EQ(titles.size(), 203u);
  EXPECT_EQ(titles[0], "old start");
  EXPECT_EQ(titles[1], "old edit");
  EXPECT_EQ(titles[2], "new start");
  EXPECT_EQ(titles[202], "new 199");
  ::close(competitor);
  ::close(reloaded);
  ::close(old_fd);
}

// A script that gave up on a stalled connection and reconnected: the old
// connection's thread is still busy with a line when the new one speaks. The
// closed connection is gone, so the new one is heard at once, and the lines
// the script had already sent on the old one still count.
TEST(CaptureListenerPeerGuard, AScriptReconnectingFromANewPortIsNotASecondPeer) {
  std::mutex mutex;
  std::condition_variable changed;
  bool stalled = false;
  bool release = false;
  std::vector<std::string> admitted;
  ManualClock clock;
  ListenerMetrics metrics;
  CaptureListenerConfig config;
  config.address = "127.0.0.1:0";
  config.console = [](std::string_view) {};
  CaptureListener listener(config, metrics, [&](std::string_view line, const PeerAddress& peer, PeerGuard& guard) {
    auto event = read_capture_line(line, clock);
    ASSERT_TRUE(event.has_value());
    const std::string title = (*event)["title"].get<std::string>();
    // Admission is asked before the test's mutex is taken, so it is decided by the guard alone and
    // not by who holds the mutex.
    if (!admit_peer_event(guard, peer, "control_surface", "clip_created", capture_now_ms(clock))) return;
    std::unique_lock lock(mutex);
    admitted.push_back(title);
    changed.notify_all();
    // Held up after it was admitted, as a line waiting on the library is.
    if (title == "stall") {
      stalled = true;
      // The wait gives the mutex back, so the new connection can record its lines while this one
      // is stuck.
      changed.wait(lock, [&] { return release; });
    }
  });
  ASSERT_TRUE(listener.start());
  // Whatever the test finds, the stalled line is let go before the listener
  // stops, so a failure cannot hang the suite.
  struct Release {
    std::mutex& mutex;
    std::condition_variable& changed;
    bool& release;
    // Declared after the listener and so destroyed before it, on every way out of the test.
    ~Release() {
      std::lock_guard lock(mutex);
      release = true;
      changed.notify_all();
    }
  } let_go{mutex, changed, release};
  auto line = [](const char* title) {
    return std::string(R"({"source":"control_surface","event_type":"clip_created","title":")") + title + "\"}\n";
  };
  auto wait_for = [&](auto pred) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), pred);
  };

  const int old_fd = connect_to(listener.bound_address());
  ASSERT_GE(old_fd, 0);
  // All in one send: the third line has already arrived and sits behind the stalled one when the
  // connection is closed.
  const std::string before = line("first") + line("stall") + line("sent before closing");
  ASSERT_EQ(::send(old_fd, before.data(), before.size(), 0), static_cast<ssize_t>(before.size()));
  // The close must come after the stall has begun, or the old connection could finish all its
  // lines first and the case would not arise.
  ASSERT_TRUE(wait_for([&] { return stalled; }));
  ::close(old_fd);

  const int new_fd = connect_to(listener.bound_address());
  ASSERT_GE(new_fd, 0);
  const std::string after = line("after reconnecting");
  ASSERT_EQ(::send(new_fd, after.data(), after.size(), 0), static_cast<ssize_t>(after.size()));
  ASSERT_TRUE(wait_for([&] { return admitted.size() == 3; }));
  EXPECT_EQ(admitted, (std::vector<std::string>{"first", "stall", "after reconnecting"}));
  {
    std::lock_guard lock(mutex);
    release = true;
    changed.notify_all();
  }
  ASSERT_TRUE(wait_for([&] { return admitted.size() == 4; }));
  // The line left over from the closed connection is admitted although the new one holds the guard
  // by now, so it comes last but is not lost.
  EXPECT_EQ(admitted, (std::vector<std::string>{"first", "stall", "after reconnecting", "sent before closing"}));

  // The new connection keeps the guard: a second live script is still refused.
  const int second = connect_to(listener.bound_address());
  ASSERT_GE(second, 0);
  const std::string other = line("second live peer") + line("");
  ASSERT_EQ(::send(second, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
  const std::string more = line("still the script");
  ASSERT_EQ(::send(new_fd, more.data(), more.size(), 0), static_cast<ssize_t>(more.size()));
  ASSERT_TRUE(wait_for([&] { return admitted.size() == 5; }));
  // 3 lines on the old connection, 1 on the new, 2 from the second peer and 1 more from the script
  // make 7. Waiting for all of them keeps the check below from passing merely because a line was
  // late.
  ASSERT_TRUE(eventually([&] { return metrics.packets_received.load() == 7; }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(admitted.back(), "still the script");
    EXPECT_EQ(std::count(admitted.begin(), admitted.end(), "second live peer"), 0);
  }
  ::close(second);
  ::close(new_fd);
}

TEST(LineFramer, GivesALongLinesMemoryBackOnceItIsHandled) {
  LineFramer framer;
  size_t lines = 0;
  auto on_line = [&](LineFramer::Kind, std::string_view) { ++lines; };
  // Within the limit and without a line feed, so the framer has to keep the whole mebibyte.
  framer.feed(std::string(1024 * 1024, 'x'), on_line);
  EXPECT_GE(framer.capacity(), 1024u * 1024u);
  // The line feed hands the long line over, and the large buffer goes with it. The five bytes of
  // "small" are kept in a small one, so one long line does not hold its memory for as long as the
  // connection lasts.
  framer.feed("x\nsmall", on_line);
  EXPECT_EQ(lines, 1u);
  EXPECT_LT(framer.capacity(), kKeptLineCapacity);
  EXPECT_EQ(framer.pending(), 5u);
}

// ------------------------------------------------------------------ console

TEST(CaptureListenerConsole, ConnectionLines) {
  ListenerHarness h;
  ASSERT_TRUE(h.start());
  h.play({ReplayStep::line(event_line("track_created"))});

  // A peer that resets its connection ends the read with an error.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage addr{};
  const socklen_t len = PeerAddress::parse(h.address())->to_sockaddr(addr);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  // Waits until the listener has taken the connection. Reset earlier, it might never show up as
  // connected.
  ASSERT_TRUE(eventually([&] { return h.console.count_prefix("Tarrow Studio: capture client connected") == 2; }));
  // Linger with a time of 0 makes close() send a reset instead of an orderly end, which is what
  // the listener's read then reports.
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd);
  ASSERT_TRUE(eventually([&] { return h.console.count_prefix(test::kDisconnected) == 2; }));

  const auto lines = h.console.lines();
  // The running line, two lines for the connection that ended in order, and three for the reset
  // one, which has "read ended" before its disconnect.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "Tarrow Studio TCP listener running on " + h.address());
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[1], m, std::regex(R"(Tarrow Studio: capture client connected from (127\.0\.0\.1:\d+))")));
  EXPECT_NE(m[1].str(), "127.0.0.1:0");
  EXPECT_EQ(lines[2], "Tarrow Studio: capture client disconnected (" + m[1].str() + ")");
  EXPECT_EQ(lines[4], "Tarrow Studio: capture client read ended (" + os_error_text(ECONNRESET) + ")");
  EXPECT_TRUE(lines[5].starts_with(test::kDisconnected));
}

// ------------------------------------------------------------------ prepared lines

// With a preparer the lines are read and prepared on a thread of their own:
// the handler still meets every line once, in order, with its own prepared
// value; an oversized line keeps its place, a preparer that throws costs its
// line only, and a stop still handles what had arrived.
TEST(CaptureListenerPrepared, LinesArePreparedAheadAndHandledInOrder) {
  ListenerMetrics metrics;
  CaptureListenerConfig config;
  config.address = "127.0.0.1:0";
  config.console = [](std::string_view) {};
  std::mutex mutex;
  std::vector<std::string> seen;  // the handler's view: line, then "=" and its prepared value
  std::atomic<bool> other_thread{true};
  std::thread::id handler_thread;
  CaptureListener listener(
      std::move(config), metrics,
      [&](std::string_view line) -> std::any {
        // Leaves the line without a prepared value: the handler must not see it, and the lines
        // behind it must keep their own values.
        if (line == "throw") throw std::runtime_error("no");
        // Carries the line's text, to show that the value belongs to that line, and the preparing
        // thread after "@", for the handler to compare with its own.
        return std::string("p:") + std::string(line) + "@" +
               std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id()));
      },
      [&](std::string_view line, std::any& prepared, const PeerAddress&, PeerGuard&) {
        const auto* p = std::any_cast<std::string>(&prepared);
        std::lock_guard lock(mutex);
        const std::string self = std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id()));
        // A missing value counts as a failure too. The flag can only go down, so a single line
        // prepared on the handler's thread is enough to fail the test.
        if (!p || p->ends_with("@" + self)) other_thread = false;
        // Cuts the thread part off, so that what is seen can be compared with a fixed text. The
        // lines sent here have no "@" of their own.
        seen.push_back(std::string(line) + "=" + (p ? p->substr(0, p->find('@')) : std::string("none")));
      });
  ASSERT_TRUE(listener.start());
  const int fd = connect_to(listener.bound_address());
  ASSERT_GE(fd, 0);
  std::string bytes;
  std::vector<std::string> expected;
  for (int i = 0; i < 3'000; ++i) {
    const std::string line = "line " + std::to_string(i);
    bytes += line + "\n";
    // Holds the numbered lines only. The blank, the oversized and the throwing line are sent in
    // between but must leave no trace in this order.
    expected.push_back(line + "=p:" + line);
    if (i == 1'000) bytes += "\n";                                            // blank: not handed on
    if (i == 1'500) bytes += std::string(kMaxCaptureLineBytes + 1, 'x') + "\n";  // oversized
    if (i == 2'000) bytes += "throw\n";                                       // costs this line only
  }
  for (std::string_view rest = bytes; !rest.empty();) {
    // send() may take fewer bytes than it is offered, and with more than 4 MiB to send that is
    // likely, so the loop goes on with the rest.
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    rest.remove_prefix(static_cast<size_t>(n));
  }
  // A stop with a drain budget handles what had arrived before it.
  listener.stop(std::chrono::seconds(20));
  ::close(fd);
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(other_thread.load());
  // The 3,000 numbered lines and the throwing one. The blank line is not counted, and the
  // oversized one has its own counter.
  EXPECT_EQ(metrics.packets_received.load(), 3'001u);
  EXPECT_EQ(metrics.oversized_packets.load(), 1u);
  EXPECT_EQ(metrics.panics_recovered.load(), 1u);
}

// ------------------------------------------------------------------ replay files

TEST(CaptureListenerReplay, AScriptFilePlaysLikeALiveSession) {
  std::ifstream in(test::test_data("capture/replay_live_session.txt"), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto script = parse_replay_script(text);
  ASSERT_TRUE(script.has_value()) << script.error();

  ListenerHarness h;
  ASSERT_TRUE(h.start());
  std::vector<int64_t> pauses;
  ReplayOptions options;
  // Pauses are noted instead of waited out, and settling at each one keeps the script's order
  // across its two connections.
  options.pause = [&](int64_t ms, const ReplayProgress& p) {
    h.settle(p);
    pauses.push_back(ms);
  };
  const auto report = h.play(script->steps, options);
  EXPECT_EQ(report.lines_sent, 6u);
  EXPECT_EQ(report.connections_opened, 2u);
  EXPECT_EQ(pauses, (std::vector<int64_t>{250, 0}));

  const auto events = h.drain();
  // Six lines were sent but five events arrive: the heartbeat is not queued and shows up in the
  // connection state checked at the end.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].event_type, "bridge_started");
  EXPECT_EQ(events[0].title, "Ableton Bridge Started");
  const TarrowEvent& change = events[1];
  EXPECT_EQ(change.track_name, "1-Bass");
  EXPECT_EQ(change.device_name, "Operator");
  EXPECT_EQ(change.parameter_name, "Filter Freq");
  EXPECT_EQ(change.parameter_value, 0.5);
  EXPECT_EQ(change.previous_parameter_value, 0.25);
  EXPECT_EQ(change.parameter_value_percent, 50.0);
  EXPECT_EQ(change.parameter_display_value, "2.1 kHz");
  EXPECT_EQ(change.track_id, "101");
  EXPECT_EQ(change.timestamp_ms, 1'718'000'000'000u);
  EXPECT_EQ(events[2].source, "serum_window_observer");
  EXPECT_EQ(events[2].protocol, "tarrow.v2");
  EXPECT_EQ(events[3].bpm, 128.0);
  EXPECT_EQ(events[4].event_type, "bridge_stopped");

  auto s = h.connection.lock("test");
  EXPECT_EQ(s->last_message, "Live alive");
  EXPECT_EQ(s->bridge_version, "2.3.0");
}

TEST(PeerAddress, ParsesAndPrints) {
  EXPECT_EQ(PeerAddress::parse("127.0.0.1:9001")->to_string(), "127.0.0.1:9001");
  EXPECT_EQ(PeerAddress::parse("[::1]:9001")->to_string(), "[::1]:9001");
  EXPECT_EQ(PeerAddress::unknown().to_string(), "127.0.0.1:0");
  // No port, an empty port, a port past 65535, a host name, which is not looked up, a missing
  // colon after the bracket, and no host.
  for (const char* bad : {"127.0.0.1", "127.0.0.1:", "127.0.0.1:65536", "localhost:9001", "[::1]9001", ":9001"})
    EXPECT_FALSE(PeerAddress::parse(bad).has_value()) << bad;
}

}  // namespace
}  // namespace tarrow
