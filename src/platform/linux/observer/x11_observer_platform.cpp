#include "platform/linux/observer/x11_observer_platform.h"

#include "platform/linux/program_modules.h"
#include "base/text.h"

#include <omp.h>
#include <tesseract/baseapi.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

// Xlib's macros (None, Status, Bool) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tarrow {
namespace {

constexpr std::string_view kOcrLanguage = "eng";
// White space around the text helps the engine find the line's edges.
constexpr uint32_t kOcrMargin = 32;
constexpr int kOcrResolution = 300;

// Xlib reports protocol errors to one handler for the whole process. Errors on
// the observer's displays are expected (a window closes between two calls) and
// show in the failing call's result; every other display keeps the handler
// it had.
std::mutex g_displays_mutex;
std::set<Display*> g_observer_displays;
XErrorHandler g_previous_handler = nullptr;
std::once_flag g_handler_once;

int on_x_error(Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(g_displays_mutex);
    if (g_observer_displays.contains(display)) return 0;
  }
  return g_previous_handler ? g_previous_handler(display, event) : 0;
}

void watch_errors_of(Display* display) {
  std::call_once(g_handler_once, [] { g_previous_handler = XSetErrorHandler(on_x_error); });
  std::lock_guard lock(g_displays_mutex);
  g_observer_displays.insert(display);
}

void forget_errors_of(Display* display) {
  std::lock_guard lock(g_displays_mutex);
  g_observer_displays.erase(display);
}

std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return out;
}

// One colour channel of a pixel, scaled to 8 bits.
uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const unsigned long value = (pixel & mask) >> shift;
  if (bits >= 8) return static_cast<uint8_t>(value >> (bits - 8));
  const unsigned long top = (1UL << bits) - 1;
  return static_cast<uint8_t>(value * 255 / top);
}

class X11ObserverPlatform final : public ObserverPlatform {
 public:
  X11ObserverPlatform(Display* display, std::shared_ptr<const Clock> clock)
      : display_(display), clock_(std::move(clock)) {
    watch_errors_of(display_);
    client_list_ = XInternAtom(display_, "_NET_CLIENT_LIST", False);
    wm_name_ = XInternAtom(display_, "_NET_WM_NAME", False);
    utf8_string_ = XInternAtom(display_, "UTF8_STRING", False);
  }

  ~X11ObserverPlatform() override {
    if (ocr_) ocr_->End();
    forget_errors_of(display_);
    XCloseDisplay(display_);
  }

  std::expected<void, std::string> start_runtime() override { return {}; }

  std::expected<void, std::string> start_recognition() override {
    if (ocr_) return {};
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    if (api->Init(nullptr, std::string(kOcrLanguage).c_str()) != 0) {
      return std::unexpected("Tesseract could not load its English language data (is tesseract-ocr-eng installed?)");
    }
    // The label is one line of text; the engine should not look for columns.
    api->SetPageSegMode(tesseract::PSM_SINGLE_LINE);
    api->SetVariable("debug_file", "/dev/null");
    ocr_ = std::move(api);
    return {};
  }

