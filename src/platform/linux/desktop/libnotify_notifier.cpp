/*
 * Shows desktop notifications through libnotify and reports at most one response for each. A
 * notification without a callback is shown and forgotten; one with a callback gets a heap entry
 * that libnotify's signals carry as user data and that waits in a queue. An action, a close, an
 * overfull queue and the destructor all end in the same step, which cuts the signals before it
 * frees the entry.
 */
#include "platform/notifications.h"

#include <libnotify/notify.h>

#include <deque>
#include <memory>

namespace tarrow {
namespace {

// Notifications still waiting for the producer. The service closes each one
// in the end; should it not, the oldest are given up past this many, so
// nothing waits without bound.
constexpr size_t kMaxWaiting = 64;

class LibnotifyNotifier final : public Notifier {
 public:
  // Drops the waiting notifications without calling their callbacks: the empty response only
  // releases them, so no signal can reach the destroyed owner.
  ~LibnotifyNotifier() override {
    while (!waiting_.empty()) finish(waiting_.front(), std::nullopt);
  }

  std::expected<void, std::string> show(const Notification& notification, NotificationCallback on_response) override {
    if (!notify_is_initted() && !notify_init("Tarrow"))
      return std::unexpected(std::string("the desktop notification service is not available"));
    NotifyNotification* n = notify_notification_new(notification.title.c_str(), notification.body.c_str(), nullptr);
    if (notification.app_id) notify_notification_set_hint_string(n, "desktop-entry", notification.app_id->c_str());
    auto* entry = new Entry{this, n, std::move(on_response)};
    // Only a caller that wants an answer gets signals; otherwise nothing would hold the entry past
    // this call.
    if (entry->callback) {
      notify_notification_add_action(n, "default", "Open", &LibnotifyNotifier::on_action, entry, nullptr);
      g_signal_connect(n, "closed", G_CALLBACK(&LibnotifyNotifier::on_closed), entry);
    }
    GError* error = nullptr;
    if (!notify_notification_show(n, &error)) {
      std::string text = error ? error->message : "the notification was not shown";
      g_clear_error(&error);
      g_signal_handlers_disconnect_by_data(n, entry);
      g_object_unref(n);
      delete entry;
      return std::unexpected(text);
    }
    if (!entry->callback) {
      g_object_unref(n);
      delete entry;
      return {};
    }
    waiting_.push_back(entry);
    // With 64 waiting, the next one makes 65, so the front, which is the oldest, is answered as
    // Failed.
    while (waiting_.size() > kMaxWaiting)
      finish(waiting_.front(), NotificationResponse{NotificationResponse::Kind::Failed,
                                                    "too many notifications are waiting for an answer"});
    return {};
  }

 private:
  struct Entry {
    LibnotifyNotifier* owner;
    NotifyNotification* notification;
    NotificationCallback callback;
  };

  void finish(Entry* entry, std::optional<NotificationResponse> response) {
    std::erase(waiting_, entry);
    g_signal_handlers_disconnect_by_data(entry->notification, entry);
    // The action holds the entry as its data, so it must go before the entry is deleted.
    notify_notification_clear_actions(entry->notification);
    auto callback = std::move(entry->callback);
    // Released later: the service may still be inside one of its signals.
    g_idle_add(
        [](gpointer n) -> gboolean {
          g_object_unref(n);
          return G_SOURCE_REMOVE;
        },
        entry->notification);
    delete entry;
    // The callback runs last, when the entry is out of the queue and freed, so it may call show
    // again.
    if (response && callback) callback(std::move(*response));
  }

  static void on_action(NotifyNotification*, char* action, gpointer data) {
    auto* entry = static_cast<Entry*>(data);
    const std::string name = action ? action : "";
    entry->owner->finish(entry, name == "default"
                                    ? NotificationResponse{NotificationResponse::Kind::Activated, {}}
                                    : NotificationResponse{NotificationResponse::Kind::Action, name});
  }

  static void on_closed(NotifyNotification* n, gpointer data) {
    auto* entry = static_cast<Entry*>(data);
    entry->owner->finish(entry, NotificationResponse{NotificationResponse::Kind::Dismissed,
                                                     std::to_string(notify_notification_get_closed_reason(n))});
  }

  std::deque<Entry*> waiting_;
};

}  // namespace

std::shared_ptr<Notifier> libnotify_notifier() { return std::make_shared<LibnotifyNotifier>(); }

}  // namespace tarrow
