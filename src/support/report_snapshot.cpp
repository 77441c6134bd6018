/*
 * Turns the callback answer of a window snapshotter into a blocking call and remembers the last
 * picture that passed the checks. A capture empties the shared slot first, waits on a mailbox it
 * shares with the callback, checks the bytes and only then fills the slot, so an older picture
 * can't be mistaken for the new one. The slot's mutex is held only for a copy or a move, never
 * during the wait.
 */
#include "support/report_snapshot.h"

#include "base/log.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace tarrow {
namespace {

constexpr std::string_view kSnapshotLogTarget = "tarrow_studio_lib::report_snapshot";

struct Slot {
  std::mutex mutex;
  std::optional<std::vector<uint8_t>> bytes;
};

Slot& slot() {
  static Slot s;
  return s;
}

// The meeting point of the waiting command and a late or early answer: the
// answer is dropped when nobody waits any more.
struct Mailbox {
  std::mutex mutex;
  std::condition_variable arrived;
  std::optional<SnapshotResult> result;
};

}  // namespace

std::expected<std::vector<uint8_t>, std::string> check_report_screenshot(std::vector<uint8_t> bytes) {
  // The size test comes first so that the indexed reads stay in bounds. FF D8 is the marker that
  // opens a JPEG; nothing after it is looked at.
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8)
    return std::unexpected(std::string("The screenshot came back empty."));
  if (bytes.size() > kLargestScreenshotBytes)
    return std::unexpected("The screenshot is too large to send (" + std::to_string(bytes.size() / 1'000'000) +
                           " MB).");
  return bytes;
}

void store_report_screenshot(std::optional<std::vector<uint8_t>> bytes) {
  std::lock_guard lock(slot().mutex);
  slot().bytes = std::move(bytes);
}

// Hands out a copy and leaves the slot filled, so a repeated call gets the same picture.
std::optional<std::vector<uint8_t>> take_report_screenshot() {
  std::lock_guard lock(slot().mutex);
  return slot().bytes;
}

std::expected<std::vector<uint8_t>, std::string> capture_report_snapshot(WindowSnapshotter* snapshotter,
                                                                         const std::string& label,
                                                                         std::chrono::milliseconds wait) {
  store_report_screenshot(std::nullopt);
  if (!snapshotter)
    return std::unexpected(std::string("Couldn't reach Tarrow's window: this window has no page to take a picture of"));
  // Shared ownership keeps the mailbox alive for a callback that fires after the wait has timed
  // out and this function has returned.
  auto box = std::make_shared<Mailbox>();
  auto started = snapshotter->snapshot(label, [box](SnapshotResult result) {
    std::lock_guard lock(box->mutex);
    if (box->result) return;
    box->result = std::move(result);
    box->arrived.notify_all();
  });
  if (!started) return std::unexpected("Couldn't reach Tarrow's window: " + started.error());
  SnapshotResult result;
  {
    std::unique_lock lock(box->mutex);
    // The predicate also covers an answer that came before the wait began, and spurious wakeups.
    if (!box->arrived.wait_for(lock, wait, [&] { return box->result.has_value(); }))
      return std::unexpected(std::string("Taking the screenshot took too long."));
    result = std::move(*box->result);
  }
  if (!result) return std::unexpected(result.error());
  auto checked = check_report_screenshot(std::move(*result));
  if (!checked) return std::unexpected(checked.error());
  log_info(kSnapshotLogTarget, "report screenshot captured (" + std::to_string(checked->size()) + " bytes)");
  store_report_screenshot(*checked);
  return checked;
}

}  // namespace tarrow
