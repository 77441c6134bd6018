// What a problem report says about this computer and this program: the
// system, the library's size and the end of the program's own log, with the
// producer's home folder masked in every log line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

inline constexpr size_t kLogTailLines = 80;
// How much of the log's end is read for those lines: a report never reads
// more, however large the log has grown.
inline constexpr size_t kLogTailWindowBytes = 256u << 10;
#ifdef _WIN32
inline constexpr std::string_view kUnknownOs = "Windows (version unknown)";
#else
inline constexpr std::string_view kUnknownOs = "Linux (version unknown)";
#endif

struct DiagnosticFacts {
  std::string os;
  std::string arch;
  std::optional<uint64_t> library_bytes;
  std::vector<std::string> backend_log;
};

std::string to_json(const DiagnosticFacts& facts);

// "Windows 11 23H2 (build 22631)", "Windows 10 (build 19045)": the major
// name is 11 from build 22000 on.
std::string windows_version_text(uint32_t build, const std::optional<std::string>& display_version);

// Every spelling of the producer's home folder that a log line may hold,
// longest first: the home itself; a home of this machine also as Live under
// the Windows-compatibility layer names it through the Z: drive; and the
// profile folder (the WindowsFolder::Profile location), when it is not the
// home but a prefix's drive_c/users/<name>, both as a path of this machine
// and as C:\users\<name>. Every drive form is spelled with "\", with "/"
// and with the doubled back slashes of escaped text.
std::vector<std::string> home_spellings(const std::optional<std::string>& home,
                                        const std::optional<std::filesystem::path>& profile);

// The line with every occurrence of each spelling replaced by "~", letter
// case ignored (exact match when lower-casing changes a text's length).
std::string redact_home_spellings(std::string_view line, const std::vector<std::string>& spellings);

// The line masked for the home folder alone (no profile).
std::string redact_home_path(std::string_view line, std::string_view home);

// USERPROFILE, else HOME, when at least 4 bytes long.
std::optional<std::string> home_folder_from(const std::optional<std::string>& userprofile,
                                            const std::optional<std::string>& home);

// The library file's size plus its write-ahead log's; none without the file.
std::optional<uint64_t> library_size(const std::filesystem::path& data_dir);

// The last lines of the newest *.log file in `log_dir`, read from its last
// kLogTailWindowBytes alone, each masked for the home's spellings; empty
// when there is none or that window is not UTF-8 text.
std::vector<std::string> log_tail(const std::filesystem::path& log_dir, const std::vector<std::string>& home_spellings,
                                  size_t lines = kLogTailLines);

// Everything together; a folder that could not be resolved is none.
DiagnosticFacts gather_diagnostic_facts(const std::optional<std::filesystem::path>& data_dir,
                                        const std::optional<std::filesystem::path>& log_dir,
                                        const std::vector<std::string>& home_spellings,
                                        const std::optional<std::string>& os);

}  // namespace tarrow
