/*
 * Formats events as server-sent messages and fans them out to one queue per page. emit() builds
 * the text once and queues a copy for each open subscriber, whose reader waits in next(). The list
 * and each subscriber have their own mutex, locked in that order where both are needed; next()
 * takes only its subscriber's.
 */
#include "shell/page_events.h"

#include "base/json_write.h"

namespace tarrow {

std::string page_event_message(std::string_view event, std::string_view json_payload) {
  std::string body = "{\"event\":";
  append_json_string(body, event);
  body += ",\"payload\":";
  // The payload goes in unescaped, so it must already be JSON.
  body += json_payload.empty() ? std::string_view("null") : json_payload;
  body += "}";
  std::string message;
  size_t start = 0;
  while (true) {
    const size_t end = body.find_first_of("\r\n", start);
    message += "data: ";
    message += std::string_view(body).substr(start, end == std::string::npos ? std::string::npos : end - start);
    message += "\n";
    if (end == std::string::npos) break;
    // A CR LF pair is one break: the payload "[1,\r\n2]" ends one data line after "[1," and starts
    // the next at "2]", with no empty line between.
    start = end + ((body[end] == '\r' && end + 1 < body.size() && body[end + 1] == '\n') ? 2 : 1);
  }
  message += "\n";
  return message;
}

PageEventStream::Subscriber::Next PageEventStream::Subscriber::next(std::string& message,
                                                                    std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, wait, [this] { return closed_ || !queue_.empty(); });
  // Checked before closed_, so messages queued before close_all() are still delivered.
  if (!queue_.empty()) {
    message = std::move(queue_.front());
    queue_.pop_front();
    return Next::Message;
  }
  return closed_ ? Next::Closed : Next::Idle;
}

bool PageEventStream::emit(std::string_view event, std::string json_payload) {
  const std::string message = page_event_message(event, json_payload);
  // One lock over the whole fan-out keeps every page's order the emission order.
  std::lock_guard lock(mutex_);
  for (const auto& s : subscribers_) {
    std::lock_guard inner(s->mutex_);
    if (s->closed_) continue;
    // With 8,192 messages waiting, the next event closes the subscriber and drops its queue, so
    // its reader gets Closed at once. The entry stays listed until unsubscribe().
    if (s->queue_.size() >= kMaxQueuedPageEvents) {
      s->closed_ = true;
      s->queue_.clear();
    } else {
      s->queue_.push_back(message);
    }
    s->ready_.notify_one();
  }
  return true;
}

// Only events emitted from here on reach the new subscriber; earlier ones are not replayed.
std::shared_ptr<PageEventStream::Subscriber> PageEventStream::subscribe() {
  auto s = std::make_shared<Subscriber>();
  std::lock_guard lock(mutex_);
  subscribers_.push_back(s);
  return s;
}

void PageEventStream::unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
  std::lock_guard lock(mutex_);
  std::erase(subscribers_, subscriber);
}

size_t PageEventStream::subscribers() const {
  std::lock_guard lock(mutex_);
  return subscribers_.size();
}

void PageEventStream::close_all() {
  std::lock_guard lock(mutex_);
  for (const auto& s : subscribers_) {
    std::lock_guard inner(s->mutex_);
    s->closed_ = true;
    s->ready_.notify_all();
  }
}

}  // namespace tarrow
