/*
 * Reads and writes the launch record. record_launch_path ties the parts together at startup: it
 * settles a leftover copy, reads the record, replaces the program path and writes the whole file
 * back.
 */
#include "shell/launch_with_ableton.h"

#include "base/json_write.h"
#include "base/log.h"
#include "base/text.h"
#include "command/command_error.h"
#include "shell/settings_file.h"

namespace tarrow {
namespace {

constexpr ReplaceTexts kWriteTexts{"Could not write the launch setting: ", "Could not save the launch setting: "};

// "Exists" means its metadata can be read; any failure counts as absent.
bool file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

}  // namespace

LaunchFile parse_launch_file(std::string_view text) {
  // One field of the wrong type discards the whole record: {"exe":"/a","open_with_ableton":1}
  // gives an empty exe and the switch on. A missing key only keeps that field's default.
  const auto object = read_settings_object(text, {"exe", "open_with_ableton"});
  if (!object) return {};
  LaunchFile record;
  if (const auto it = object->find("exe"); it != object->end()) {
    if (!it->is_string()) return {};
    record.exe = it->get<std::string>();
  }
  if (const auto it = object->find("open_with_ableton"); it != object->end()) {
    if (!it->is_boolean()) return {};
    record.open_with_ableton = it->get<bool>();
  }
  return record;
}

std::string launch_file_text(const LaunchFile& record) {
  std::string text = "{\n  \"exe\": ";
  append_json_string(text, record.exe);
  text += ",\n  \"open_with_ableton\": ";
  text += record.open_with_ableton ? "true" : "false";
  text += "\n}";
  return text;
}

LaunchFile read_launch_file(const std::filesystem::path& data_dir) {
  const auto text = read_small_file(data_dir / std::string(kLaunchFile));
  return text ? parse_launch_file(*text) : LaunchFile{};
}

std::expected<void, std::string> write_launch_file(const std::filesystem::path& data_dir, const LaunchFile& record) {
  return replace_settings_file(data_dir, kLaunchFile, launch_file_text(record), kWriteTexts);
}

std::expected<void, std::string> record_launch_path(const std::filesystem::path& data_dir,
                                                    const std::filesystem::path& program) {
  const auto file = data_dir / std::string(kLaunchFile);
  const auto copy = data_dir / std::string(kLaunchUpdatingFile);
  if (file_exists(copy)) {
    std::error_code ec;
    // The copy is put back only when the main file is gone; otherwise the main file wins and the
    // copy is deleted. A failure is logged and the start goes on.
    if (!file_exists(file)) std::filesystem::rename(copy, file, ec);
    else std::filesystem::remove(copy, ec);
    if (ec) log_warn(kLaunchTarget, "Tarrow Studio: could not restore the launch setting: " + display_text(ec));
  }
  // This read must follow the restore, or the switch stored in the copy would be lost to the
  // default.
  LaunchFile record = read_launch_file(data_dir);
  // A path may hold bytes that are not UTF-8, which JSON text cannot carry.
  record.exe = to_valid_utf8(program.string());
  return write_launch_file(data_dir, record);
}

bool launched_by_ableton(const std::vector<std::string>& args) {
  // The flag must match a whole argument, at any position.
  return std::find(args.begin(), args.end(), kFromAbletonFlag) != args.end();
}

}  // namespace tarrow
