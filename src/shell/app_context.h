// The fixed description of the program that the shell starts from: identity,
// the one window, the page's content-security policy, the default icon and
// the embedded page. Built once from literals; read-only afterwards. There
// is no development policy: the program only ever serves the shipped one.
#pragma once

#include "platform/desktop.h"
#include "shell/page_assets.h"
#include "shell/window_tray.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

struct PackageInfo {
  std::string name;
  int major = 0, minor = 0, patch = 0;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Where updates come from: settings supplied with the program (empty here
// until a release feed exists), always over HTTPS with full checks.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string public_key;
  std::string windows_install_mode = "passive";
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  PackageInfo package;
  WindowConfig window;
  std::string window_page;  // the application path the window opens
  // Directive -> sources; the order in the header does not matter.
  std::map<std::string, std::string, std::less<>> policy;
  // Directives the shell must leave exactly as written.
  std::vector<std::string> frozen_directives;
  UpdaterSettings updater;
  IconImage default_window_icon;
  PageAssetTable assets;
};

AppContext build_app_context(PageAssetTable assets);

// The policy header as served with `origin` (e.g. "http://127.0.0.1:47631")
// as the page bridge's connect source and the table's script digests added
// to script-src.
std::string content_security_policy(const AppContext& context, std::string_view origin);

// The 32 × 32 RGBA icon: a light violet stroke that runs right, bends down
// and returns left, on a dark rounded square.
IconImage make_default_icon();

}  // namespace tarrow
