// Handing an address or a file to the desktop: the default browser, mail or
// telephone program, and the file manager with an item selected. Programs are
// started with an argument list, never through a shell.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

class Opener {
 public:
  virtual ~Opener() = default;
  virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
  virtual std::expected<void, std::string> reveal_items(const std::vector<std::string>& paths) = 0;
  // Opens a file with the program that opens its type (a Live set: Ableton
  // Live). Returns once the request is handed on; never waits for the program.
  virtual std::expected<void, std::string> open_file(const std::string& path) = 0;
};

// "Not allowed to open url {}" unless `url` is an address the opener may
// hand on: http, https, mailto or tel (scheme compared without regard to
// case). The page's call, the opener itself and the window's link handling
// all ask here.
std::expected<void, std::string> check_open_url(std::string_view url);

}  // namespace tarrow
