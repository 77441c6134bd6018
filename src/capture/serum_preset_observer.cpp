/*
 * Watches plug-in windows, reads the preset name drawn in a strip of each, and sends a JSON line
 * to the capture listener when that name changes. start_serum_preset_observer opens the platform
 * and hands it to a thread, where run_serum_preset_observer starts the runtime and recognition and
 * then repeats pass. A pass lists the windows, rebuilds an aged preset index and gives each window
 * to handle_window, which hashes the strip, waits for it to hold still, recognises and matches it.
 * What is known of each window stays in windows_, by handle, from one pass to the next.
 */
#include "capture/serum_preset_observer.h"

#include "base/json_read.h"
#include "base/text.h"
#include "capture/capture_listener.h"
#include "platform/os_error.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace tarrow {
namespace {

constexpr std::string_view kDisabledText = "Serum preset observer disabled by TARROW_DISABLE_SERUM_OBSERVER";
constexpr std::string_view kDidNotStart = "Serum preset observer did not start: ";
constexpr std::string_view kStopped = "Serum preset observer stopped: ";
// These name what this build uses: the observer platform starts what its
// thread needs, and Tesseract reads the preset label.
constexpr std::string_view kRuntimeFailed = "Observer Runtime initialization failed: ";
constexpr std::string_view kOcrUnavailable = "Tesseract OCR is unavailable: ";
constexpr std::string_view kIndexed = "Serum preset observer indexed ";
constexpr std::string_view kUnresolved = "Serum preset observer could not resolve OCR ";
constexpr std::string_view kObserved = "Serum preset observer: ";
constexpr std::string_view kUnreachable = "could not reach the capture listener: ";
constexpr std::string_view kNotSubmitted = "could not submit preset event: ";

constexpr std::string_view kTitlePrefixes[] = {"Serum 2/", "Serum 2 FX/"};
constexpr int64_t kMinWidth = 400;
constexpr int64_t kMinHeight = 250;
constexpr int64_t kMaxSide = 8'000;
constexpr uint32_t kMinStripHeight = 24;
constexpr uint32_t kScale = 4;
constexpr uint32_t kWhiteThreshold = 10'500;
// Linux keeps 15 bytes of a thread's name.
constexpr size_t kThreadNameLimit = 15;

void write_log(const ObserverSettings& settings, LogLevel level, std::string_view target, std::string_view text) {
  if (settings.log) {
    settings.log(level, target, text);
  } else {
    log_line(level, target, text);
  }
}

// A settings hook replaces the process environment entirely: when it answers nothing, getenv is
// not asked.
std::optional<std::string> read_env(const ObserverSettings& settings, std::string_view name) {
  if (settings.env) return settings.env(name);
  if (const char* value = std::getenv(std::string(name).c_str())) return std::string(value);
  return std::nullopt;
}

// Fills the digits from the right, four bits at a time, so small values keep their leading zeros:
// 0x1a2b becomes "00001a2b".
std::string hex8(uint32_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(8, '0');
  for (int i = 7; i >= 0; --i) {
    out[static_cast<size_t>(i)] = kDigits[value & 0xf];
    value >>= 4;
  }
  return out;
}

// A socket closed on every path.
class Socket {
 public:
  // Takes over the descriptor, which must not be closed elsewhere; copying is deleted so that it
  // is closed once.
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Connects within the time-out; answers the system's error number on failure.
int connect_within(int fd, const sockaddr_storage& addr, socklen_t len, std::chrono::milliseconds timeout) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) return 0;
  // A non-blocking connect usually answers EINPROGRESS, and an interrupted one carries on in the
  // background; both are waited for below.
  if (errno != EINPROGRESS && errno != EINTR) return errno;
  pollfd p{fd, POLLOUT, 0};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The time left is worked out afresh on each turn, so interrupted polls do not stretch the
    // time-out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    if (ready == 0) return ETIMEDOUT;
    break;
  }
  // Being writable only shows that the attempt has ended; SO_ERROR holds 0 for a connection made,
  // or the reason it failed.
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

void name_this_thread() {
  // pthread_setname_np refuses a name that is too long instead of shortening it, so the cut has to
  // happen here.
  const std::string name(kObserverThreadName.substr(0, kThreadNameLimit));
  pthread_setname_np(pthread_self(), name.c_str());
}

