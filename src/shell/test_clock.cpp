#include "shell/test_clock.h"

#include <charconv>

namespace tarrow {
namespace {

class ShiftedClock final : public Clock {
 public:
  ShiftedClock(int64_t wall_ms, std::shared_ptr<const Clock> base)
      : base_(std::move(base)), offset_ns_(wall_ms * 1'000'000 - base_->wall_ns()) {}
  int64_t wall_ns() const override { return base_->wall_ns() + offset_ns_; }
  int64_t monotonic_ms() const override { return base_->monotonic_ms(); }

 private:
  std::shared_ptr<const Clock> base_;
  int64_t offset_ns_;
};

}  // namespace

std::shared_ptr<const Clock> clock_starting_at(int64_t wall_ms, std::shared_ptr<const Clock> base) {
  return std::make_shared<const ShiftedClock>(wall_ms, std::move(base));
}

std::expected<int64_t, std::string> parse_start_ms(std::string_view text) {
  // Up to the year 2286 in milliseconds: thirteen digits.
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || text.size() > 13 || ec != std::errc() || end != text.data() + text.size() || text[0] == '-')
    return std::unexpected(std::string("a time in milliseconds since 1970, digits only"));
  return value;
}

}  // namespace tarrow
