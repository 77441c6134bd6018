#include "capture/metrics.h"
#include "platform/single_instance.h"
#include "shell/ableton_hook.h"
#include "shell/setup.h"
#include "storage/library_health.h"
#include "storage/schema.h"
#include "shell_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>

namespace tarrow {
namespace {

using Strings = std::vector<std::string>;

// Holds a loopback port the way another running program would.
class HeldPort {
 public:
  // Binds with port number zero, so the kernel picks a free port, then asks getsockname which one
  // it chose. The socket also listens, so another listener's bind to the same address and port
  // fails for as long as this object lives.
  HeldPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero-initialising leaves sin_port at 0, which is the request for a kernel-chosen port.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 1);
    // getsockname reads this as the buffer's size and writes back the size it used, so it has to
    // be set beforehand.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    // The kernel reports the port in network byte order; tests need it in host order.
    port_ = ntohs(addr.sin_port);
  }
  // Closing the listening socket gives the port up, which is what free_port() relies on.
  ~HeldPort() { ::close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A port that was free a moment ago.
uint16_t free_port() {
  // The number is read before the destructor runs, so the caller gets a port whose holder is
  // already closed.
  HeldPort p;
  return p.port();
}

class Setup : public ::testing::Test, protected test::ShellFixture {
 protected:
  // Begins with the library's own services and replaces those that touch sessions, the listener,
  // the observer and the organize dates. The schema and control surface steps stay real, so a
  // plain run() creates an actual database file.
  Setup() : context(build_app_context(PageAssetTable{})) {
    services = default_setup_services();
    services.recover_active_session = [this](Storage& storage) -> std::expected<SessionStatus, std::string> {
      // Counts calls, so a test can tell "not called" from "called and failed".
      ++recovered;
      // Recovery reads from the library, so the path has to be set in the storage before this step
      // is reached.
      EXPECT_TRUE(storage.database_path);
      // The status comes back with its leading flag false, yet tests expect the take to be active
      // afterwards: setup_app has to mark it so itself.
      return SessionStatus{false, "session-1700000000000", 1'700'000'000'000, std::nullopt};
    };
    services.read_session_time_span = [](Storage&, const std::string&) -> std::expected<std::optional<int64_t>, std::string> {
      return std::optional<int64_t>(1'700'000'000'000);
    };
    services.start_capture_listener = [this](AppState&, const AppHandle& handle, uint16_t) {
      ++listeners;
      // The hook must already be filled when the listener starts, since the listener receives it
      // through this handle.
      EXPECT_TRUE(handle.ableton_started_hook && handle.ableton_started_hook->filled());
    };
    services.start_serum_preset_observer = [this] { ++observers; };
    services.restore_organized_dates = [this](const std::filesystem::path& root) { dated_roots.push_back(root); };
  }

  // Runs one start with the fixture's state. The folder callback reads data when it is called, so
  // a test may point data elsewhere before calling run(). The executable path is fixed, which
  // makes the contents of launch-with-ableton.json predictable.
  std::expected<SetupOutcome, StartFailure> run(uint16_t capture_port, Strings args = {"tarrow-studio"}) {
    return setup_app(SetupInputs{app, state, close_to_tray, context, std::move(args), capture_port,
                                 [this]() -> std::expected<std::filesystem::path, std::string> { return data; },
                                 []() -> std::expected<std::filesystem::path, std::string> {
                                   return std::filesystem::path("/opt/tarrow/tarrow-studio");
                                 },
                                 services});
  }

  // Neither "fresh" nor "data" exists yet. A start has to make both, and a declined start can be
  // recognised by "fresh" still being absent.
  std::filesystem::path data = temp.path() / "fresh" / "data";
  AppContext context;
  AppState state;
  CloseToTray close_to_tray;
  SetupServices services;
  // Number of calls to each replaced service; a test that runs several starts has to reset them
  // itself.
  int recovered = 0, listeners = 0, observers = 0;
  std::vector<std::filesystem::path> dated_roots;
};

// Follows a whole first start, with the log as evidence of the order: opened by Ableton, database,
// session, listener. The log is compared as a complete list, so an extra, missing or swapped line
// fails the test.
TEST_F(Setup, AnEmptyDataFolderStartsInOrder) {
  auto outcome = run(free_port(), {"tarrow-studio", "--from-ableton"});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, SetupOutcome::Ready);
  // setup_app runs inside the test process, so getpid() gives the same number as the one it logs.
  const Strings want = {
      "INFO tarrow_studio_lib: Starting Tarrow Studio backend... (PID " + std::to_string(getpid()) + ")",
      "INFO tarrow_studio_lib: Tarrow Studio: opened by Ableton.",
      "INFO tarrow_studio_lib: SQLite database initialized at " + (data / "tarrow-studio.sqlite").string(),
      "INFO tarrow_studio_lib: Active session ready -> session_id: session-1700000000000",
      "INFO tarrow_studio_lib: Starting TCP listener...",
  };
  EXPECT_EQ(log_lines(), want);
  EXPECT_TRUE(std::filesystem::exists(data / "tarrow-studio.sqlite"));
  // Compared as exact text, layout included. The executable is the fixed path that run() supplies.
  EXPECT_EQ(test::read_text(data / "launch-with-ableton.json"),
            "{\n  \"exe\": \"/opt/tarrow/tarrow-studio\",\n  \"open_with_ableton\": true\n}");
  EXPECT_EQ(app.data_dir, data);
  EXPECT_TRUE(desktop->tray());
  EXPECT_TRUE(dialogs->messages().empty());
  {
    auto storage = state.storage_state.lock("x");
    EXPECT_EQ(storage->database_path, data / "tarrow-studio.sqlite");
    auto take = state.session_state.lock("x");
    EXPECT_TRUE(take->active);
    EXPECT_EQ(take->session_id, "session-1700000000000");
    EXPECT_EQ(take->last_event_ms, 1'700'000'000'000u);
  }
  EXPECT_EQ(recovered, 1);
  EXPECT_EQ(listeners, 1);
  EXPECT_EQ(observers, 1);
}

TEST_F(Setup, ARelativeDataFolderIsTakenWhole) {
  // What the library stores (imported audio it owns, waveforms) is found
  // from this folder later, from wherever the program then runs.
  const auto before = std::filesystem::current_path();
  std::filesystem::create_directories(temp.path() / "here");
  std::filesystem::current_path(temp.path() / "here");
  // Built from current_path() rather than temp.path(): the system reports the working folder with
  // symbolic links resolved, so the two spellings could differ on a machine whose temporary folder
  // is reached through a link.
  const auto want = std::filesystem::current_path() / "relative" / "data";
  data = "relative/data";
  auto outcome = run(free_port());
  // Restored before the assertion below, because a failed ASSERT leaves the test at once and later
  // tests would then run from the temporary folder.
  std::filesystem::current_path(before);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(app.data_dir, want);
  EXPECT_EQ(state.storage_state.lock("x")->database_path, want / "tarrow-studio.sqlite");
}

TEST_F(Setup, StartsTheOrganizeDateRepairOnceOverTheJournalFolder) {
  ASSERT_TRUE(run(free_port()));
  // Comparing the whole list checks the folder and the number of calls together: a second call
  // would add a second entry.
  EXPECT_EQ(dated_roots, (std::vector<std::filesystem::path>{data / "organize"}));
  EXPECT_FALSE(std::filesystem::exists(data / "organize"));  // nothing is made for it
}

TEST_F(Setup, TheStoredKeepInTraySettingIsLoaded) {
  test::write_text(data / "close-to-tray.json", "{\"keep_in_tray\": true}");
  ASSERT_TRUE(run(free_port()));
  EXPECT_TRUE(close_to_tray.keep_in_tray.load());
}

TEST_F(Setup, AHeldCapturePortAsksWithTheExactTexts) {
  HeldPort held;
  // The answer is set before the run because the dialog is asked for in the middle of setup_app.
  dialogs->answer_message(MessageAnswer::Cancel);
  auto outcome = run(held.port());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, SetupOutcome::Declined);
  // Fatal on purpose: the next statement indexes the first message.
  ASSERT_EQ(dialogs->messages().size(), 1u);
  const MessageDialog d = dialogs->messages()[0];
  EXPECT_EQ(d.title, "Tarrow is already running");
  EXPECT_EQ(d.message,
            "Tarrow is already running and recording from Ableton.\n\nOpening another window is fine for looking back "
            "at history, but its Resume, Record, and New Take controls are unavailable: only the first Tarrow owns the "
            "capture session.\n\nTo record here instead, quit the other Tarrow from the system tray first. Closing its "
            "window only hides it.");
  EXPECT_EQ(d.kind, MessageKind::Warning);
  EXPECT_EQ(d.ok_label, "Open anyway");
  EXPECT_EQ(d.cancel_label, "Quit");
  // Declined: nothing of the tray, the data folder or the database.
  EXPECT_EQ(log_lines(), (Strings{
                             "INFO tarrow_studio_lib: Starting Tarrow Studio backend... (PID " + std::to_string(getpid()) + ")",
                             "WARN tarrow_studio_lib: Capture port already in use — another Tarrow is running.",
                             "INFO tarrow_studio_lib: Second instance declined by the user — exiting.",
                         }));
  EXPECT_FALSE(desktop->tray());
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "fresh"));
  // The counters start at zero and go up only, so a sum of zero means that none of the three
  // services ran.
  EXPECT_EQ(recovered + listeners + observers, 0);
}

