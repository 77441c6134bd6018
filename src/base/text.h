// Text helpers shared by every subsystem: UTF-8 repair, Unicode trimming and
// lower-casing. Lower-casing is full Unicode case mapping through ICU, never an
// ASCII shortcut, because project and set names come in every script.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The bytes with every ill-formed UTF-8 sequence replaced by U+FFFD, one
// replacement per maximal ill-formed subpart (as most decoders do).
std::string to_valid_utf8(std::string_view bytes);
// The size of to_valid_utf8(bytes), found without building it: each bad
// byte may grow to three, so callers with a size cap ask first.
size_t valid_utf8_size(std::string_view bytes);
// The length of the longest prefix of `bytes` that is well-formed UTF-8.
size_t valid_utf8_prefix(std::string_view bytes);
// Appends `bytes` repaired as to_valid_utf8 repairs them to `out`, for text
// that arrives in pieces: with `more_follows`, a sequence cut short by the
// end of `bytes` is left for the next piece to complete. Answers how many
// bytes of `bytes` were used.
size_t append_valid_utf8(std::string& out, std::string_view bytes, bool more_follows);

// Unicode default lower-case mapping of a UTF-8 text (locale independent).
std::string lower_text(std::string_view text);

// The text without leading and trailing Unicode white space.
std::string_view trim_text(std::string_view text);

// ASCII-only lower-casing, for places where the rule says "ASCII".
std::string ascii_lower(std::string_view text);
// Equal texts when ASCII letters are compared without case.
bool ascii_iequal(std::string_view a, std::string_view b);

bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);

// Replaces every non-overlapping occurrence of `from`, left to right.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// True when every character is 0-9 (so also for an empty text).
bool all_ascii_digits(std::string_view text);

// A folder separator of either kind: Live's sets name Windows paths too.
inline bool is_path_separator(char c) { return c == '/' || c == '\\'; }

// The texts in order with `separator` between them.
std::string join_texts(const std::vector<std::string>& texts, std::string_view separator);

// Splits at every occurrence of any byte of `separators`; keeps empty pieces.
std::vector<std::string_view> split_any(std::string_view text, std::string_view separators);

// The text of a double in its shortest round-trip form ("120.0", "0.1", "1e+21").
std::string format_double(double value);

// The text with every byte outside the URL unreserved set (letters, digits,
// "-", ".", "_", "~") and outside `keep` written as %XX (upper-case hex).
std::string percent_encode(std::string_view text, std::string_view keep = {});

// How much of a text from outside (a telemetry line, a command name) a
// message or log line quotes.
inline constexpr size_t kQuotedInputBytes = 300;
inline constexpr std::string_view kCutMarker = "\u2026";

// The text as a message may quote it: at most `max_bytes` bytes of it, cut
// before a UTF-8 sequence that would not fit, with "…" after the cut.
std::string cut_for_quote(std::string_view text, size_t max_bytes = kQuotedInputBytes);

// Debug form of a text: double quotes with escapes for quotes, backslashes and
// control characters, as diagnostics lines print optional values.
std::string debug_quoted(std::string_view text);

}  // namespace tarrow
