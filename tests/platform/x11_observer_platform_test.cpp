// The preset observer on a real X server (Xvfb): a window with the plug-in's
// class and title paints a preset name, Tesseract reads it, and the change
// reaches a capture listener as one line.
#include "platform/linux/observer/x11_observer_platform.h"

#include "base/json_read.h"
#include "capture/listener_harness.h"
#include "capture/serum_preset_observer.h"
#include "support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// POSIX leaves this declaration to the program; start() passes it on so that Xvfb inherits the
// test's environment.
extern char** environ;

namespace tarrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The window has to fit on the 1920x1200 screen that Xvfb is started with, and the same size is
// handed to label_strip and window_picture.
constexpr uint32_t kWidth = 1600;
constexpr uint32_t kHeight = 1000;
// The last test expects the part after "2/3-" back as the track name, "Lead Synth".
constexpr const char* kTitle = "Serum 2/3-Lead Synth";

// Tests pred before the clock, so it runs at least once and a success that comes late still
// counts. False means the limit passed with pred still failing.
template <class Pred>
bool wait_until(Pred pred, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// An empty PATH entry stands for the current folder. The result contains a slash in that case too
// ("./Xvfb"), which matters because posix_spawn, unlike posix_spawnp, does not search PATH.
std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

// An Xvfb of the test's own, on the first free display.
class Xvfb {
 public:
  ~Xvfb() {
    // The guard matters: kill with -1 would signal every process the user may signal. Waiting for
    // the exit reaps the child and keeps its log folder in place until it is gone, as members are
    // destroyed after this body.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // With -displayfd the server picks a free display itself and writes its number and a newline to
  // descriptor 3 once it accepts clients. Reading that pipe therefore both waits for the server
  // and learns its name. On failure the error carries the server's log.
  std::expected<void, std::string> start(const std::string& binary) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both pipe ends are close-on-exec, but the copy made by dup2 is not, so descriptor 3 is the
    // child's one way to the pipe.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const std::string log = (log_dir_.path() / "xvfb.log").string();
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Without -noreset the server would reset itself whenever its last client leaves, which
    // happens between tests. The 24-bit screen gives colours of one byte each.
    std::vector<std::string> args = {binary, "-displayfd", "3", "-screen", "0", "1920x1200x24", "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must neither grow nor go away before the
    // spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent's write end is closed next; while it stayed open, a server that died early would
    // never show as end of file on the read end.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      // After a failed spawn the value of pid_ is unspecified, and the destructor must not signal
      // it.
      pid_ = -1;
      return std::unexpected("could not run " + binary);
    }
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Polls in slices of 200 ms so the deadline is checked even when nothing arrives. The number
    // may come in pieces, so bytes are gathered until the newline; end of file stops the wait
    // early.
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[32];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    // pid_ stays set on this path, so the destructor still stops a server that was merely too
    // slow.
    if (number.find('\n') == std::string::npos) {
      std::ifstream in(log);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      return std::unexpected("Xvfb gave no display number: " + text);
    }
    // "7\n" becomes ":7".
    display_ = ":" + number.substr(0, number.find('\n'));
    return {};
  }

  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  test::TempDir log_dir_;
};

// A top-level window that stands in for the plug-in: black, with a text drawn
// large and white where the plug-in shows its preset name.
class PluginWindow {
 public:
  // Each window has its own connection, as a separate program would. A constructor cannot return
  // an error, so callers check ready() first. The title goes either into _NET_WM_NAME as UTF-8 or
  // into the older WM_NAME as STRING, which is Latin-1.
  PluginWindow(const std::string& display, const std::string& klass, const std::string& title, bool utf8_title = true)
      : display_(XOpenDisplay(display.c_str())) {
    if (!display_) return;
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, kWidth, kHeight, 0,
                                  BlackPixel(display_, screen), BlackPixel(display_, screen));
    std::string name = "serum2";
    XClassHint hint{name.data(), const_cast<char*>(klass.c_str())};
    XSetClassHint(display_, window_, &hint);
    if (utf8_title) {
      XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_NAME", False),
                      XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    } else {
      XChangeProperty(display_, window_, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    }
    canvas_ = XCreatePixmap(display_, window_, kWidth, kHeight, DefaultDepth(display_, screen));
    gc_ = XCreateGC(display_, canvas_, 0, nullptr);
    font_ = XLoadQueryFont(display_, "fixed");
    // Must come before XMapWindow, or the MapNotify awaited below could be missed.
    XSelectInput(display_, window_, StructureNotifyMask);
    XMapWindow(display_, window_);
    XFlush(display_);
    // XNextEvent blocks on an empty queue; asking XPending first leaves the time limit to
    // wait_until.
    mapped_ = wait_until(
        [this] {
          while (XPending(display_)) {
            XEvent e;
            XNextEvent(display_, &e);
            if (e.type == MapNotify) return true;
          }
          return false;
        },
        30s);
  }

  // XCloseDisplay comes last because the other calls need the connection. It also waits for the
  // server to handle them, so the window is gone when the destructor returns.
  ~PluginWindow() {
    if (!display_) return;
    if (font_) XFreeFont(display_, font_);
    if (gc_) XFreeGC(display_, gc_);
    if (canvas_) XFreePixmap(display_, canvas_);
    if (window_) XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }

  bool ready() const { return display_ && mapped_ && font_; }
  Window id() const { return window_; }

  // Paints `text` twice its font's size inside the label strip, `shift` pixels
  // to the right, in one step: the picture is built off screen and becomes
  // the window's background.
  void paint(const std::string& text, int shift) {
    const int screen = DefaultScreen(display_);
    XSetForeground(display_, gc_, BlackPixel(display_, screen));
    XFillRectangle(display_, canvas_, gc_, 0, 0, kWidth, kHeight);

    const int glyph_w = XTextWidth(font_, text.c_str(), static_cast<int>(text.size()));
    const int glyph_h = font_->ascent + font_->descent;
    // The text is first drawn at its own size on a small pixmap, then read back so that its pixels
    // can be enlarged.
    Pixmap glyphs = XCreatePixmap(display_, window_, glyph_w, glyph_h, DefaultDepth(display_, screen));
    XFillRectangle(display_, glyphs, gc_, 0, 0, glyph_w, glyph_h);
    XSetForeground(display_, gc_, WhitePixel(display_, screen));
    XSetFont(display_, gc_, font_->fid);
    XDrawString(display_, glyphs, gc_, 0, font_->ascent, text.c_str(), static_cast<int>(text.size()));
    XImage* image = XGetImage(display_, glyphs, 0, 0, glyph_w, glyph_h, AllPlanes, ZPixmap);
    const LabelStrip strip = label_strip(kWidth, kHeight);
    constexpr int kScale = 2;
    const int left = static_cast<int>(strip.left) + 12 + shift;
    // Centres the enlarged text in the strip: a strip 60 high and glyphs 13 high would give (60 -
    // 26) / 2 = 17 pixels above the text.
    const int top = static_cast<int>(strip.top) + (static_cast<int>(strip.height) - glyph_h * kScale) / 2;
    std::vector<XRectangle> dots;
    for (int y = 0; y < glyph_h; ++y) {
      for (int x = 0; x < glyph_w; ++x) {
        // Each pixel that is not black becomes a 2x2 square: glyph pixel (3, 5) lands at left + 6,
        // top + 10.
        if (XGetPixel(image, x, y) == BlackPixel(display_, screen)) continue;
        dots.push_back(XRectangle{static_cast<short>(left + x * kScale), static_cast<short>(top + y * kScale),
                                  kScale, kScale});
      }
    }
    XDestroyImage(image);
    XFreePixmap(display_, glyphs);
    XFillRectangles(display_, canvas_, gc_, dots.data(), static_cast<int>(dots.size()));
    // Set again on each paint, since X does not promise that later drawing into a background
    // pixmap shows. The server fills the window from it, so no Expose events need handling here.
    XSetWindowBackgroundPixmap(display_, window_, canvas_);
    XClearWindow(display_, window_);
    // Waits until the server has done the drawing, so a capture over another connection sees the
    // new picture.
    XSync(display_, False);
  }

  void unmap() {
    XUnmapWindow(display_, window_);
    XSync(display_, False);
  }

 private:
  Display* display_;
  Window window_ = 0;
  Pixmap canvas_ = 0;
  GC gc_ = nullptr;
  XFontStruct* font_ = nullptr;
  bool mapped_ = false;
};

// Passes every call on, noting the texts read and the passes made.
class RecordingPlatform final : public ObserverPlatform {
 public:
  // Keeps a reference, so the wrapped platform must outlive this object.
  explicit RecordingPlatform(ObserverPlatform& inner) : inner_(inner) {}
  std::expected<void, std::string> start_runtime() override { return inner_.start_runtime(); }
  std::expected<void, std::string> start_recognition() override { return inner_.start_recognition(); }
  void list_windows(const std::function<bool(const TopLevelWindow&)>& visit) override {
    inner_.list_windows(visit);
    // Counted after the inner call returns, so the number stands for finished listings.
    ++passes;
  }
  std::optional<WindowRect> window_rect(WindowHandle h) override { return inner_.window_rect(h); }
  std::optional<Picture> window_picture(WindowHandle h, uint32_t w, uint32_t ht) override {
    return inner_.window_picture(h, w, ht);
  }
  std::expected<std::string, std::string> recognize_text(const Picture& image) override {
    // Recognition runs outside the lock, so texts() is not held up by it. A failure is noted as
    // well, which lets a test waiting for one more text go on.
    auto text = inner_.recognize_text(image);
    std::lock_guard lock(mutex_);
    texts_.push_back(text ? *text : "<failed: " + text.error() + ">");
    return text;
  }
  const Clock& clock() const override { return inner_.clock(); }
  void sleep(std::chrono::milliseconds d) override { inner_.sleep(d); }

  // Returns a copy, because the observer's thread may append while the test looks at the result.
  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }

  std::atomic<size_t> passes{0};

 private:
  ObserverPlatform& inner_;
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

// One server is shared by the whole suite. Its start leaves a skip reason or an error in static
// strings, and SetUp turns them into a skip or a failure for each test: a missing program skips, a
// server that will not start fails.
class X11ObserverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto binary = find_program("Xvfb");
    if (!binary) {
      skip_reason_ = "Xvfb is not installed (Debian package xvfb)";
      return;
    }
    server_ = new Xvfb();
    if (auto started = server_->start(*binary); !started) start_error_ = started.error();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
    ASSERT_TRUE(start_error_.empty()) << start_error_;
  }

  std::unique_ptr<ObserverPlatform> open() {
    auto platform = make_x11_observer_platform(server_->display());
    // The streamed error() is evaluated only when the check fails, so it is not called on a
    // platform that opened. The null result then stops the caller at its own ASSERT_TRUE.
    EXPECT_TRUE(platform) << platform.error();
    return platform ? std::move(*platform) : nullptr;
  }

  static const std::string& display() { return server_->display(); }

  static inline Xvfb* server_ = nullptr;
  static inline std::string skip_reason_;
  static inline std::string start_error_;
};