// The other starts here pass a port of their own, so they would not notice if the default changed.
TEST_F(Setup, TheDefaultCaptureAddressIsTheListenersOwn) { EXPECT_EQ(kCapturePort, 9001); }

// With the port held and the user agreeing, the library is still opened for reading history, but
// recovery, listener and observer are all skipped. The conflict is recorded in the listener
// metrics although no listener ever ran, so setup itself has to put it there.
TEST_F(Setup, OpenAnywayMakesAHistoryOnlyWindowThatLeavesSessionsAlone) {
  HeldPort held;
  dialogs->answer_message(MessageAnswer::Ok);
  auto outcome = run(held.port());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, SetupOutcome::HistoryOnly);
  EXPECT_EQ(recovered, 0);
  EXPECT_EQ(listeners, 0);
  EXPECT_EQ(observers, 0);
  // The take stays inactive because no session was recovered or created for this window.
  EXPECT_FALSE(state.session_state.lock("x")->active);
  EXPECT_TRUE(std::filesystem::exists(data / "tarrow-studio.sqlite"));
  const auto metrics = get_bridge_metrics(state.listener_metrics);
  EXPECT_TRUE(metrics.capture_port_conflict);
  // The wording includes the system's error number; 98 is "Address already in use" on Linux.
  EXPECT_EQ(metrics.last_error, "TCP listener failed to bind: Address already in use (os error 98)");
  const auto lines = log_lines();
  EXPECT_EQ(lines.back(), "INFO tarrow_studio_lib: No active session: this window only shows history");
}

