/*
 * Sends commands through route_invoke the way the page would and checks the kind and exact JSON
 * text of each answer. Every fixture test starts with its own state, temporary folder and
 * recording facilities, so a test scripts a dialog answer or a refusal first, makes the call, and
 * then reads what the facility recorded. Commands reach the state through pointers held by the
 * dispatcher, while facility calls go through the application handle. The check of the
 * notification id needs no fixture and calls its function directly.
 */
#include "app_state/app_state.h"
#include "base/text.h"
#include "command/dispatcher.h"
#include "shell/bridge.h"
#include "shell/close_to_tray.h"
#include "shell/desktop_notifications.h"
#include "shell/shell_commands.h"
#include "shell_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

namespace tarrow {
namespace {

using Events = std::vector<std::pair<std::string, std::string>>;

// The fixture base is built before the members below, so the application handle already has its
// facilities and log file when its address goes to the dispatcher.
class ShellCommands : public ::testing::Test, protected test::ShellFixture {
 protected:
  // Members are built in the order they are declared, not the order written here: the state and
  // the tray flag come first, then the dispatcher that points at them, then the bridge that uses
  // the dispatcher. The version text is what plugin:app|version answers further down.
  ShellCommands() : dispatcher(Injected{&state, &app, &close_to_tray}), bridge{dispatcher, app, "1.1.1"} {
    register_shell_commands(dispatcher);
  }

  // One call as the page makes it; the opener's calls answer from a thread
  // of their own.
  Answer call(const std::string& cmd, Json args = Json::object()) {
    // The promise is shared with the callback because an answer may come after this function has
    // given up waiting. A promise on the stack would be gone by then.
    auto answered = std::make_shared<std::promise<Answer>>();
    auto answer = answered->get_future();
    route_invoke(bridge, cmd, std::move(args), [answered](Answer a) { answered->set_value(std::move(a)); });
    // The wait has a limit, so a command that never answers fails its test instead of hanging the
    // whole run.
    const bool ready = answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(ready) << cmd;
    // Calling get() on an unready future would block without limit, so a timeout hands back a null
    // answer and the caller's own checks go on from there.
    return ready ? answer.get() : Answer::null();
  }

