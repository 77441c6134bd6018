// The keep-in-tray switch: what closing the main window does. The flag lives
// in memory as one atomic boolean; close-to-tray.json keeps it between runs,
// read strictly (anything unusable reads as off) and replaced whole.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarrow {

class Dispatcher;
struct AppHandle;

inline constexpr std::string_view kCloseToTrayFile = "close-to-tray.json";

struct CloseToTray {
  std::atomic<bool> keep_in_tray{false};
};

// The file's value: keep_in_tray when the text is usable, else false.
bool parse_close_to_tray_file(std::string_view text);
// The exact bytes written for `keep_in_tray`.
std::string close_to_tray_file_text(bool keep_in_tray);

void load_close_to_tray(CloseToTray& state, const std::filesystem::path& data_dir);
// Writes the file first and only then changes the flag.
std::expected<void, std::string> save_close_to_tray(CloseToTray& state, const std::filesystem::path& data_dir,
                                                    bool keep_in_tray);

// The folder the settings commands write to, or the text of why it is not
// known (the mapping into APP_DATA_DIR errors is the caller's).
std::expected<std::filesystem::path, std::string> settings_dir(const AppHandle& app);

}  // namespace tarrow
