// The outside facilities one running program uses, bundled so the
// application handle can carry them to commands and worker threads.
#pragma once

#include "base/answer.h"
#include "base/json_read.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "platform/notifications.h"
#include "platform/opener.h"
#include "platform/window_snapshot.h"

#include <functional>
#include <memory>
#include <optional>

namespace tarrow {

struct PlatformFacilities {
  std::shared_ptr<DesktopShell> desktop;
  std::shared_ptr<Dialogs> dialogs;
  std::shared_ptr<Notifier> notifier;
  std::shared_ptr<Opener> opener;
  // None where the page has no window of the program's own (a browser).
  std::shared_ptr<WindowSnapshotter> snapshotter;
};

// A windowed desktop as it is made: its facilities and the test controls of
// its real window ("state", "screenshot", "close-window"), run on the main
// thread; nothing for other requests.
struct WindowedPlatform {
  std::shared_ptr<PlatformFacilities> facilities;
  std::function<std::optional<Answer>(const Json& request)> test_control;
};

// Recording and scripted stand-ins for every facility (see recording.h).
std::shared_ptr<PlatformFacilities> recording_platform();

}  // namespace tarrow
