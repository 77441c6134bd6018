#include "capture/capture_queue.h"

#include "capture/event_catalog.h"

#include <algorithm>
#include <iterator>

namespace tarrow {
namespace detail {

// The waiting events, oldest first, in slots that are reused: an event is
// moved into a slot and out again, so admitting and taking one allocates
// nothing once its slot is made (a list node per event was allocated by the
// reader's thread and freed by the worker's). Slots are made a block at a
// time as the queue first holds that many, and a queue that runs empty
// starts again at its first slot, so one that never holds many keeps to its
// first block.
class EventSlots {
 public:
  explicit EventSlots(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  // The caller keeps the count within the capacity.
  void push_back(TarrowEvent&& event) {
    if (count_ == 0) head_ = 0;
    const size_t p = wrap(head_ + count_);
    ++count_;
    // Slots are first reached in order, so the one past the last made is
    // the only new one there can be.
    if (p < made_) {
      slot(p) = std::move(event);
      return;
    }
    if (p % kBlock == 0) {
      blocks_.emplace_back();
      blocks_.back().reserve(std::min(kBlock, capacity_ - p));
    }
    blocks_.back().push_back(std::move(event));
    ++made_;
  }

  // Moves the oldest out; the queue must not be empty.
  TarrowEvent take_front() {
    TarrowEvent event = std::move(slot(head_));
    head_ = wrap(head_ + 1);
    --count_;
    return event;
  }

 private:
  static constexpr size_t kBlock = 256;
  size_t wrap(size_t p) const { return p < capacity_ ? p : p - capacity_; }
  TarrowEvent& slot(size_t p) { return blocks_[p / kBlock][p % kBlock]; }

  size_t capacity_;
  size_t head_ = 0;
  size_t count_ = 0;
  size_t made_ = 0;
  std::vector<std::vector<TarrowEvent>> blocks_;
};

struct CaptureQueueCore {
  explicit CaptureQueueCore(size_t cap) : capacity(cap), events(cap) {}
  const size_t capacity;
  mutable std::mutex mutex;
  std::condition_variable ready;
  // Senders waiting for room, woken as the receiver takes events.
  std::condition_variable room;
  size_t waiting = 0;
  bool no_waiting = false;
  EventSlots events;
  size_t senders = 1;
  bool receiver_alive = true;

