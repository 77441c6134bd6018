/*
 * Runs the program from start to exit code. run_app picks a windowed or headless platform, claims
 * the single instance, builds the configuration, sets up the state, then wires dispatcher, bridge
 * and page host together before it opens the window and enters the desktop loop. Page calls arrive
 * through the host's invoke callback and are posted to that loop, where route_invoke handles them.
 * The helpers above it supply the headless facilities, the configuration thread and the controls
 * that tests send through the host. Later steps hold references to earlier locals, so the order of
 * declarations matters.
 */
#include "shell/lib.h"

#include "base/console.h"
#include "base/json_write.h"
#include "base/log.h"
#include "command/lock_helpers.h"
#include "storage/storage.h"
#include "platform/app_paths.h"
#include "platform/organize_files_faults.h"
#include "platform/linux/headless_desktop.h"
#include "platform/linux/headless_facilities.h"
#include "platform/linux/opener_linux.h"
#include "platform/recording.h"
#include "platform/single_instance.h"
#include "shell/ableton_hook.h"
#include "shell/bridge.h"
#include "shell/launch_with_ableton.h"
#include "shell/page_events.h"
#include "shell/shell_commands.h"
#include "shell/window_tray.h"
#include "support/updates.h"
#include "share/share_state.h"

#include <pthread.h>

#include <cstdio>
#include <iostream>