std::vector<TopLevelWindow> windows_of(ObserverPlatform& platform) {
  std::vector<TopLevelWindow> out;
  platform.list_windows([&](const TopLevelWindow& w) {
    out.push_back(w);
    // True asks for the next window, so the listing runs to its end.
    return true;
  });
  return out;
}

std::optional<TopLevelWindow> find_window(ObserverPlatform& platform, Window id) {
  for (const auto& w : windows_of(platform)) {
    if (w.handle == id) return w;
  }
  return std::nullopt;
}

TEST(X11ObserverPlatform, WithoutADisplayItSaysWhy) {
  const char* saved = std::getenv("DISPLAY");
  // Copied because the pointer from getenv may not survive unsetenv.
  const std::string kept = saved ? saved : "";
  ::unsetenv("DISPLAY");
  auto platform = make_x11_observer_platform();
  // Restored before the first ASSERT, which would leave the test at once and the variable unset
  // for later ones.
  if (saved) ::setenv("DISPLAY", kept.c_str(), 1);
  ASSERT_FALSE(platform);
  EXPECT_EQ(platform.error(), "there is no X display to watch (DISPLAY is not set)");

  platform = make_x11_observer_platform(":65000");
  ASSERT_FALSE(platform);
  EXPECT_EQ(platform.error(), "cannot open the X display \":65000\"");
}

