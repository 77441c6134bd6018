// The one form of a command's error text:
//   [CODE/KIND] Message “subject”: detail
// The detail is classified by its wording (and its "os error N" number) into
// a kind, and every absolute path in it is cut to its last component before
// it reaches the page. A text that already begins with a bracketed code
// passes every mapping step unchanged, so the innermost operation names the
// failure.
#pragma once

#include "platform/os_error.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace tarrow {

struct CommandError {
  std::string message;
  std::string detail;
  std::optional<std::string> subject;
  std::string_view code;
  std::optional<std::string_view> kind;
};

inline constexpr std::string_view kKindDbLocked = "DB_LOCKED";
inline constexpr std::string_view kKindDiskFull = "DISK_FULL";
inline constexpr std::string_view kKindInUse = "IN_USE";
inline constexpr std::string_view kKindPermissionDenied = "PERMISSION_DENIED";
inline constexpr std::string_view kKindNotFound = "NOT_FOUND";

CommandError build_command_error(std::string_view code, std::string_view message, std::string_view detail,
                                 const std::optional<std::filesystem::path>& subject_path,
                                 const OsErrorNumbers& numbers = host_os_error_numbers());

// The kind a detail is classified as (exposed for tests of both number tables).
std::optional<std::string_view> classify_error_detail(std::string_view detail, const OsErrorNumbers& numbers);
// The detail with absolute paths cut to their last component.
std::string redact_paths(std::string_view detail);

CommandError new_command_error(std::string_view code, std::string_view message, std::string detail);
CommandError new_command_error_str(std::string_view code, std::string_view message, std::string_view detail);
CommandError command_error_with_path(std::string_view code, std::string_view message, std::string detail,
                                     const std::filesystem::path& path);
CommandError command_error_str_with_path(std::string_view code, std::string_view message,
                                         std::string_view detail, const std::filesystem::path& path);
CommandError command_error_with_owned_path(std::string_view code, std::string_view message, std::string detail,
                                           std::filesystem::path path);
CommandError command_error_with_path_buf(std::string_view code, std::string_view message, std::string detail,
                                         const std::filesystem::path& path);

// Display texts of the error values the command bodies meet.
inline std::string display_text(const std::string& error) { return error; }
inline std::string display_text(std::string_view error) { return std::string(error); }
std::string display_text(const std::error_code& error);
std::string display_text(const std::exception& error);

template <class E>
CommandError command_error_from_display(std::string_view code, std::string_view message, const E& error,
                                        const std::filesystem::path& path) {
  return command_error_with_path(code, message, display_text(error), path);
}

std::string format_command_error(const CommandError& error);
bool is_tagged_error(std::string_view text);
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words);

std::string map_command_error(std::string_view code, std::string_view message, std::string_view error);

template <class E>
std::string map_display_error(std::string_view code, std::string_view message, const E& error) {
  return map_command_error(code, message, display_text(error));
}

// A failed result's error mapped as by map_command_error; success untouched.
template <class T, class E>
std::expected<T, std::string> map_result_error(std::expected<T, E> result, std::string_view code,
                                               std::string_view message) {
  if (result) {
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*result);
  }
  return std::unexpected(map_command_error(code, message, display_text(result.error())));
}

// As map_result_error, with the path the operation concerned as the subject.
template <class T, class E>
std::expected<T, std::string> map_result_error_with_subject(std::expected<T, E> result, std::string_view code,
                                                            std::string_view message,
                                                            const std::filesystem::path& subject) {
  if (result) {
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*result);
  }
  const std::string text = display_text(result.error());
  if (is_tagged_error(text)) return std::unexpected(text);
  return std::unexpected(format_command_error(command_error_with_path(code, message, text, subject)));
}

}  // namespace tarrow
