/*
 * Answers the page's calls along two routes. route_invoke sends a name that begins with "plugin:"
 * to one of two facility tables and hands other names to the dispatcher. The split between the
 * tables is about threads: bodies in the first may use the whole Bridge and run on the caller's
 * thread, while opener bodies get only the Opener, so route_invoke can run them on a detached
 * thread. Either way the permission check comes before the body, and run_facility turns an
 * ArgumentError into an error answer.
 */
#include "shell/bridge.h"

#include "base/json_write.h"
#include "base/text.h"
#include "platform/opener.h"
#include "shell/page_path_dialog.h"
#include "shell/page_permissions.h"

#include <cstdlib>

#include <thread>

namespace tarrow {
namespace {

// Facility arguments arrive either flat or wrapped in "options".
const Json& options_of(const Json& args) {
  // {"options":{"title":"A"}} gives the inner object and {"title":"A"} gives itself. The result
  // refers into args, so args must outlive it.
  if (args.is_object()) {
    const auto it = args.find("options");
    if (it != args.end() && it->is_object()) return *it;
  }
  // An "options" value that is not an object is not unwrapped; the caller then reads the outer
  // arguments.
  return args;
}

FileDialogOptions file_dialog_options(const CommandCall& call, const Json& options) {
  FileDialogOptions o;
  // This second reader looks at the unwrapped options while keeping the name and window of the
  // original call.
  CommandCall read(call.name(), options, Injected{}, call.window());
  o.title = read.opt_text("title");
  o.default_path = read.opt_text("defaultPath");
  o.directory = read.opt_boolean("directory").value_or(false);
  o.multiple = read.opt_boolean("multiple").value_or(false);
  // A "filters" value that is not an array is ignored and the chooser gets no filters.
  if (const auto it = options.find("filters"); options.is_object() && it != options.end() && it->is_array()) {
    for (const auto& f : *it) {
      CommandCall filter(call.name(), f, Injected{}, call.window());
      // An ArgumentError thrown for one filter leaves the whole function, so no chooser opens with
      // half of the list.
      FileFilter ff{filter.text("name"), filter.text_list("extensions")};
      o.filters.push_back(std::move(ff));
    }
  }
  return o;
}

// An unset and an empty HOME both give "/", so the path is never empty.
std::filesystem::path home_folder() {
  const char* home = std::getenv("HOME");
  return home && *home ? std::filesystem::path(home) : std::filesystem::path("/");
}

// The answer of a chooser that has no window to show in: the page asks for
// the path in its own dialog, starting from where the chooser would.
Answer ask_page(const FileDialogOptions& options, PathDialogKind kind) {
  // The answer has the form {"askPage":{"kind":...,"suggested":...}}. The outer key sets it apart
  // from a chosen path, which is a plain string or an array.
  JsonWriter w;
  w.begin_object().key("askPage").begin_object();
  w.field("kind", std::string(path_dialog_kind_name(kind)));
  w.field("suggested", suggested_dialog_path(options, home_folder()));
  w.end_object().end_object();
  return Answer::result(w.take());
}

// "paths" wins when both keys are present. Either key may hold a single string, so {"path":"/a"}
// gives one entry; any other value, or a missing key, is left to text_list and its own checks.
std::vector<std::string> reveal_paths(const CommandCall& call, const Json& args) {
  const char* key = args.is_object() && args.contains("paths") ? "paths" : "path";
  const auto it = args.is_object() ? args.find(key) : args.end();
  if (it != args.end() && it->is_string()) return {it->get<std::string>()};
  return call.text_list(key);
}

// A facility the page may call, by name, answered from what it acts on; the
// permission list decides which of them a window reaches.
template <class Target>
struct FacilityOf {
  // The body is a plain function pointer, so the table lambdas cannot capture; what they need has
  // to come through target, call or args.
  std::string_view name;
  Answer (*body)(Target& target, const CommandCall& call, const Json& args);
};

// The pointer returned leads into the table itself, so it stays valid as long as the table does.
// Null means that the name is not in this table.
template <class Target, size_t N>
const FacilityOf<Target>* find_facility(const FacilityOf<Target> (&table)[N], std::string_view cmd) {
  for (const auto& facility : table) {
    if (facility.name == cmd) return &facility;
  }
  return nullptr;
}

// Each body returns its result as JSON text. Listener ids come from a post-increment that starts
// at 1, so the first listen answers 1 and the next 2; unlisten has nothing to release here.
constexpr FacilityOf<Bridge> kFacilities[] = {
    {"plugin:event|listen",
     [](Bridge& bridge, const CommandCall&, const Json&) { return Answer::result(std::to_string(bridge.next_listener_id++)); }},
    {"plugin:event|unlisten", [](Bridge&, const CommandCall&, const Json&) { return Answer::null(); }},
    {"plugin:app|version",
     [](Bridge& bridge, const CommandCall&, const Json&) {
       std::string json;
       append_json_string(json, bridge.version);
       return Answer::result(json);
     }},
    {"plugin:notification|is_permission_granted",
     [](Bridge&, const CommandCall&, const Json&) { return Answer::result("true"); }},
    {"plugin:dialog|open",
     [](Bridge& bridge, const CommandCall& call, const Json& args) {
       const auto options = file_dialog_options(call, options_of(args));
       // This test comes before open, because a chooser without a window hands the question back
       // to the page instead of answering it.
       if (bridge.app.platform->dialogs->asks_page())
         return ask_page(options, options.directory ? PathDialogKind::Folder : PathDialogKind::File);
       const auto chosen = bridge.app.platform->dialogs->open(options);
       // No choice and an empty choice both answer null, which also makes front() below valid.
       if (!chosen || chosen->empty()) return Answer::null();
       JsonWriter w;
       // With multiple set, even one path is answered as an array: ["/a"] rather than "/a".
       if (options.multiple) w.value(*chosen);
       else w.value(chosen->front());
       return Answer::result(w.take());
     }},
    {"plugin:dialog|save",
     [](Bridge& bridge, const CommandCall& call, const Json& args) {
       const auto options = file_dialog_options(call, options_of(args));
       if (bridge.app.platform->dialogs->asks_page()) return ask_page(options, PathDialogKind::Save);
       const auto chosen = bridge.app.platform->dialogs->save(options);
       if (!chosen) return Answer::null();
       std::string json;
       append_json_string(json, *chosen);
       return Answer::result(json);
     }},
    // What the producer typed in the page's path dialog: the whole path, or
    // the sentence that says why no chooser would take it.
    {"plugin:dialog|check_path",
     [](Bridge&, const CommandCall& call, const Json&) {
       const auto kind = path_dialog_kind_named(call.text("kind"));
       // An unknown kind is refused here, before the optional is dereferenced for the path check.
       if (!kind) return Answer::error("kind is file, folder or save");
       auto checked = check_typed_path(call.text("path"), *kind, home_folder(), *system_live_paths());
       if (!checked) return Answer::error(checked.error());
       JsonWriter w;
       w.begin_object();
       w.key("path").value(checked->path);
       w.key("exists").value(checked->exists);
       w.end_object();
       return Answer::result(w.take());
     }},
};

// The opener's calls wait a moment for a desktop helper to answer, so they
// need nothing of the bridge but the opener and may run on a thread of their own.
using OpenerFacility = FacilityOf<Opener>;

// Bodies in this table may run off the main thread, so they must not reach for the Bridge or other
// main-thread state.
constexpr OpenerFacility kOpenerFacilities[] = {
    {"plugin:opener|open_url",
     [](Opener& opener, const CommandCall& call, const Json&) {
       const std::string url = call.text("url");
       // The address has to pass check_open_url before the opener sees it; a refusal becomes the
       // answer and nothing is opened.
       if (auto ok = check_open_url(url); !ok) return Answer::error(ok.error());
       auto opened = opener.open_url(url);
       return opened ? Answer::null() : Answer::error(opened.error());
     }},
    {"plugin:opener|reveal_item_in_dir",
     [](Opener& opener, const CommandCall& call, const Json& args) {
       auto revealed = opener.reveal_items(reveal_paths(call, args));
       return revealed ? Answer::null() : Answer::error(revealed.error());
     }},
};

// The reader gets the part after the bar: in "plugin:dialog|open" the bar is at index 13, so
// substr(14) gives "open". Only ArgumentError is caught; other exceptions pass through to the
// caller.
template <class Body>
Answer run_facility(const std::string& cmd, const Json& args, const CallingWindow& window, Body body) {
  try {
    CommandCall call(cmd.substr(cmd.find('|') + 1), args, Injected{}, window);
    return body(call);
  } catch (const ArgumentError& e) {
    return Answer::error(e.text);
  }
}

Answer call_opener(Opener& opener, const OpenerFacility& facility, const std::string& cmd, const Json& args) {
  return run_facility(cmd, args, CallingWindow{},
                      [&](const CommandCall& call) { return facility.body(opener, call, args); });
}

}  // namespace

Answer call_facility(Bridge& bridge, const std::string& cmd, const Json& args) {
  CallingWindow window;
  // The permission check comes first, so a refused name never reaches a table. A permitted name
  // that neither table holds falls through to the ACL error at the end.
  if (auto allowed = check_facility_call(cmd, window.label); !allowed) return Answer::error(allowed.error());
  if (const auto* facility = find_facility(kFacilities, cmd))
    return run_facility(cmd, args, window, [&](const CommandCall& call) { return facility->body(bridge, call, args); });
  // Called directly, this function runs the opener on the caller's thread and waits for it; only
  // route_invoke moves that work away.
  if (const OpenerFacility* facility = find_facility(kOpenerFacilities, cmd))
    return call_opener(*bridge.app.platform->opener, *facility, cmd, args);
  return Answer::error("Command " + cut_for_quote(cmd) + " not allowed by ACL");
}

// Each table entry is tested with the default window's label, the same check a call meets, so the
// list holds no name that call_facility would refuse.
std::vector<std::string> facility_command_names() {
  std::vector<std::string> names;
  for (const auto& facility : kFacilities) {
    if (check_facility_call(facility.name, CallingWindow{}.label)) names.emplace_back(facility.name);
  }
  for (const auto& facility : kOpenerFacilities) {
    if (check_facility_call(facility.name, CallingWindow{}.label)) names.emplace_back(facility.name);
  }
  return names;
}

void route_invoke(Bridge& bridge, std::string cmd, Json args, Responder respond) {
  if (cmd.starts_with("plugin:")) {
    // The detached thread may outlive this call, so it takes its own shared pointer to the opener
    // and owns cmd, args and respond; facility points into a static table.
    const OpenerFacility* facility = find_facility(kOpenerFacilities, cmd);
    // An opener name that is not permitted also goes to call_facility, which repeats the check and
    // words the refusal, so no thread is started for it.
    if (!facility || !check_facility_call(cmd, CallingWindow{}.label)) {
      respond(call_facility(bridge, cmd, args));
      return;
    }
    // The window's thread goes on while the helper is waited for.
    std::thread([opener = bridge.app.platform->opener, facility, cmd = std::move(cmd), args = std::move(args),
                 respond = std::move(respond)] { respond(call_opener(*opener, *facility, cmd, args)); })
        .detach();
    return;
  }
  // The name is kept apart because the not-found text below still needs it after the call has been
  // handed over.
  const std::string name = cmd;
  // Two parties may need the responder: the handler, perhaps after this function has returned, and
  // the not-found answer below. Sharing keeps it alive for both.
  auto shared = std::make_shared<Responder>(std::move(respond));
  const bool handled = bridge.dispatcher.dispatch_invoke(Invoke{name, std::move(args), CallingWindow{},
                                                                [shared](Answer a) { (*shared)(std::move(a)); }});
  if (!handled) (*shared)(Answer::error("command " + cut_for_quote(name) + " not found"));
}

}  // namespace tarrow
