/*
 * Holds the program's fixed identity and window settings, the page's content security policy and
 * the default icon. build_app_context fills one AppContext, drawing the icon on the way.
 * content_security_policy turns such a context's policy into header text for a given origin.
 */
#include "shell/app_context.h"

#include "platform/app_paths.h"

#include <cmath>

namespace tarrow {

AppContext build_app_context(PageAssetTable assets) {
  AppContext c;
  c.product_name = "Tarrow";
  // The version stands here as text and again as three numbers in package below; change both
  // together.
  c.version = "1.1.1";
  c.identifier = std::string(kAppIdentifier);

  c.window.label = "main";
  c.window.title = "Tarrow";
  c.window.width = 1280;
  c.window.height = 800;
  c.window.min_width = 800;
  c.window.min_height = 600;
  c.window_page = "index.html";

  c.policy = {
      {"base-uri", "'self'"},
      {"connect-src", "'self' ipc:"},
      {"default-src", "'self'"},
      {"font-src", "'self' data:"},
      {"form-action", "'none'"},
      {"frame-src", "'none'"},
      {"img-src", "'self' data: blob:"},
      {"media-src", "'self' blob:"},
      {"object-src", "'none'"},
      {"script-src", "'self'"},
      {"style-src", "'self' 'unsafe-inline'"},
  };
  c.frozen_directives = {"style-src"};

  c.default_window_icon = make_default_icon();
  c.package = {"Tarrow", 1, 1, 1, "you", "Session memory for Ableton Live", "tarrow-studio"};
  c.assets = assets;
  return c;
}

std::string content_security_policy(const AppContext& context, std::string_view origin) {
  std::string header;
  for (const auto& [directive, sources] : context.policy) {
    std::string value = sources;
    // A frozen directive keeps its sources as written. Otherwise connect-src gains the origin, and
    // script-src the page's digests, in the quotes the policy syntax requires.
    const bool frozen = std::find(context.frozen_directives.begin(), context.frozen_directives.end(), directive) !=
                        context.frozen_directives.end();
    if (!frozen && directive == "connect-src" && !origin.empty()) value += " " + std::string(origin);
    if (!frozen && directive == "script-src")
      for (auto digest : context.assets.script_digests) value += " '" + std::string(digest) + "'";
    if (!header.empty()) header += "; ";
    header += directive + " " + value;
  }
  return header;
}

IconImage make_default_icon() {
  constexpr int n = 32;
  IconImage icon{n, std::vector<unsigned char>(n * n * 4, 0)};
  // Distance from a point to the segment a-b.
  auto segment = [](double px, double py, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay;
    // Clamped so that points beyond an end are measured to the end itself, which rounds the
    // stroke's ends. The two ends must differ, or this divides by zero.
    double t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy);
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
  };
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      // Rounded square, corner radius 7.
      const double cx = std::clamp(px, 7.0, 25.0), cy = std::clamp(py, 7.0, 25.0);
      // The centre of pixel (1, 2) lies about 7.11 from the nearest inner point (7, 7), so outside
      // is 0.11, square 0.39 and the alpha 100.
      const double outside = std::hypot(px - cx, py - cy) - 7.0;
      const double square = std::clamp(0.5 - outside, 0.0, 1.0);
      if (square <= 0) continue;
      // The stroke: right along the top, a bend down on the right, back left.
      double d = segment(px, py, 8, 10, 20, 10);
      d = std::min(d, segment(px, py, 8, 22, 20, 22));
      const double arc = std::abs(std::hypot(px - 20, py - 16) - 6.0);
      // The circle's left half isn't part of the stroke and would show between its two lines.
      if (px >= 20) d = std::min(d, arc);
      // Full colour up to 1 pixel from the line, none from 2 on; at 1.5 it is 0.5, which gives a
      // red of 112.
      const double stroke = std::clamp(2.0 - d, 0.0, 1.0);
      unsigned char* p = &icon.rgba[(y * n + x) * 4];
      const double r = 0x1c + (0xc4 - 0x1c) * stroke, g = 0x17 + (0xb5 - 0x17) * stroke,
                   b = 0x2b + (0xfd - 0x2b) * stroke;
      p[0] = static_cast<unsigned char>(r);
      p[1] = static_cast<unsigned char>(g);
      p[2] = static_cast<unsigned char>(b);
      p[3] = static_cast<unsigned char>(255 * square);
    }
  }
  return icon;
}

}  // namespace tarrow
