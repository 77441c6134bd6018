/*
 * Decodes the audio stream of an open file descriptor into interleaved floats with the FFmpeg
 * libraries. The order of calls matters: open() reads the container and picks a stream,
 * open_codec() must succeed before the first next_block(), and interleaved() copies out the frame
 * that next_block() last received. That one frame is reused, so each block has to be copied before
 * the next is asked for. played_frames() needs only open().
 */
#include "release/audio_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string_view>

namespace tarrow {
namespace {

constexpr int kReadBufferBytes = 1 << 16;

// Falls back to the bare number when the library has no description for the code.
std::string av_text(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(error, text, sizeof text) < 0) return "audio decoding failed (error " + std::to_string(error) + ")";
  return text;
}

// The libraries print to the terminal by default; the program reports its
// own errors.
void quiet_library_log() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// Read callback for the library. End of file has to be reported as AVERROR_EOF, not as 0 bytes,
// and a read interrupted by a signal is repeated instead of failing the decode.
int read_file(void* opaque, uint8_t* buffer, int size) {
  const int fd = *static_cast<int*>(opaque);
  while (true) {
    const ssize_t n = ::read(fd, buffer, static_cast<size_t>(size));
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

int64_t seek_file(void* opaque, int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  // The library asks for the file size through this same callback; the read position must not move
  // then.
  if (whence & AVSEEK_SIZE) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return AVERROR(errno);
    return info.st_size;
  }
  // AVSEEK_FORCE is the library's own flag and means nothing to lseek, so it is masked out.
  const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : at;
}

template <class T>
float sample_value(T v);
template <>
float sample_value(uint8_t v) {
  // Unsigned 8-bit audio is centred on 128: 0 gives -1, 128 gives 0 and 255 gives 0.9921875.
  return (static_cast<float>(v) - 128.0f) / 128.0f;
}
template <>
float sample_value(int16_t v) {
  // Dividing by 32768 maps -32768 to exactly -1, while 32767 stays just below 1.
  return static_cast<float>(v) / 32768.0f;
}
template <>
float sample_value(int32_t v) {
  // The division is done in double, so precision is narrowed to float only at the end.
  return static_cast<float>(static_cast<double>(v) / 2147483648.0);
}
template <>
float sample_value(int64_t v) {
  return static_cast<float>(static_cast<double>(v) / 9223372036854775808.0);
}
template <>
float sample_value(float v) {
  // Float input is passed on without clipping, so peaks beyond 1 survive.
  return v;
}
template <>
float sample_value(double v) {
  return static_cast<float>(v);
}

template <class T>
void convert(const AVFrame& frame, bool planar, int channels, size_t frames, float* out) {
  // Planar frames hold one buffer per channel and are woven together: in stereo, sample 3 of
  // channel 1 goes to out[3 * 2 + 1], index 7. The output needs room for frames * channels values.
  if (planar) {
    for (int c = 0; c < channels; ++c) {
      const T* in = reinterpret_cast<const T*>(frame.extended_data[c]);
      for (size_t i = 0; i < frames; ++i) out[i * channels + c] = sample_value<T>(in[i]);
    }
    return;
  }
  const T* in = reinterpret_cast<const T*>(frame.extended_data[0]);
  for (size_t i = 0; i < frames * static_cast<size_t>(channels); ++i) out[i] = sample_value<T>(in[i]);
}

}  // namespace

// Owns every library object and the descriptor. It lives on the heap because the I/O context keeps
// the address of `fd`, which must not change when the decoder is moved.
struct AudioDecoder::State {
  int fd = -1;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  bool draining = false;
  bool ended = false;

