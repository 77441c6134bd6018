/*
 * Drives a Dispatcher through add and dispatch_invoke, checking which names it accepts, how bad
 * arguments and thrown exceptions turn into rejections, and that a call is answered once. The
 * fixture registers small command bodies over an AppState it owns, and its helper turns the answer
 * callback into a blocking wait, so sync and async commands are tested alike. The ordering test
 * passes its own callbacks instead, because it needs two calls in flight. A separate test counts
 * the threads of the process around a bare TaskPool.
 */
#include "command/dispatcher.h"

#include "app_state/app_state.h"
#include "command/lock_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

namespace tarrow {
namespace {

struct Call {
  std::optional<Answer> answer;
  int answers = 0;
};

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() : dispatcher(Injected{&state}) {
    dispatcher.add("load_session_events", Mode::Sync, [this](CommandCall& c) {
      // Counted before any argument is read, so a test can tell that the body was entered even
      // when it then stops at a bad argument.
      ++body_runs;
      c.state();
      return Answer::result("\"" + c.text("sessionId") + "\"");
    });
    dispatcher.add("assign_session_to_project", Mode::Sync, [](CommandCall& c) {
      auto id = c.text("sessionId");
      auto project = c.opt_text("projectId");
      return Answer::result(project ? "\"" + *project + "\"" : "null");
    });
    dispatcher.add("list_projects", Mode::Async, [](CommandCall& c) {
      auto archived = c.opt_boolean("includeArchived");
      return Answer::result(archived.value_or(false) ? "true" : "false");
    });
    dispatcher.add("get_storage_path", Mode::Sync, [](CommandCall& c) {
      auto storage = expect_storage_lock(c.state().storage_state);
      return Answer::null();
    });
    // The return type is spelled out because a body that only throws would otherwise be deduced as
    // void.
    dispatcher.add("throwing_async", Mode::Async, [](CommandCall&) -> Answer {
      throw std::runtime_error("boom");
    });
  }

  // Dispatches and waits for the single answer.
  std::optional<Answer> call(const std::string& name, Json args = Json::object()) {
    std::promise<Answer> promise;
    auto future = promise.get_future();
    // Shared with the callback, so a late second answer still has a live counter to bump; only the
    // first answer may set the promise, since a second set_value would throw.
    auto count = std::make_shared<std::atomic<int>>(0);
    bool handled = dispatcher.dispatch_invoke(Invoke{name, std::move(args), {}, [&promise, count](Answer a) {
                                                       if (count->fetch_add(1) == 0) promise.set_value(std::move(a));
                                                     }});
    // No answer is expected for an unhandled name, so waiting on the future here would block for
    // good.
    if (!handled) return std::nullopt;
    auto answer = future.get();
    EXPECT_EQ(count->load(), 1);
    return answer;
  }

