// The road of events to the page: each emitted event becomes one server-sent
// message, `data: {"event":…,"payload":…}` and a blank line, queued for every
// connected page in emission order. A page that stops reading is cut off
// rather than let its queue grow without bound; its EventSource reconnects.
#pragma once

#include "app_state/app_handle.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarrow {

inline constexpr size_t kMaxQueuedPageEvents = 8'192;

// The SSE text of one event (payload lines split so no message breaks).
std::string page_event_message(std::string_view event, std::string_view json_payload);

class PageEventStream final : public EventSink {
 public:
  class Subscriber {
   public:
    enum class Next { Message, Idle, Closed };
    // Waits up to `wait` for the next message.
    Next next(std::string& message, std::chrono::milliseconds wait);

   private:
    friend class PageEventStream;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> queue_;
    bool closed_ = false;
  };

  bool emit(std::string_view event, std::string json_payload) override;

  std::shared_ptr<Subscriber> subscribe();
  void unsubscribe(const std::shared_ptr<Subscriber>& subscriber);
  size_t subscribers() const;
  // Ends every subscription (the program is stopping).
  void close_all();

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Subscriber>> subscribers_;
};

}  // namespace tarrow
