/*
 * Runs the GTK main loop and holds the page window, the tray indicator and the picture-taking that
 * hang on it. Work from elsewhere enters through post(), which queues it for the loop; GTK signals
 * enter through static handlers that get the GtkDesktop as their data pointer and pass the event
 * on to the stored callbacks. The window and view pointers are the shared state: they are null
 * before creation and again after the window is destroyed, so the window methods test them first.
 * make_gtk_platform() has to initialise GTK before anything else here is used.
 */
#include "platform/linux/desktop/desktop.h"

#include "base/json_write.h"
#include "platform/app_paths.h"
#include "platform/linux/opener_linux.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>

namespace tarrow {

std::shared_ptr<Dialogs> gtk_dialogs();
std::shared_ptr<Notifier> libnotify_notifier();

namespace {

using Task = std::function<void()>;

// The pixbuf does not copy the pixels it is given, so they are put in a vector of their own that
// lives until the pixbuf's last reference goes and the callback deletes it. `rgba` must hold size
// × size × 4 bytes: at size 32 a row is 128 bytes and the whole 4,096.
GdkPixbuf* pixbuf_of(const std::vector<unsigned char>& rgba, int size) {
  auto* copy = new std::vector<unsigned char>(rgba);
  return gdk_pixbuf_new_from_data(copy->data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4,
                                  [](guchar*, gpointer data) { delete static_cast<std::vector<unsigned char>*>(data); },
                                  copy);
}

// Release builds (NDEBUG) refuse the tools whatever the environment says; other builds need
// TARROW_DEVTOOLS to be exactly 1.
bool developer_tools_allowed() {
#ifdef NDEBUG
  return false;
#else
  const char* v = std::getenv("TARROW_DEVTOOLS");
  return v && std::string_view(v) == "1";
#endif
}

class GtkDesktop final : public DesktopShell {
 public:
  explicit GtkDesktop(std::shared_ptr<Opener> opener) : opener_(std::move(opener)) {}

  int run() override {
    // An exit() that came before the loop started has already left its code, and gtk_main() would
    // then wait for a quit that had nothing to stop.
    if (!exit_code_) gtk_main();
    ended_ = true;
    return exit_code_.value_or(0);
  }

  bool post(Task task) override {
    // Once the loop has ended nothing would run the task, so the caller is told. A task accepted
    // just before the end may still never run.
    if (ended_) return false;
    // The task moves to the heap because it outlives this call. GLib calls the last function when
    // it drops the source, so the task is freed there and not in the callback. The default
    // priority puts tasks ahead of GTK's redraws, which an ordinary idle source would wait behind.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          // An exception must not travel through GLib's C frames, so it stops here.
          try {
            (*static_cast<Task*>(data))();
          } catch (...) {
            // One failed task must not end the program's loop.
          }
          // Removing the source makes the task run once; otherwise the loop would call it again
          // and again.
          return G_SOURCE_REMOVE;
        },
        new Task(std::move(task)), [](gpointer data) { delete static_cast<Task*>(data); });
    return true;
  }

