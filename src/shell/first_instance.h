// A second copy of the program. The single-instance lock catches a second
// start of this installation and hands its arguments over; the capture-port
// probe catches any other process that already holds the capture port, and
// asks whether to open this copy anyway, for looking back at history only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

struct AppHandle;

inline constexpr uint16_t kCapturePort = 9001;
inline constexpr std::string_view kPortInUse = "Capture port already in use — another Tarrow is running.";
inline constexpr std::string_view kAlreadyRunningTitle = "Tarrow is already running";
inline constexpr std::string_view kAlreadyRunningMessage =
    "Tarrow is already running and recording from Ableton.\n\nOpening another window is fine for looking back at "
    "history, but its Resume, Record, and New Take controls are unavailable: only the first Tarrow owns the "
    "capture session.\n\nTo record here instead, quit the other Tarrow from the system tray first. Closing its "
    "window only hides it.";
inline constexpr std::string_view kOpenAnyway = "Open anyway";
inline constexpr std::string_view kQuit = "Quit";

enum class PortProbe { Free, HeldOpenAnyway, HeldQuit };

// Binds 127.0.0.1:`port` and closes it at once. A port in use logs the
// warning and asks through the blocking message dialog.
PortProbe probe_capture_port(const AppHandle& app, uint16_t port = kCapturePort);

// On the main thread, once per later start: log why, then show the window.
void on_second_instance(const AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace tarrow
