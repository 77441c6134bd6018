#include "capture/capture_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

namespace tarrow {
namespace {

TarrowEvent event_of(std::string type) {
  TarrowEvent e;
  e.event_type = std::move(type);
  return e;
}

constexpr std::string_view kFullCritical =
    "queue full \u2014 dropped protected event track_created (Critical). The persistence worker is not draining "
    "fast enough.";

TEST(CaptureQueue, AdmitsInArrivalOrderUpToItsBound) {
  auto [sender, receiver] = make_capture_queue();
  ListenerMetrics m;
  for (size_t i = 0; i < kCaptureQueueCapacity; ++i) enqueue_capture_event(sender, event_of("clip_moved"), m);
  EXPECT_EQ(m.events_queued.load(), 4'096u);
  EXPECT_EQ(m.queue_depth.load(), 4'096);
  EXPECT_EQ(m.dropped_packets.load(), 0u);
  EXPECT_EQ(receiver.size(), 4'096u);

  // Nothing drains it any more (the program quits): a full queue refuses.
  sender.valve().stop_waiting();
  struct Drop {
    std::string type;
    uint64_t protected_after;
    std::optional<std::string> error_after;
  };
  const std::vector<Drop> drops = {
      {"beat_time_changed", 0, std::nullopt},
      {"not_in_the_catalogue", 0, std::nullopt},
      {"track_created", 1, std::string(kFullCritical)},
      {"tempo_changed", 2,
       "queue full \u2014 dropped protected event tempo_changed (Important). The persistence worker is not "
       "draining fast enough."},
      {"clip_moved", 2,  // a Coalescible drop leaves the last error as it was
       "queue full \u2014 dropped protected event tempo_changed (Important). The persistence worker is not "
       "draining fast enough."},
  };
  uint64_t dropped = 0;
  for (const auto& d : drops) {
    SCOPED_TRACE(d.type);
    enqueue_capture_event(sender, event_of(d.type), m);
    EXPECT_EQ(m.dropped_packets.load(), ++dropped);
    EXPECT_EQ(m.protected_dropped.load(), d.protected_after);
    EXPECT_EQ(get_bridge_metrics(m).last_error, d.error_after);
  }
  EXPECT_EQ(m.events_queued.load(), 4'096u);
  EXPECT_EQ(m.queue_depth.load(), 4'096);
  EXPECT_EQ(m.events_lost.load(), dropped);

  // Room again after one is taken: admission resumes, nothing was evicted.
  auto first = receiver.try_recv();
  ASSERT_TRUE(first.has_value());
  enqueue_capture_event(sender, event_of("track_deleted"), m);
  EXPECT_EQ(m.events_queued.load(), 4'097u);
  std::string last;
  while (auto e = receiver.try_recv()) last = e->event_type;
  EXPECT_EQ(last, "track_deleted");
}

TEST(CaptureQueue, ATakeOfWhatWaitsKeepsOrderAndStopsAtTheLimit) {
  auto [sender, receiver] = make_capture_queue(8);
  ListenerMetrics m;
  for (const char* type : {"a", "b", "c", "d", "e"}) enqueue_capture_event(sender, event_of(type), m);
  std::vector<TarrowEvent> batch;
  batch.push_back(event_of("first"));
  struct Take {
    size_t limit;
    size_t taken;
    std::vector<std::string> batch_after;
  };
  const Take takes[] = {
      {1, 0, {"first"}},                      // already full: nothing taken
      {3, 2, {"first", "a", "b"}},            // up to the limit, oldest first
      {10, 3, {"first", "a", "b", "c", "d", "e"}},  // everything that waits
      {10, 0, {"first", "a", "b", "c", "d", "e"}},  // an empty queue adds nothing
  };
  for (const auto& t : takes) {
    SCOPED_TRACE(t.limit);
    EXPECT_EQ(receiver.try_recv_into(batch, t.limit), t.taken);
    std::vector<std::string> types;
    for (const auto& e : batch) types.push_back(e.event_type);
    EXPECT_EQ(types, t.batch_after);
  }
  // The room taken is room again for senders.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(enqueue_capture_event(sender, event_of("x"), m), Offer::Admitted);
  sender.valve().stop_waiting();
  EXPECT_EQ(sender.send(event_of("x")), Offer::Full);
}

// A sender that finds the queue full waits for room (its connection is not
// read meanwhile), and is let in, in order, as the receiver takes events.
TEST(CaptureQueue, AFullQueueMakesTheSenderWaitForRoom) {
  auto [sender, receiver] = make_capture_queue(2);
  ListenerMetrics m;
  enqueue_capture_event(sender, event_of("a"), m);
  enqueue_capture_event(sender, event_of("b"), m);
  std::atomic<bool> admitted{false};
  std::thread waiting([&, s = sender]() mutable {
    EXPECT_EQ(enqueue_capture_event(s, event_of("c"), m), Offer::Admitted);
    admitted = true;
  });
  // It cannot get in while the queue stays full.
  EXPECT_EQ(receiver.size(), 2u);
  EXPECT_FALSE(admitted.load());
  std::vector<std::string> got;
  got.push_back(receiver.recv()->event_type);
  waiting.join();
  EXPECT_TRUE(admitted.load());
  while (auto e = receiver.try_recv()) got.push_back(e->event_type);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(m.dropped_packets.load(), 0u);

  // One waiting when the receiver goes is let go, its event counted lost.
  enqueue_capture_event(sender, event_of("d"), m);
  enqueue_capture_event(sender, event_of("e"), m);
  std::thread left([&, s = sender]() mutable {
    EXPECT_EQ(enqueue_capture_event(s, event_of("f"), m), Offer::Disconnected);
  });
  { auto gone = std::move(receiver); }
  left.join();
  EXPECT_EQ(m.events_lost.load(), 1u);
}

// The queue keeps its events in reused slots: across wrap-around, the edges
// of its blocks of slots and a restart after running empty it must hand out
// exactly what a plain first-in-first-out list would, whole and in order.
TEST(CaptureQueue, ReusedSlotsHandOutWhatAListWould) {
  struct Step {
    size_t offer;  // events offered, then
    size_t take;   // events taken (one at a time when odd, else in one take)
  };
  struct Case {
    std::string name;
    size_t capacity;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"WrapsInsideOneBlock", 5, {{4, 3}, {4, 2}, {3, 5}, {6, 1}, {0, 4}}},
      {"CrossesBlockEdges", 600, {{300, 10}, {300, 299}, {250, 500}, {600, 1}, {0, 599}}},
      {"RunsEmptyAndStartsAgain", 300, {{257, 257}, {3, 3}, {260, 1}, {40, 299}}},
      {"FullAtEveryStep", 256, {{256, 128}, {200, 256}, {256, 256}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [sender, receiver] = make_capture_queue(c.capacity);
    // Refused at once when full, so one thread can offer past the room.
    sender.valve().stop_waiting();
    std::deque<TarrowEvent> want;
    uint64_t n = 0;
    for (size_t s = 0; s < c.steps.size(); ++s) {
      SCOPED_TRACE("step " + std::to_string(s));
      for (size_t i = 0; i < c.steps[s].offer; ++i, ++n) {
        TarrowEvent e = event_of(n % 3 == 0 ? "parameter_changed" : "track_selected");
        e.timestamp_ms = n;
        e.title = "A title long enough to be allocated, number " + std::to_string(n);
        if (n % 2 == 0) e.payload = "{\"seq\":" + std::to_string(n) + "}";
        const bool room = want.size() < c.capacity;
        if (room) want.push_back(e);
        EXPECT_EQ(sender.send(std::move(e)), room ? Offer::Admitted : Offer::Full) << n;
      }
      std::vector<TarrowEvent> got;
      const size_t take = c.steps[s].take;
      if (take % 2 == 1) {
        for (size_t i = 0; i < take; ++i) {
          if (auto e = receiver.try_recv()) got.push_back(std::move(*e));
        }
      } else {
        receiver.try_recv_into(got, take);
      }
      ASSERT_EQ(got.size(), std::min(take, want.size()));
      for (const auto& e : got) {
        ASSERT_EQ(e, want.front()) << "event " << want.front().timestamp_ms;
        want.pop_front();
      }
      EXPECT_EQ(receiver.size(), want.size());
    }
  }
}

TEST(CaptureQueue, GoneReceiverDisconnectsEveryClass) {
  auto [sender, receiver] = make_capture_queue();
  { auto gone = std::move(receiver); }
  ListenerMetrics m;
  for (const char* type : {"clip_moved", "track_created", "unknown_kind"}) {
    set_last_error(m, "earlier");
    enqueue_capture_event(sender, event_of(type), m);
    EXPECT_EQ(get_bridge_metrics(m).last_error, "persistence worker channel disconnected") << type;
  }
  EXPECT_EQ(m.dropped_packets.load(), 3u);
  EXPECT_EQ(m.protected_dropped.load(), 0u);
  EXPECT_EQ(m.events_queued.load(), 0u);
}

TEST(CaptureQueue, ReceiverDrainsThenEndsWhenTheLastSenderGoes) {
  auto [sender, receiver] = make_capture_queue(8);
  auto copy = sender;
  ListenerMetrics m;
  enqueue_capture_event(sender, event_of("a"), m);
  enqueue_capture_event(copy, event_of("b"), m);
  std::thread producer([s = std::move(sender)]() mutable {
    ListenerMetrics local;
    enqueue_capture_event(s, event_of("c"), local);
  });
  producer.join();
  { auto last = std::move(copy); }
  std::vector<std::string> got;
  while (auto e = receiver.recv()) got.push_back(e->event_type);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace tarrow
