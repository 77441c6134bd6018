// Handing an address or a file to the desktop: the default browser, mail or
// telephone program, and the file manager with an item selected. Programs are
// started with an argument list, never through a shell.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

// Each call answers once the request is handed on, or with the reason it
// could not be: a helper that refused is a failure, never a success. None
// waits for the program it starts. Paths may be written as Live writes them
// (live_paths.h).
class Opener {
 public:
  virtual ~Opener() = default;
  virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
  // Shows the items in the file manager, or else opens the first one's folder.
  virtual std::expected<void, std::string> reveal_items(const std::vector<std::string>& paths) = 0;
  // Opens a file with the program that opens its type (a Live set: Ableton
  // Live).
  virtual std::expected<void, std::string> open_file(const std::string& path) = 0;
};

// "Not allowed to open url {}" unless `url` is an address the opener may
// hand on: http, https, mailto or tel (scheme compared without regard to
// case). The page's call, the opener itself and the window's link handling
// all ask here.
std::expected<void, std::string> check_open_url(std::string_view url);

}  // namespace tarrow