  void list_windows(const std::function<bool(const TopLevelWindow&)>& visit) override {
    for (const Window id : top_level_windows()) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display_, id, &attributes)) continue;  // closed meanwhile
      TopLevelWindow window;
      window.handle = id;
      window.visible = attributes.map_state == IsViewable;
      window.class_name = class_of(id);
      window.title = title_of(id);
      if (!visit(window)) return;
    }
  }

  std::optional<WindowRect> window_rect(WindowHandle handle) override {
    const auto id = static_cast<Window>(handle);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, id, &attributes)) return std::nullopt;
    int x = 0;
    int y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(display_, id, DefaultRootWindow(display_), 0, 0, &x, &y, &child)) return std::nullopt;
    return WindowRect{x, y, int64_t{x} + attributes.width, int64_t{y} + attributes.height};
  }

  std::optional<Picture> window_picture(WindowHandle handle, uint32_t width, uint32_t height) override {
    if (width == 0 || height == 0) return std::nullopt;
    XImage* image = XGetImage(display_, static_cast<Window>(handle), 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    auto picture = to_picture(image, width, height);
    XDestroyImage(image);
    return picture;
  }

  std::expected<std::string, std::string> recognize_text(const Picture& image) override {
    if (!ocr_) return std::unexpected("text recognition was not started");
    if (image.width == 0 || image.height == 0 || image.bytes.size() != size_t{image.width} * image.height * 4) {
      return std::unexpected("the image has no pixels");
    }
    // The engine reads dark text on a light ground best: the observer's image
    // is light text on black, so it is turned over, with a margin around it.
    const uint32_t width = image.width + 2 * kOcrMargin;
    const uint32_t height = image.height + 2 * kOcrMargin;
    std::vector<uint8_t> grey(size_t{width} * height, 255);
    for (uint32_t y = 0; y < image.height; ++y) {
      const uint8_t* in = image.bytes.data() + size_t{y} * image.width * 4;
      uint8_t* out = grey.data() + (size_t{y} + kOcrMargin) * width + kOcrMargin;
      for (uint32_t x = 0; x < image.width; ++x) {
        const unsigned level = (in[x * 4] + in[x * 4 + 1] + in[x * 4 + 2]) / 3;
        out[x] = static_cast<uint8_t>(255 - level);
      }
    }
    // The engine splits its work over OpenMP threads that wait on each other
    // at every step: on a busy machine (Live playing, or builds running) one
    // line then takes minutes, not a fraction of a second. One short line
    // gains nothing from more threads, so the engine runs on this thread
    // alone; the setting belongs to this thread and leaves any other OpenMP
    // work in the process as it was.
    omp_set_num_threads(1);
    omp_set_dynamic(1);
    ocr_->SetImage(grey.data(), static_cast<int>(width), static_cast<int>(height), 1, static_cast<int>(width));
    ocr_->SetSourceResolution(kOcrResolution);
    char* text = ocr_->GetUTF8Text();
    if (!text) {
      ocr_->Clear();
      return std::unexpected("Tesseract found no text");
    }
    std::string out = to_valid_utf8(text);
    delete[] text;
    ocr_->Clear();
    return out;
  }

  const Clock& clock() const override { return *clock_; }

  void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

 private:
  // A window manager lists the client windows it manages; without one they
  // are the children of the root window. Top-most first either way.
  std::vector<Window> top_level_windows() {
    std::vector<Window> ids;
    const Window root = DefaultRootWindow(display_);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, root, client_list_, 0, 65'536, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        data && type == XA_WINDOW && format == 32) {
      const auto* list = reinterpret_cast<const unsigned long*>(data);
      ids.assign(list, list + count);
      std::reverse(ids.begin(), ids.end());
    }
    if (data) XFree(data);
    if (!ids.empty()) return ids;

    Window root_back = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(display_, root, &root_back, &parent, &children, &n) && children) {
      ids.assign(children, children + n);
      std::reverse(ids.begin(), ids.end());
    }
    if (children) XFree(children);
    return ids;
  }

  std::string class_of(Window id) {
    XClassHint hint{nullptr, nullptr};
    std::string out;
    if (XGetClassHint(display_, id, &hint)) {
      if (hint.res_class) out = latin1_to_utf8(hint.res_class);
    }
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return out;
  }

  std::string title_of(Window id) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> title;
    if (XGetWindowProperty(display_, id, wm_name_, 0, 4'096, False, utf8_string_, &type, &format, &count, &after,
                           &data) == Success &&
        data && type == utf8_string_ && format == 8) {
      title = to_valid_utf8(std::string_view(reinterpret_cast<const char*>(data), count));
    }
    if (data) XFree(data);
    if (title) return *title;

    XTextProperty property{};
    if (!XGetWMName(display_, id, &property) || !property.value) return {};
    std::string out;
    const std::string_view raw(reinterpret_cast<const char*>(property.value), property.nitems);
    if (property.encoding == XA_STRING) {
      out = latin1_to_utf8(raw);
    } else if (property.encoding == utf8_string_) {
      out = to_valid_utf8(raw);
    } else {
      char** list = nullptr;
      int n = 0;
      if (Xutf8TextPropertyToTextList(display_, &property, &list, &n) >= Success && list && n > 0) {
        out = to_valid_utf8(list[0]);
      } else {
        out = to_valid_utf8(raw);
      }
      if (list) XFreeStringList(list);
    }
    XFree(property.value);
    return out;
  }

  // Blue, green, red and a fourth byte that is always 255, so the picture of
  // an unchanged window never changes.
  static std::optional<Picture> to_picture(XImage* image, uint32_t width, uint32_t height) {
    Picture picture{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
    const bool plain = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xFF0000 &&
                       image->green_mask == 0xFF00 && image->blue_mask == 0xFF;
    if (plain) {
      for (uint32_t y = 0; y < height; ++y) {
        uint8_t* out = picture.bytes.data() + size_t{y} * width * 4;
        std::memcpy(out, image->data + size_t{y} * image->bytes_per_line, size_t{width} * 4);
        for (uint32_t x = 0; x < width; ++x) out[x * 4 + 3] = 255;
      }
      return picture;
    }
    if (image->red_mask == 0 || image->green_mask == 0 || image->blue_mask == 0) return std::nullopt;
    for (uint32_t y = 0; y < height; ++y) {
      uint8_t* out = picture.bytes.data() + size_t{y} * width * 4;
      for (uint32_t x = 0; x < width; ++x) {
        const unsigned long pixel = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
        out[x * 4] = channel(pixel, image->blue_mask);
        out[x * 4 + 1] = channel(pixel, image->green_mask);
        out[x * 4 + 2] = channel(pixel, image->red_mask);
        out[x * 4 + 3] = 255;
      }
    }
    return picture;
  }

  Display* display_;
  std::shared_ptr<const Clock> clock_;
  Atom client_list_ = 0;
  Atom wm_name_ = 0;
  Atom utf8_string_ = 0;
  std::unique_ptr<tesseract::TessBaseAPI> ocr_;
};

}  // namespace

std::expected<std::unique_ptr<ObserverPlatform>, std::string> make_x11_observer_platform(
    std::optional<std::string> display, std::shared_ptr<const Clock> clock) {
  if (!display) {
    auto named = x11_display_from_environment();
    if (!named) return std::unexpected(named.error());
    display = std::move(*named);
  }
  Display* opened = XOpenDisplay(display->c_str());
  if (!opened) return std::unexpected("cannot open the X display \"" + *display + "\"");
  return std::make_unique<X11ObserverPlatform>(opened, std::move(clock));
}

}  // namespace tarrow

// What the program calls once it has loaded this module.
extern "C" __attribute__((visibility("default"))) void tarrow_observer_module_open(
    const std::string* display, const std::shared_ptr<const tarrow::Clock>* clock,
    std::expected<std::unique_ptr<tarrow::ObserverPlatform>, std::string>* out) {
  *out = tarrow::make_x11_observer_platform(*display, *clock);
}
