// Learns which preset the Serum 2 plug-in has loaded by reading the name off
// its window: finds the plug-in's windows, cuts the label strip, reads it once
// it has held still, matches the text against the preset files and, when a
// window's preset changes, sends one `device_preset_changed` line to the
// capture listener like any telemetry source. It shares no state with the
// rest of the program; the line (and the log) is all it puts out.
#pragma once

#include "base/log.h"
#include "capture/serum_preset_index.h"
#include "platform/observer_platform.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

inline constexpr std::string_view kObserverTarget = "tarrow_studio_lib::serum_preset_observer";
inline constexpr std::string_view kWindowsObserverTarget = "tarrow_studio_lib::serum_preset_observer::windows_observer";
inline constexpr std::string_view kObserverThreadName = "serum-preset-observer";
inline constexpr std::string_view kDisableObserverVariable = "TARROW_DISABLE_SERUM_OBSERVER";
inline constexpr std::string_view kUserProfileVariable = "USERPROFILE";
// Where USERPROFILE is not set (Linux), the home folder stands in for it: a
// Windows-compatibility layer keeps the user's Documents there.
inline constexpr std::string_view kHomeVariable = "HOME";
inline constexpr std::string_view kSerumWindowClass = "Vst3PlugWindow";
inline constexpr std::chrono::milliseconds kPassIntervalWithWindows{250};
inline constexpr std::chrono::milliseconds kPassIntervalWithoutWindows{1'000};
inline constexpr int64_t kIndexRefreshSeconds = 600;
inline constexpr int64_t kWindowExpirySeconds = 3;
inline constexpr std::chrono::milliseconds kObserverConnectTimeout{500};

// One plug-in window found in a pass.
struct SerumWindow {
  std::string title;
  WindowHandle handle = 0;
};

// What the observer remembers of one window between passes.
struct SerumWindowState {
  std::optional<std::string> last_preset;
  bool ocr_attempted = false;
  uint32_t ocr_hash = 0;
  int64_t last_seen_ms = 0;  // monotonic
  uint32_t label_hash = 0;
  uint8_t stable_passes = 0;
};

// Where the preset name sits in a window of the given size.
struct LabelStrip {
  uint32_t left = 0;
  uint32_t top = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

bool observer_disabled(const std::optional<std::string>& value);

// The window when it is a visible Serum 2 (or Serum 2 FX) plug-in window.
std::optional<SerumWindow> collect_serum_window(const TopLevelWindow& window);
bool serum_window_size_accepted(int64_t width, int64_t height);
LabelStrip label_strip(uint32_t width, uint32_t height);
// The strip's bytes, row after row; nothing when it does not fit the picture.
std::optional<Picture> cut_label_strip(const Picture& window, const LabelStrip& strip);
uint32_t label_hash(const Picture& strip);
// The strip enlarged four times and cut to black and white, as the engine sees it.
Picture recognition_image(const Picture& strip);

// The text after the first "-" after the first "/" of the title, trimmed.
std::optional<std::string> track_name_from_title(std::string_view title);
// The whole line with its line feed, keys in byte order at both levels.
std::string serum_preset_line(std::string_view window_title, uint32_t capture_hash, const PresetMatch& match,
                              uint64_t timestamp_ms);

using ObserverLog = std::function<void(LogLevel level, std::string_view target, std::string_view message)>;
using LineSender = std::function<std::expected<void, std::string>(std::string_view line)>;
using EnvReader = std::function<std::optional<std::string>(std::string_view name)>;

// Sends one line on a fresh connection to `address` ("127.0.0.1:9001"):
// connect within 500 ms, write it whole, close. Nothing is read back.
std::expected<void, std::string> send_capture_line(const std::string& address, std::string_view line);

struct ObserverSettings {
  std::string capture_address;  // default: the capture listener's address
  LineSender send_line;         // default: send_capture_line to capture_address
  EnvReader env;                // default: the process environment
  ObserverLog log;              // default: the program's log
  // Indexes the preset files of a user profile folder; default:
  // build_serum_preset_index.
  std::function<SerumPresetIndex(const std::optional<std::string>& user_profile)> build_index;
  // Checked before every pass; the program's observer never stops.
  std::function<bool()> keep_running;

  ObserverSettings();
};

std::expected<void, std::string> send_serum_preset_event(const ObserverSettings& settings, const Clock& clock,
                                                         std::string_view window_title, uint32_t capture_hash,
                                                         const PresetMatch& match);

// The observer's state between passes, owned by its thread.
class SerumPresetObserver {
 public:
  SerumPresetObserver(ObserverPlatform& platform, ObserverSettings settings);

  // One pass over the open plug-in windows; answers how long to sleep.
  std::chrono::milliseconds pass();

  const std::map<WindowHandle, SerumWindowState>& windows() const { return windows_; }
  const std::optional<SerumPresetIndex>& index() const { return index_; }

 private:
  void handle_window(const SerumWindow& window, int64_t pass_ms);

  ObserverPlatform& platform_;
  ObserverSettings settings_;
  std::optional<SerumPresetIndex> index_;
  std::optional<int64_t> index_built_ms_;
  std::map<WindowHandle, SerumWindowState> windows_;
};

// The observer loop: starts the platform's runtime and recognition, then
// passes until `keep_running` says stop (never, in the program). Answers the
// error that ended it, or nothing when it was stopped.
std::optional<std::string> run_serum_preset_observer(ObserverPlatform& platform, ObserverSettings settings);

using PlatformFactory = std::function<std::expected<std::unique_ptr<ObserverPlatform>, std::string>()>;
using ThreadStarter = std::function<std::expected<void, std::string>(std::function<void()> body)>;

struct ObserverStart {
  ObserverSettings settings;
  // Opens the desktop the observer watches (on the starting thread); a
  // failure leaves the observer off and says why.
  PlatformFactory open_platform;
  ThreadStarter start_thread;  // default: a detached thread named for the observer
};

// Called once at start-up, after the capture listener: reads the switch-off
// variable and either says the observer is off or starts its thread. Never
// fails; without the observer the program runs on.
void start_serum_preset_observer(ObserverStart start);

}  // namespace tarrow
