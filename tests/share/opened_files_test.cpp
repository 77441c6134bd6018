// Every command that opens a file the page names, from the table of guarded
// arguments, given a named pipe (what a stalled network mount looks like) and
// a link to /dev/zero in place of the file: each answers, at once, with what
// it found there. Here with all of the program's commands, since sharing is
// one of them and its service runs on this machine for these tests.
#include "command/argument_guard.h"
#include "platform/recording.h"
#include "share_fixture.h"
#include "shell/command_table.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

class OpenedFiles : public test::ShareFixture {
 protected:
  void SetUp() override {
    ShareFixture::SetUp();
    app.data_dir = dir.path();
    app.platform = std::make_shared<PlatformFacilities>(PlatformFacilities{
        std::make_shared<RecordingDesktop>(), std::make_shared<ScriptedDialogs>(), std::make_shared<RecordingNotifier>(),
        std::make_shared<RecordingOpener>()});
    register_all_commands(dispatcher);
    add_release("rel-1");
    fs::create_directories(project);
    exec("INSERT INTO projects (id, display_name, ableton_path, created_at_ms, updated_at_ms) VALUES ('p', 'Song', '" +
         project.string() + "', 1, 1)");
  }

  // The answer, or a failed test and an ended run when none comes in a
  // minute: a command that waits on the pipe would otherwise hold the run.
  Answer answer_of(const std::string& command, Json args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    auto once = std::make_shared<std::atomic<bool>>(false);
    dispatcher.dispatch_invoke(Invoke{command, std::move(args), {}, [promise, once](Answer a) {
                                        if (!once->exchange(true)) promise->set_value(std::move(a));
                                      }});
    if (future.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
      std::fprintf(stderr, "%s never answered\n", command.c_str());
      std::_Exit(1);
    }
    return future.get();
  }

  // A named pipe and a link to /dev/zero with the name `name`, in the project.
  fs::path pipe(const std::string& name) {
    const fs::path p = project / name;
    EXPECT_EQ(::mkfifo(p.c_str(), 0644), 0);
    return p;
  }
  fs::path device(const std::string& name) {
    const fs::path p = project / name;
    fs::create_symlink("/dev/zero", p);
    return p;
  }

  fs::path project = dir / "Music" / "Song Project";
};

struct Case {
  std::string extension;
  std::function<Json(const std::string& path, const fs::path& elsewhere)> args;
  // Whether the refusal says what the path names ("it's a named pipe"); when
  // not, it says the source is missing, as of any file it can't take.
  bool names_the_kind = true;
  // What the answer says of the link to a device, when not that.
  std::string device_words = {};
};

TEST_F(OpenedFiles, EveryCommandThatOpensANamedFileRefusesAPipeOrADeviceAtOnce) {
  const auto audio = [](const std::string& path) {
    return Json::array({Json{{"sourcePath", path}, {"outputName", "01 - Song.wav"}}});
  };
  const std::map<std::string, Case> cases{
      {"read_organizer_audio", {"wav", [](auto& p, auto&) { return Json{{"path", p}}; }}},
      {"import_shared_release", {"zip", [](auto& p, auto&) { return Json{{"zipPath", p}}; }}},
      {"preview_song_export", {"als", [](auto& p, auto&) { return Json{{"alsPaths", {p}}}; }}},
      {"export_song",
       {"als", [](auto& p, auto& out) {
          return Json{{"alsPaths", {p}}, {"outputPath", (out / "Song.zip").string()}, {"allowMissing", true}};
        }}},
      {"open_set_in_live", {"als", [](auto& p, auto&) { return Json{{"alsPath", p}}; }}},
      // A link is taken for where it leads, and /dev/zero is no set of the project's.
      {"list_set_samples",
       {"als", [](auto& p, auto&) { return Json{{"projectId", "p"}, {"alsPath", p}}; }, true,
        "That set isn't in this project"}},
      {"get_als_presets", {"als", [](auto& p, auto&) { return Json{{"paths", {p}}}; }, false}},
      {"export_organizer_preview",
       {"wav", [audio](auto& p, auto& out) {
          return Json{{"outputPath", (out / "Song-preview.zip").string()}, {"html", "<p>"}, {"comments", ""},
                      {"files", audio(p)}};
        }, false}},
      {"share_prepare", {"wav", [audio](auto& p, auto&) { return Json{{"projectId", "rel-1"}, {"files", audio(p)}}; }, false}},
  };

  size_t covered = 0;
  for (const GuardedArgument& g : guarded_arguments()) {
    if (!g.opens_file) continue;
    const std::string command(g.command);
    SCOPED_TRACE(command);
    const auto c = cases.find(command);
    ASSERT_NE(c, cases.end()) << "no case for " << command;
    ++covered;
    const fs::path out = dir / ("out-" + command);
    fs::create_directories(out);
    struct Kind {
      fs::path path;
      std::string words;
    };
    const std::string device_words =
        c->second.device_words.empty() ? "it's a device, not a file" : c->second.device_words;
    const std::vector<Kind> kinds{{pipe(command + "-pipe." + c->second.extension), "it's a named pipe, not a file"},
                                  {device(command + "-zero." + c->second.extension), device_words}};
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(kind.path.filename().string());
      if (command == "get_als_presets")
        exec("INSERT INTO sessions (id, started_at_ms, created_at_ms, als_path) VALUES ('" +
             kind.path.filename().string() + "', 1, 1, '" + kind.path.string() + "')");
      const Answer a = answer_of(command, c->second.args(kind.path.string(), out));
      if (command == "get_als_presets") {
        // A set it can't read is answered as unreadable, beside the others.
        EXPECT_EQ(a.json, R"([{"path":")" + kind.path.string() + R"(","presets":[],"readable":false}])");
      } else {
        EXPECT_EQ(a.kind, Answer::Kind::Reject) << a.json;
        const std::string words = c->second.names_the_kind ? kind.words : "Audio source is missing or unsupported";
        EXPECT_NE(a.json.find(words), std::string::npos) << a.json;
      }
      fs::remove(kind.path);
    }
  }
  EXPECT_EQ(covered, cases.size());
}

}  // namespace
}  // namespace tarrow
