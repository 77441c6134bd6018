/*
 * Registers the setup handlers with the dispatcher. Each one takes its folders or root from the
 * application handle and the call's arguments, runs a setup function and turns the outcome into an
 * answer. The handlers keep no state between calls, so an answer reflects the files as they are at
 * that moment.
 */
#include "setup/setup_commands.h"

#include "app_state/app_handle.h"
#include "base/text.h"
#include "platform/live_paths.h"
#include "setup/install.h"
#include "setup/install_prefs.h"
#include "setup/install_targets.h"

namespace tarrow {

void register_setup_commands(Dispatcher& d) {
  d.add("complete_onboarding", Mode::Sync, [](CommandCall& c) {
    const auto& dir = c.app().data_dir;
    // The settings are read before the flag is set because the write replaces both members;
    // otherwise the remembered root would be lost.
    InstallPrefs prefs = read_install_prefs(dir);
    prefs.onboarding_complete = true;
    if (auto r = write_install_prefs(dir, prefs); !r) return Answer::error(r.error());
    return Answer::null();
  });
  d.add("is_onboarding_complete", Mode::Sync, [](CommandCall& c) {
    return Answer::result(read_install_prefs(c.app().data_dir).onboarding_complete ? "true" : "false");
  });
  d.add("install_bridge", Mode::Sync, [](CommandCall& c) {
    const AppHandle& app = c.app();
    // A root as Live's preferences show it names a folder of the layer's prefix.
    const std::string root = machine_path_text(trim_text(c.text("targetRoot")));
    auto installed = install_bridge(root, app.resource_dir, app.data_dir);
    if (!installed) return Answer::error(installed.error());
    return Answer::result(bridge_install_json(*installed));
  });
  d.add("is_remote_script_installed", Mode::Sync, [](CommandCall& c) {
    // Trims and converts the root just as install_bridge does, so both commands speak of the same
    // folder.
    return Answer::result(script_install_state_json(remote_script_state(machine_path_text(trim_text(c.text("targetRoot"))))));
  });
  d.add("detect_bridge_install_targets", Mode::Sync, [](CommandCall& c) {
    const AppHandle& app = c.app();
    return Answer::result(
        install_targets_json(detect_bridge_install_targets(app.windows_folders.get(), app.data_dir, app.resource_dir)));
  });
}

}  // namespace tarrow
