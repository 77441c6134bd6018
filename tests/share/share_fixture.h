// The share tests' world: a library on disk, the share service on this
// machine, the share state pointed at it, and the commands behind a
// dispatcher. Listening copies are made by a stand-in that names each copy
// after its bytes (as the real one does) and can be held at a given mix.
#pragma once

#include "app_state/app_handle.h"
#include "app_state/app_state.h"
#include "base/sha256.h"
#include "command/lock_helpers.h"
#include "share/share_commands.h"
#include "share/share_state.h"
#include "share_test_server.h"
#include "support/dispatch_helper.h"
#include "support/library_fixture.h"

#include <fstream>

namespace tarrow::test {

// Copies made so far and a gate that holds the copy of mix `hold_at`
// until opened; the test waits for `reached` to know it is held there.
struct CopyStandIn {
  std::mutex mutex;
  std::condition_variable changed;
  int made = 0;
  int hold_at = -1;
  bool reached = false;
  bool open = false;
  std::vector<std::filesystem::path> folders;

  ListeningCopyMaker maker() {
    return [this](const PackageEntry& entry, const std::filesystem::path& work_dir) -> std::expected<ListeningCopy, std::string> {
      {
        std::unique_lock lock(mutex);
        if (made == hold_at) {
          reached = true;
          changed.notify_all();
          changed.wait(lock, [&] { return open; });
        }
      }
      std::ifstream in(*entry.source_file(), std::ios::binary);
      const std::string bytes = "ID3" + std::string(std::istreambuf_iterator<char>(in), {});
      const std::string sha = sha256_hex(bytes);
      std::error_code ec;
      std::filesystem::create_directories(work_dir, ec);
      const auto path = work_dir / (sha + ".mp3");
      std::ofstream(path, std::ios::binary) << bytes;
      std::lock_guard lock(mutex);
      ++made;
      folders.push_back(work_dir);
      const std::string stem = entry.name.substr(6, entry.name.rfind('.') - 6);
      return ListeningCopy{entry.name, stem + ".mp3", path, sha, "audio/mpeg", bytes.size()};
    };
  }
  void wait_until_held() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return reached; });
  }
  void let_go() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

inline ShareSettings settings_for(const ShareTestServer& server, CopyStandIn& copies,
                                  std::shared_ptr<const Clock> wire_clock) {
  ShareSettings s;
  s.service_address = server.base_url();
  s.http.clock = std::move(wire_clock);
  s.make_copy = copies.maker();
  return s;
}

class ShareFixture : public LibraryTest {
 protected:
  ShareFixture()
      : wire_clock(std::make_shared<ManualClock>()),
        state(clock),
        share(settings_for(server, copies, wire_clock)),
        dispatcher(Injected{&state, &app, nullptr, nullptr, &share}, 4) {
    app.events = events;
  }
  void SetUp() override {
    LibraryTest::SetUp();
    *expect_storage_lock(state.storage_state) = storage;
    register_share_commands(dispatcher);
  }

  Answer call(const std::string& name, Json args = Json::object()) {
    auto a = call_command(dispatcher, name, std::move(args));
    EXPECT_TRUE(a) << name << " is not registered";
    return a.value_or(Answer::null());
  }
  // The answer of a command expected to succeed, parsed.
  Json resolved(const std::string& name, Json args = Json::object()) {
    const Answer a = call(name, std::move(args));
    EXPECT_EQ(a.kind, Answer::Kind::Resolve) << name << " rejected: " << a.json;
    return parse_json(a.json).value_or(Json());
  }
  // The error object of a command expected to fail.
  Json rejected(const std::string& name, Json args = Json::object()) {
    const Answer a = call(name, std::move(args));
    EXPECT_EQ(a.kind, Answer::Kind::Reject) << name << " answered: " << a.json;
    return parse_json(a.json).value_or(Json());
  }

  void add_release(const std::string& id) {
    exec("INSERT INTO organizer_projects (id, created_at_ms, updated_at_ms) VALUES ('" + id + "', 1, 1)");
  }
  // A mix file with these bytes, as the page would name it.
  Json mix(const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return Json{{"sourcePath", (dir / name).string()}, {"outputName", name}};
  }
  std::filesystem::path token_file() const { return dir / "share-token"; }
  std::optional<std::string> stored_token() const {
    std::ifstream in(token_file(), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::pair<std::string, std::string>> progress() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [name, payload] : events->events())
      if (name == "share-progress") out.emplace_back(name, payload);
    return out;
  }
  std::vector<std::string> progress_payloads() const {
    std::vector<std::string> out;
    for (const auto& e : progress()) out.push_back(e.second);
    return out;
  }

  ShareTestServer server;
  CopyStandIn copies;
  std::shared_ptr<ManualClock> wire_clock;
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  AppState state;
  AppHandle app;
  ShareState share;
  Dispatcher dispatcher;
};

}  // namespace tarrow::test