namespace tarrow {
namespace {

// The error text in build_context_on_big_stack spells this size out, so the two change together.
constexpr size_t kContextStackBytes = 8 * 1024 * 1024;

// The facilities of a program without a window. Under test control the
// dialogs, notifications and opener are the scripted ones, so a test can
// answer and click them.
struct Headless {
  // The desktop exists in every run, but the three pointers below stay null unless a headless
  // platform is built with test hooks. The test controls check them for that reason.
  std::shared_ptr<HeadlessDesktop> desktop = std::make_shared<HeadlessDesktop>();
  std::shared_ptr<ScriptedDialogs> dialogs;
  std::shared_ptr<RecordingNotifier> notifier;
  std::shared_ptr<RecordingOpener> opener;
};

// With test hooks, h and the platform share the same objects, so an answer scripted through h is
// the one the program's dialogs give.
std::shared_ptr<PlatformFacilities> headless_platform(Headless& h, bool test_hooks) {
  auto p = std::make_shared<PlatformFacilities>();
  p->desktop = h.desktop;
  if (test_hooks) {
    h.dialogs = std::make_shared<ScriptedDialogs>();
    h.notifier = std::make_shared<RecordingNotifier>();
    h.opener = std::make_shared<RecordingOpener>();
    p->dialogs = h.dialogs;
    p->notifier = h.notifier;
    p->opener = h.opener;
  } else {
    p->dialogs = std::make_shared<TerminalDialogs>();
    p->notifier = std::make_shared<UnavailableNotifier>();
    p->opener = linux_opener();
  }
  return p;
}

// Builds the context on a thread with exactly an 8 MiB stack and waits.
struct ContextJob {
  // The job is shared between two threads without a lock: the new thread writes it, and the
  // creator reads it only after the join.
  PageAssetTable assets;
  std::optional<AppContext> context;
  std::string error;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // An exception that left a thread's start function would end the process, so it is carried back
  // as text instead.
  try {
    job->context = build_app_context(job->assets);
  } catch (const std::exception& e) {
    job->error = e.what();
  }
  return nullptr;
}

std::expected<AppContext, std::string> build_context_on_big_stack(PageAssetTable assets, bool& thread_failed) {
  // The thread works on this local directly. That holds because the function does not return
  // before the join once the thread has started.
  ContextJob job{assets, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, &build_context_thread, &job);
  pthread_attr_destroy(&attr);
  // pthread_create returns its error code directly. The flag lets run_app tell a missing thread,
  // exit code 1, from a failed configuration, exit code 101.
  if (rc != 0) {
    thread_failed = true;
    return std::unexpected(std::string("unable to create thread with 8MiB stack"));
  }
  pthread_join(thread, nullptr);
  if (!job.context) return std::unexpected(job.error);
  return std::move(*job.context);
}

NotificationResponse::Kind response_kind(std::string_view kind) {
  if (kind == "activated") return NotificationResponse::Kind::Activated;
  if (kind == "action") return NotificationResponse::Kind::Action;
  if (kind == "failed") return NotificationResponse::Kind::Failed;
  // An unknown word falls back to Dismissed, which on_notification_response ignores.
  return NotificationResponse::Kind::Dismissed;
}

// Must run on the desktop's thread; run_app posts it there. An action whose recorder is null falls
// through to the unknown-action error, as happens to "dialog-answer" in a windowed run.
Answer headless_test_control(const Json& req, AppHandle& app, Headless& h, CloseToTray& close_to_tray) {
  const std::string action = req.value("action", "");
  if (action == "emit") {
    // A request without a payload emits JSON null.
    const Json payload = req.contains("payload") ? req["payload"] : Json();
    return app.events->emit(req.value("event", ""), json_compact(payload)) ? Answer::null()
                                                                            : Answer::error("not emitted");
  }
  if (action == "close-window") return h.desktop->request_close() ? Answer::null() : Answer::error("no loop");
  if (action == "tray-click") return h.desktop->click_tray(TrayIconEvent::LeftClickUp) ? Answer::null() : Answer::error("no loop");
  if (action == "tray-menu")
    return h.desktop->choose_tray_item(req.value("id", "")) ? Answer::null() : Answer::error("no loop");
  if (action == "notification-response" && h.notifier) {
    const bool ok = h.notifier->respond(req.value("index", size_t{0}),
                                        NotificationResponse{response_kind(req.value("kind", "")), req.value("detail", "")});
    return ok ? Answer::null() : Answer::error("no such notification waits for an answer");
  }
  if (action == "dialog-answer" && h.dialogs) {
    // The three keys are independent, so one request can script several dialogs. Any message other
    // than "ok" answers Cancel.
    if (req.contains("message")) h.dialogs->answer_message(req["message"] == "ok" ? MessageAnswer::Ok : MessageAnswer::Cancel);
    if (req.contains("open")) {
      // An array scripts the chosen paths; any other value, such as null, scripts a chooser closed
      // without a choice.
      if (req["open"].is_array()) h.dialogs->answer_open(req["open"].get<std::vector<std::string>>());
      else h.dialogs->answer_open(std::nullopt);
    }
    if (req.contains("save")) {
      if (req["save"].is_string()) h.dialogs->answer_save(req["save"].get<std::string>());
      else h.dialogs->answer_save(std::nullopt);
    }
    return Answer::null();
  }
  // The file choosers leave the question to the page (on), as the program
  // without a window does, or answer what the test scripted (off).
  if (action == "dialogs-ask-page" && h.dialogs) {
    h.dialogs->ask_page(req.value("on", true));
    return Answer::null();
  }
  // The opener's next file opens (or, with "what": "urls", its address
  // opens) fail with this text, as a helper that refused would (empty: they
  // succeed again).
  if (action == "opener-fail" && h.opener) {
    if (req.value("what", "files") == "urls") h.opener->fail_url_opens(req.value("text", ""));
    else h.opener->fail_file_opens(req.value("text", ""));
    return Answer::null();
  }
  if (action == "state") {
    JsonWriter w;
    w.begin_object();
    w.field("window_visible", h.desktop->window_visible());
    w.field("window_exists", h.desktop->has_main_window());
    w.field("keep_in_tray", close_to_tray.keep_in_tray.load());
    w.key("notifications").begin_array();
    if (h.notifier)
      for (const auto& n : h.notifier->shown()) w.begin_object().field("title", n.title).field("body", n.body).end_object();
    w.end_array();
    // Without a recorder the lists are still written, only empty, so the answer keeps the same
    // keys in every run.
    w.key("opened").value(h.opener ? h.opener->opened() : std::vector<std::string>{});
    w.key("files_opened").value(h.opener ? h.opener->files_opened() : std::vector<std::string>{});
    w.key("revealed").begin_array();
    if (h.opener)
      for (const auto& paths : h.opener->revealed()) w.value(paths);
    w.end_array();
    w.end_object();
    return Answer::result(w.take());
  }
  return Answer::error("unknown test action: " + action);
}

// Tests make the library refuse writes as a full disk or a read-only file
// does ("full", "read-only", "io"; anything else clears the fault). A full
// disk, or a failing one, refuses the journal beside the library too; the
// folders named in "full_folders" refuse the journal as a full disk does.
Answer set_library_fault(AppState& state, FaultyOrganizeFiles& journal_files, const Json& request) {
  const std::string fault = request.value("fault", "");
  const LibraryFault chosen = fault == "full"        ? LibraryFault::DiskFull
                              : fault == "read-only" ? LibraryFault::ReadOnly
                              : fault == "io"        ? LibraryFault::IoError
                                                     : LibraryFault::None;
  // Pairs of a folder and the errno its journal writes will fail with. They are gathered under the
  // storage lock and applied after it is released.
  std::vector<std::pair<std::filesystem::path, int>> refusing;
  {
    auto storage = expect_storage_lock(state.storage_state);
    // The fault cell is created once and then reused, so whoever already holds the pointer sees
    // later changes too.
    if (!storage->write_fault) storage->write_fault = std::make_shared<std::atomic<LibraryFault>>(LibraryFault::None);
    storage->write_fault->store(chosen);
    // With the library at /d/x.db, "full" adds (/d, ENOSPC) and "io" adds (/d, EIO). "read-only"
    // adds nothing, so the journal beside the library stays writable.
    if (storage->database_path && (chosen == LibraryFault::DiskFull || chosen == LibraryFault::IoError))
      refusing.emplace_back(storage->database_path->parent_path(), chosen == LibraryFault::DiskFull ? ENOSPC : EIO);
  }
  if (auto folders = request.find("full_folders"); folders != request.end() && folders->is_array()) {
    for (const auto& f : *folders) {
      if (f.is_string()) refusing.emplace_back(f.get<std::string>(), ENOSPC);
    }
  }
  // Clearing first makes each request replace the previous one; a request with no fault and no
  // folders therefore ends all journal refusals.
  journal_files.clear_faults();
  for (const auto& [folder, error] : refusing) {
    // Both writing and syncing fail. The slash turns /d into "/d/", which a path in a sibling
    // folder such as /d2 does not begin with.
    for (FsOp op : {FsOp::Write, FsOp::Sync})
      journal_files.add(Fault{op, folder.string() + "/", 0, Fault::Then::Fail, error});
  }
  return Answer::null();
}

}  // namespace

// Returns 0 when another instance took the start over or setup was declined, 101 when the
// configuration failed, and 1 for other startup failures. After the loop it returns the desktop's
// code, or kLostEventsExitCode when that code is 0 and events were lost.
int run_app(RunOptions o) {
  StartupTimeline timeline(o.started_at);
  // The dispatcher and the callbacks below keep pointers or references to these locals. Being
  // declared first, they are destroyed last.
  AppState state(o.clock);
  CloseToTray close_to_tray;
  auto events = std::make_shared<PageEventStream>();
  AppHandle app;
  app.events = events;
  app.ableton_started_hook = std::make_shared<AbletonStartedHook>();
  if (auto program = current_program_path()) app.resource_dir = app_resource_dir(*program);
  else app.resource_dir = std::unexpected("could not find the program itself: " + program.error());
  app.windows_folders = system_windows_folders();
  // Under test hooks the journal's writes can be refused, as a full disk does.
  std::shared_ptr<FaultyOrganizeFiles> journal_faults;
  // Without test hooks journal_faults stays null, and the "library-fault" action is not taken
  // further down.
  if (o.test_hooks) {
    journal_faults = std::make_shared<FaultyOrganizeFiles>();
    journal_faults->skip_syncs(false);
    app.journal_files = journal_faults;
  }

  Headless headless;
  bool windowed = false;
  // Further test controls of the windowed desktop (run on the main thread).
  std::function<std::optional<Answer>(const Json& request)> desktop_test_control;
  // A headless request wins over an available desktop factory. If the factory fails, the run
  // carries on headless instead of ending.
  if (!o.headless && o.make_desktop) {
    if (auto desktop = o.make_desktop()) {
      app.platform = std::move(desktop->facilities);
      desktop_test_control = std::move(desktop->test_control);
      windowed = true;
    } else {
      std::cerr << "Tarrow Studio: " << desktop.error() << "; serving the page for a browser instead (--headless).\n";
    }
  }
  if (!windowed) app.platform = headless_platform(headless, o.test_hooks);
  timeline.mark(windowed ? "window toolkit" : "headless desktop");

  // The platform must be chosen before this, because the callback posts to its desktop. The
  // callback copies app as it stands here, so fields set later, such as version, do not reach it.
  auto claim = claim_single_instance(app_runtime_dir(), kAppIdentifier, SecondStart{o.args, o.cwd},
                                     [app](SecondStart start) {
                                       (void)app.platform->desktop->post(
                                           [app, start] { on_second_instance(app, start.args, start.cwd); });
                                     });
  // This return comes before the log file is opened, so a start that was handed over leaves
  // nothing in it.
  if (claim && claim->forwarded) {
    console_line("Tarrow is already running; it brings its window forward.");
    return 0;
  }

  timeline.mark("single instance");
  if (auto logs = app_log_dir()) log_to_file(*logs / "Tarrow.log");
  // A failed claim does not stop the program. The warning waits until here so that it can go to
  // the log file opened just above.
  if (!claim) log_warn(kLibTarget, "Tarrow Studio: could not check for another running Tarrow: " + claim.error());

  bool thread_failed = false;
  auto built = build_context_on_big_stack(o.assets, thread_failed);
  if (!built) {
    if (thread_failed) {
      log_error(kLibTarget, built.error());
      return 1;
    }
    std::cerr << "The generated application configuration failed during its creation: " << built.error() << std::endl;
    return 101;
  }
  // The policy callback refers to this object for as long as the host runs, so it has to stay in
  // this scope.
  const AppContext context = std::move(*built);
  app.version = context.version;
  timeline.mark("application configuration");

  auto outcome = setup_app(SetupInputs{app, state, close_to_tray, context, o.args, o.capture_port, nullptr, nullptr,
                                       o.services, &timeline});
  if (!outcome) {
    // A fatal error is shown in its own words, others get a prefix; both end with code 1.
    const std::string text = outcome.error().fatal ? outcome.error().text
                                                   : "error while running Tarrow Studio: " + outcome.error().text;
    log_error(kLibTarget, text);
    std::cerr << text << std::endl;
    return 1;
  }
  // Declining is a choice and not an error, hence code 0.
  if (*outcome == SetupOutcome::Declined) return 0;

  // Registered beside AppState: the share commands' cancel signal, the
  // prepared upload and the service's address live for the whole run.
  ShareState share_state;
  // The updater's one lock and what its last check found, for the whole run.
  UpdaterState updater_state;
  // app.data_dir is read here, so setup_app has to run first.
  Dispatcher dispatcher(Injected{&state, &app, &close_to_tray, &updater_state, &share_state, {app.data_dir}});
  register_shell_commands(dispatcher);
  if (o.register_commands) o.register_commands(dispatcher);
  // Bridge stores its own copy of app; changes made to the local app after this line do not reach
  // page calls.
  Bridge bridge{dispatcher, app, context.version};
  timeline.mark("commands");

  auto secret = make_launch_secret();
  if (!secret) {
    log_error(kLibTarget, "error while running Tarrow Studio: " + secret.error());
    return 1;
  }
  auto desktop = app.platform->desktop;
  PageHostOptions host_options;
  host_options.secret = *secret;
  host_options.first_page_file = [&timeline] { timeline.finish("first page byte"); };
  host_options.policy = [&context](std::string_view origin) { return content_security_policy(context, origin); };
  host_options.invoke = [&bridge, desktop](std::string cmd, Json args, Responder respond) {
    // The responder is shared because the posted task may be refused. Had it been moved into the
    // task alone, nothing would be left to answer with.
    auto shared = std::make_shared<Responder>(std::move(respond));
    const bool posted = desktop->post([&bridge, cmd = std::move(cmd), args = std::move(args), shared]() mutable {
      route_invoke(bridge, std::move(cmd), std::move(args), *shared);
    });
    // A refused post still gets an answer, so the page is not left waiting on a closing program.
    if (!posted) (*shared)(Answer::error("Tarrow is closing."));
  };
  if (o.test_hooks) {
    host_options.test_control = [&, desktop](Json request, Responder respond) {
      auto shared = std::make_shared<Responder>(std::move(respond));
      const bool posted = desktop->post([&, request, shared] {
        // The windowed desktop sees each test request first. When it returns no answer, the
        // request passes on to the library fault and then to the headless controls.
        if (desktop_test_control) {
          if (auto answer = desktop_test_control(request)) return (*shared)(std::move(*answer));
        }
        if (request.value("action", "") == "library-fault" && journal_faults)
          return (*shared)(set_library_fault(state, *journal_faults, request));
        (*shared)(headless_test_control(request, app, headless, close_to_tray));
      });
      if (!posted) (*shared)(Answer::error("Tarrow is closing."));
    };
  }

  PageHost host(host_options, embedded_page_source(o.assets), events);
  auto port = host.start(o.page_port);
  // Port 0 already asks for any free port, so only a fixed port is tried again. With page_port
  // 47631 taken, the second attempt is start(0).
  if (!port && o.page_port != 0) {
    log_warn(kLibTarget, "Tarrow Studio: " + port.error() +
                             "; serving on a free port instead, so page settings saved for that port are not used.");
    port = host.start(0);
  }
  if (!port) {
    log_error(kLibTarget, "error while running Tarrow Studio: " + port.error());
    return 1;
  }

  timeline.mark("page host listening");
  // The lock guard is a temporary that lasts to the end of the statement, so the storage stays
  // locked for the whole check.
  if (o.services.check_library) o.services.check_library(*expect_storage_lock(state.storage_state));
  // The address is asked for only now, because the second attempt above may have changed the port.
  const std::string url = host.launch_url();
  // The close callback refers to the live close_to_tray, so a setting changed during the run takes
  // effect at the next close.
  auto window = desktop->create_main_window(context.window, url, [app, &close_to_tray] {
    return hide_to_tray_on_close(app, close_to_tray);
  });
  if (!window) {
    log_error(kLibTarget, "error while running Tarrow Studio: " + window.error());
    return 1;
  }
  timeline.mark("main window");
  // Without a window this line is how the user learns the address; under test hooks it is printed
  // for windowed runs too.
  if (!windowed || o.test_hooks) console_line(std::string(kPageLinePrefix) + url);
  const int code = desktop->run();
  // The listener is stopped only after the loop has ended, and it reports how many events were
  // lost. A missing service counts as 0.
  const uint64_t lost = o.services.stop_capture_listener ? o.services.stop_capture_listener() : 0;
  if (lost > 0) {
    // The quit is no clean one: what Live sent is not all kept.
    log_error(kLibTarget, "Tarrow Studio quit with " + std::to_string(lost) +
                              " captured events that could be stored nowhere");
    // The desktop's own failure wins: code 2 with 3 lost events returns 2, while code 0 with 3
    // lost events returns kLostEventsExitCode.
    return code != 0 ? code : kLostEventsExitCode;
  }
  return code;
}

}  // namespace tarrow