  ~State() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    // The format context still refers to the I/O context, so it is closed first. With custom I/O
    // it does not free that context, which is done below.
    avformat_close_input(&format);
    if (io) {
      // Freed through the context, not through the pointer first allocated, because the library
      // may have replaced the buffer.
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
    if (fd >= 0) ::close(fd);
  }
};

AudioDecoder::AudioDecoder(std::unique_ptr<State> state) : s_(std::move(state)) {}
AudioDecoder::AudioDecoder(AudioDecoder&&) noexcept = default;
AudioDecoder& AudioDecoder::operator=(AudioDecoder&&) noexcept = default;
AudioDecoder::~AudioDecoder() = default;

std::expected<AudioDecoder, std::string> AudioDecoder::open(int fd, std::string_view extension_hint) {
  quiet_library_log();
  auto s = std::make_unique<State>();
  // From here the descriptor belongs to the state, so it is closed on each failure return below as
  // well.
  s->fd = fd;
  auto* buffer = static_cast<uint8_t*>(av_malloc(kReadBufferBytes));
  if (!buffer) return std::unexpected(av_text(AVERROR(ENOMEM)));
  s->io = avio_alloc_context(buffer, kReadBufferBytes, 0, &s->fd, read_file, nullptr, seek_file);
  if (!s->io) {
    // Without an I/O context nothing owns the buffer yet, so the state's destructor would not free
    // it.
    av_free(buffer);
    return std::unexpected(av_text(AVERROR(ENOMEM)));
  }
  s->format = avformat_alloc_context();
  if (!s->format) return std::unexpected(av_text(AVERROR(ENOMEM)));
  s->format->pb = s->io;
  s->format->flags |= AVFMT_FLAG_CUSTOM_IO;
  // The name only carries the extension the format probe weighs.
  const std::string hint = "input." + std::string(extension_hint);
  if (int rc = avformat_open_input(&s->format, hint.c_str(), nullptr, nullptr); rc < 0) return std::unexpected(av_text(rc));
  if (int rc = avformat_find_stream_info(s->format, nullptr); rc < 0) return std::unexpected(av_text(rc));
  s->stream = av_find_best_stream(s->format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (s->stream < 0) return std::unexpected(std::string("no audio track"));
  s->packet = av_packet_alloc();
  s->frame = av_frame_alloc();
  if (!s->packet || !s->frame) return std::unexpected(av_text(AVERROR(ENOMEM)));
  return AudioDecoder(std::move(s));
}

std::expected<void, std::string> AudioDecoder::open_codec() {
  const AVCodecParameters* params = s_->format->streams[s_->stream]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(params->codec_id);
  if (!codec) return std::unexpected(av_text(AVERROR_DECODER_NOT_FOUND));
  s_->codec = avcodec_alloc_context3(codec);
  if (!s_->codec) return std::unexpected(av_text(AVERROR(ENOMEM)));
  if (int rc = avcodec_parameters_to_context(s_->codec, params); rc < 0) return std::unexpected(av_text(rc));
  if (int rc = avcodec_open2(s_->codec, codec, nullptr); rc < 0) return std::unexpected(av_text(rc));
  return {};
}

std::optional<uint64_t> AudioDecoder::played_frames() const {
  const AVStream* stream = s_->format->streams[s_->stream];
  const int rate = stream->codecpar->sample_rate;
  const std::string_view format = s_->format->iformat && s_->format->iformat->name ? s_->format->iformat->name : "";
  // Only for the MP4 family, whose format name lists several names including "mp4", and only with
  // a known positive duration and rate. A duration of 2000 in units of 1/1000 s at 48000 Hz gives
  // 96000 frames.
  if (format.find("mp4") == std::string_view::npos || stream->duration == AV_NOPTS_VALUE || stream->duration <= 0 ||
      rate <= 0)
    return std::nullopt;
  return static_cast<uint64_t>(av_rescale_q(stream->duration, stream->time_base, AVRational{1, rate}));
}

// Asks the decoder for a frame first and reads a packet only when it wants more input, since one
// packet may yield several frames. Damaged data is skipped or reported with the flag true; other
// failures carry false. Reporting damage does not end the stream, so the caller may call again.
// After the end, each call returns no block.
std::expected<std::optional<DecodedBlock>, DecodeError> AudioDecoder::next_block(bool skip_damaged) {
  State& s = *s_;
  while (!s.ended) {
    const int got = avcodec_receive_frame(s.codec, s.frame);
    if (got == 0) {
      if (s.frame->nb_samples <= 0) continue;
      return DecodedBlock{s.frame->sample_rate, s.frame->ch_layout.nb_channels,
                          static_cast<size_t>(s.frame->nb_samples)};
    }
    if (got == AVERROR_EOF) break;
    if (got == AVERROR_INVALIDDATA) {
      if (skip_damaged) continue;
      return std::unexpected(DecodeError{true, av_text(got)});
    }
    if (got != AVERROR(EAGAIN)) return std::unexpected(DecodeError{false, av_text(got)});
    // A drained decoder gets no more input, so a request for some means the end.
    if (s.draining) break;

    const int read = av_read_frame(s.format, s.packet);
    if (read == AVERROR_EOF) {
      // Decoders hold back their last frames until told the input ended.
      avcodec_send_packet(s.codec, nullptr);
      s.draining = true;
      continue;
    }
    if (read < 0) return std::unexpected(DecodeError{false, av_text(read)});
    // Packets of other streams, such as cover art, must not reach the audio decoder.
    if (s.packet->stream_index != s.stream) {
      av_packet_unref(s.packet);
      continue;
    }
    const int sent = avcodec_send_packet(s.codec, s.packet);
    // The decoder keeps its own reference to what it needs, so the packet is released whatever the
    // outcome.
    av_packet_unref(s.packet);
    if (sent == AVERROR_INVALIDDATA) {
      if (skip_damaged) continue;
      return std::unexpected(DecodeError{true, av_text(sent)});
    }
    if (sent < 0 && sent != AVERROR(EAGAIN)) return std::unexpected(DecodeError{false, av_text(sent)});
  }
  s.ended = true;
  return std::nullopt;
}

void AudioDecoder::interleaved(std::vector<float>& into, size_t frames) const {
  const AVFrame& f = *s_->frame;
  const int channels = f.ch_layout.nb_channels;
  // Asking for more than the block holds is allowed; the count is capped. The vector is resized to
  // fit and its old content replaced, not appended to.
  frames = std::min(frames, static_cast<size_t>(f.nb_samples));
  into.resize(frames * static_cast<size_t>(channels));
  const auto format = static_cast<AVSampleFormat>(f.format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  // Reducing to the packed format lets one case serve both layouts. A format outside these cases
  // gives silence of the same length.
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: convert<uint8_t>(f, planar, channels, frames, into.data()); break;
    case AV_SAMPLE_FMT_S16: convert<int16_t>(f, planar, channels, frames, into.data()); break;
    case AV_SAMPLE_FMT_S32: convert<int32_t>(f, planar, channels, frames, into.data()); break;
    case AV_SAMPLE_FMT_S64: convert<int64_t>(f, planar, channels, frames, into.data()); break;
    case AV_SAMPLE_FMT_FLT: convert<float>(f, planar, channels, frames, into.data()); break;
    case AV_SAMPLE_FMT_DBL: convert<double>(f, planar, channels, frames, into.data()); break;
    default: std::fill(into.begin(), into.end(), 0.0f); break;
  }
}

}  // namespace tarrow