  void exit(int code) override {
    // The first code wins; a later exit() does not change what run() answers.
    if (!exit_code_) exit_code_ = code;
    ended_ = true;
    // gtk_main_quit() is valid only inside a running gtk_main(); before that, the stored code
    // alone makes run() return at once.
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  bool has_main_window() override { return window_ != nullptr; }
  void unminimize_main_window() override {
    if (window_) gtk_window_deiconify(GTK_WINDOW(window_));
  }
  void show_main_window() override {
    if (window_) gtk_widget_show_all(window_);
  }
  void focus_main_window() override {
    if (window_) gtk_window_present(GTK_WINDOW(window_));
  }
  void hide_main_window() override {
    if (window_) gtk_widget_hide(window_);
  }

  std::expected<void, std::string> create_main_window(const WindowConfig& config, const std::string& url,
                                                      std::function<bool()> on_close_requested) override {
    on_close_ = std::move(on_close_requested);
    // The origin is the part of the url before the first slash after the scheme. With "http" the
    // "://" is found at 4, so the search starts at 7, past both of its slashes. A url with no path
    // gives npos, and substr then keeps all of it.
    const auto scheme_end = url.find("://");
    const auto path_start = url.find('/', scheme_end == std::string::npos ? 0 : scheme_end + 3);
    origin_ = url.substr(0, path_start);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window_, config.label.c_str());
    gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    // The icon comes from create_tray(), so the window gets it only when the tray was made first.
    if (icon_) gtk_window_set_icon(GTK_WINDOW(window_), icon_);

    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, developer_tools_allowed());
    webkit_settings_set_enable_javascript(settings, TRUE);
    // The handlers are connected and origin_ is set before the load below, because that first load
    // already passes through on_decide_policy, which compares it with origin_.
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkDesktop::on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkDesktop::on_load_changed), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkDesktop::on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&GtkDesktop::on_destroy), this);
    // The window takes over the view here and destroys it along with itself, which is why view_ is
    // never released separately.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    webkit_web_view_load_uri(view_, url.c_str());
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
    return {};
  }

  std::expected<void, std::string> create_tray(TrayIcon icon) override {
    // Stored first, since the menu handler reads the callbacks from tray_ for as long as the
    // indicator lives.
    tray_ = std::move(icon);
    if (icon_) g_object_unref(icon_);
    icon_ = pixbuf_of(tray_.icon_rgba, tray_.icon_size);
    // The indicator takes its icon from a file.
    const auto dir = app_runtime_dir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // The tray id is part of the file name, so icons with different ids do not overwrite each
    // other.
    const auto file = dir / (tray_.id + "-tray.png");
    GError* error = nullptr;
    if (!gdk_pixbuf_save(icon_, file.c_str(), "png", &error, nullptr)) {
      std::string text = error ? error->message : "could not write the tray icon";
      g_clear_error(&error);
      return std::unexpected(text);
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    indicator_ = app_indicator_new(tray_.id.c_str(), file.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator_) return std::unexpected(std::string("could not create the tray icon"));
    app_indicator_set_title(indicator_, tray_.tooltip.c_str());
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* first = nullptr;
    for (const auto& item : tray_.menu) {
      GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
      // The entry carries its own copy of the id, freed with g_free when the entry goes;
      // on_menu_item reads it back under the same key.
      g_object_set_data_full(G_OBJECT(entry), "tarrow-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(entry, "activate", G_CALLBACK(&GtkDesktop::on_menu_item), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
      if (!first) first = entry;
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    // An indicator reports no left click; its secondary (middle) click
    // stands in for it and shows the window.
    if (first) app_indicator_set_secondary_activate_target(indicator_, first);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return {};
  }

  // Lets a test drive the desktop through the same callbacks a user's actions reach. An action not
  // known here answers nullopt, which is different from an error, so the caller can tell the two
  // apart. It touches GTK directly and so belongs on the main thread.
  std::optional<Answer> test_control(const Json& req) {
    const std::string action = req.value("action", "");
    if (action == "state") {
      JsonWriter w;
      int width = 0, height = 0;
      if (window_) gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
      w.begin_object()
          .field("window_exists", window_ != nullptr)
          .field("window_visible", window_ != nullptr && gtk_widget_get_visible(window_))
          .field("page_loaded", page_loaded_)
          .field("title", window_ ? std::string(gtk_window_get_title(GTK_WINDOW(window_))) : std::string())
          .field("width", width)
          .field("height", height)
          .end_object();
      return Answer::result(w.take());
    }
    if (action == "screenshot") {
      const std::string path = req.value("path", "");
      // This takes the whole screen through the root window, not just the page; snapshot_page() is
      // the one that draws the page alone.
      GdkWindow* root = gdk_get_default_root_window();
      GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
      if (!shot) return Answer::error("could not read the screen");
      GError* error = nullptr;
      const bool saved = gdk_pixbuf_save(shot, path.c_str(), "png", &error, nullptr);
      g_object_unref(shot);
      if (!saved) {
        std::string text = error ? error->message : "could not save the screenshot";
        g_clear_error(&error);
        return Answer::error(text);
      }
      return Answer::null();
    }
    if (action == "close-window") {
      if (!window_) return Answer::error("no window");
      // Goes the way of the title bar's close button: delete-event is raised and on_close_ may
      // still keep the window open, so a null answer does not mean that it closed.
      gtk_window_close(GTK_WINDOW(window_));
      return Answer::null();
    }
    if (action == "tray-menu") {
      if (tray_.on_menu) tray_.on_menu(req.value("id", ""));
      return Answer::null();
    }
    if (action == "tray-click") {
      // Calls the icon callback directly, because the indicator itself gives no left click to
      // imitate.
      if (tray_.on_icon) tray_.on_icon(TrayIconEvent::LeftClickUp);
      return Answer::null();
    }
    return std::nullopt;
  }

  // The page of the window as a JPEG, taken on the main thread; `done` is
  // called there once WebKit has drawn it.
  void snapshot_page(std::function<void(SnapshotResult)> done) {
    if (!view_) return done(std::unexpected(std::string("Couldn't take the screenshot: the window is not open")));
    // WebKit answers after this method has returned, and its C callback can carry no captures, so
    // `done` travels as a heap object behind the data pointer.
    auto* pending = new std::function<void(SnapshotResult)>(std::move(done));
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // Takes ownership back at once, so each return below frees the callback after calling
          // it.
          std::unique_ptr<std::function<void(SnapshotResult)>> finish(
              static_cast<std::function<void(SnapshotResult)>*>(data));
          GError* error = nullptr;
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (!surface) {
            std::string text = error ? error->message : "WebKit drew nothing";
            if (error) g_error_free(error);
            return (*finish)(std::unexpected("Couldn't take the screenshot: " + text));
          }
          const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
          GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, w, h);
          cairo_surface_destroy(surface);
          if (!pixbuf) return (*finish)(std::unexpected(std::string("Couldn't take the screenshot: no picture came back")));
          gchar* buffer = nullptr;
          gsize size = 0;
          const gboolean saved =
              gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", &error, "quality", "85", nullptr);
          g_object_unref(pixbuf);
          if (!saved) {
            std::string text = error ? error->message : "the picture could not be encoded";
            if (error) g_error_free(error);
            return (*finish)(std::unexpected("Couldn't take the screenshot: " + text));
          }
          // The bytes are copied before the buffer GLib allocated is freed.
          std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(buffer), reinterpret_cast<uint8_t*>(buffer) + size);
          g_free(buffer);
          (*finish)(std::move(bytes));
        },
        pending);
  }

 private:
  // The slash after the origin matters: with an origin ending in port 400, a bare prefix test
  // would also accept port 4000. Addresses starting with "about:" pass as well, so blank pages can
  // load in the view.
  bool own_address(std::string_view uri) const {
    return uri == origin_ || uri.starts_with(origin_ + "/") || uri.starts_with("about:");
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* d = static_cast<GtkDesktop*>(self);
    // TRUE stops GTK's default handling, which destroys the window. With no callback set the
    // answer is FALSE and the window goes.
    return d->on_close_ && d->on_close_() ? TRUE : FALSE;
  }

  // Clears both pointers, as the view goes with its window; has_main_window() then answers false
  // and the other window methods do nothing.
  static void on_destroy(GtkWidget*, gpointer self) {
    auto* d = static_cast<GtkDesktop*>(self);
    d->window_ = nullptr;
    d->view_ = nullptr;
  }

  static void on_menu_item(GtkMenuItem* item, gpointer self) {
    auto* d = static_cast<GtkDesktop*>(self);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tarrow-id"));
    if (d->tray_.on_menu && id) d->tray_.on_menu(id);
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<GtkDesktop*>(self)->page_loaded_ = true;
  }

  // The window never leaves its own page: other addresses, and links meant
  // for a new window, go to the desktop's opener when they are web, mail or
  // telephone addresses, and nowhere otherwise.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
    auto* d = static_cast<GtkDesktop*>(self);
    // A response decision is not a navigation decision, so the cast below would not fit it; FALSE
    // leaves it to WebKit's default.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string address = uri ? uri : "";
    const bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    const guint modifiers = webkit_navigation_action_get_modifiers(action);
    // Three cases lead out: a request for a new window, a link clicked with Ctrl or Shift even
    // within the page's own origin, and an address outside that origin.
    const bool outward = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                         (link && (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0) || !d->own_address(address);
    if (!outward) return FALSE;
    webkit_policy_decision_ignore(decision);
    // Only a clicked link or a new-window request reaches the opener, and only if check_open_url
    // accepts the address. A script or redirect that heads elsewhere is just stopped.
    if ((link || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) && check_open_url(address).has_value())
      (void)d->opener_->open_url(address);
    return TRUE;
  }

  std::shared_ptr<Opener> opener_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  TrayIcon tray_;
  std::function<bool()> on_close_;
  std::string origin_;
  // Empty until exit() is called; its being set is what tells run() not to start the loop.
  std::optional<int> exit_code_;
  // Atomic because post() may read it on another thread while the main thread ends the loop.
  std::atomic<bool> ended_{false};
  bool page_loaded_ = false;
};

