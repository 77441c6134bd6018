/*
 * Checks what closing, showing and restarting do to the window, and how the tray icon leads to the
 * same actions. The recording desktop lists its calls in order, so the tests compare whole
 * sequences and clear the list between steps. Hiding and showing also send a visibility event to
 * the page, and the one-time notice leaves a marker file in the data folder.
 */
#include "shell/app_context.h"
#include "shell/close_to_tray.h"
#include "shell/first_instance.h"
#include "shell/window_tray.h"
#include "shell_test_support.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

using Strings = std::vector<std::string>;
using Events = std::vector<std::pair<std::string, std::string>>;

class WindowTray : public ::testing::Test, protected test::ShellFixture {};

TEST_F(WindowTray, ClosingWithKeepInTrayOffEndsTheProgram) {
  CloseToTray off;
  // False means the window was not kept in the tray; the exit has already been requested by then.
  EXPECT_FALSE(hide_to_tray_on_close(app, off));
  EXPECT_EQ(desktop->calls(), Strings{"exit 0"});
  EXPECT_TRUE(emitted().empty());
  EXPECT_TRUE(notifier->shown().empty());
}

TEST_F(WindowTray, ClosingWithKeepInTrayOnHidesAndExplainsOnce) {
  CloseToTray on;
  on.keep_in_tray = true;
  EXPECT_TRUE(hide_to_tray_on_close(app, on));
  EXPECT_EQ(desktop->calls(), Strings{"hide"});
  EXPECT_EQ(emitted(), (Events{{"tarrow://window-visibility", "false"}}));
  ASSERT_EQ(notifier->shown().size(), 1u);
  EXPECT_EQ(notifier->shown()[0].title, "Tarrow is still running");
  EXPECT_EQ(notifier->shown()[0].body,
            "It keeps listening to Ableton from the system tray. To quit fully, right-click the Tarrow tray icon and "
            "choose Quit Tarrow, or turn this off in Settings.");
  EXPECT_EQ(test::read_text(app.data_dir / "tray-hint-shown"), "1");

  // A second close hides the window and tells the page again, but the marker file holds back the
  // notice: still one notification, now two events.
  EXPECT_TRUE(hide_to_tray_on_close(app, on));
  EXPECT_EQ(notifier->shown().size(), 1u);
  EXPECT_EQ(emitted().size(), 2u);
}

// Only the existence of the marker matters, not its content or type, so even a folder of that name
// silences the notice.
TEST_F(WindowTray, AFolderNamedLikeTheMarkerCountsAsShown) {
  std::filesystem::create_directories(app.data_dir / "tray-hint-shown");
  show_tray_notice_once(app);
  EXPECT_TRUE(notifier->shown().empty());
}

TEST_F(WindowTray, ANoticeThatCannotBeShownIsTriedAgainNextTime) {
  notifier->refuse_with = "no notification service";
  CloseToTray on;
  on.keep_in_tray = true;
  EXPECT_TRUE(hide_to_tray_on_close(app, on));
  EXPECT_EQ(desktop->calls(), Strings{"hide"});
  // The marker is written only after the notice was really shown. Writing it earlier would lose
  // the notice for good after one failure.
  EXPECT_FALSE(std::filesystem::exists(app.data_dir / "tray-hint-shown"));
  EXPECT_EQ(log_lines(), Strings{"WARN tarrow_studio_lib: Could not show the tray notice: no notification service"});
  notifier->refuse_with.reset();
  show_tray_notice_once(app);
  EXPECT_EQ(notifier->shown().size(), 1u);
}

TEST_F(WindowTray, ShowingTheWindowRunsEveryStepAndTellsThePageEachTime) {
  show_main_window(app);
  show_main_window(app);
  EXPECT_EQ(desktop->calls(), (Strings{"unminimize", "show", "focus", "unminimize", "show", "focus"}));
  EXPECT_EQ(emitted(), (Events{{"tarrow://window-visibility", "true"}, {"tarrow://window-visibility", "true"}}));
  // Without a main window nothing is called and the page is told nothing, so the event count stays
  // at two.
  desktop->main_window = false;
  desktop->clear_calls();
  show_main_window(app);
  EXPECT_TRUE(desktop->calls().empty());
  EXPECT_EQ(emitted().size(), 2u);
}

