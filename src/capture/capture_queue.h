// The bounded queue between the connection readers and the persistence
// worker. Admission never blocks a reader thread: a full queue drops the
// event and counts it, so a slow database costs events, never a stalled
// socket. Many senders, one receiver; each side learns when the other is gone.
#pragma once

#include "capture/metrics.h"
#include "records/capture_event.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tarrow {

inline constexpr size_t kCaptureQueueCapacity = 4'096;

namespace detail {
struct CaptureQueueCore;
}

enum class Offer { Admitted, Full, Disconnected };

// One sending end; copies share the queue. The queue closes for the receiver
// when the last sender is gone.
class CaptureSender {
 public:
  CaptureSender(const CaptureSender& other);
  CaptureSender& operator=(const CaptureSender& other);
  CaptureSender(CaptureSender&& other) noexcept;
  CaptureSender& operator=(CaptureSender&& other) noexcept;
  ~CaptureSender();

  // Offers without waiting. On Full or Disconnected the event is discarded.
  Offer try_send(TarrowEvent event);

 private:
  friend std::pair<CaptureSender, class CaptureReceiver> make_capture_queue(size_t);
  explicit CaptureSender(std::shared_ptr<detail::CaptureQueueCore> core);
  void release();
  std::shared_ptr<detail::CaptureQueueCore> core_;
};

// The one receiving end. Dropping it disconnects every sender.
class CaptureReceiver {
 public:
  CaptureReceiver(CaptureReceiver&&) noexcept = default;
  CaptureReceiver& operator=(CaptureReceiver&& other) noexcept;
  CaptureReceiver(const CaptureReceiver&) = delete;
  CaptureReceiver& operator=(const CaptureReceiver&) = delete;
  ~CaptureReceiver();

  // Waits for the next event; nothing once the queue is empty and every
  // sender is gone.
  std::optional<TarrowEvent> recv();
  // Waits at most `wait` for the next event; nothing on a time-out or once
  // the queue is closed (closed() tells the two apart).
  std::optional<TarrowEvent> recv_for(std::chrono::milliseconds wait);
  // The next event if one is waiting.
  std::optional<TarrowEvent> try_recv();
  // Moves the events waiting now, oldest first, onto the end of `out` until
  // it holds `limit`, under one taking of the queue's lock; answers how many.
  size_t try_recv_into(std::vector<TarrowEvent>& out, size_t limit);
  // Empty with every sender gone: nothing will arrive any more.
  bool closed() const;
  size_t size() const;

 private:
  friend std::pair<CaptureSender, CaptureReceiver> make_capture_queue(size_t);
  explicit CaptureReceiver(std::shared_ptr<detail::CaptureQueueCore> core) : core_(std::move(core)) {}
  void release();
  std::shared_ptr<detail::CaptureQueueCore> core_;
};

std::pair<CaptureSender, CaptureReceiver> make_capture_queue(size_t capacity = kCaptureQueueCapacity);

// Hands one event to the queue and keeps the queue counters. Never waits and
// never fails to its caller: a drop is counted (and, for a protected class,
// reported as the listener's last error) instead. Answers what became of it.
Offer enqueue_capture_event(CaptureSender& sender, TarrowEvent event, ListenerMetrics& metrics);

}  // namespace tarrow
