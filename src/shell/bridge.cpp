#include "shell/bridge.h"

#include "base/json_write.h"
#include "base/text.h"
#include "platform/opener.h"
#include "shell/page_permissions.h"

namespace tarrow {
namespace {

// Facility arguments arrive either flat or wrapped in "options".
const Json& options_of(const Json& args) {
  if (args.is_object()) {
    const auto it = args.find("options");
    if (it != args.end() && it->is_object()) return *it;
  }
  return args;
}

FileDialogOptions file_dialog_options(const CommandCall& call, const Json& options) {
  FileDialogOptions o;
  CommandCall read(call.name(), options, Injected{}, call.window());
  o.title = read.opt_text("title");
  o.default_path = read.opt_text("defaultPath");
  o.directory = read.opt_boolean("directory").value_or(false);
  o.multiple = read.opt_boolean("multiple").value_or(false);
  if (const auto it = options.find("filters"); options.is_object() && it != options.end() && it->is_array()) {
    for (const auto& f : *it) {
      CommandCall filter(call.name(), f, Injected{}, call.window());
      FileFilter ff{filter.text("name"), filter.text_list("extensions")};
      o.filters.push_back(std::move(ff));
    }
  }
  return o;
}

std::vector<std::string> reveal_paths(const CommandCall& call, const Json& args) {
  const char* key = args.is_object() && args.contains("paths") ? "paths" : "path";
  const auto it = args.is_object() ? args.find(key) : args.end();
  if (it != args.end() && it->is_string()) return {it->get<std::string>()};
  return call.text_list(key);
}

}  // namespace

Answer call_facility(Bridge& bridge, const std::string& cmd, const Json& args) {
  CallingWindow window;
  if (auto allowed = check_facility_call(cmd, window.label); !allowed) return Answer::error(allowed.error());
  try {
    CommandCall call(cmd.substr(cmd.find('|') + 1), args, Injected{}, window);
    auto& platform = *bridge.app.platform;
    if (cmd == "plugin:event|listen") return Answer::result(std::to_string(bridge.next_listener_id++));
    if (cmd == "plugin:event|unlisten") return Answer::null();
    if (cmd == "plugin:app|version") {
      std::string json;
      append_json_string(json, bridge.version);
      return Answer::result(json);
    }
    if (cmd == "plugin:notification|is_permission_granted") return Answer::result("true");
    if (cmd == "plugin:opener|open_url") {
      const std::string url = call.text("url");
      if (auto ok = check_open_url(url); !ok) return Answer::error(ok.error());
      auto opened = platform.opener->open_url(url);
      return opened ? Answer::null() : Answer::error(opened.error());
    }
    if (cmd == "plugin:opener|reveal_item_in_dir") {
      auto revealed = platform.opener->reveal_items(reveal_paths(call, args));
      return revealed ? Answer::null() : Answer::error(revealed.error());
    }
    if (cmd == "plugin:dialog|open") {
      const auto options = file_dialog_options(call, options_of(args));
      const auto chosen = platform.dialogs->open(options);
      if (!chosen || chosen->empty()) return Answer::null();
      JsonWriter w;
      if (options.multiple) w.value(*chosen);
      else w.value(chosen->front());
      return Answer::result(w.take());
    }
    if (cmd == "plugin:dialog|save") {
      const auto chosen = platform.dialogs->save(file_dialog_options(call, options_of(args)));
      if (!chosen) return Answer::null();
      std::string json;
      append_json_string(json, *chosen);
      return Answer::result(json);
    }
  } catch (const ArgumentError& e) {
    return Answer::error(e.text);
  }
  return Answer::error("Command " + cut_for_quote(cmd) + " not allowed by ACL");
}

void route_invoke(Bridge& bridge, std::string cmd, Json args, Responder respond) {
  if (cmd.starts_with("plugin:")) {
    respond(call_facility(bridge, cmd, args));
    return;
  }
  const std::string name = cmd;
  auto shared = std::make_shared<Responder>(std::move(respond));
  const bool handled = bridge.dispatcher.dispatch_invoke(Invoke{name, std::move(args), CallingWindow{},
                                                                [shared](Answer a) { (*shared)(std::move(a)); }});
  if (!handled) (*shared)(Answer::error("command " + cut_for_quote(name) + " not found"));
}

}  // namespace tarrow
