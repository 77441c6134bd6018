// Helpers of the release tests: running the command-line tools that check
// archives and audio from outside the program, and writing small WAV and
// AIFF files with exactly the header a case needs.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tarrow::test {

struct Ran {
  int status = -1;
  std::string output;  // stdout and stderr together
};

inline std::string quoted(const std::filesystem::path& p) {
  std::string out = "'";
  for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline Ran run(const std::string& command) {
  Ran ran;
  // The archive tools print and match UTF-8 names only in a UTF-8 locale.
  FILE* pipe = ::popen(("export LC_ALL=C.UTF-8; " + command + " 2>&1").c_str(), "r");
  if (!pipe) return ran;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) ran.output.append(buffer, n);
  const int status = ::pclose(pipe);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

// Frames per channel of a decoded file, by FFmpeg's command line, and its
// stream's rate and channel count.
struct Probe {
  int sample_rate = 0;
  int channels = 0;
  long bit_rate = 0;
  uint64_t frames = 0;
};

inline Probe probe_audio(const std::filesystem::path& file) {
  Probe p;
  const Ran info = run("ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels,bit_rate -of "
                       "default=noprint_wrappers=1 " + quoted(file));
  if (sscanf(info.output.c_str(), "sample_rate=%d\nchannels=%d\nbit_rate=%ld", &p.sample_rate, &p.channels,
             &p.bit_rate) < 2)
    return p;
  const Ran bytes = run("ffmpeg -v error -i " + quoted(file) + " -f f32le -acodec pcm_f32le - | wc -c");
  p.frames = std::stoull(bytes.output) / (4u * static_cast<unsigned>(p.channels));
  return p;
}

// A sine at -6 dBFS on every channel, frame-interleaved.
inline std::vector<float> tone(uint64_t frames, int channels, int rate, double hz = 441.0) {
  std::vector<float> out(frames * static_cast<uint64_t>(channels));
  for (uint64_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c)
      out[i * channels + c] = static_cast<float>(0.5 * std::sin(2 * M_PI * hz * (c + 1) * static_cast<double>(i) / rate));
  }
  return out;
}

inline void put_le(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline void put_be(std::string& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A 16-bit PCM WAV. `declared_frames` (when given) is written into the data
// chunk's size in place of the frames present, as a cut-off file has it.
inline void write_wav(const std::filesystem::path& path, const std::vector<float>& samples, int channels, int rate,
                      std::optional<uint64_t> declared_frames = std::nullopt) {
  std::string pcm;
  for (float s : samples) put_le(pcm, static_cast<uint16_t>(static_cast<int16_t>(std::lround(s * 32767.0))), 2);
  const uint64_t data_bytes = declared_frames ? *declared_frames * 2 * channels : pcm.size();
  std::string f = "RIFF";
  put_le(f, 36 + data_bytes, 4);
  f += "WAVEfmt ";
  put_le(f, 16, 4);
  put_le(f, 1, 2);
  put_le(f, channels, 2);
  put_le(f, rate, 4);
  put_le(f, rate * channels * 2, 4);
  put_le(f, channels * 2, 2);
  put_le(f, 16, 2);
  f += "data";
  put_le(f, data_bytes, 4);
  f += pcm;
  std::ofstream(path, std::ios::binary) << f;
}

// An 80-bit IEEE extended number, as AIFF stores its sample rate.
inline void put_extended(std::string& out, double value) {
  int exponent = 0;
  const double mantissa = std::frexp(value, &exponent);  // value = mantissa · 2^exponent, mantissa in [0.5, 1)
  put_be(out, static_cast<uint64_t>(exponent - 1 + 16383), 2);
  put_be(out, static_cast<uint64_t>(std::ldexp(mantissa, 64)), 8);
}

struct AiffLayout {
  bool aifc = false;
  uint32_t odd_chunk_bytes = 0;   // a chunk before the others, padded to even length
  bool comm_after_sound = false;  // COMM after the sound data chunk
  std::optional<uint32_t> declared_frames;  // in COMM, in place of the frames present
};

// A 16-bit AIFF (or AIFC "NONE") with the chunks in the order `layout` asks.
inline void write_aiff(const std::filesystem::path& path, const std::vector<float>& samples, int channels, int rate,
                       const AiffLayout& layout = {}) {
  const uint32_t frames = static_cast<uint32_t>(samples.size() / channels);
  std::string comm;
  put_be(comm, channels, 2);
  put_be(comm, layout.declared_frames.value_or(frames), 4);
  put_be(comm, 16, 2);
  put_extended(comm, rate);
  if (layout.aifc) comm += "NONE" + std::string("\x0e" "not compressed\0", 16);
  std::string comm_chunk = "COMM";
  put_be(comm_chunk, comm.size(), 4);
  comm_chunk += comm;

  std::string ssnd;
  put_be(ssnd, 0, 4);
  put_be(ssnd, 0, 4);
  for (float s : samples) put_be(ssnd, static_cast<uint16_t>(static_cast<int16_t>(std::lround(s * 32767.0))), 2);
  std::string sound_chunk = "SSND";
  put_be(sound_chunk, ssnd.size(), 4);
  sound_chunk += ssnd;

  std::string chunks;
  if (layout.aifc) chunks += std::string("FVER\0\0\0\x04\xA2\x80\x51\x40", 12);
  if (layout.odd_chunk_bytes > 0) {
    chunks += "APPL";
    put_be(chunks, layout.odd_chunk_bytes, 4);
    chunks += std::string(layout.odd_chunk_bytes + (layout.odd_chunk_bytes & 1), 'x');
  }
  chunks += layout.comm_after_sound ? sound_chunk + comm_chunk : comm_chunk + sound_chunk;
  std::string f = "FORM";
  put_be(f, 4 + chunks.size(), 4);
  f += layout.aifc ? "AIFC" : "AIFF";
  f += chunks;
  std::ofstream(path, std::ios::binary) << f;
}

}  // namespace tarrow::test
