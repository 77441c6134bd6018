// What the preset observer needs from the desktop: the top-level windows with
// their class and title, a window's place and picture, text recognition, and
// the clocks. Everything else the observer does is plain logic over these, so
// tests answer them from prepared frames.
#pragma once

#include "base/clock.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarrow {

// A window as the platform names it; opaque to the observer.
using WindowHandle = uint64_t;

struct TopLevelWindow {
  WindowHandle handle = 0;
  bool visible = false;
  std::string class_name;  // UTF-8
  std::string title;       // UTF-8, ill-formed input already replaced
};

// Screen pixels; right and bottom are one past the window.
struct WindowRect {
  int64_t left = 0;
  int64_t top = 0;
  int64_t right = 0;
  int64_t bottom = 0;
};

// Four bytes a pixel (blue, green, red, a fourth byte), rows top to bottom,
// no padding between rows.
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> bytes;
};

class ObserverPlatform {
 public:
  virtual ~ObserverPlatform() = default;

  // Whatever the calling thread must set up before the calls below.
  virtual std::expected<void, std::string> start_runtime() = 0;
  // Prepares the text recognition engine; an error when there is none.
  virtual std::expected<void, std::string> start_recognition() = 0;

  // Calls `visit` once per top-level window until it answers false. A failure
  // part-way ends the listing quietly.
  virtual void list_windows(const std::function<bool(const TopLevelWindow&)>& visit) = 0;
  virtual std::optional<WindowRect> window_rect(WindowHandle handle) = 0;
  // Exactly width × height pixels of the window's content, or nothing.
  virtual std::optional<Picture> window_picture(WindowHandle handle, uint32_t width, uint32_t height) = 0;
  // The text of an image (as the observer prepared it), or a failure.
  virtual std::expected<std::string, std::string> recognize_text(const Picture& image) = 0;

  virtual const Clock& clock() const = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};

}  // namespace tarrow