// std::thread reports a failed start by throwing, which is turned into an error text here. Nobody
// joins the thread, so body must own or outlive everything it uses.
std::expected<void, std::string> start_detached_thread(std::function<void()> body) {
  try {
    std::thread([body = std::move(body)] {
      name_this_thread();
      body();
    }).detach();
    return {};
  } catch (const std::system_error& e) {
    return std::unexpected(os_error_text(e.code().value()));
  }
}

// The outermost frame of the observer's thread: an error text and an exception both end as one
// warning, while a requested stop logs nothing.
void serum_preset_observer_thread(ObserverPlatform& platform, const ObserverSettings& settings) {
  try {
    if (auto error = run_serum_preset_observer(platform, settings)) {
      write_log(settings, LogLevel::Warn, kWindowsObserverTarget, std::string(kStopped) + *error);
    }
  } catch (const std::exception& e) {
    // An exception would otherwise end the whole program from this thread.
    write_log(settings, LogLevel::Warn, kWindowsObserverTarget, std::string(kStopped) + e.what());
  } catch (...) {
    write_log(settings, LogLevel::Warn, kWindowsObserverTarget, std::string(kStopped) + "unknown failure");
  }
}

}  // namespace

// The comparison is exact, so "TRUE", "yes" or "1 " leave the observer on, as does an unset
// variable.
bool observer_disabled(const std::optional<std::string>& value) { return value && (*value == "1" || *value == "true"); }

std::optional<SerumWindow> collect_serum_window(const TopLevelWindow& window) {
  if (!window.visible || window.class_name != kSerumWindowClass) return std::nullopt;
  for (std::string_view prefix : kTitlePrefixes) {
    if (window.title.starts_with(prefix)) return SerumWindow{window.title, window.handle};
  }
  return std::nullopt;
}

// All four limits are inclusive: 400 by 250 passes, 399 by 250 does not. The upper limit also
// bounds the picture asked for, at 8,000 by 8,000 pixels of 4 bytes.
bool serum_window_size_accepted(int64_t width, int64_t height) {
  return width >= kMinWidth && width <= kMaxSide && height >= kMinHeight && height <= kMaxSide;
}

// Places the strip by thousandths of the window, rounded down: a 1000 by 800 window gives left
// 448, top 35, width 325 and height 31. Windows lower than 616 pixels would get fewer than 24
// rows, so the minimum height applies to them.
LabelStrip label_strip(uint32_t width, uint32_t height) {
  const uint64_t w = width;
  const uint64_t h = height;
  return LabelStrip{static_cast<uint32_t>(448 * w / 1000), static_cast<uint32_t>(44 * h / 1000),
                    static_cast<uint32_t>(325 * w / 1000),
                    std::max(static_cast<uint32_t>(39 * h / 1000), kMinStripHeight)};
}

std::optional<Picture> cut_label_strip(const Picture& window, const LabelStrip& strip) {
  // Summed in 64 bits, so that a large offset cannot wrap round and pass the check against the
  // picture's edge. A strip that sticks out is refused, not clipped.
  const uint64_t right = uint64_t{strip.left} + strip.width;
  const uint64_t bottom = uint64_t{strip.top} + strip.height;
  if (right > window.width || bottom > window.height) return std::nullopt;
  // The copy below works by offsets alone, so the buffer must hold exactly four bytes for each
  // pixel, with no padding between rows.
  if (window.bytes.size() != uint64_t{window.width} * window.height * 4) return std::nullopt;
  Picture out{strip.width, strip.height, {}};
  out.bytes.reserve(size_t{strip.width} * strip.height * 4);
  const size_t row_bytes = size_t{window.width} * 4;
  for (uint32_t y = 0; y < strip.height; ++y) {
    const auto* row = window.bytes.data() + (size_t{strip.top} + y) * row_bytes + size_t{strip.left} * 4;
    out.bytes.insert(out.bytes.end(), row, row + size_t{strip.width} * 4);
  }
  return out;
}

// A CRC-32 of the strip's pixels, used by handle_window to tell whether the label changed; a
// single differing pixel is enough to count as a change.
uint32_t label_hash(const Picture& strip) {
  uLong crc = crc32(0L, Z_NULL, 0);
  const uint8_t* data = strip.bytes.data();
  size_t left = strip.bytes.size();
  while (left > 0) {
    // zlib takes the length as a uInt, so the data goes in pieces of at most 1 << 30 bytes, each
    // continuing the checksum of the one before.
    const uInt chunk = static_cast<uInt>(std::min<size_t>(left, 1u << 30));
    crc = crc32(crc, data, chunk);
    data += chunk;
    left -= chunk;
  }
  return static_cast<uint32_t>(crc);
}

