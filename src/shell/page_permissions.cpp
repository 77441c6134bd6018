/*
 * Checks a command and its window against a fixed list, and answers both kinds of mismatch with
 * the same error, which names only the command.
 */
#include "shell/page_permissions.h"

#include <algorithm>
#include <array>

namespace tarrow {
namespace {

// Keep the count equal to the entries: a larger one would add empty names, and an empty command
// would match.
constexpr std::array<std::string_view, 9> kAllowed = {
    "plugin:app|version",
    "plugin:dialog|check_path",
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:notification|is_permission_granted",
    "plugin:opener|open_url",
    "plugin:opener|reveal_item_in_dir",
};

constexpr std::string_view kGrantedWindow = "main";

}  // namespace

std::expected<void, std::string> check_facility_call(std::string_view command, std::string_view window) {
  const bool listed = std::find(kAllowed.begin(), kAllowed.end(), command) != kAllowed.end();
  if (listed && window == kGrantedWindow) return {};
  return std::unexpected("Command " + std::string(command) + " not allowed by ACL");
}

}  // namespace tarrow
