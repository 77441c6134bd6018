// Calls one command through a dispatcher and waits for its single answer.
#pragma once

#include "command/dispatcher.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>

namespace tarrow::test {

// Blocks until the first answer arrives, with no time limit. An empty result means the dispatcher
// did not take the command.
inline std::optional<Answer> call_command(Dispatcher& dispatcher, const std::string& name,
                                          Json args = Json::object()) {
  // Shared ownership keeps the promise alive for as long as a handler holds the callback.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  auto count = std::make_shared<std::atomic<int>>(0);
  const bool handled = dispatcher.dispatch_invoke(Invoke{name, std::move(args), {}, [promise, count](Answer a) {
                                                           // Setting a promise twice throws, so later answers
                                                           // are only counted.
                                                           if (count->fetch_add(1) == 0) promise->set_value(std::move(a));
                                                         }});
  if (!handled) return std::nullopt;
  auto answer = future.get();
  EXPECT_EQ(count->load(), 1) << name << " answered more than once";
  return answer;
}

}  // namespace tarrow::test