// A failed recovery on a usable library ends the start with an error instead of an outcome. The
// text is compared whole and is a fixed sentence: the inner reason, "boom", does not appear in it.
TEST_F(Setup, FatalStopsCarryTheirTexts) {
  services.recover_active_session = [](Storage&) -> std::expected<SessionStatus, std::string> {
    return std::unexpected(std::string("Failed to query active session: boom"));
  };
  auto outcome = run(free_port());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text, "Failed to resume or create active Tarrow Studio session");
}

// A library whose schema can't be made, for a reason that is no damage,
// leaves the start with its page and the reason, not stopped.
TEST_F(Setup, ASchemaThatCannotBeMadeIsSaidOnThePage) {
  services.init_schema = [](const std::filesystem::path&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("disk on fire"));
  };
  auto outcome = run(free_port());
  ASSERT_TRUE(outcome) << outcome.error().text;
  const auto notice = library_notice();
  ASSERT_TRUE(notice);
  // "disk on fire" is not taken for damage, so the kind is Unavailable rather than Damaged.
  EXPECT_EQ(notice->kind, LibraryNotice::Kind::Unavailable);
  EXPECT_EQ(notice->reason, "disk on fire");
  EXPECT_EQ(notice->path, data / "tarrow-studio.sqlite");
  // A refused guard is what keeps later writes out of the library, and it goes with recovery being
  // skipped.
  EXPECT_TRUE(state.storage_state.lock("x")->guard->refused());
  EXPECT_EQ(recovered, 0);
  // The notice is read and set through free functions, not through the fixture, so it would still
  // be there for the next test.
  set_library_notice(std::nullopt);
}

