// The picture of the window taken when Report a problem opens, checked and
// kept in memory (never on disk) so that a later send can attach exactly
// what the producer was shown.
#pragma once

#include "platform/window_snapshot.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tarrow {

inline constexpr size_t kLargestScreenshotBytes = 8'000'000;
inline constexpr std::chrono::milliseconds kSnapshotWait{4000};

// The same bytes when they are a JPEG of a size that can be sent.
std::expected<std::vector<uint8_t>, std::string> check_report_screenshot(std::vector<uint8_t> bytes);

// The process-wide slot of the last accepted picture.
void store_report_screenshot(std::optional<std::vector<uint8_t>> bytes);
std::optional<std::vector<uint8_t>> take_report_screenshot();

// Empties the slot, takes the picture of window `label` (waiting at most
// `wait`), checks it and keeps it. A failure leaves the slot empty.
std::expected<std::vector<uint8_t>, std::string> capture_report_snapshot(WindowSnapshotter* snapshotter,
                                                                         const std::string& label,
                                                                         std::chrono::milliseconds wait = kSnapshotWait);

}  // namespace tarrow
