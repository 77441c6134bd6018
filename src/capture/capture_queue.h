// The bounded queue between the connection readers and the persistence
// worker. A reader whose event finds the queue full waits for room: its
// connection is not read meanwhile, so TCP holds the sender back and the
// script's own buffer takes the rest. Nothing that arrived is dropped for want
// of room, except once nobody drains the queue any more: when the worker is
// gone, or when the program quits and has told the senders to stop waiting.
// Many senders, one receiver; each side learns when the other is gone.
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

class Valve;

// One sending end; copies share the queue. The queue closes for the receiver
// when the last sender is gone.
class CaptureSender {
 public:
  CaptureSender(const CaptureSender& other);
  CaptureSender& operator=(const CaptureSender& other);
  CaptureSender(CaptureSender&& other) noexcept;
  CaptureSender& operator=(CaptureSender&& other) noexcept;
  ~CaptureSender();

  // Waits while the queue is full. Full only once waiting has been stopped
  // (Valve), Disconnected once the receiver is gone; the event is then
  // discarded.
  Offer send(TarrowEvent event);
  // What can tell this queue's senders to stop waiting, without being one.
  Valve valve() const;

 private:
  friend std::pair<CaptureSender, class CaptureReceiver> make_capture_queue(size_t);
  explicit CaptureSender(std::shared_ptr<detail::CaptureQueueCore> core);
  void release();
  std::shared_ptr<detail::CaptureQueueCore> core_;
};

// Tells the senders of one queue to stop waiting for room: from then on a
// full queue refuses at once. For a program that quits while nothing drains
// the queue. Holding one does not keep the queue open.
class Valve {
 public:
  void stop_waiting();

 private:
  friend class CaptureSender;
  explicit Valve(std::shared_ptr<detail::CaptureQueueCore> core) : core_(std::move(core)) {}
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
  // Waits at most `wait` for every sender to be gone, whatever the queue
  // still holds; answers whether they are.
  bool senders_gone_within(std::chrono::milliseconds wait);
  size_t size() const;

 private:
  friend std::pair<CaptureSender, CaptureReceiver> make_capture_queue(size_t);
  explicit CaptureReceiver(std::shared_ptr<detail::CaptureQueueCore> core) : core_(std::move(core)) {}
  void release();
  std::shared_ptr<detail::CaptureQueueCore> core_;
};

std::pair<CaptureSender, CaptureReceiver> make_capture_queue(size_t capacity = kCaptureQueueCapacity);

// Hands one event to the queue and keeps the queue counters, waiting for
// room while the queue is full. Never fails to its caller: an event that
// cannot be queued (the worker is gone, or the program quits) is counted as
// dropped and lost (a protected one also reported as the listener's last
// error). Answers what became of it.
Offer enqueue_capture_event(CaptureSender& sender, TarrowEvent event, ListenerMetrics& metrics);

}  // namespace tarrow
