// A picture of the page in the program's own window, for a problem report.
// Only the page is in it, nothing else of the screen.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace tarrow {

// The JPEG bytes of the picture, or the text of why there is none.
using SnapshotResult = std::expected<std::vector<uint8_t>, std::string>;

class WindowSnapshotter {
 public:
  virtual ~WindowSnapshotter() = default;
  // Starts taking the picture of the window `label`; `done` is called once,
  // on any thread, possibly long after (or never, if the window never
  // answers). A refusal to start at once is the error, and `done` is then
  // not called.
  virtual std::expected<void, std::string> snapshot(const std::string& label,
                                                    std::function<void(SnapshotResult)> done) = 0;
};

}  // namespace tarrow
