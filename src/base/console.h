// Diagnostic lines on standard output, apart from the log: the listener's
// connection lines, the take-rotation lines and the "COMMAND …" lines. An
// optional value is shown in its debug form: None, Some(42) or Some("text").
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarrow {

// Standard output never holds up the thread that writes to it: a capture
// reader that prints a line per event must not wait for whoever reads the
// program's output. While a pipe's reader is behind, lines wait in memory,
// in order, up to this many bytes; past that they are dropped and a line
// says how many.
inline constexpr size_t kStandardOutputHeldBytes = 16 * 1024 * 1024;
// How long the end of the process waits for held lines to be written.
inline constexpr std::chrono::milliseconds kStandardOutputExitWait{2'000};

// Writes one whole line (ending in a line feed) to standard output, or holds
// it while the reader is behind. Lines keep the order they were given in.
void write_standard_output(std::string line);
// Waits until every held line is written, at most `limit`; false when some
// are still waiting (before standard output is pointed elsewhere, say).
bool drain_standard_output(std::chrono::milliseconds limit);

// Writes the text and a line end, whole, even when several threads write.
void console_line(std::string_view text);
// Where a component writes its console lines: console_line, or a test's recorder.
using ConsoleFn = std::function<void(std::string_view)>;

std::string debug_option(const std::optional<std::string>& value);
std::string debug_option(const std::optional<uint64_t>& value);
std::string debug_option(const std::optional<int64_t>& value);

}  // namespace tarrow