TEST_F(X11ObserverTest, ListsWindowsWithTheirClassTitleAndPlace) {
  auto platform = open();
  ASSERT_TRUE(platform);
  PluginWindow serum(display(), "Vst3PlugWindow", "Serum 2/3-Lead Synth \xe2\x99\xaa");
  // Byte e9 is a Latin-1 letter and not valid UTF-8 on its own; the platform has to return it as
  // the two bytes c3 a9.
  PluginWindow latin(display(), "Vst3PlugWindow", "Serum 2/4-Caf\xe9", false);
  ASSERT_TRUE(serum.ready() && latin.ready());

  auto found = find_window(*platform, serum.id());
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->visible);
  EXPECT_EQ(found->class_name, "Vst3PlugWindow");
  EXPECT_EQ(found->title, "Serum 2/3-Lead Synth \xe2\x99\xaa");
  found = find_window(*platform, latin.id());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->title, "Serum 2/4-Caf\xc3\xa9");

  auto rect = platform->window_rect(serum.id());
  ASSERT_TRUE(rect);
  EXPECT_EQ(rect->right - rect->left, kWidth);
  EXPECT_EQ(rect->bottom - rect->top, kHeight);

  // An unmapped window still exists, so it stays in the list and merely loses its visible flag.
  latin.unmap();
  found = find_window(*platform, latin.id());
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->visible);
}