TEST_F(WindowTray, TheTrayHasTwoItemsAndOnlyALeftReleaseShows) {
  const IconImage icon = make_default_icon();
  ASSERT_TRUE(build_tray(app, &icon));
  const auto tray = desktop->tray();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->id, "tarrow-studio");
  EXPECT_EQ(tray->tooltip, "Tarrow Studio");
  EXPECT_FALSE(tray->menu_on_left_click);
  ASSERT_EQ(tray->menu.size(), 2u);
  EXPECT_EQ(tray->menu[0].id, "open");
  EXPECT_EQ(tray->menu[0].text, "Open Tarrow");
  EXPECT_EQ(tray->menu[1].id, "quit");
  EXPECT_EQ(tray->menu[1].text, "Quit Tarrow");
  // 4096 bytes are 1024 pixels at four bytes each.
  EXPECT_EQ(tray->icon_rgba.size(), 4096u);

  desktop->clear_calls();
  // The press of the left button is ignored and only its release acts, so one click shows the
  // window once. The other icon events and an unknown menu id do nothing.
  for (auto e : {TrayIconEvent::LeftClickDown, TrayIconEvent::RightClick, TrayIconEvent::MiddleClick,
                 TrayIconEvent::DoubleClick, TrayIconEvent::Enter, TrayIconEvent::Move, TrayIconEvent::Leave})
    tray->on_icon(e);
  tray->on_menu("something-else");
  EXPECT_TRUE(desktop->calls().empty());
  tray->on_icon(TrayIconEvent::LeftClickUp);
  EXPECT_EQ(desktop->calls(), (Strings{"unminimize", "show", "focus"}));
  desktop->clear_calls();
  tray->on_menu("open");
  EXPECT_EQ(desktop->calls(), (Strings{"unminimize", "show", "focus"}));
  desktop->clear_calls();
  tray->on_menu("quit");
  EXPECT_EQ(desktop->calls(), Strings{"exit 0"});
}

TEST_F(WindowTray, WithoutAnIconTheStartStopsWithItsText) {
  // The two failures differ in weight: a missing icon is fatal, while a tray the desktop refuses
  // is reported with the desktop's own text and is not fatal.
  auto built = build_tray(app, nullptr);
  ASSERT_FALSE(built);
  EXPECT_TRUE(built.error().fatal);
  EXPECT_EQ(built.error().text, "Tarrow Studio requires a default window icon for the system tray");
  desktop->tray_error = "no tray here";
  const IconImage icon = make_default_icon();
  built = build_tray(app, &icon);
  ASSERT_FALSE(built);
  EXPECT_FALSE(built.error().fatal);
  EXPECT_EQ(built.error().text, "no tray here");
}

TEST_F(WindowTray, ASecondStartSaysWhyAndShowsTheWindow) {
  struct Case {
    Strings args;
    std::string want;
  };
  // The flag must match exactly, including case and with nothing after it. Any other arguments,
  // even an empty list, count as an ordinary second start.
  const Case cases[] = {
      {{"tarrow-studio", "--from-ableton"},
       "INFO tarrow_studio_lib: Ableton asked for Tarrow, which is already running; showing the window."},
      {{"tarrow-studio", "--From-Ableton"},
       "INFO tarrow_studio_lib: Tarrow was opened again while running; showing the existing window."},
      {{"tarrow-studio", "--from-ableton=yes"},
       "INFO tarrow_studio_lib: Tarrow was opened again while running; showing the existing window."},
      {{}, "INFO tarrow_studio_lib: Tarrow was opened again while running; showing the existing window."},
  };
  size_t n = 0;
  for (const auto& c : cases) {
    desktop->clear_calls();
    on_second_instance(app, c.args, "/somewhere");
    // The log is read from its beginning each time, so the expected count grows by one per case,
    // which proves that each start writes a single line.
    ASSERT_EQ(log_lines().size(), ++n);
    EXPECT_EQ(log_lines().back(), c.want);
    EXPECT_EQ(desktop->calls(), (Strings{"unminimize", "show", "focus"}));
  }
}

}  // namespace
}  // namespace tarrow