// Moves a snapshot request onto the main thread, where WebKit must be called. A wrong label or an
// ended loop is reported by the return value; what goes wrong while drawing comes through `done`.
class GtkSnapshotter final : public WindowSnapshotter {
 public:
  explicit GtkSnapshotter(std::shared_ptr<GtkDesktop> desktop) : desktop_(std::move(desktop)) {}
  std::expected<void, std::string> snapshot(const std::string& label,
                                            std::function<void(SnapshotResult)> done) override {
    if (label != "main") return std::unexpected("there is no window " + label);
    // The queued task holds only a weak reference, so a task still waiting does not keep the
    // desktop alive; if the desktop has gone, the task does nothing.
    std::weak_ptr<GtkDesktop> weak = desktop_;
    if (!desktop_->post([weak, done = std::move(done)]() mutable {
          if (auto d = weak.lock()) d->snapshot_page(std::move(done));
        }))
      return std::unexpected(std::string("the window is closing"));
    return {};
  }

 private:
  std::shared_ptr<GtkDesktop> desktop_;
};

}  // namespace

std::expected<WindowedPlatform, std::string> make_gtk_platform() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // Checked before GTK is touched, so a start without a display gets its own message; an empty
  // variable counts as unset.
  if ((!x || !*x) && (!wayland || !*wayland)) return std::unexpected(std::string("no display found"));
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("the display cannot be opened"));
  auto opener = linux_opener();
  auto desktop = std::make_shared<GtkDesktop>(opener);
  WindowedPlatform platform;
  platform.facilities = std::make_shared<PlatformFacilities>();
  platform.facilities->desktop = desktop;
  platform.facilities->dialogs = gtk_dialogs();
  platform.facilities->notifier = libnotify_notifier();
  platform.facilities->opener = opener;
  platform.facilities->snapshotter = std::make_shared<GtkSnapshotter>(desktop);
  // The lambda holds a shared reference, so the desktop lives at least as long as this function
  // object.
  platform.test_control = [desktop](const Json& req) { return desktop->test_control(req); };
  return platform;
}

}  // namespace tarrow

// What the program calls once it has loaded this module.
extern "C" __attribute__((visibility("default"))) void tarrow_desktop_module_open(
    std::expected<tarrow::WindowedPlatform, std::string>* out) {
  *out = tarrow::make_gtk_platform();
}