  // Declared before the dispatcher, which gets its address: members are destroyed in reverse
  // order, so the state outlives it.
  AppState state;
  Dispatcher dispatcher;
  int body_runs = 0;
};

TEST_F(DispatcherTest, NamesMatchExactly) {
  EXPECT_TRUE(call("list_projects").has_value());
  for (const char* other : {"List_projects", "list_projects ", "list_project", "list_proj", ""})
    EXPECT_FALSE(call(other).has_value()) << other;
  dispatcher.add("short_name", Mode::Sync, [](CommandCall&) { return Answer::null(); });
  dispatcher.add("name_of_nine", Mode::Sync, [](CommandCall&) { return Answer::null(); });
  dispatcher.add("abcdefghi", Mode::Sync, [](CommandCall&) { return Answer::null(); });  // 9 bytes
  dispatcher.add(std::string(32, 'a'), Mode::Sync, [](CommandCall&) { return Answer::null(); });
  // Being added is not enough: the 10-byte name is found, while the 9-byte and 32-byte ones count
  // as unhandled although they were registered.
  EXPECT_TRUE(call("short_name").has_value());
  EXPECT_FALSE(call("abcdefghi").has_value());
  EXPECT_FALSE(call(std::string(32, 'a')).has_value());
}

TEST_F(DispatcherTest, ArgumentErrorsRejectBeforeTheBodyRuns) {
  auto a = call("load_session_events", Json::object());
  EXPECT_EQ(a->kind, Answer::Kind::Reject);
  EXPECT_EQ(a->json,
            "\"invalid args `sessionId` for command `load_session_events`: command load_session_events missing "
            "required key sessionId\"");
  EXPECT_EQ(body_runs, 1);  // it read the state, then stopped at the argument

  a = call("load_session_events", Json{{"sessionId", 5}});
  EXPECT_EQ(a->json,
            "\"invalid args `sessionId` for command `load_session_events`: invalid type: integer `5`, expected a "
            "string\"");
  // A key the body doesn't ask for is ignored.
  a = call("load_session_events", Json{{"sessionId", "s1"}, {"extra", {1, 2}}});
  EXPECT_EQ(a->kind, Answer::Kind::Resolve);
  EXPECT_EQ(a->json, "\"s1\"");
}

TEST_F(DispatcherTest, OptionalArgumentsMayBeAbsentOrNull) {
  EXPECT_EQ(call("assign_session_to_project", Json{{"sessionId", "s"}})->json, "null");
  EXPECT_EQ(call("assign_session_to_project", Json{{"sessionId", "s"}, {"projectId", nullptr}})->json, "null");
  EXPECT_EQ(call("assign_session_to_project", Json{{"sessionId", "s"}, {"projectId", "p"}})->json, "\"p\"");
  EXPECT_EQ(call("list_projects", Json{{"includeArchived", true}})->json, "true");
  // Absent and null both read as no value, but a value of the wrong type is still an error.
  EXPECT_EQ(call("list_projects", Json{{"includeArchived", "yes"}})->kind, Answer::Kind::Reject);
}

TEST_F(DispatcherTest, EveryFailureIsAnsweredOnce) {
  auto a = call("throwing_async");
  EXPECT_EQ(a->kind, Answer::Kind::Reject);
  EXPECT_EQ(a->json, "\"Command throwing_async failed unexpectedly: boom\"");

  try {
    auto g = expect_storage_lock(state.storage_state);
    // Unwinding through the live guard poisons the storage part, the one get_storage_path locks
    // next.
    throw 1;
  } catch (int) {
  }
  a = call("get_storage_path");
  EXPECT_EQ(a->json, "\"Storage state lock failed\"");
  // The pool survives and keeps answering.
  EXPECT_EQ(call("list_projects")->json, "false");
}

TEST_F(DispatcherTest, AsyncCallsMayFinishOutOfOrder) {
  std::promise<void> release;
  auto gate = release.get_future().share();
  dispatcher.add("slow_command", Mode::Async, [gate](CommandCall&) {
    gate.wait();
    return Answer::result("1");
  });
  std::vector<std::string> order;
  std::mutex m;
  std::promise<void> both;
  int done = 0;
  auto record = [&](std::string tag) {
    return [&, tag](Answer) {
      bool last = false;
      {
        std::lock_guard lock(m);
        order.push_back(tag);
        last = ++done == 2;
      }
      // Past this the test may end and take `m` with it: nothing of its
      // frame is touched after.
      if (last) both.set_value();
    };
  };
  dispatcher.dispatch_invoke(Invoke{"slow_command", Json::object(), {}, record("slow")});
  dispatcher.dispatch_invoke(Invoke{"list_projects", Json::object(), {}, record("fast")});
  // Waits at most 200 times 5 ms, about a second, for the first answer, then opens the gate either
  // way so a failed run ends instead of hanging.
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lock(m);
      if (!order.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  release.set_value();
  both.get_future().wait();
  EXPECT_EQ(order, (std::vector<std::string>{"fast", "slow"}));
}

// The pool starts a worker only when a task finds none idle: a program that
// ran no async command holds no worker, and three tasks in turn never need
// more than three.
TEST(TaskPoolThreads, StartedOnlyWhenATaskNeedsOne) {
  auto threads = [] {
    size_t n = 0;
    // Linux lists one entry per thread of the process here.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
  };
  const size_t before = threads();
  {
    TaskPool pool(8);
    EXPECT_EQ(threads(), before);
    for (int i = 0; i < 3; ++i) {
      std::promise<void> done;
      pool.spawn([&] { done.set_value(); });
      done.get_future().wait();
    }
    // A task signals from inside its body, before its worker is idle again, so the next spawn may
    // start another: between one and three new threads are allowed.
    EXPECT_LE(threads(), before + 3);
    EXPECT_GT(threads(), before);
  }
  // Leaving the block destroys the pool, which must have ended its workers by then.
  EXPECT_EQ(threads(), before);
}

}  // namespace
}  // namespace tarrow
