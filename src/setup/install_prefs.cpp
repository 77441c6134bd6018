/*
 * Keeps two settings in a small JSON file. Reading goes from path to text to checked members and
 * falls back to the defaults at the first step that fails; writing creates the folder, renders
 * both members and replaces the file as a whole. Since every write carries both members, a caller
 * that changes one has to read the current values first, as remember_library_root does.
 */
#include "setup/install_prefs.h"

#include "base/json_write.h"
#include "base/small_files.h"
#include "base/text.h"
#include "command/command_error.h"


namespace tarrow {
namespace {

constexpr std::string_view kWriteCode = "INSTALL_PREFS_WRITE";

std::string write_error(std::string_view message, int err, const std::filesystem::path& subject) {
  return format_command_error(command_error_with_path(kWriteCode, message, os_error_text(err), subject));
}

// A crash mid-write must leave the old file, never a torn one that would read
// as "setup not done" and lose the remembered root.
std::expected<void, std::string> replace_file(const std::filesystem::path& path, const std::string& text) {
  auto replaced = replace_file_synced(path, text);
  if (replaced) return {};
  return std::unexpected(write_error("Saving the install settings", replaced.error().error, path));
}

}  // namespace

std::expected<std::filesystem::path, std::string> install_prefs_path(const std::filesystem::path& data_dir) {
  if (data_dir.empty())
    return std::unexpected(map_display_error("APP_DATA_DIR", "Finding Tarrow's settings folder",
                                             std::string("the app data folder is not known yet")));
  return data_dir / std::string(kInstallPrefsFile);
}

InstallPrefs read_install_prefs(const std::filesystem::path& data_dir) {
  auto path = install_prefs_path(data_dir);
  if (!path) return {};
  auto text = read_small_file(*path);
  if (!text || !is_valid_utf8(*text)) return {};
  auto object = read_settings_object(*text, {"library_root", "onboarding_complete"});
  if (!object) return {};
  InstallPrefs prefs;
  // An absent or null root just stays unset. A root of another type rejects the whole file, so a
  // valid onboarding flag beside it is not used either.
  if (const auto it = object->find("library_root"); it != object->end() && !it->is_null()) {
    if (!it->is_string()) return {};
    prefs.library_root = it->get<std::string>();
  }
  // Null is not accepted here as it is for the root: it is no boolean, so the defaults are
  // returned and the root parsed above is dropped with them.
  if (const auto it = object->find("onboarding_complete"); it != object->end()) {
    if (!it->is_boolean()) return {};
    prefs.onboarding_complete = it->get<bool>();
  }
  return prefs;
}

std::string render_install_prefs(const InstallPrefs& prefs) {
  std::string out = "{\n  \"library_root\": ";
  if (prefs.library_root) append_json_string(out, *prefs.library_root);
  else out += "null";
  out += ",\n  \"onboarding_complete\": ";
  out += prefs.onboarding_complete ? "true" : "false";
  out += "\n}";
  return out;
}

std::expected<void, std::string> write_install_prefs(const std::filesystem::path& data_dir, const InstallPrefs& prefs) {
  auto path = install_prefs_path(data_dir);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec)
    return std::unexpected(format_command_error(command_error_with_path(
        kWriteCode, "Creating Tarrow's settings folder", display_text(ec), path->parent_path())));
  return replace_file(*path, render_install_prefs(prefs));
}

// The read comes first so that onboarding_complete survives the rewrite. If the old file is
// unusable, the read gives the defaults and the flag is written back as false.
std::expected<void, std::string> remember_library_root(const std::filesystem::path& data_dir, std::string root) {
  InstallPrefs prefs = read_install_prefs(data_dir);
  prefs.library_root = std::move(root);
  return write_install_prefs(data_dir, prefs);
}

}  // namespace tarrow
