// The shell's answer to Live starting: show the window when the producer
// asked for it. The hook itself lives in the application handle.
#pragma once

#include "app_state/app_handle.h"

#include <filesystem>

namespace tarrow {

// The shell's reaction, over its own copies of the handle and the data
// folder: when the launch file's switch is on, log and post show_main_window
// to the main thread.
void show_window_on_ableton_start(const AppHandle& app, const std::filesystem::path& data_dir);

// Fills the handle's hook with show_window_on_ableton_start.
void register_ableton_started_hook(AppHandle& app, const std::filesystem::path& data_dir);

}  // namespace tarrow
