/*
 * Builds a command's error text from a code, a message and a raw detail. build_command_error
 * shortens the subject path in the detail, classifies what is left and then cuts the other
 * recognised paths, and format_command_error joins the parts into one line. The similarly named
 * constructors differ only in parameter types and in whether they carry a subject.
 * map_command_error is the usual way in: it returns an already tagged text as it is, so an error
 * can pass through several layers and be wrapped once.
 */
#include "command/command_error.h"

#include "base/text.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace tarrow {
namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Empty pieces are skipped from the end, so a trailing separator does no harm: "/Users/x/Set/"
// gives "Set". A text of separators alone gives an empty string, which build_command_error has to
// handle.
std::string last_path_piece(std::string_view text) {
  const auto pieces = split_any(text, "/\\");
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
    if (!it->empty()) return std::string(*it);
  }
  return {};
}

// Expects lowercased text and reads the digits after the first marker: "denied (os error 5)" gives
// 5. Without a digit right after the marker, as with a minus sign, there is no number.
std::optional<int32_t> os_error_number(std::string_view lower) {
  static constexpr std::string_view kMarker = "os error ";
  const size_t at = lower.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  size_t i = at + kMarker.size();
  int64_t value = 0;
  size_t digits = 0;
  for (; i < lower.size() && is_ascii_digit(lower[i]); ++i, ++digits) {
    value = value * 10 + (lower[i] - '0');
    // Checking after each digit keeps value within 32 bits before the next multiplication, so a
    // long run of digits cannot overflow the 64-bit sum.
    if (value > INT32_MAX) return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  return static_cast<int32_t>(value);
}

bool has_number(const std::optional<int32_t>& n, const std::vector<int>& list) {
  return n && std::find(list.begin(), list.end(), *n) != list.end();
}

bool is_boundary(std::string_view detail, size_t pos) {
  if (pos == 0) return true;
  switch (detail[pos - 1]) {
    case '\t': case ' ': case '"': case '\'': case '(': case '=': case '`': return true;
    default: return false;
  }
}

constexpr std::array<std::string_view, 10> kPathPrefixes = {
    "/Users/", "/home/", "/Volumes/", "/private/", "/var/", "/tmp/", "/mnt/", "/media/", "/opt/", "/Library/"};

// Accepts a drive path, a network or "\\?\" path, or one of the listed roots. Other text with a
// slash in it, such as "read/write", stays as it is. The size check also makes the three index
// reads below valid.
bool path_starts(std::string_view rest) {
  if (rest.size() < 3) return false;
  if (is_ascii_letter(rest[0]) && rest[1] == ':' && (rest[2] == '/' || rest[2] == '\\')) return true;
  if (rest[0] == '\\' && rest[1] == '\\' && (is_ascii_letter(rest[2]) || is_ascii_digit(rest[2]) || rest[2] == '?'))
    return true;
  for (auto prefix : kPathPrefixes) {
    if (rest.starts_with(prefix)) return true;
  }
  return false;
}

// A single space does not end a path, because folder names may contain spaces, and a colon ends it
// only when a space follows, so the one in "C:\" is kept. In "/Users/x/My Set.als (os error 2)"
// the path ends before " (".
size_t path_end(std::string_view rest) {
  static constexpr std::array<std::string_view, 11> kTerminators = {
      "\"", "'", "`", "\n", "\r", ")", "]", ": ", " (", ", ", "; "};
  size_t end = rest.size();
  // find gives npos for an absent terminator, which is larger than any size, so the minimum then
  // leaves end unchanged.
  for (auto t : kTerminators) end = std::min(end, rest.find(t));
  return end;
}

}  // namespace

// The first match wins, so the order of the tests decides when a detail fits several kinds:
// "database is locked" gives DB_LOCKED even if an error number for denied permission follows. The
// numbers come from the caller's table because the same number can mean different things on
// different systems. The wording is compared in lower case.
std::optional<std::string_view> classify_error_detail(std::string_view detail, const OsErrorNumbers& numbers) {
  const std::string lower = ascii_lower(detail);
  const auto number = os_error_number(lower);
  if (contains_any(lower, {"database is locked", "sqlite_busy", "database table is locked"})) return kKindDbLocked;
  if (has_number(number, numbers.disk_full) ||
      contains_any(lower, {"no space left", "not enough space", "disk full", "disk is full"}))
    return kKindDiskFull;
  if (has_number(number, numbers.in_use) || contains_any(lower, {"being used by another process", "resource busy"}))
    return kKindInUse;
  if (has_number(number, numbers.permission_denied) ||
      contains_any(lower, {"access is denied", "permission denied", "operation not permitted"}))
    return kKindPermissionDenied;
  if (has_number(number, numbers.not_found) ||
      contains_any(lower, {"cannot find the file", "cannot find the path", "no such file"}))
    return kKindNotFound;
  return std::nullopt;
}

