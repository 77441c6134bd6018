/*
 * Binds the page's command names to the support functions: a handler gathers its arguments and the
 * app state it needs, runs the operation and turns the outcome into an answer, passing a failure
 * on as its text. Support settings are read afresh when a command needs them, so no handler keeps
 * an address or key between calls. Commands that wait on a window or the network are registered as
 * Async.
 */
#include "support/support_commands.h"

#include "app_state/app_handle.h"
#include "app_state/app_state.h"
#include "base/log.h"
#include "capture/metrics.h"
#include "platform/app_paths.h"
#include "platform/os_version.h"
#include "support/diagnostics.h"
#include "support/open_in_live.h"
#include "support/report_send.h"
#include "support/report_snapshot.h"
#include "support/support_settings.h"
#include "support/text_file.h"
#include "support/updates.h"

#include <cstdlib>

namespace tarrow {
namespace {

// Keeps an unset variable (none) apart from one that is set but empty.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// The updater is configured when the factory is called, not when it is made, so the settings are
// those of that moment. The app handle is captured by value and doesn't depend on the caller's
// reference.
UpdaterFactory updater_factory(const AppHandle& app) {
  return [app]() {
    const SupportSettings settings = support_settings();
    UpdaterConfig config;
    config.feed_url = settings.update_feed;
    config.public_key = settings.update_public_key;
    config.running_version = app.version;
    config.http.ca_file = settings.ca_file;
    config.download_dir = app.data_dir / "updates";
    auto desktop = app.platform ? app.platform->desktop : nullptr;
    // The exit is posted to the desktop instead of being called in place; without a desktop it
    // does nothing.
    config.exit = [desktop](int code) {
      if (desktop) (void)desktop->post([desktop, code] { desktop->exit(code); });
    };
    return make_feed_updater(config);
  };
}

}  // namespace

void register_support_commands(Dispatcher& d) {
  d.add("write_text_file", Mode::Sync, [](CommandCall& c) {
    const std::string path = c.text("path");
    const std::string contents = c.text("contents");
    auto written = write_text_file(path, contents);
    if (!written) return Answer::error(written.error());
    return Answer::null();
  });

  d.add("open_set_in_live", Mode::Async, [](CommandCall& c) {
    AppState& state = c.state();
    AppHandle& app = c.app();
    const std::string path = c.text("alsPath");
    const ConnectionStatus status = get_connection_status(state.connection_state, *state.clock);
    auto outcome = launch_set_in_live(path, status.open_als_path, status.connected, *app.platform->opener);
    if (!outcome) return Answer::error(outcome.error());
    log_info(kLibTarget, "OPEN_IN_LIVE -> " + debug_text(*outcome));
    return Answer::result(to_json(*outcome));
  });

  d.add("get_diagnostic_facts", Mode::Sync, [](CommandCall& c) {
    const AppHandle& app = c.app();
    std::optional<std::filesystem::path> data_dir;
    if (!app.data_dir.empty()) data_dir = app.data_dir;
    std::optional<std::filesystem::path> log_dir;
    if (auto logs = app_log_dir()) log_dir = *logs;
    const auto home = home_folder_from(env_text("USERPROFILE"), env_text("HOME"));
    // The profile folder is asked of Windows besides the environment variables; a failed lookup
    // just leaves it out.
    std::optional<std::filesystem::path> profile;
    if (app.windows_folders) {
      if (auto located = app.windows_folders->locate(WindowsFolder::Profile)) profile = *located;
    }
    return Answer::result(
        to_json(gather_diagnostic_facts(data_dir, log_dir, home_spellings(home, profile), read_os_version())));
  });

  d.add("report_sending_available", Mode::Sync, [](CommandCall&) {
    // The page learns only yes or no, never the address itself.
    return Answer::result(report_inbox_usable(support_settings().report_inbox) ? "true" : "false");
  });

  d.add("capture_report_snapshot", Mode::Async, [](CommandCall& c) {
    AppHandle& app = c.app();
    // Without a platform the snapshotter is null, which capture_report_snapshot answers with an
    // error.
    auto snapshotter = app.platform ? app.platform->snapshotter : nullptr;
    auto picture = capture_report_snapshot(snapshotter.get(), c.window().label);
    if (!picture) return Answer::error(picture.error());
    return Answer::raw(std::move(*picture));
  });

  d.add("send_problem_report", Mode::Async, [](CommandCall& c) {
    ProblemReport report;
    report.summary = c.record<ReportSummary>("summary", read_report_summary);
    report.report = c.text("report");
    report.file_name = c.text("fileName");
    report.include_screenshot = c.opt_boolean("includeScreenshot").value_or(false);
    report.capture = c.opt_record<CaptureAttachment>("capture", read_capture_attachment);
    const SupportSettings settings = support_settings();
    // Naming only the address keeps the inbox's default HTTP settings with their 20-second total
    // limit. The certificate file is then set on its own, because replacing the whole `http`
    // member would lose that limit.
    ReportInbox inbox{.address = settings.report_inbox};
    inbox.http.ca_file = settings.ca_file;
    auto sent = send_problem_report(report, inbox);
    if (!sent) return Answer::error(sent.error());
    return Answer::null();
  });

  d.add("check_for_app_update", Mode::Async, [](CommandCall& c) {
    AppHandle& app = c.app();
    UpdaterState& updater = c.updater();
    const bool manual = c.boolean("manual");
    auto status = check_for_app_update(updater, updater_factory(app), app.version, manual);
    if (!status) return Answer::error(status.error());
    return Answer::result(to_json(*status));
  });

  d.add("install_app_update", Mode::Async, [](CommandCall& c) {
    AppHandle& app = c.app();
    UpdaterState& updater = c.updater();
    auto events = app.events;
    // Progress goes out as events while the install runs; a failed emit is ignored so that it
    // can't stop the install.
    auto installed = install_app_update(updater, updater_factory(app), [events](std::string payload) {
      if (events) (void)events->emit(kUpdateProgressEvent, std::move(payload));
    });
    if (!installed) return Answer::error(installed.error());
    return Answer::result(*installed ? "true" : "false");
  });
}

}  // namespace tarrow