TEST_F(X11ObserverTest, CapturesTheWindowAsBlueGreenRedAndAFixedFourthByte) {
  auto platform = open();
  ASSERT_TRUE(platform);
  PluginWindow serum(display(), "Vst3PlugWindow", kTitle);
  ASSERT_TRUE(serum.ready());
  serum.paint("Crystal Keys", 0);
  auto picture = platform->window_picture(serum.id(), kWidth, kHeight);
  ASSERT_TRUE(picture);
  // Four bytes a pixel without row padding: 1600 * 1000 * 4 = 6,400,000.
  ASSERT_EQ(picture->bytes.size(), size_t{kWidth} * kHeight * 4);
  size_t white = 0;
  for (size_t i = 0; i < picture->bytes.size(); i += 4) {
    // X gives the unused byte of a 24-bit pixel no defined value; fixing it lets equal pictures
    // compare and hash as equal.
    EXPECT_EQ(picture->bytes[i + 3], 255) << i;
    if (picture->bytes[i] == 255 && picture->bytes[i + 1] == 255 && picture->bytes[i + 2] == 255) ++white;
  }
  // Without this lower bound a picture that is entirely black would pass the strip comparison
  // below with 0 on both sides.
  EXPECT_GT(white, 100u);
  // Every white pixel is inside the label strip.
  auto strip = cut_label_strip(*picture, label_strip(kWidth, kHeight));
  ASSERT_TRUE(strip);
  size_t white_in_strip = 0;
  // The window holds just black and white, so one byte of each pixel is enough to tell them apart.
  for (size_t i = 0; i < strip->bytes.size(); i += 4) white_in_strip += strip->bytes[i] == 255 ? 1 : 0;
  EXPECT_EQ(white_in_strip, white);
  // The same window captured again hashes the same.
  auto again = platform->window_picture(serum.id(), kWidth, kHeight);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->bytes, picture->bytes);
}

TEST_F(X11ObserverTest, AWindowThatIsGoneFailsQuietly) {
  auto platform = open();
  ASSERT_TRUE(platform);
  Window gone = 0;
  {
    PluginWindow serum(display(), "Vst3PlugWindow", kTitle);
    ASSERT_TRUE(serum.ready());
    gone = serum.id();
  }
  // The id now names nothing, and the server answers requests for it with an error. Xlib's default
  // handler would end the process on that, so the platform has to catch it and return an empty
  // result.
  EXPECT_FALSE(platform->window_picture(gone, kWidth, kHeight));
  EXPECT_FALSE(platform->window_rect(gone));
  EXPECT_FALSE(find_window(*platform, gone));
  // An unmapped window has no picture either.
  PluginWindow hidden(display(), "Vst3PlugWindow", kTitle);
  ASSERT_TRUE(hidden.ready());
  hidden.unmap();
  EXPECT_FALSE(platform->window_picture(hidden.id(), kWidth, kHeight));
}

