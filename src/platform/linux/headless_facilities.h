// Dialogs and notifications for a program without a window: the message
// dialog asks on the terminal when there is one (else it takes the cancelling
// button), file choosers leave the question to the page, which asks for the
// path in a dialog of its own, and notifications are refused with a sentence
// that says why.
#pragma once

#include "platform/dialogs.h"
#include "platform/notifications.h"

namespace tarrow {

class TerminalDialogs final : public Dialogs {
 public:
  MessageAnswer message(const MessageDialog& dialog) override;
  std::optional<std::vector<std::string>> open(const FileDialogOptions&) override { return std::nullopt; }
  std::optional<std::string> save(const FileDialogOptions&) override { return std::nullopt; }
  bool asks_page() const override { return true; }
};

inline constexpr std::string_view kNoNotificationsHeadless =
    "desktop notifications need the Tarrow window; this Tarrow serves its page to a browser";

class UnavailableNotifier final : public Notifier {
 public:
  std::expected<void, std::string> show(const Notification&, NotificationCallback) override {
    return std::unexpected(std::string(kNoNotificationsHeadless));
  }
};

}  // namespace tarrow