  // Keep the state and the flag above the dispatcher. It holds their addresses, and reverse
  // destruction then ends the dispatcher before what it points at.
  AppState state;
  CloseToTray close_to_tray;
  Dispatcher dispatcher;
  Bridge bridge;
};

// With no file yet the flag reads false. The setter answers with the new value, and the file is
// compared byte for byte, including the two-space indent and the lack of a final newline.
TEST_F(ShellCommands, KeepInTrayRoundTripsThroughTheFile) {
  EXPECT_EQ(call("get_keep_in_tray").json, "false");
  const Answer set = call("set_keep_in_tray", {{"enabled", true}});
  EXPECT_EQ(set.kind, Answer::Kind::Resolve);
  EXPECT_EQ(set.json, "true");
  EXPECT_EQ(call("get_keep_in_tray").json, "true");
  EXPECT_EQ(test::read_text(app.data_dir / "close-to-tray.json"), "{\n  \"keep_in_tray\": true\n}");
}

TEST_F(ShellCommands, ArgumentsAreCheckedBeforeTheBodyRuns) {
  const Answer missing = call("set_keep_in_tray");
  EXPECT_EQ(missing.kind, Answer::Kind::Reject);
  EXPECT_EQ(missing.json,
            "\"invalid args `enabled` for command `set_keep_in_tray`: command set_keep_in_tray missing required key "
            "enabled\"");
  // A value of the wrong type gets a different text from a missing key: it quotes the value
  // received and says what was expected.
  const Answer wrong = call("set_open_with_ableton", {{"enabled", "yes"}});
  EXPECT_EQ(wrong.json,
            "\"invalid args `enabled` for command `set_open_with_ableton`: invalid type: string \\\"yes\\\", expected "
            "a boolean\"");
  // The data folder does not exist until something is saved, so its absence shows that neither
  // refused setter wrote anything.
  EXPECT_FALSE(std::filesystem::exists(app.data_dir));
  const Answer title = call("send_desktop_notification", {{"title", 5}, {"body", ""}});
  EXPECT_EQ(title.kind, Answer::Kind::Reject);
  EXPECT_TRUE(notifier->shown().empty());
}

TEST_F(ShellCommands, AFailedSaveNamesTheStepAndKeepsTheFlag) {
  // A folder sitting at the temporary file's name makes opening it for writing fail, which is how
  // the save is broken here. The rejection carries the system's text for error 21.
  std::filesystem::create_directories(app.data_dir / "close-to-tray.json.tmp");
  const Answer set = call("set_keep_in_tray", {{"enabled", true}});
  EXPECT_EQ(set.kind, Answer::Kind::Reject);
  EXPECT_EQ(set.json,
            "\"[SETTINGS_WRITE] Saving the keep-in-tray setting: Could not save the setting: Is a directory (os error "
            "21)\"");
  // The flag in memory must not run ahead of the disk: after a failed save the getter still gives
  // the old value.
  EXPECT_EQ(call("get_keep_in_tray").json, "false");
}

// This setting has the opposite default from keep-in-tray: without a file it reads true, so only
// an explicit false turns it off.
TEST_F(ShellCommands, OpenWithAbletonIsOnUntilTurnedOff) {
  EXPECT_EQ(call("get_open_with_ableton").json, "true");
  EXPECT_EQ(call("set_open_with_ableton", {{"enabled", false}}).json, "false");
  EXPECT_EQ(test::read_text(app.data_dir / "launch-with-ableton.json"),
            "{\n  \"exe\": \"\",\n  \"open_with_ableton\": false\n}");
  EXPECT_EQ(call("get_open_with_ableton").json, "false");
}

TEST_F(ShellCommands, UnknownNamesAreAnsweredByTheShell) {
  const Answer a = call("list_everything_now");
  EXPECT_EQ(a.kind, Answer::Kind::Reject);
  EXPECT_EQ(a.json, "\"command list_everything_now not found\"");
  // A name from outside is quoted cut short, however long it came.
  const Answer huge = call(std::string(1'000'000, 'n'));
  EXPECT_EQ(huge.kind, Answer::Kind::Reject);
  // The name is all ASCII, so bytes and characters agree: exactly kQuotedInputBytes letters
  // remain, and the ellipsis comes on top of that limit.
  EXPECT_EQ(huge.json, "\"command " + std::string(kQuotedInputBytes, 'n') + "\u2026 not found\"");
}

TEST_F(ShellCommands, ANotificationClickShowsTheWindowThenOpensThePlanner) {
  // An empty title is accepted and handed on unchanged; only a title of the wrong type is refused.
  EXPECT_EQ(call("send_desktop_notification", {{"title", ""}, {"body", "Plan for today"}}).json, "null");
  ASSERT_EQ(notifier->shown().size(), 1u);
  EXPECT_EQ(notifier->shown()[0].title, "");
  EXPECT_EQ(notifier->shown()[0].body, "Plan for today");
  // Nothing waits on a thread for the answer.
  EXPECT_EQ(notifier->waiting(), 1u);
  // The index picks the notification by the order it was shown, so 0 is the one sent above.
  ASSERT_TRUE(notifier->respond(0, {NotificationResponse::Kind::Activated, {}}));
  EXPECT_TRUE(emitted().empty());  // the action runs on the main thread
  desktop->run_posted();
  // The comparison covers order as well: the window is announced visible before the planner is
  // asked to open. Payloads are JSON text, so an event without data carries null.
  EXPECT_EQ(emitted(), (Events{{"tarrow://window-visibility", "true"}, {"tarrow://open-planner", "null"}}));
  EXPECT_EQ(notifier->waiting(), 0u);
}

TEST_F(ShellCommands, OtherResponsesDoNothingAndAFailedWaitIsLogged) {
  call("send_desktop_notification", {{"title", "a"}, {"body", "b"}});
  call("send_desktop_notification", {{"title", "a"}, {"body", "b"}});
  call("send_desktop_notification", {{"title", "a"}, {"body", "b"}});
  // Each of the three notifications gets a different ending, matched by index. Only Activated,
  // used in the test above, leads to an action; even a named action button does nothing.
  notifier->respond(0, {NotificationResponse::Kind::Dismissed, "expired"});
  notifier->respond(1, {NotificationResponse::Kind::Action, "snooze"});
  notifier->respond(2, {NotificationResponse::Kind::Failed, "service gone"});
  // The count of zero shows that no work was queued for the main thread at all, not merely that it
  // had no visible effect.
  EXPECT_EQ(desktop->run_posted(), 0u);
  EXPECT_TRUE(emitted().empty());
  // Comparing the whole log also proves that the dismissed and the action responses wrote no line.
  EXPECT_EQ(log_lines(), std::vector<std::string>{"WARN tarrow_studio_lib: Failed to receive daily studio plan "
                                                  "notification action: service gone"});
}

TEST_F(ShellCommands, ARefusedNotificationRejectsWithThePlainText) {
  notifier->refuse_with = "no service";
  const Answer a = call("send_desktop_notification", {{"title", "a"}, {"body", "b"}});
  EXPECT_EQ(a.kind, Answer::Kind::Reject);
  // This text has no bracketed code in front, unlike the one for a failed save.
  EXPECT_EQ(a.json, "\"Failed to show daily studio plan notification: no service\"");
}

// A program counts as a development build when it lies under target/release or target/debug, or
// when a folder above it holds a CMakeCache.txt. The folder names are matched with case and in
// order, so /x/Target/release and /x/release/target both keep the id. An unknown program path
// keeps it too.
TEST(NotificationAppId, DevelopmentBuildsCarryNone) {
  test::TempDir temp;
  // The file is empty because its presence alone decides. It lies two levels above the program in
  // the matching case, so the search has to climb past app.
  test::write_text(temp.path() / "build" / "CMakeCache.txt", "");
  struct Case {
    std::optional<std::filesystem::path> program;
    std::optional<std::string> want;
  };
  const std::string id = "com.brenk.tarrow-studio";
  const Case cases[] = {
      {std::filesystem::path("/x/target/release/tarrow"), std::nullopt},
      {std::filesystem::path("/x/target/debug/tarrow"), std::nullopt},
      {std::filesystem::path("/x/Target/release/tarrow"), id},
      {std::filesystem::path("/x/release/target/tarrow"), id},
      {temp.path() / "build" / "app" / "tarrow-studio", std::nullopt},
      {std::filesystem::path("/usr/bin/tarrow-studio"), id},
      {std::filesystem::path("tarrow-studio"), id},
      {std::nullopt, id},
  };
  for (const auto& c : cases) EXPECT_EQ(notification_app_id(c.program), c.want);
}

TEST_F(ShellCommands, FacilityCallsPassOnlyThePermissionList) {
  struct Case {
    std::string cmd;
    Json args;
    Answer::Kind kind;
    std::string json;
  };
  // Refusals come at two stages. A command off the list is turned away by name with the ACL text,
  // while open_url is on the list and is then judged by its address, with a text of its own. The
  // schemes https, mailto and tel pass; file, ftp and javascript do not.
  const Case cases[] = {
      {"plugin:app|version", {}, Answer::Kind::Resolve, "\"1.1.1\""},
      {"plugin:notification|is_permission_granted", {}, Answer::Kind::Resolve, "true"},
      {"plugin:event|unlisten", {{"event", "x"}, {"eventId", 1}}, Answer::Kind::Resolve, "null"},
      {"plugin:window|title", {}, Answer::Kind::Reject, "\"Command plugin:window|title not allowed by ACL\""},
      {"plugin:window|set_title", {}, Answer::Kind::Reject, "\"Command plugin:window|set_title not allowed by ACL\""},
      {"plugin:log|log", {}, Answer::Kind::Reject, "\"Command plugin:log|log not allowed by ACL\""},
      {"plugin:updater|check", {}, Answer::Kind::Reject, "\"Command plugin:updater|check not allowed by ACL\""},
      {"plugin:opener|open_path", {}, Answer::Kind::Reject, "\"Command plugin:opener|open_path not allowed by ACL\""},
      {"plugin:webview|internal_toggle_devtools", {}, Answer::Kind::Reject,
       "\"Command plugin:webview|internal_toggle_devtools not allowed by ACL\""},
      {"plugin:opener|open_url", {{"url", "file:///etc/passwd"}}, Answer::Kind::Reject,
       "\"Not allowed to open url file:///etc/passwd\""},
      {"plugin:opener|open_url", {{"url", "ftp://example.org/"}}, Answer::Kind::Reject,
       "\"Not allowed to open url ftp://example.org/\""},
      {"plugin:opener|open_url", {{"url", "javascript:alert(1)"}}, Answer::Kind::Reject,
       "\"Not allowed to open url javascript:alert(1)\""},
      {"plugin:opener|open_url", {{"url", "https://tarrow.example/help"}}, Answer::Kind::Resolve, "null"},
      {"plugin:opener|open_url", {{"url", "mailto:hello@example.org"}}, Answer::Kind::Resolve, "null"},
      {"plugin:opener|open_url", {{"url", "tel:+3100000"}}, Answer::Kind::Resolve, "null"},
  };
  for (const auto& c : cases) {
    const Answer a = call(c.cmd, c.args);
    EXPECT_EQ(a.kind, c.kind) << c.cmd;
    EXPECT_EQ(a.json, c.json) << c.cmd;
  }
  // Only the three accepted addresses arrive, in call order, so a refused one never reached the
  // opener.
  EXPECT_EQ(opener->opened(),
            (std::vector<std::string>{"https://tarrow.example/help", "mailto:hello@example.org", "tel:+3100000"}));
}

TEST_F(ShellCommands, DialogsAndRevealGoToTheFacilities) {
  // Each scripted answer serves one dialog. With multiple set the page gets an array, and without
  // it a bare string.
  dialogs->answer_open(std::vector<std::string>{"/music/a", "/music/b"});
  EXPECT_EQ(call("plugin:dialog|open", {{"options", {{"multiple", true}, {"directory", true}, {"title", "Pick"}}}}).json,
            "[\"/music/a\",\"/music/b\"]");
  dialogs->answer_open(std::vector<std::string>{"/music/a"});
  EXPECT_EQ(call("plugin:dialog|open", {{"options", Json::object()}}).json, "\"/music/a\"");
  // Nothing is scripted for this third call, so it answers null.
  EXPECT_EQ(call("plugin:dialog|open", {{"options", Json::object()}}).json, "null");
  dialogs->answer_save(std::string("/out/report.txt"));
  EXPECT_EQ(call("plugin:dialog|save", {{"options", {{"defaultPath", "/out/r.txt"},
                                                     {"filters", {{{"name", "Text"}, {"extensions", {"txt"}}}}}}}})
                .json,
            "\"/out/report.txt\"");
  // Three open dialogs and one save dialog were recorded in call order, which makes index 3 the
  // save dialog.
  const auto shown = dialogs->file_dialogs();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_TRUE(shown[0].directory && shown[0].multiple);
  EXPECT_EQ(shown[0].title, "Pick");
  ASSERT_EQ(shown[3].filters.size(), 1u);
  EXPECT_EQ(shown[3].filters[0].extensions, std::vector<std::string>{"txt"});

  // The call takes either a list under paths or a single path, and both reach the opener as a
  // list.
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", {{"paths", {"/music/a.als"}}}).json, "null");
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", {{"path", "/music/b.als"}}).json, "null");
  EXPECT_EQ(opener->revealed(),
            (std::vector<std::vector<std::string>>{{"/music/a.als"}, {"/music/b.als"}}));
}

TEST_F(ShellCommands, WithoutAWindowTheChoosersLeaveThePathToThePage) {
  // The suggested paths and the tilde are worked out from HOME, so it points at the temporary
  // folder to make the expected texts predictable.
  const test::ScopedEnv home("HOME", temp.path().string());
  dialogs->ask_page(true);
  dialogs->answer_open(std::vector<std::string>{"/music/a"});
  const std::string h = temp.path().string();
  // Without a default path the home folder is suggested. Below, the absolute /srv is kept as it
  // is, and the bare name Song.zip is placed in the home folder.
  EXPECT_EQ(call("plugin:dialog|open", {{"options", {{"directory", true}, {"title", "Pick"}}}}).json,
            "{\"askPage\":{\"kind\":\"folder\",\"suggested\":\"" + h + "\"}}");
  EXPECT_EQ(call("plugin:dialog|open", {{"options", {{"defaultPath", "/srv"}}}}).json,
            "{\"askPage\":{\"kind\":\"file\",\"suggested\":\"/srv\"}}");
  EXPECT_EQ(call("plugin:dialog|save", {{"options", {{"defaultPath", "Song.zip"}}}}).json,
            "{\"askPage\":{\"kind\":\"save\",\"suggested\":\"" + h + "/Song.zip\"}}");
  // No chooser was shown, and what was scripted for one is still waiting.
  EXPECT_TRUE(dialogs->file_dialogs().empty());

  // A save target need not exist yet, so the check resolves and reports exists as false. The page
  // gets the path with the tilde expanded.
  EXPECT_EQ(call("plugin:dialog|check_path", {{"path", "~/Song.zip"}, {"kind", "save"}}).json,
            "{\"path\":\"" + h + "/Song.zip\",\"exists\":false}");
  // The unnamed stream closes at the end of this statement, so the file is there for the next
  // check.
  std::ofstream(temp.path() / "Song.zip") << "zip";
  EXPECT_EQ(call("plugin:dialog|check_path", {{"path", "~/Song.zip"}, {"kind", "save"}}).json,
            "{\"path\":\"" + h + "/Song.zip\",\"exists\":true}");
  const Answer missing = call("plugin:dialog|check_path", {{"path", "~/gone"}, {"kind", "folder"}});
  EXPECT_EQ(missing.kind, Answer::Kind::Reject);
  EXPECT_EQ(missing.json, "\"There's no folder at \u201c" + h + "/gone\u201d.\"");
  // The root folder exists, so it is the unknown kind that gets this call rejected.
  EXPECT_EQ(call("plugin:dialog|check_path", {{"path", "/"}, {"kind", "any"}}).kind, Answer::Kind::Reject);

  // The answer scripted before the first call was never used up, so the first real chooser returns
  // it.
  dialogs->ask_page(false);
  EXPECT_EQ(call("plugin:dialog|open", {{"options", Json::object()}}).json, "\"/music/a\"");
}

}  // namespace
}  // namespace tarrow
