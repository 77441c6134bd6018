// The outside facilities one running program uses, bundled so the
// application handle can carry them to commands and worker threads.
#pragma once

#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "platform/notifications.h"
#include "platform/opener.h"

#include <memory>

namespace tarrow {

struct PlatformFacilities {
  std::shared_ptr<DesktopShell> desktop;
  std::shared_ptr<Dialogs> dialogs;
  std::shared_ptr<Notifier> notifier;
  std::shared_ptr<Opener> opener;
};

// Recording and scripted stand-ins for every facility (see recording.h).
std::shared_ptr<PlatformFacilities> recording_platform();

}  // namespace tarrow
