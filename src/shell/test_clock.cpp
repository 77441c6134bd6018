/*
 * Turns a textual millisecond shift into a number, and wraps a base clock so that the shift is
 * added to each wall reading while monotonic readings pass through unchanged.
 */
#include "shell/test_clock.h"

#include <charconv>

namespace tarrow {
namespace {

class ShiftedClock final : public Clock {
 public:
  // A shift of -2000 ms is kept as -2,000,000,000 ns.
  ShiftedClock(int64_t shift_ms, std::shared_ptr<const Clock> base) : base_(std::move(base)), shift_ns_(shift_ms * 1'000'000) {}
  int64_t wall_ns() const override { return base_->wall_ns() + shift_ns_; }
  int64_t monotonic_ms() const override { return base_->monotonic_ms(); }

 private:
  std::shared_ptr<const Clock> base_;
  int64_t shift_ns_;
};

}  // namespace

std::shared_ptr<const Clock> clock_shifted_by(int64_t shift_ms, std::shared_ptr<const Clock> base) {
  return std::make_shared<const ShiftedClock>(shift_ms, std::move(base));
}

std::expected<int64_t, std::string> parse_shift_ms(std::string_view text) {
  // Up to about three centuries either way: thirteen digits.
  const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reads the minus itself but stops quietly at the first foreign character, so the end
  // check is what turns away "12x".
  if (digits.empty() || digits.size() > 13 || digits[0] == '-' || ec != std::errc() || end != text.data() + text.size())
    return std::unexpected(std::string("a whole number of milliseconds, with a leading - for the past"));
  return value;
}

}  // namespace tarrow