// Prepares the strip for recognition: each pixel turns pure black or white and grows into a 4 by 4
// block. One widened row is built at a time and then copied four times into the output.
Picture recognition_image(const Picture& strip) {
  Picture out{strip.width * kScale, strip.height * kScale, {}};
  const size_t out_row = size_t{out.width} * 4;
  out.bytes.resize(out_row * out.height);
  std::vector<uint8_t> row(out_row);
  for (uint32_t y = 0; y < strip.height; ++y) {
    for (uint32_t x = 0; x < strip.width; ++x) {
      const uint8_t* p = strip.bytes.data() + (size_t{y} * strip.width + x) * 4;
      const uint32_t b = p[0], g = p[1], r = p[2];
      // The weights add up to 100, so the sum runs from 0 to 25,500 and the threshold equals a
      // grey of 105: a pixel of (105, 105, 105) gives exactly 10,500 and turns white.
      const uint8_t level = 30 * r + 59 * g + 11 * b >= kWhiteThreshold ? 255 : 0;
      for (uint32_t k = 0; k < kScale; ++k) {
        uint8_t* q = row.data() + (size_t{x} * kScale + k) * 4;
        q[0] = q[1] = q[2] = level;
        // The source's fourth byte is ignored and the output is made fully opaque.
        q[3] = 255;
      }
    }
    for (uint32_t k = 0; k < kScale; ++k) {
      std::copy(row.begin(), row.end(), out.bytes.begin() + static_cast<ptrdiff_t>((size_t{y} * kScale + k) * out_row));
    }
  }
  return out;
}

