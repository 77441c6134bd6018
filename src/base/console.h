// Diagnostic lines on standard output, apart from the log: the listener's
// connection lines, the take-rotation lines and the "COMMAND …" lines. An
// optional value is shown in its debug form: None, Some(42) or Some("text").
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarrow {

// Writes the text and a line end, whole, even when several threads write.
void console_line(std::string_view text);
// Where a component writes its console lines: console_line, or a test's recorder.
using ConsoleFn = std::function<void(std::string_view)>;

std::string debug_option(const std::optional<std::string>& value);
std::string debug_option(const std::optional<uint64_t>& value);
std::string debug_option(const std::optional<int64_t>& value);

}  // namespace tarrow
