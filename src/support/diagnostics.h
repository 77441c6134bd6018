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

// The line with every occurrence of the home folder replaced by "~", letter
// case ignored (exact match when lower-casing changes a text's length). A
// Windows home is also masked as it looks with "/" separators and with the
// doubled back slashes of escaped text.
std::string redact_home_path(std::string_view line, std::string_view home);

// USERPROFILE, else HOME, when at least 4 bytes long.
std::optional<std::string> home_folder_from(const std::optional<std::string>& userprofile,
                                            const std::optional<std::string>& home);

// The library file's size plus its write-ahead log's; none without the file.
std::optional<uint64_t> library_size(const std::filesystem::path& data_dir);

// The last lines of the newest *.log file in `log_dir`, read from its last
// kLogTailWindowBytes alone, masked when a home folder is given; empty when
// there is none or that window is not UTF-8 text.
std::vector<std::string> log_tail(const std::filesystem::path& log_dir, const std::optional<std::string>& home,
                                  size_t lines = kLogTailLines);

// Everything together; a folder that could not be resolved is none.
DiagnosticFacts gather_diagnostic_facts(const std::optional<std::filesystem::path>& data_dir,
                                        const std::optional<std::filesystem::path>& log_dir,
                                        const std::optional<std::string>& home, const std::optional<std::string>& os);

}  // namespace tarrow
