#include "app_state/recent_event_list.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace tarrow {
namespace {

// An event told apart by its number, with texts long enough to live outside
// the string itself, so a reused slot is seen to hold the new texts only.
TarrowEvent numbered(uint64_t n) {
  TarrowEvent e;
  e.event_type = "parameter_changed";
  e.timestamp_ms = n;
  e.title = "An event title long enough to be allocated, number " + std::to_string(n);
  if (n % 2 == 0) e.payload = "{\"seq\":" + std::to_string(n) + ",\"pad\":\"....................................\"}";
  if (n % 3 == 0) e.track_name = "Track " + std::to_string(n);
  return e;
}

// The list must read exactly as a list that appends each batch and then cuts
// its oldest events from the front down to the limit, after every batch and
// across wrap-around, clears and block edges.
TEST(RecentEventList, ReadsAsAListTrimmedFromItsFront) {
  constexpr size_t kClear = 0;  // a batch size of 0 stands for a clear
  struct Case {
    std::string name;
    size_t limit;
    size_t block;
    std::vector<size_t> batches;
  };
  const std::vector<Case> cases = {
      {"NeverFull", 10, 4, {3, 3, 3}},
      {"ExactlyFull", 8, 4, {4, 4}},
      {"WrapsWithinABatch", 5, 2, {3, 4}},
      {"WrapsManyTimes", 7, 3, {5, 5, 5, 5, 5, 5, 5}},
      {"ABatchLargerThanTheList", 4, 4, {2, 11, 1}},
      {"LimitNotAMultipleOfTheBlock", 10, 4, {9, 2, 7, 13}},
      {"ClearedWhenFullThenRefilled", 6, 4, {8, kClear, 2, 9}},
      {"ClearedHalfFull", 6, 4, {3, kClear, kClear, 7}},
      {"OneSlot", 1, 1, {1, 3, kClear, 2}},
      {"OneBlock", 9, 100, {4, 4, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecentEventList list(c.limit, c.block);
    std::deque<TarrowEvent> want;
    uint64_t n = 1;
    for (size_t b = 0; b < c.batches.size(); ++b) {
      if (c.batches[b] == kClear) {
        list.clear();
        want.clear();
      } else {
        for (size_t i = 0; i < c.batches[b]; ++i, ++n) {
          TarrowEvent e = numbered(n);
          want.push_back(e);
          if (n % 4 == 0) {
            list.push_back(e);  // a copy, as a caller keeping its event appends
          } else {
            list.push_back(std::move(e));
          }
        }
        while (want.size() > c.limit) want.pop_front();
      }
      SCOPED_TRACE("after batch " + std::to_string(b));
      ASSERT_EQ(list.size(), want.size());
      EXPECT_EQ(list.empty(), want.empty());
      for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(list[i], want[i]) << "at " << i;
      if (!want.empty()) {
        EXPECT_EQ(list.front(), want.front());
        EXPECT_EQ(list.back(), want.back());
      }
    }
  }
}

}  // namespace
}  // namespace tarrow