// The observer runs on its own thread against the real server while this thread paints names and
// watches two ends: the texts recognised, through RecordingPlatform, and the lines the listener
// received. The first name sets the window's starting point; the second has to produce exactly one
// line.
TEST_F(X11ObserverTest, OneLineReachesTheListenerAfterThePresetNameChanges) {
  auto x11 = open();
  ASSERT_TRUE(x11);
  if (auto ocr = x11->start_recognition(); !ocr) {
    GTEST_SKIP() << "Tesseract cannot recognise English here (Debian package tesseract-ocr-eng): " << ocr.error();
  }
  RecordingPlatform platform(*x11);

  test::TempDir profile;
  const fs::path presets = profile.path() / "Documents/Xfer/Serum 2 Presets/Presets/Factory";
  fs::create_directories(presets);
  const std::string first = "Velvet Strings";
  const std::string second = "Crystal Keys";
  // The two presets differ in extension, so the index count of 2 shows that both .SerumPreset and
  // .fxp files are taken in.
  std::ofstream(presets / (first + ".SerumPreset")) << "preset";
  std::ofstream(presets / (second + ".fxp")) << "preset";
  const SerumPresetIndex index = build_serum_preset_index(profile.path().string());
  ASSERT_EQ(index.files.size(), 2u);

  test::ListenerHarness listener;
  ASSERT_TRUE(listener.start());

  std::mutex log_mutex;
  std::vector<std::string> log;
  std::atomic<bool> running{true};
  ObserverSettings settings;
  settings.capture_address = listener.address();
  // Answers for USERPROFILE alone, so the observer's lookups through env do not depend on the
  // machine's own environment.
  settings.env = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "USERPROFILE") return profile.path().string();
    return std::nullopt;
  };
  // Called from the observer's thread while report() may read the log on this one, hence the lock.
  settings.log = [&](LogLevel, std::string_view, std::string_view text) {
    std::lock_guard lock(log_mutex);
    log.emplace_back(text);
  };
  settings.keep_running = [&] { return running.load(); };
  auto report = [&] {
    std::string out = "recognised:";
    for (const auto& t : platform.texts()) out += " [" + t + "]";
    std::lock_guard lock(log_mutex);
    out += "\nlog:";
    for (const auto& l : log) out += "\n  " + l;
    return out;
  };

  PluginWindow serum(display(), "Vst3PlugWindow", kTitle);
  ASSERT_TRUE(serum.ready());

  // Paints the name (moved a pixel each try, so a misread image is replaced
  // by a new one) until the observer reads it as that preset.
  auto show_until_read = [&](const std::string& name, int tries) {
    for (int shift = 0; shift < tries; ++shift) {
      // Counted before painting, so a text read right after the paint is not missed.
      const size_t before = platform.texts().size();
      serum.paint(name, shift);
      if (!wait_until([&] { return platform.texts().size() > before; }, 90s)) return false;
      auto match = match_preset_text(index, platform.texts().back());
      if (match && match->preset_name == name) return true;
    }
    return false;
  };

  std::optional<std::string> ended;
  std::thread loop([&] { ended = run_serum_preset_observer(platform, settings); });
  // A failed ASSERT returns from the test early, and destroying a thread that is still joinable
  // ends the process. This guard is declared after what the thread uses, so it stops and joins it
  // first. now() may be called twice, as joinable() is false after the first join.
  struct Join {
    std::atomic<bool>& running;
    std::thread& loop;
    void now() {
      running = false;
      if (loop.joinable()) loop.join();
    }
    ~Join() { now(); }
  } join{running, loop};

  ASSERT_TRUE(show_until_read(first, 4)) << report();
  EXPECT_TRUE(listener.handled().empty()) << "the first preset of a window is only its start\n" << report();

  ASSERT_TRUE(show_until_read(second, 4)) << report();
  ASSERT_TRUE(wait_until([&] { return !listener.handled().empty(); }, 30s)) << report();
  // Eight more listings after the first line give a repeated line time to show up before the count
  // is checked.
  const size_t passes = platform.passes.load();
  ASSERT_TRUE(wait_until([&] { return platform.passes.load() >= passes + 8; }, 60s));
  const auto lines = listener.handled();
  ASSERT_EQ(lines.size(), 1u) << report();

  const Json line = parse_json(lines[0]).value();
  EXPECT_EQ(line["event_type"], "device_preset_changed");
  EXPECT_EQ(line["protocol"], "tarrow.v2");
  EXPECT_EQ(line["source"], "serum_window_observer");
  EXPECT_EQ(line["title"], "Serum 2 preset: " + second);
  EXPECT_EQ(line["description"], "Loaded " + second + " in Serum 2.");
  const Json& payload = line["payload"];
  EXPECT_EQ(payload["preset_name"], second);
  EXPECT_EQ(payload["preset_path"], (presets / (second + ".fxp")).string());
  EXPECT_EQ(payload["track_name"], "Lead Synth");
  EXPECT_EQ(payload["window_title"], kTitle);
  EXPECT_EQ(payload["device_name"], "Serum 2");
  EXPECT_EQ(payload["observer"], "serum_window_label");
  EXPECT_EQ(payload["capture_hash"].get<std::string>().size(), 8u);
  // The line on the wire is the one the observer builds from what it read.
  std::optional<std::string> path;
  if (!payload["preset_path"].is_null()) path = payload["preset_path"].get<std::string>();
  const PresetMatch match{payload["preset_name"].get<std::string>(), payload["ocr_text"].get<std::string>(), path,
                          payload["match_kind"].get<std::string>()};
  // The hash travels as eight hex digits, which is 32 bits, so the value from stoul fits the cast.
  const uint32_t hash = static_cast<uint32_t>(std::stoul(payload["capture_hash"].get<std::string>(), nullptr, 16));
  // The listener's copy lacks the newline that ends a line on the wire, so it is added back before
  // comparing.
  EXPECT_EQ(lines[0] + "\n", serum_preset_line(kTitle, hash, match, line["timestamp_ms"].get<uint64_t>()));
  // The thread writes ended without a lock, so it has to be joined before the value is read.
  join.now();
  EXPECT_EQ(ended, std::nullopt);
}

}  // namespace
}  // namespace tarrow