TEST_F(Setup, AnUnreadableLastEventTimeFallsBackToTheStart) {
  services.read_session_time_span = [](Storage&, const std::string&) -> std::expected<std::optional<int64_t>, std::string> {
    return std::unexpected(std::string("Failed to read session last event time: x"));
  };
  ASSERT_TRUE(run(free_port()));
  // The value is the start time from the recovered status: when the last event can't be read, the
  // start goes on and counts from there.
  EXPECT_EQ(state.session_state.lock("x")->last_event_ms, 1'700'000'000'000u);
}

TEST_F(Setup, TheLibrarysOwnStepsOpenAFreshTakeAndMakeItActive) {
  const SetupServices own = default_setup_services();
  services.recover_active_session = own.recover_active_session;
  services.read_session_time_span = own.read_session_time_span;
  ASSERT_TRUE(run(free_port()));
  auto take = state.session_state.lock("x");
  EXPECT_TRUE(take->active);
  // Fatal because the following checks dereference this optional.
  ASSERT_TRUE(take->started_at_ms);
  EXPECT_EQ(take->session_id, "session-" + std::to_string(*take->started_at_ms));
  EXPECT_EQ(take->last_event_ms, *take->started_at_ms);
  EXPECT_FALSE(take->ended_at_ms);
}

TEST_F(Setup, TheScriptIsRepairedOnceTheLibraryIsOpenAndBeforeTheTakeResumes) {
  std::vector<std::string> order;
  services.repair_control_surface = [&](const AppHandle& handle) {
    order.push_back("repair");
    EXPECT_EQ(handle.data_dir, data);
    EXPECT_TRUE(state.storage_state.lock("x")->database_path);
    // Holds for the first run only, when nothing has been recovered yet. The second run below has
    // another repair step in place, as the count is already 1 by then.
    EXPECT_EQ(recovered, 0);
  };
  const auto recover = services.recover_active_session;
  services.recover_active_session = [&](Storage& storage) {
    order.push_back("resume");
    return recover(storage);
  };
  ASSERT_TRUE(run(free_port()));
  // Checked before the second run, which adds another "resume" to the list.
  EXPECT_EQ(order, (std::vector<std::string>{"repair", "resume"}));

  // The program's own repair: an installed script in the library Live names
  // is brought in step with the program's copy during the start.
  const auto library = temp.path() / "Music" / "User Library";
  std::filesystem::create_directories(library / "Remote Scripts" / "Tarrow");
  test::write_text(library / "Remote Scripts" / "Tarrow" / "__init__.py", "SCRIPT_VERSION = \"0.1\"\n");
  test::write_text(temp.path() / "resources" / "remote-script" / "Tarrow" / "__init__.py", "SCRIPT_VERSION = \"0.2\"\n");
  // The repair finds the user library through this preferences file, so the path written here has
  // to match the folder made above.
  test::write_text(temp.path() / "Roaming" / "Ableton" / "Live 12.0" / "Preferences" / "Library.cfg",
                   "<UserLibrary><ProjectPath Value=\"" + library.string() + "\"/></UserLibrary>");
  // Fixed folders take the place of the system's, so the search for Live's preferences stays
  // inside the temporary folder.
  auto folders = std::make_shared<FixedWindowsFolders>();
  folders->roaming_app_data = temp.path() / "Roaming";
  app.windows_folders = folders;
  app.resource_dir = temp.path() / "resources";
  services.repair_control_surface = default_setup_services().repair_control_surface;
  ASSERT_TRUE(run(free_port()));
  EXPECT_EQ(test::read_text(library / "Remote Scripts" / "Tarrow" / "__init__.py"), "SCRIPT_VERSION = \"0.2\"\n");
  const auto lines = log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "INFO tarrow_studio_lib: Tarrow Studio: control surface updated to 0.2 at \"" +
                          (library / "Remote Scripts" / "Tarrow").string() + "\" \u2014 Ableton must restart to load it"),
            lines.end());
}

