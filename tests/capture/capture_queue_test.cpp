#include "capture/capture_queue.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(enqueue_capture_event(sender, event_of("x"), m), Offer::Full);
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
