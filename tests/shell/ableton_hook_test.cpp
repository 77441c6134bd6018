/*
 * Exercises the hook that runs when Ableton starts, first as a bare slot and then wired to the
 * app. Registration ties the hook to a data folder; a call reads the launch file there and, if the
 * switch counts as on, logs one line and posts a task. The window calls and the emitted event
 * appear once run_posted runs that task.
 */
#include "shell/ableton_hook.h"
#include "shell/launch_with_ableton.h"
#include "shell_test_support.h"

#include <gtest/gtest.h>

#include <thread>

namespace tarrow {
namespace {

using Strings = std::vector<std::string>;

class AbletonHook : public ::testing::Test, protected test::ShellFixture {};

TEST_F(AbletonHook, IsFilledOnceAndAnEmptyHookDoesNothing) {
  AbletonStartedHook hook;
  hook();  // empty: nothing happens
  int first = 0, second = 0;
  EXPECT_TRUE(hook.fill([&] { ++first; }));
  EXPECT_FALSE(hook.fill([&] { ++second; }));
  hook();
  hook();
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 0);
}

TEST_F(AbletonHook, SwitchOnShowsTheWindowOnTheMainThread) {
  register_ableton_started_hook(app, app.data_dir);
  // The capture thread only reads the file and posts.
  std::thread capture([this] { call_ableton_started_hook(app); });
  capture.join();
  EXPECT_TRUE(desktop->calls().empty());
  EXPECT_EQ(log_lines(), Strings{"INFO tarrow_studio_lib: Tarrow Studio: Ableton started; showing the window."});
  EXPECT_EQ(desktop->run_posted(), 1u);
  EXPECT_EQ(desktop->calls(), (Strings{"unminimize", "show", "focus"}));
  EXPECT_EQ(emitted().size(), 1u);
}

TEST_F(AbletonHook, SwitchOffChangesAndLogsNothing) {
  ASSERT_TRUE(write_launch_file(app.data_dir, {"/x", false}));
  register_ableton_started_hook(app, app.data_dir);
  call_ableton_started_hook(app);
  EXPECT_EQ(desktop->run_posted(), 0u);
  EXPECT_TRUE(log_lines().empty());
  // A change of the switch applies to the very next call.
  ASSERT_TRUE(write_launch_file(app.data_dir, {"/x", true}));
  call_ableton_started_hook(app);
  EXPECT_EQ(desktop->run_posted(), 1u);
}

TEST_F(AbletonHook, ADamagedFileCountsAsOnAndAClosedLoopIsIgnored) {
  // The text says false but lacks its closing brace, so it does not parse and its false is not
  // honoured.
  test::write_text(app.data_dir / "launch-with-ableton.json", "{\"open_with_ableton\": false,");
  register_ableton_started_hook(app, app.data_dir);
  // The log line is written by the caller, not by the posted task, so it is expected even when the
  // post is refused.
  desktop->accept_posts = false;
  call_ableton_started_hook(app);
  EXPECT_EQ(log_lines().size(), 1u);
  EXPECT_EQ(desktop->run_posted(), 0u);
}

}  // namespace
}  // namespace tarrow