TEST_F(Setup, AMissingProgramPathIsOnlyAWarning) {
  // Built by hand rather than through run(), which supplies a program path that can be found. The
  // argument list is empty as well, and the start still has to succeed.
  auto outcome = setup_app(SetupInputs{app, state, close_to_tray, context, {}, free_port(),
                                       [this]() -> std::expected<std::filesystem::path, std::string> { return data; },
                                       []() -> std::expected<std::filesystem::path, std::string> {
                                         return std::unexpected(std::string("No such file or directory (os error 2)"));
                                       },
                                       services});
  ASSERT_TRUE(outcome);
  // The file's "exe" entry needs the program path, so without one nothing is written.
  EXPECT_FALSE(std::filesystem::exists(data / "launch-with-ableton.json"));
  // Index 1 is the line straight after the "Starting" line, so the warning comes before the
  // database is mentioned.
  EXPECT_EQ(log_lines()[1],
            "WARN tarrow_studio_lib: Tarrow Studio: could not find its own executable: No such file or directory (os "
            "error 2)");
}

TEST(SingleInstance, ALaterStartHandsItsArgumentsToTheFirst) {
  test::TempDir temp;
  // Declared before first, so it is destroyed after it: the callback refers to this promise. It
  // can be fulfilled once, so a second delivery would throw.
  std::promise<SecondStart> got;
  auto first = claim_single_instance(temp.path(), "com.test.tarrow", {{"tarrow-studio"}, "/"},
                                     [&](SecondStart s) { got.set_value(std::move(s)); });
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->hold);
  // No callback is given, since this claim is expected to forward its arguments and not to receive
  // any.
  auto second = claim_single_instance(temp.path(), "com.test.tarrow", {{"tarrow-studio", "--from-ableton"}, "/home/x"},
                                      nullptr);
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(second->forwarded);
  // Forwarding and holding exclude each other here: the later start gets no hold and so can't
  // become the first by accident.
  EXPECT_FALSE(second->hold);
  // Waits until the callback has delivered the message, whenever that happens.
  const SecondStart s = got.get_future().get();
  EXPECT_EQ(s.args, (Strings{"tarrow-studio", "--from-ableton"}));
  EXPECT_EQ(s.cwd, "/home/x");

  // Once the first ends, the next start is the first again.
  first->hold.reset();
  auto again = claim_single_instance(temp.path(), "com.test.tarrow", {{"x"}, "/"}, nullptr);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->hold);
}

TEST(SingleInstance, MessagesAreReadStrictly) {
  // The newline and the quote have to be escaped on the way out and restored on the way in.
  EXPECT_TRUE(decode_second_start(encode_second_start({{"a", "b\n\"c"}, "/d"})));
  EXPECT_EQ(decode_second_start(encode_second_start({{"a", "b\n\"c"}, "/d"}))->args[1], "b\n\"c");
  // None of these three has both a list of string arguments and a working folder, and each has to
  // give no value rather than a partly filled one.
  EXPECT_FALSE(decode_second_start("{\"args\": [1]}"));
  EXPECT_FALSE(decode_second_start("{\"cwd\": \"/\"}"));
  EXPECT_FALSE(decode_second_start("[]"));
}

}  // namespace
}  // namespace tarrow

