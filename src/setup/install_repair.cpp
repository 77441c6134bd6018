/*
 * Picks one User Library, compares the script installed there with the bundled one and reinstalls
 * it when they differ. A failed library check, resource lookup or install ends the run with a skip
 * reason in the outcome, not with an error to the caller. The outcome's fields record how far the
 * run got, and describe_repair turns them into one message.
 */
#include "setup/install_repair.h"

#include "base/text.h"
#include "setup/install.h"
#include "setup/install_prefs.h"
#include "setup/install_targets.h"

#include <algorithm>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

// The check follows links, so a linked __init__.py counts as installed here, although same_bytes
// later treats it as a difference.
bool holds_installed_script(const fs::path& root) {
  std::error_code ec;
  return fs::is_regular_file(root / "Remote Scripts" / "Tarrow" / "__init__.py", ec);
}

bool same_bytes(const fs::path& bundled, const fs::path& installed) {
  const auto a = read_regular_file(bundled);
  if (!a) return false;
  // A link in place of an installed file is a difference: the reinstall
  // replaces it.
  const auto b = read_regular_file(installed, /*follow=*/false);
  return b && *a == *b;
}

// Finds what comparing the bundled names cannot show: an extra .py file in the installed folder.
// Links are passed over because symlink_status does not follow them, and a folder that cannot be
// listed reports nothing stale.
bool has_stale_script(const fs::path& folder, const std::vector<std::string>& names) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    std::error_code kind_ec;
    if (!fs::is_regular_file(it->symlink_status(kind_ec)) || kind_ec) continue;
    const std::string name = to_valid_utf8(it->path().filename().string());
    if (name.ends_with(".py") && std::find(names.begin(), names.end(), name) == names.end()) return true;
  }
  return false;
}

// An unchanged root causes no write, so an ordinary start leaves the settings file alone. A failed
// write is ignored, as the script itself is already in place.
void remember_if_new(const fs::path& data_dir, const InstallPrefs& prefs, const fs::path& root) {
  if (prefs.library_root && same_path(fs::path(*prefs.library_root), root)) return;
  (void)remember_library_root(data_dir, root.string());
}

}  // namespace

RepairOutcome auto_repair_control_surface(const WindowsFolders* folders, const fs::path& data_dir,
                                          const std::expected<fs::path, std::string>& resource_folder) {
  const InstallPrefs prefs = read_install_prefs(data_dir);
  const std::vector<fs::path> roots = scan_library_cfg(folders);

  std::optional<fs::path> chosen;
  // Without a remembered root, only a library that already holds the script qualifies, so a start
  // never installs into a new place unasked.
  if (!prefs.library_root) {
    for (const auto& root : roots) {
      if (holds_installed_script(root)) {
        chosen = root;
        break;
      }
    }
    if (!chosen) return RepairOutcome{};
  } else {
    // Libraries named by Live's preferences go before the remembered one, so the script follows a
    // move: with D:\Old remembered and D:\New scanned and usable, D:\New is chosen and remembered
    // afterwards.
    for (const auto& root : roots) {
      if (check_user_library(root)) {
        chosen = root;
        break;
      }
    }
    if (!chosen) chosen = fs::path(*prefs.library_root);
  }

  RepairOutcome out;
  if (!check_user_library(*chosen)) {
    out.skip_reason = "Remembered Ableton User Library is missing or moved: " + debug_quoted(chosen->string());
    return out;
  }
  const fs::path folder = install_folder_of(chosen->string());
  out.install_dir = folder.string();
  out.found = true;

  auto resources = script_resource_dir(resource_folder);
  if (!resources) {
    out.skip_reason = resources.error();
    return out;
  }
  auto names = list_script_files(*resources);
  if (!names) {
    out.skip_reason = names.error();
    return out;
  }

  const auto bundled_version = read_script_version(*resources / "__init__.py");
  const auto installed_version = read_script_version(folder / "__init__.py");
  bool current = std::all_of(names->begin(), names->end(),
                             [&](const std::string& name) { return same_bytes(*resources / name, folder / name); });
  current = current && !has_stale_script(folder, *names);
  // Both versions must be readable and equal; two missing ones do not count as a match.
  current = current && bundled_version && installed_version && *bundled_version == *installed_version;

  if (current) {
    remember_if_new(data_dir, prefs, *chosen);
    out.version = installed_version;
    return out;
  }
  if (auto installed = install_script_files(folder, *resources, *names); !installed) {
    out.skip_reason = installed.error();
    return out;
  }
  out.version = read_script_version(folder / "__init__.py");
  out.updated = true;
  remember_if_new(data_dir, prefs, *chosen);
  return out;
}

RepairReport describe_repair(const RepairOutcome& o) {
  using Where = RepairReport::Where;
  // The order matters: a skipped run may have found set as well, and an updated one always has, so
  // found is tested last.
  if (o.skip_reason) return {Where::Warning, "Tarrow Studio: control surface auto-repair skipped: " + *o.skip_reason};
  if (o.updated)
    return {Where::Information, "Tarrow Studio: control surface updated to " + o.version.value_or("unknown") + " at " +
                                    debug_quoted(o.install_dir.value_or("?")) + " \u2014 Ableton must restart to load it"};
  if (o.found) return {Where::Information, "Tarrow Studio: control surface already current"};
  return {Where::StandardOutput, "Tarrow Studio: no control surface installed yet \u2014 setup will ask"};
}

}  // namespace tarrow