std::string redact_paths(std::string_view detail) {
  std::string out;
  out.reserve(detail.size());
  size_t pos = 0;
  while (pos < detail.size()) {
    const std::string_view rest = detail.substr(pos);
    if (is_boundary(detail, pos) && path_starts(rest)) {
      std::string_view path = rest.substr(0, path_end(rest));
      // Punctuation that closes a sentence is given back to the text: for "/tmp/a.wav." the path
      // is "/tmp/a.wav", "a.wav" is written, and the full stop is copied by the next round.
      while (!path.empty() && (path.back() == '.' || path.back() == ',' || path.back() == ' ' || path.back() == ':'))
        path.remove_suffix(1);
      out += last_path_piece(path);
      pos += path.size();
      // An empty path would not move pos, so that case falls through to the single-byte copy and
      // the loop still advances.
      if (!path.empty()) continue;
    }
    // Copying byte by byte keeps multi-byte characters whole: a path can only
    // start at an ASCII byte after an ASCII boundary byte.
    out += detail[pos];
    ++pos;
  }
  return out;
}

// The error keeps code as a view, so the text behind it must outlive the returned value. message
// and detail are copied.
CommandError build_command_error(std::string_view code, std::string_view message, std::string_view detail,
                                 const std::optional<std::filesystem::path>& subject_path,
                                 const OsErrorNumbers& numbers) {
  CommandError error;
  error.code = code;
  error.message = std::string(message);
  std::string text(detail);
  if (subject_path) {
    const std::string path_text = to_valid_utf8(subject_path->native());
    std::string subject = last_path_piece(path_text);
    // A root such as "/" has no last component, so the whole path serves as the subject.
    if (subject.empty()) subject = path_text;
    if (!path_text.empty()) {
      // The subject is replaced by exact text, which also shortens paths redact_paths doesn't
      // recognise: with the subject "/data/sets/a.als", that path becomes "a.als" although
      // "/data/" is not a listed root. The two further passes catch the same path written with the
      // other slash.
      text = replace_all(text, path_text, subject);
      text = replace_all(text, replace_all(path_text, "\\", "/"), subject);
      text = replace_all(text, replace_all(path_text, "/", "\\"), subject);
    }
    error.subject = std::move(subject);
  }
  // The kind is read before redaction, so cutting a path cannot change it.
  error.kind = classify_error_detail(text, numbers);
  error.detail = redact_paths(text);
  return error;
}

CommandError new_command_error(std::string_view code, std::string_view message, std::string detail) {
  return build_command_error(code, message, detail, std::nullopt);
}
CommandError new_command_error_str(std::string_view code, std::string_view message, std::string_view detail) {
  return build_command_error(code, message, detail, std::nullopt);
}
CommandError command_error_with_path(std::string_view code, std::string_view message, std::string detail,
                                     const std::filesystem::path& path) {
  return build_command_error(code, message, detail, path);
}
CommandError command_error_str_with_path(std::string_view code, std::string_view message,
                                         std::string_view detail, const std::filesystem::path& path) {
  return build_command_error(code, message, detail, path);
}
CommandError command_error_with_owned_path(std::string_view code, std::string_view message, std::string detail,
                                           std::filesystem::path path) {
  return build_command_error(code, message, detail, std::move(path));
}
CommandError command_error_with_path_buf(std::string_view code, std::string_view message, std::string detail,
                                         const std::filesystem::path& path) {
  return build_command_error(code, message, detail, path);
}

// Only values of the system and generic categories are operating system error numbers. The value
// of another category would be looked up as an unrelated system error, so its own message is used.
std::string display_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category())
    return os_error_text(error.value());
  return error.message();
}

// A filesystem error is reduced to its code, because its what() may also contain the paths
// involved and wording that differs between standard libraries.
std::string display_text(const std::exception& error) {
  if (const auto* fs_error = dynamic_cast<const std::filesystem::filesystem_error*>(&error))
    return display_text(fs_error->code());
  return error.what();
}

// With a kind and a subject the result looks like "[SAVE_FAILED/DISK_FULL] Could not save “a.als”:
// no space left". Absent parts are left out together with their punctuation. The code must consist
// of capitals, digits and underscores and start with a capital, or is_tagged_error won't recognise
// the result and a later mapping wraps it again.
std::string format_command_error(const CommandError& error) {
  std::string out = "[";
  out += error.code;
  if (error.kind) {
    out += "/";
    out += *error.kind;
  }
  out += "] ";
  out += error.message;
  if (error.subject) {
    out += " \u201C";
    out += *error.subject;
    out += "\u201D";
  }
  if (!error.detail.empty()) {
    out += ": ";
    out += error.detail;
  }
  return out;
}

// Only the bracket at the start is examined. "[SAVE/IN_USE] ..." passes, while "[]", "[2] ..." and
// "[Errno 2] ..." fail on the empty tag, the leading digit and the lowercase letters.
bool is_tagged_error(std::string_view text) {
  if (text.size() < 3 || text[0] != '[') return false;
  const size_t close = text.find(']');
  if (close == std::string_view::npos || close == 1) return false;
  if (text[1] < 'A' || text[1] > 'Z') return false;
  for (size_t i = 1; i < close; ++i) {
    const char c = text[i];
    if (!((c >= 'A' && c <= 'Z') || is_ascii_digit(c) || c == '_' || c == '/')) return false;
  }
  return true;
}

// The comparison is case-sensitive, so classify_error_detail passes lowercased text and lowercase
// words.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

std::string map_command_error(std::string_view code, std::string_view message, std::string_view error) {
  if (is_tagged_error(error)) return std::string(error);
  return format_command_error(new_command_error_str(code, message, error));
}

}  // namespace tarrow
