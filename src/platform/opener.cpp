/*
 * Lets a URL through only when its scheme is mailto, tel, http or https, in any letter case, and
 * something follows it; any other text gets an error naming the URL.
 */
#include "platform/opener.h"

#include "base/text.h"

namespace tarrow {

namespace {

bool is_openable_url(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string scheme = ascii_lower(url.substr(0, colon));
  const std::string_view rest = url.substr(colon + 1);
  if (scheme == "mailto" || scheme == "tel") return !rest.empty();
  if (scheme == "http" || scheme == "https") return rest.starts_with("//") && rest.size() > 2;
  return false;
}

}  // namespace

std::expected<void, std::string> check_open_url(std::string_view url) {
  if (is_openable_url(url)) return {};
  return std::unexpected("Not allowed to open url " + std::string(url));
}

}  // namespace tarrow
