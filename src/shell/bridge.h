// The page's calls after the page host has let them in: facility calls
// ("plugin:<facility>|<command>") pass the permission list and go to the
// platform facilities; every other name goes to the command dispatcher, and
// a name nobody handles is answered "command <name> not found". Runs on the
// main thread (dialogs block it, as a modal dialog does); the opener's calls,
// which wait for a desktop helper, answer from a thread of their own.
#pragma once

#include "app_state/app_handle.h"
#include "base/json_read.h"
#include "command/dispatcher.h"

#include <atomic>
#include <string>
#include <vector>

namespace tarrow {

struct Bridge {
  Dispatcher& dispatcher;
  AppHandle app;
  std::string version;
  std::atomic<int64_t> next_listener_id{1};
};

void route_invoke(Bridge& bridge, std::string cmd, Json args, Responder respond);

// The answer of one facility call (exposed for tests).
Answer call_facility(Bridge& bridge, const std::string& cmd, const Json& args);

// The facility names the main window may call and the bridge answers.
std::vector<std::string> facility_command_names();

}  // namespace tarrow
