// What the capture threads share beyond AppState: the console they write
// their diagnostic lines to, the preset-pairing state of the listener, the
// queue's sending side, and the count of events each take has on their way
// to the library. A take is only judged empty once none of its events is
// still queued or held, so a rotation never deletes a take whose work has not
// been stored yet.
#pragma once

#include "base/console.h"
#include "capture/capture_queue.h"
#include "capture/preset_pairing.h"
#include "command/locks.h"
#include "records/capture_event.h"

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarrow {

struct AppState;

// Events of producer work stamped with a take but not yet through a batch
// insert (bookkeeping events would not make a take hold work either). Its
// lock is innermost: it may be taken while any AppState part is held.
class PendingTakeEvents {
 public:
  // Whether an event makes its take hold work once stored.
  static bool counts(const TarrowEvent& event);
  void add(const TarrowEvent& event);
  void done(const TarrowEvent& event);
  // For an event that was counted and then used up by preset pairing.
  void done_session(const std::string& session_id);
  void done_batch(const std::vector<TarrowEvent>& batch);
  bool has(std::string_view session_id) const;
  size_t total() const;

 private:
  // The caller holds mutex_.
  void drop_one(const std::string& session_id);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, size_t> counts_;
  size_t total_ = 0;
};

struct CaptureContext {
  AppState& state;
  ConsoleFn console;
  PendingTakeEvents& pending;
  Shared<PresetPairingState>& pairing;
  // Where the line handler offers its events; empty until the queue exists.
  CaptureSender* sender = nullptr;
  // Called when the script reports that Ableton has just been opened.
  std::function<void()> ableton_started;
};

}  // namespace tarrow
