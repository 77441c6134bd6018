// Updating the program from its release feed. The feed is asked at most once
// per run unless the producer asks, only a strictly newer release is offered,
// and a download is checked against the update public key before anything is
// written as a program or started. One lock serialises checks and installs
// without ever waiting for it.
#pragma once

#include "support/support_http.h"

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

inline constexpr std::string_view kUpdatesTarget = "tarrow_studio_lib::updates";
inline constexpr std::string_view kUpdateProgressEvent = "tarrow://update-progress";

struct SemVersion {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
  std::vector<std::string> build;
};

std::optional<SemVersion> parse_version(std::string_view text);
// Release order: numbers, then the pre-release part by Semantic Versioning
// precedence, then the build metadata identifier by identifier.
std::strong_ordering compare_versions(const SemVersion& a, const SemVersion& b);

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> published_at;  // "2026-01-10 12:00:00.0 +00:00:00"
  std::string url;
  std::string signature;  // base64 of the Ed25519 signature of the file
};

// "2026-01-10T12:00:00Z" as "2026-01-10 12:00:00.0 +00:00:00" (the fraction
// in its shortest form, at least one digit); none when it is not such a time.
std::optional<std::string> published_at_text(std::string_view rfc3339);

// The feed's answer for `platform`: the release it names, whatever its
// version, or the text of why it cannot be read.
std::expected<Release, std::string> parse_release_feed(std::string_view body, std::string_view platform);

// Whether `signature` (base64) signs `bytes` under `public_key` (base64 of
// the raw 32-byte Ed25519 key). The error always says "signature".
std::expected<void, std::string> verify_release_signature(std::string_view bytes, std::string_view signature,
                                                          std::string_view public_key);

// What the commands need of an updater.
class AppUpdater {
 public:
  virtual ~AppUpdater() = default;
  // A release newer than the running version, none, or the error text.
  virtual std::expected<std::optional<Release>, std::string> check() = 0;
  // Downloads, verifies and starts the installer; `on_chunk` per received
  // chunk with its length and the Content-Length, `on_downloaded` once at the
  // end of the download. On success the program is ended (so a return is
  // only seen where the exit is a stand-in).
  virtual std::expected<void, std::string> download_and_install(
      const Release& release, const std::function<void(size_t, std::optional<uint64_t>)>& on_chunk,
      const std::function<void()>& on_downloaded) = 0;
};

struct UpdaterConfig {
  std::string feed_url;
  std::string public_key;
  std::string running_version;
  std::string platform = "linux-x86_64";
  // A feed or a download that stalls or trickles is given up on: it gets
  // 15 s to connect, must bring at least 1 KiB a second over any 30 s, and
  // may take 60 s in all, a download a second more for every 32 KiB it
  // announces (the feed is read without that growth).
  SupportHttpSettings http{.ca_file = std::nullopt,
                           .total_limit = std::chrono::seconds(60),
                           .connect_limit = std::chrono::seconds(15),
                           .low_speed_bytes = 1024,
                           .low_speed_window = std::chrono::seconds(30),
                           .total_floor_rate = 32 * 1024};
  // Where a verified download is put before it is started.
  std::filesystem::path download_dir;
  // Starts the verified installer; the default spawns it.
  std::function<std::expected<void, std::string>(const std::filesystem::path&)> launch;
  // Ends the program with the given code.
  std::function<void(int)> exit;
};

// The feed updater, or why it cannot be built (no feed, no key).
std::expected<std::unique_ptr<AppUpdater>, std::string> make_feed_updater(const UpdaterConfig& config);

using UpdaterFactory = std::function<std::expected<std::unique_ptr<AppUpdater>, std::string>()>;

// What make_feed_updater answers for a copy built without a release feed:
// no check can ever succeed, so it is an answer, not a failure.
inline constexpr std::string_view kNoReleaseFeed = "this copy of Tarrow has no release feed set up";

enum class UpdaterWork { None, Checking, Installing };

// Taken by one command at a time, and only ever tried for: the command that
// finds it taken answers at once, knowing what its holder is doing.
struct UpdaterState {
  std::mutex turn_mutex;  // held only to look at or change `turn`
  UpdaterWork turn = UpdaterWork::None;
  // Read and written only by the command that holds the turn.
  std::optional<Release> pending_update;
  bool checked_this_run = false;
  // Found on the first check, said once in the log, answered from then on.
  bool no_release_feed = false;
};

// The updater's turn for `work`, held for the object's life when taken.
class UpdaterTurn {
 public:
  UpdaterTurn(UpdaterState& state, UpdaterWork work);
  ~UpdaterTurn();
  UpdaterTurn(const UpdaterTurn&) = delete;
  UpdaterTurn& operator=(const UpdaterTurn&) = delete;
  bool taken() const { return taken_; }
  // What the holder was doing when the turn could not be taken.
  UpdaterWork holder() const { return holder_; }

 private:
  UpdaterState& state_;
  bool taken_ = false;
  UpdaterWork holder_ = UpdaterWork::None;
};

struct UpdateStatus {
  std::string current_version;
  bool available = false;
  std::optional<std::string> version, notes, published_at;
  bool checked = false;
  // False for a copy without a release feed, which never checks.
  bool set_up = true;
};
std::string to_json(const UpdateStatus& status);

std::expected<UpdateStatus, std::string> check_for_app_update(UpdaterState& state, const UpdaterFactory& make,
                                                              const std::string& current_version, bool manual);

// Emits the progress payloads (JSON text) through `emit`.
std::expected<bool, std::string> install_app_update(UpdaterState& state, const UpdaterFactory& make,
                                                    const std::function<void(std::string)>& emit);

}  // namespace tarrow
