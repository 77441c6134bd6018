// The length a WAV or AIFF file declares in its own header, read without a
// decoder: decoders measure what is there, and a file that ends early must be
// caught by comparing the two.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarrow {

inline constexpr std::string_view kNotAiff = "not an AIFF file";
inline constexpr std::string_view kNoCommChunk = "no COMM chunk";
inline constexpr std::string_view kCommCutShort = "COMM chunk is cut short";

// The sample-frame count of the COMM chunk; chunks before it are skipped by
// their sizes (with the pad byte of an odd size). The error is one of the
// texts above or the system's text.
std::expected<uint32_t, std::string> aiff_declared_frames(const std::filesystem::path& path);

// The frame count a RIFF or RF64 WAVE file declares for its data chunk: the
// data size over the block size for PCM, float and G.711 data, else the fact
// chunk's count. None when the header cannot be read or holds the
// placeholder a streaming writer leaves (0 or 0xFFFFFFFF).
std::optional<uint64_t> wav_declared_frames(const std::filesystem::path& path);

}  // namespace tarrow