  // The caller holds `mutex` and has just taken events.
  void made_room() {
    if (waiting > 0) room.notify_all();
  }
};

}  // namespace detail

CaptureSender::CaptureSender(std::shared_ptr<detail::CaptureQueueCore> core) : core_(std::move(core)) {}

CaptureSender::CaptureSender(const CaptureSender& other) : core_(other.core_) {
  if (core_) {
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
}

CaptureSender& CaptureSender::operator=(const CaptureSender& other) {
  if (this == &other) return *this;
  CaptureSender copy(other);
  release();
  core_ = std::move(copy.core_);
  return *this;
}

CaptureSender::CaptureSender(CaptureSender&& other) noexcept : core_(std::move(other.core_)) {}

CaptureSender& CaptureSender::operator=(CaptureSender&& other) noexcept {
  if (this == &other) return *this;
  release();
  core_ = std::move(other.core_);
  return *this;
}

CaptureSender::~CaptureSender() { release(); }

void CaptureSender::release() {
  if (!core_) return;
  {
    std::lock_guard lock(core_->mutex);
    --core_->senders;
  }
  core_->ready.notify_all();
  core_.reset();
}

Offer CaptureSender::send(TarrowEvent event) {
  if (!core_) return Offer::Disconnected;
  {
    std::unique_lock lock(core_->mutex);
    auto& c = *core_;
    if (c.receiver_alive && !c.no_waiting && c.events.size() >= c.capacity) {
      ++c.waiting;
      c.room.wait(lock, [&] { return !c.receiver_alive || c.no_waiting || c.events.size() < c.capacity; });
      --c.waiting;
    }
    if (!c.receiver_alive) return Offer::Disconnected;
    if (c.events.size() >= c.capacity) return Offer::Full;
    c.events.push_back(std::move(event));
  }
  core_->ready.notify_one();
  return Offer::Admitted;
}

Valve CaptureSender::valve() const { return Valve(core_); }

void Valve::stop_waiting() {
  if (!core_) return;
  {
    std::lock_guard lock(core_->mutex);
    core_->no_waiting = true;
  }
  core_->room.notify_all();
}

CaptureReceiver& CaptureReceiver::operator=(CaptureReceiver&& other) noexcept {
  if (this == &other) return *this;
  release();
  core_ = std::move(other.core_);
  return *this;
}

CaptureReceiver::~CaptureReceiver() { release(); }

void CaptureReceiver::release() {
  if (!core_) return;
  // The core may go with this last reference: let the lock go first.
  const auto core = std::move(core_);
  detail::EventSlots left(0);
  {
    std::lock_guard lock(core->mutex);
    core->receiver_alive = false;
    std::swap(left, core->events);
  }
  core->room.notify_all();
}

std::optional<TarrowEvent> CaptureReceiver::recv() {
  if (!core_) return std::nullopt;
  std::unique_lock lock(core_->mutex);
  core_->ready.wait(lock, [&] { return !core_->events.empty() || core_->senders == 0; });
  if (core_->events.empty()) return std::nullopt;
  auto event = core_->events.take_front();
  core_->made_room();
  return event;
}

std::optional<TarrowEvent> CaptureReceiver::recv_for(std::chrono::milliseconds wait) {
  if (!core_) return std::nullopt;
  std::unique_lock lock(core_->mutex);
  core_->ready.wait_for(lock, wait, [&] { return !core_->events.empty() || core_->senders == 0; });
  if (core_->events.empty()) return std::nullopt;
  auto event = core_->events.take_front();
  core_->made_room();
  return event;
}

bool CaptureReceiver::senders_gone_within(std::chrono::milliseconds wait) {
  if (!core_) return true;
  std::unique_lock lock(core_->mutex);
  return core_->ready.wait_for(lock, wait, [&] { return core_->senders == 0; });
}

bool CaptureReceiver::closed() const {
  if (!core_) return true;
  std::lock_guard lock(core_->mutex);
  return core_->events.empty() && core_->senders == 0;
}

std::optional<TarrowEvent> CaptureReceiver::try_recv() {
  if (!core_) return std::nullopt;
  std::lock_guard lock(core_->mutex);
  if (core_->events.empty()) return std::nullopt;
  auto event = core_->events.take_front();
  core_->made_room();
  return event;
}

size_t CaptureReceiver::try_recv_into(std::vector<TarrowEvent>& out, size_t limit) {
  if (!core_ || out.size() >= limit) return 0;
  std::lock_guard lock(core_->mutex);
  const size_t n = std::min(limit - out.size(), core_->events.size());
  for (size_t i = 0; i < n; ++i) out.push_back(core_->events.take_front());
  if (n > 0) core_->made_room();
  return n;
}

size_t CaptureReceiver::size() const {
  if (!core_) return 0;
  std::lock_guard lock(core_->mutex);
  return core_->events.size();
}

std::pair<CaptureSender, CaptureReceiver> make_capture_queue(size_t capacity) {
  auto core = std::make_shared<detail::CaptureQueueCore>(capacity);
  return {CaptureSender(core), CaptureReceiver(core)};
}

Offer enqueue_capture_event(CaptureSender& sender, TarrowEvent event, ListenerMetrics& metrics) {
  const EventClass cls = event_class(event.event_type);
  // The type is only needed to report a protected drop.
  std::string event_type = cls == EventClass::Coalescible ? std::string() : event.event_type;
  switch (sender.send(std::move(event))) {
    case Offer::Admitted:
      metrics.events_queued.fetch_add(1);
      metrics.queue_depth.fetch_add(1);
      return Offer::Admitted;
    case Offer::Full:
      metrics.dropped_packets.fetch_add(1);
      metrics.events_lost.fetch_add(1);
      if (cls == EventClass::Coalescible) return Offer::Full;
      metrics.protected_dropped.fetch_add(1);
      set_last_error(metrics, "queue full \u2014 dropped protected event " + event_type + " (" +
                                  std::string(event_class_name(cls)) +
                                  "). The persistence worker is not draining fast enough.");
      return Offer::Full;
    case Offer::Disconnected:
      metrics.dropped_packets.fetch_add(1);
      metrics.events_lost.fetch_add(1);
      set_last_error(metrics, "persistence worker channel disconnected");
      return Offer::Disconnected;
  }
  return Offer::Disconnected;
}

}  // namespace tarrow