namespace tarrow {
namespace {

// A library Tarrow can't use is never written into, whatever is wrong with
// it: the start goes on, capture too (under a take no library holds yet),
// and the run's notice names the file, the reason and whether a new library
// can be started in its place.
TEST_F(Setup, ALibraryThatCannotBeUsedIsLeftAsItWasAndNamedWithItsReason) {
  namespace fs = std::filesystem;
  // Worked out once, before the loop points data elsewhere. The make functions refer to this path.
  const fs::path library = data / "tarrow-studio.sqlite";
  struct Case {
    std::string what;
    // Returns void because the ASSERT macros used in one of these functions need that. A failed
    // one leaves that function only, not the whole test.
    std::function<void()> make;
    LibraryNotice::Kind kind;
    std::string reason;
    bool can_start_new;
    // Left empty, it means the fixture's usual folder; the last case sets its own.
    fs::path data_dir = {};
  };
  const fs::path plain_file = temp.path() / "a file";
  // Building the table changes nothing on disk. Each make runs later in the loop, after the folder
  // has been emptied.
  const std::vector<Case> cases{
      {"not a library", [&] { test::write_text(library, std::string(8'192, 'g')); }, LibraryNotice::Kind::Damaged,
       "file is not a database", true},
      {"a damaged schema",
       [&] {
         ASSERT_TRUE(init_schema(library));
         std::string bytes = test::read_text(library);
         // SQLite keeps each CREATE statement as plain text in the file, so it can be found among
         // the bytes.
         const size_t at = bytes.find("CREATE TABLE projects");
         ASSERT_NE(at, std::string::npos);
         // Both texts are 12 characters, so nothing after them shifts. The file keeps its size and
         // page layout, and the statement alone is unreadable.
         bytes.replace(at, 12, "CREATE TABLX");
         test::write_text(library, bytes);
       },
       LibraryNotice::Kind::Damaged, "malformed database schema (projects) - near \"TABLX\": syntax error", true},
      {"a folder", [&] { fs::create_directories(library / "inside"); }, LibraryNotice::Kind::Unavailable,
       "there is a folder where the library file should be", true},
      {"a broken link", [&] { fs::create_symlink(temp.path() / "gone.sqlite", library); },
       LibraryNotice::Kind::Unavailable, "it is a link to " + (temp.path() / "gone.sqlite").string() + ", which does not exist",
       true},
      {"a data folder that cannot be made", [&] { test::write_text(plain_file, "x"); }, LibraryNotice::Kind::Unavailable,
       "Tarrow can't make its data folder " + (plain_file / "data").string() + " (Not a directory)", false,
       plain_file / "data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the previous case's file, folder or link. For a link, this removes the link and not
    // its target.
    fs::remove_all(data);
    fs::create_directories(data);
    c.make();
    const fs::path dir = c.data_dir.empty() ? data : c.data_dir;
    data = dir;
    // Stays empty where no regular file stands: a folder, a broken link (exists() follows it and
    // finds nothing), or a data folder that can't be made. For the first case it holds the 8,192
    // letters.
    const auto before = fs::exists(dir / "tarrow-studio.sqlite") && fs::is_regular_file(dir / "tarrow-studio.sqlite")
                            ? test::read_text(dir / "tarrow-studio.sqlite")
                            : std::string();
    // The fixture is shared by all cases, so what an earlier start left has to be cleared, or the
    // checks below could pass on its results.
    recovered = listeners = 0;
    state.session_state.lock("x")->active = false;
    auto outcome = run(free_port());
    // Put back before the assertions; the next pass empties whatever data names. The checks below
    // use dir, which keeps the folder this case ran with.
    data = temp.path() / "fresh" / "data";
    ASSERT_TRUE(outcome) << outcome.error().text;
    EXPECT_EQ(*outcome, SetupOutcome::Ready);
    const auto notice = library_notice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->kind, c.kind);
    EXPECT_EQ(notice->reason, c.reason);
    EXPECT_EQ(notice->path, dir / "tarrow-studio.sqlite");
    EXPECT_EQ(notice->can_start_new, c.can_start_new);
    const auto lines = log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ERROR tarrow_studio_lib: " + library_notice_log_line(*notice)),
              lines.end());
    if (!before.empty()) {
      EXPECT_EQ(test::read_text(dir / "tarrow-studio.sqlite"), before);
    }
    // SQLite makes this file when it works on a library in write-ahead mode, so its absence shows
    // that no such work was left behind.
    EXPECT_FALSE(fs::exists(dir / "tarrow-studio.sqlite-wal"));
    // Creating a file through the broken link would have made its target.
    EXPECT_FALSE(fs::exists(temp.path() / "gone.sqlite"));
    {
      auto storage = state.storage_state.lock("x");
      EXPECT_EQ(storage->database_path, dir / "tarrow-studio.sqlite");
      ASSERT_TRUE(storage->guard);
      EXPECT_TRUE(storage->guard->refused());
      auto take = state.session_state.lock("x");
      EXPECT_TRUE(take->active);
      // Recovery did not run, so this id comes from the start itself: a take the library knows
      // nothing about.
      EXPECT_TRUE(take->session_id && take->session_id->starts_with("session-"));
    }
    EXPECT_EQ(recovered, 0);
    // Capture goes on although the library is refused.
    EXPECT_EQ(listeners, 1);
  }
  set_library_notice(std::nullopt);
}

// A library file the program's user may read but not write (another user's,
// mode 444), in a folder it may write: said at the start, once. Run as an
// unprivileged user in a child, since the superuser may write any file.
TEST_F(Setup, ALibraryThatCannotBeWrittenIsSaidSoAtTheStart) {
  std::filesystem::create_directories(data);
  ASSERT_TRUE(init_schema(data / "tarrow-studio.sqlite"));
  // Changing to another user needs root; any other user skips the rest.
  if (::geteuid() != 0) GTEST_SKIP() << "the test needs to be root to run a part of itself as another user";
  // The other user has to be able to pass through these two folders to reach the library.
  std::filesystem::permissions(temp.path(), std::filesystem::perms(0755));
  std::filesystem::permissions(temp.path() / "fresh", std::filesystem::perms(0755));
  // The folder is open to writing, so the refusal can come from the library file's own mode and
  // not from its folder.
  std::filesystem::permissions(data, std::filesystem::perms(0777));
  std::filesystem::permissions(data / "tarrow-studio.sqlite", std::filesystem::perms(0444));
  const std::string line = "WARN tarrow_studio_lib: LIBRARY READ-ONLY: " + (data / "tarrow-studio.sqlite").string() +
                           " -> tarrow-studio.sqlite: Permission denied";
  // "fast" forks and runs the statement right here, so the child sees the folder prepared above.
  // The "threadsafe" style would run the test from its beginning in a new process.
  GTEST_FLAG_SET(death_test_style, "fast");
  // The group is changed before the user, because without root the group change would be refused.
  // The child can't report failed checks to the parent, so it folds them into its exit code: 0
  // when all hold, 1 when one doesn't, 3 when the user change fails. _Exit skips destructors, so
  // the child does not clear away the parent's folder.
  EXPECT_EXIT(
      {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(3);
        auto outcome = run(free_port());
        const auto notice = library_notice();
        const auto lines = log_lines();
        const bool logged = std::find(lines.begin(), lines.end(), line) != lines.end();
        std::_Exit(outcome && *outcome == SetupOutcome::Ready && notice &&
                           notice->kind == LibraryNotice::Kind::ReadOnly &&
                           notice->reason == "tarrow-studio.sqlite: Permission denied" && logged
                       ? 0
                       : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarrow
