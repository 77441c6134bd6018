// Desktop notifications with at most one response each. The response comes
// through a callback, on whichever thread the facility reports it, so no
// thread has to sit waiting for a producer who may never click.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace tarrow {

struct Notification {
  std::string title;
  std::string body;
  std::optional<std::string> app_id;  // none: the facility's own default
};

struct NotificationResponse {
  enum class Kind { Activated, Action, Dismissed, Failed };
  Kind kind = Kind::Dismissed;
  std::string detail;  // the action, the dismissal reason or the failure text
};

using NotificationCallback = std::function<void(NotificationResponse)>;

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows the notification without waiting for the producer. `on_response`
  // (may be empty) is called at most once. Fails with the facility's text.
  virtual std::expected<void, std::string> show(const Notification& notification,
                                                NotificationCallback on_response) = 0;
};

}  // namespace tarrow
