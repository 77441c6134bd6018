// The page commands of sharing: share status, prepare, commit, cancel and
// revoke; the phone list, pairing and unpairing; and opening a share bundle
// as a new release. The share and phone commands reject with the JSON
// object of ShareServiceError; the import, an organizer command, with the
// command error text.
#pragma once

#include "command/dispatcher.h"

namespace tarrow {

void register_share_commands(Dispatcher& dispatcher);

}  // namespace tarrow