// Takes what follows the first dash after the first slash: "Serum 2/1-Sub-Bass" gives "Sub-Bass",
// later dashes included. A title without either mark, or with only blanks after the dash, has no
// track name.
std::optional<std::string> track_name_from_title(std::string_view title) {
  const size_t slash = title.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view after_slash = title.substr(slash + 1);
  const size_t dash = after_slash.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view name = trim_text(after_slash.substr(dash + 1));
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

// Builds the event as one compact JSON line. Line feeds inside strings are escaped by the writer,
// so the one at the end is the only one, and bytes that are not valid UTF-8 are replaced where the
// writer would otherwise throw.
std::string serum_preset_line(std::string_view window_title, uint32_t capture_hash, const PresetMatch& match,
                              uint64_t timestamp_ms) {
  Json payload = Json::object();
  payload["capture_hash"] = hex8(capture_hash);
  payload["device_name"] = "Serum 2";
  payload["match_kind"] = match.match_kind;
  payload["observer"] = "serum_window_label";
  payload["ocr_text"] = match.ocr_text;
  payload["preset_name"] = match.preset_name;
  // A missing path or track name is written as null, so the payload has the same keys in every
  // event.
  payload["preset_path"] = match.preset_path ? Json(*match.preset_path) : Json(nullptr);
  auto track = track_name_from_title(window_title);
  payload["track_name"] = track ? Json(*track) : Json(nullptr);
  payload["window_title"] = std::string(window_title);

  Json line = Json::object();
  line["description"] = "Loaded " + match.preset_name + " in Serum 2.";
  line["event_type"] = "device_preset_changed";
  line["payload"] = std::move(payload);
  line["protocol"] = "tarrow.v2";
  line["source"] = "serum_window_observer";
  line["timestamp_ms"] = timestamp_ms;
  line["title"] = "Serum 2 preset: " + match.preset_name;
  // Object keys sort by bytes, so the writer's own order is the wire order.
  return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Opens a new connection for each line and closes it on return. Errors up to the connect say the
// listener could not be reached; later ones say the event could not be submitted.
std::expected<void, std::string> send_capture_line(const std::string& address, std::string_view line) {
  auto peer = PeerAddress::parse(address);
  if (!peer) return std::unexpected(std::string(kUnreachable) + peer.error());
  // Non-blocking at first, because a blocking connect would not return in time for connect_within
  // to apply its limit.
  const int fd = ::socket(peer->family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(std::string(kUnreachable) + os_error_text(errno));
  Socket socket(fd);
  sockaddr_storage addr{};
  const socklen_t len = peer->to_sockaddr(addr);
  if (const int error = connect_within(fd, addr, len, kObserverConnectTimeout); error != 0) {
    return std::unexpected(std::string(kUnreachable) + os_error_text(error));
  }
  // Back to blocking for the sends: otherwise a full send buffer would answer EAGAIN, which the
  // loop below treats as a failure.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    return std::unexpected(std::string(kNotSubmitted) + os_error_text(errno));
  }
  while (!line.empty()) {
    // MSG_NOSIGNAL makes a connection closed by the peer show up as EPIPE; the default SIGPIPE
    // would end the process.
    const ssize_t n = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(std::string(kNotSubmitted) + os_error_text(n < 0 ? errno : EPIPE));
    // send may accept only part of the line, so the loop goes on with the rest until nothing is
    // left.
    line.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

ObserverSettings::ObserverSettings() : capture_address(kCaptureAddress) {}

std::expected<void, std::string> send_serum_preset_event(const ObserverSettings& settings, const Clock& clock,
                                                         std::string_view window_title, uint32_t capture_hash,
                                                         const PresetMatch& match) {
  const auto now = now_ms(clock);
  // When the clock gives no time the event still goes out, stamped 0.
  const uint64_t timestamp = now ? static_cast<uint64_t>(*now) : 0;
  const std::string line = serum_preset_line(window_title, capture_hash, match, timestamp);
  if (settings.send_line) return settings.send_line(line);
  return send_capture_line(settings.capture_address, line);
}

SerumPresetObserver::SerumPresetObserver(ObserverPlatform& platform, ObserverSettings settings)
    : platform_(platform), settings_(std::move(settings)) {}

// One round over the windows; the answer is how long the caller should sleep before the next.
std::chrono::milliseconds SerumPresetObserver::pass() {
  std::vector<SerumWindow> found;
  platform_.list_windows([&found](const TopLevelWindow& window) {
    if (auto serum = collect_serum_window(window)) found.push_back(std::move(*serum));
    return true;
  });
  if (found.empty()) {
    // All window state goes at once, so a window seen later starts afresh and its first preset is
    // not reported as a change. The index is kept and ages as usual.
    windows_.clear();
    return kPassIntervalWithoutWindows;
  }

  const int64_t before_build = platform_.clock().monotonic_ms();
  if (!index_ || !index_built_ms_ || (before_build - *index_built_ms_) / 1000 >= kIndexRefreshSeconds) {
    auto profile = read_env(settings_, kUserProfileVariable);
    // The home folder is used only when the first variable is absent; one that is set but empty
    // still counts as the profile.
    if (!profile) profile = read_env(settings_, kHomeVariable);
    index_ = settings_.build_index ? settings_.build_index(profile) : build_serum_preset_index(profile);
    // Read after the build, so the index's age does not include the time spent building it.
    index_built_ms_ = platform_.clock().monotonic_ms();
    write_log(settings_, LogLevel::Info, kWindowsObserverTarget,
              std::string(kIndexed) + std::to_string(index_->files.size()) + " preset files");
  }

  // One time, read after any rebuild, serves every window of the pass, so a window stamped in this
  // pass has age 0 in the clean-up below.
  const int64_t pass_ms = platform_.clock().monotonic_ms();
  for (const auto& window : found) handle_window(window, pass_ms);
  // Windows that closed, or whose picture could not be taken, were not stamped in this pass. They
  // keep their state until the expiry time, so a brief gap does not lose the last preset.
  std::erase_if(windows_, [pass_ms](const auto& entry) {
    return (pass_ms - entry.second.last_seen_ms) / 1000 >= kWindowExpirySeconds;
  });
  return kPassIntervalWithWindows;
}

// Every return before windows_ is touched leaves the window's earlier state and its last-seen time
// as they were.
void SerumPresetObserver::handle_window(const SerumWindow& window, int64_t pass_ms) {
  const auto rect = platform_.window_rect(window.handle);
  if (!rect) return;
  // An inverted rectangle counts as 0 wide or high, which the size check then refuses.
  const int64_t width = std::max<int64_t>(rect->right - rect->left, 0);
  const int64_t height = std::max<int64_t>(rect->bottom - rect->top, 0);
  if (!serum_window_size_accepted(width, height)) return;
  const auto picture =
      platform_.window_picture(window.handle, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  if (!picture || picture->width != width || picture->height != height) return;
  const auto label = cut_label_strip(*picture, label_strip(picture->width, picture->height));
  if (!label) return;
  const uint32_t hash = label_hash(*label);

  auto [it, created] = windows_.try_emplace(window.handle);
  SerumWindowState& state = it->second;
  // A window just added adopts the present hash, so its first sighting is not taken for a changed
  // label.
  if (created) state.label_hash = hash;
  state.last_seen_ms = pass_ms;
  // A changed label starts counting again at 1 and is read only once it repeats. With hashes A, B,
  // B on successive passes, the first B returns here and the second reaches 2, so a label still
  // being redrawn is not recognised.
  if (hash != state.label_hash) {
    state.label_hash = hash;
    state.stable_passes = 1;
    return;
  }
  if (state.stable_passes < 255) ++state.stable_passes;
  if (state.stable_passes < 2) return;
  if (state.ocr_attempted && state.ocr_hash == hash) return;
  // Noted before recognition runs, so a strip that yields no text or no match is not read again on
  // each pass. Only the latest hash tried is remembered: going from A to B and back reads A again
  // once B has been read.
  state.ocr_attempted = true;
  state.ocr_hash = hash;

  const auto text = platform_.recognize_text(recognition_image(*label));
  if (!text) return;
  // index_ is dereferenced unchecked; pass fills it before it calls this method.
  const auto match = match_preset_text(*index_, *text);
  if (!match) {
    write_log(settings_, LogLevel::Debug, kWindowsObserverTarget,
              std::string(kUnresolved) + debug_quoted(*text) + " (" + window.title + ")");
    return;
  }
  if (!state.last_preset) {
    // The preset a window shows when first read is where it starts, not a change.
    state.last_preset = match->preset_name;
    return;
  }
  // The pixels changed but the name did not, so there is nothing to report.
  if (match->preset_name == *state.last_preset) return;
  auto sent = send_serum_preset_event(settings_, platform_.clock(), window.title, hash, *match);
  if (sent) {
    write_log(settings_, LogLevel::Info, kWindowsObserverTarget,
              std::string(kObserved) + match->preset_name + " (" + window.title + ")");
  } else {
    write_log(settings_, LogLevel::Warn, kWindowsObserverTarget, std::string(kObserved) + sent.error());
  }
  // A line that failed is not tried again: the next change is what counts.
  state.last_preset = match->preset_name;
}

// Answers an error text when the runtime or recognition cannot start, and nothing when
// keep_running asks for a stop. Without that hook the loop goes on until something throws.
std::optional<std::string> run_serum_preset_observer(ObserverPlatform& platform, ObserverSettings settings) {
  if (auto started = platform.start_runtime(); !started) return std::string(kRuntimeFailed) + started.error();
  if (auto engine = platform.start_recognition(); !engine) return std::string(kOcrUnavailable) + engine.error();
  // Copied out before settings is moved into the observer on the next line; afterwards the
  // original can no longer be relied on.
  auto keep_running = settings.keep_running;
  SerumPresetObserver observer(platform, std::move(settings));
  while (!keep_running || keep_running()) platform.sleep(observer.pass());
  return std::nullopt;
}

// Answers nothing to its caller: being disabled, having no platform and failing to start are each
// told through the log alone.
void start_serum_preset_observer(ObserverStart start) {
  const ObserverSettings& settings = start.settings;
  // Checked before the platform is opened, so a disabled observer starts nothing at all.
  if (observer_disabled(read_env(settings, kDisableObserverVariable))) {
    write_log(settings, LogLevel::Info, kObserverTarget, kDisabledText);
    return;
  }
  if (!start.open_platform) {
    write_log(settings, LogLevel::Warn, kObserverTarget, std::string(kDidNotStart) + "no desktop to watch");
    return;
  }
  auto opened = start.open_platform();
  if (!opened) {
    write_log(settings, LogLevel::Warn, kObserverTarget, std::string(kDidNotStart) + opened.error());
    return;
  }
  // Shared ownership keeps the thread's body copyable, as std::function requires.
  std::shared_ptr<ObserverPlatform> platform = std::move(*opened);
  // The body holds its own share of the platform and its own copy of the settings, so both stay
  // alive on the thread after this function has returned.
  auto body = [platform, settings = start.settings] { serum_preset_observer_thread(*platform, settings); };
  auto started = start.start_thread ? start.start_thread(body) : start_detached_thread(body);
  if (!started) write_log(settings, LogLevel::Warn, kObserverTarget, std::string(kDidNotStart) + started.error());
}

}  // namespace tarrow
