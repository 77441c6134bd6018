/*
 * Moves the keep-in-tray switch between its JSON file and the atomic flag. Loading turns the
 * file's text into the flag, and saving goes the other way, touching the flag only after the file
 * was replaced.
 */
#include "shell/close_to_tray.h"

#include "app_state/app_handle.h"
#include "platform/app_paths.h"
#include "shell/settings_file.h"

namespace tarrow {
namespace {

// Both texts are equal, so the user reads the same words whichever one applies.
constexpr ReplaceTexts kSaveTexts{"Could not save the setting: ", "Could not save the setting: "};

}  // namespace

bool parse_close_to_tray_file(std::string_view text) {
  const auto object = read_settings_object(text, {"keep_in_tray"});
  if (!object) return false;
  const auto it = object->find("keep_in_tray");
  if (it == object->end()) return false;
  return it->is_boolean() && it->get<bool>();
}

std::string close_to_tray_file_text(bool keep_in_tray) {
  return std::string("{\n  \"keep_in_tray\": ") + (keep_in_tray ? "true" : "false") + "\n}";
}

void load_close_to_tray(CloseToTray& state, const std::filesystem::path& data_dir) {
  const auto text = read_small_file(data_dir / std::string(kCloseToTrayFile));
  // A file that cannot be read stores false, overwriting what the flag held before.
  state.keep_in_tray.store(text ? parse_close_to_tray_file(*text) : false);
}

std::expected<void, std::string> save_close_to_tray(CloseToTray& state, const std::filesystem::path& data_dir,
                                                    bool keep_in_tray) {
  auto written = replace_settings_file(data_dir, kCloseToTrayFile, close_to_tray_file_text(keep_in_tray), kSaveTexts);
  if (!written) return written;
  state.keep_in_tray.store(keep_in_tray);
  return {};
}

std::expected<std::filesystem::path, std::string> settings_dir(const AppHandle& app) {
  // A data_dir already set on the handle wins over the platform's default folder.
  if (!app.data_dir.empty()) return app.data_dir;
  return app_data_dir();
}

}  // namespace tarrow
