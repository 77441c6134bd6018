/*
 * Asks a release feed over https whether something newer than the running version is on offer, and
 * downloads, verifies and starts it on request. Both commands take the turn in the shared
 * UpdaterState first, then build a fresh updater through the factory. A check leaves the release
 * it found in pending_update, and an install consumes it or checks again itself. FeedUpdater does
 * the network work and relies on the free functions for parsing, ordering and signatures. Within
 * an install the order is fixed: download into memory, verify, write, mark runnable, start, exit.
 */
#include "support/updates.h"

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/log.h"
#include "base/small_files.h"
#include "base/text.h"

#include <openssl/evp.h>
#include <spawn.h>
#include <sys/stat.h>

#include <charconv>
#include <cstdio>

extern char** environ;

namespace tarrow {
namespace {

namespace fs = std::filesystem;

// 1 MiB for the feed and 1 GiB for a download. Both bodies are gathered in memory, so these limits
// also bound what a server can make the program hold.
constexpr size_t kLargestFeedBytes = 1u << 20;
constexpr uint64_t kLargestDownloadBytes = 1ull << 30;

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Strict on purpose: "0" is a number, "" and "01" are not, and a value beyond 64 bits is refused
// by from_chars instead of wrapping.
std::optional<uint64_t> number_of(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

bool valid_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// One identifier against another: numbers by value and below words, words
// by their bytes.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    // parse_version refuses leading zeros in pre-release numbers, so there the longer one is the
    // larger: 9 sorts below 10 by length, 10 below 12 as text. Nothing is converted, so a very
    // long number cannot overflow.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a <=> b;
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a <=> b;
}

// The first differing identifier decides. When one list runs out first, the longer one is greater,
// so "alpha" sorts below "alpha.1".
std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  return a.size() <=> b.size();
}

std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
  const std::string_view t = trim_text(text);
  if (t.empty() || t.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out(t.size() / 4 * 3);
  // EVP_DecodeBlock gives three bytes for every four characters and counts the padding as zero
  // bytes, which must be cut off again. A 32-byte key is 44 characters with one "=": 33 bytes come
  // out and 32 are kept. Without the cut the exact length checks in verify_release_signature would
  // fail.
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(t.data()), static_cast<int>(t.size()));
  if (n < 0) return std::nullopt;
  size_t padding = 0;
  if (t.ends_with("==")) padding = 2;
  else if (t.ends_with("=")) padding = 1;
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

std::string status_text(const SupportHttpAnswer& answer) {
  std::string text = std::to_string(answer.status);
  if (!answer.reason.empty()) text += " " + answer.reason;
  return text;
}

// The download's own name from its address, kept to safe characters.
std::string download_name(const Release& release) {
  // The query and fragment go first, so that a slash inside them is not taken for the last one of
  // the path: "/a/app-1.2?from=/b" gives "app-1.2".
  std::string_view url = release.url;
  if (const size_t q = url.find_first_of("?#"); q != std::string_view::npos) url = url.substr(0, q);
  const size_t slash = url.rfind('/');
  std::string name;
  for (char c : url.substr(slash == std::string_view::npos ? 0 : slash + 1))
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')
      name += c;
  // An address ending in a slash leaves no name, and a leading dot would give a hidden file or
  // "..", so both fall back to a name built from the version.
  if (name.empty() || name.front() == '.') name = "tarrow-studio-update-" + release.version;
  return name;
}

// Success means only that the process was started; it is not waited for. It inherits this
// program's environment. posix_spawn returns its error number, so rc is what gets turned into
// text, not errno.
std::expected<void, std::string> spawn_installer(const fs::path& program) {
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) return std::unexpected("could not start the installer: " + std::string(std::strerror(rc)));
  return {};
}

// Holds its own copy of the configuration and keeps nothing between calls, so a release found by
// one instance can be installed by another.
class FeedUpdater final : public AppUpdater {
 public:
  explicit FeedUpdater(UpdaterConfig config) : c_(std::move(config)) {}

  std::expected<std::optional<Release>, std::string> check() override {
    std::string body;
    SupportHttpSettings feed_http = c_.http;
    feed_http.total_floor_rate = 0;
    auto answer = get_streamed(
        c_.feed_url,
        [&](std::string_view chunk, std::optional<uint64_t>) {
          // Tested before appending, so the body never grows past the limit.
          if (body.size() + chunk.size() > kLargestFeedBytes) return false;
          body.append(chunk);
          return true;
        },
        feed_http);
    if (!answer) return std::unexpected(answer.error().text);
    // "No content" means that nothing is offered. This must come before the feed is parsed,
    // because an empty body would be reported as an unreadable reply.
    if (answer->status == 204) return std::optional<Release>();
    if (answer->status < 200 || answer->status > 299)
      return std::unexpected("Update feed request failed with status: " + status_text(*answer));
    auto release = parse_release_feed(body, c_.platform);
    if (!release) return std::unexpected(release.error());
    const auto offered = parse_version(release->version);
    const auto running = parse_version(c_.running_version);
    if (!offered) return std::unexpected("the release feed names an unreadable version " + debug_quoted(release->version));
    // An unreadable running version cannot be ordered, so nothing is offered. An equal version is
    // not an update either, but 1.2.0+2 is one for a running 1.2.0+1, since build metadata takes
    // part in the comparison.
    if (!running || compare_versions(*offered, *running) != std::strong_ordering::greater)
      return std::optional<Release>();
    return std::optional<Release>(std::move(*release));
  }

  std::expected<void, std::string> download_and_install(
      const Release& release, const std::function<void(size_t, std::optional<uint64_t>)>& on_chunk,
      const std::function<void()>& on_downloaded) override {
    std::string bytes;
    bool too_large = false;
    auto answer = get_streamed(
        release.url,
        [&](std::string_view chunk, std::optional<uint64_t> length) {
          if (bytes.size() + chunk.size() > kLargestDownloadBytes) {
            too_large = true;
            return false;
          }
          bytes.append(chunk);
          on_chunk(chunk.size(), length);
          return true;
        },
        c_.http);
    // Looked at before the answer, so that the producer reads the real cause and not whatever
    // error the stopped transfer reports.
    if (too_large) return std::unexpected(std::string("the download is larger than any release of Tarrow"));
    if (!answer) return std::unexpected(answer.error().text);
    if (answer->status < 200 || answer->status > 299)
      return std::unexpected("Download request failed with status: " + status_text(*answer));
    // Called before the signature check, so verifying and saving already belong to the installing
    // phase. A refused or failed request does not get here.
    on_downloaded();
    // Nothing of the download is kept, let alone made runnable, unless the
    // key signed it.
    if (auto verified = verify_release_signature(bytes, release.signature, c_.public_key); !verified)
      return std::unexpected(verified.error());
    std::error_code ec;
    fs::create_directories(c_.download_dir, ec);
    if (ec) return std::unexpected("could not make the download folder: " + ec.message());
    const fs::path program = c_.download_dir / download_name(release);
    if (auto written = replace_file_synced(program, bytes); !written)
      return std::unexpected("could not save the update: " + std::string(std::strerror(written.error().error)));
    // The file becomes runnable only now, after it was verified and fully written, and only for
    // its owner.
    if (::chmod(program.c_str(), 0700) != 0)
      return std::unexpected("could not make the update runnable: " + std::string(std::strerror(errno)));
    auto launched = c_.launch ? c_.launch(program) : spawn_installer(program);
    if (!launched) return std::unexpected(launched.error());
    // Reached only once the installer has started; after a failed start the program keeps running
    // and the error is returned.
    if (c_.exit) c_.exit(0);
    return {};
  }

 private:
  UpdaterConfig c_;
};

}  // namespace

// Reads "v1.4.0-rc.1+build-7" as 1.4.0, pre {rc, 1} and build {build-7}. The build part is cut off
// first because it may contain hyphens, which would otherwise be taken for the start of the
// pre-release part.
std::optional<SemVersion> parse_version(std::string_view text) {
  std::string_view t = trim_text(text);
  if (t.starts_with('v')) t.remove_prefix(1);
  SemVersion v;
  std::string_view core = t;
  if (const size_t plus = t.find('+'); plus != std::string_view::npos) {
    for (auto id : split_any(t.substr(plus + 1), ".")) {
      if (!valid_identifier(id)) return std::nullopt;
      v.build.emplace_back(id);
    }
    core = t.substr(0, plus);
  }
  if (const size_t dash = core.find('-'); dash != std::string_view::npos) {
    for (auto id : split_any(core.substr(dash + 1), ".")) {
      // Leading zeros are refused here but allowed in build metadata: "1.0.0-01" is unreadable,
      // "1.0.0+01" is fine. compare_identifier's ordering by length depends on this.
      if (!valid_identifier(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
      v.pre.emplace_back(id);
    }
    core = core.substr(0, dash);
  }
  const auto numbers = split_any(core, ".");
  if (numbers.size() != 3) return std::nullopt;
  const auto a = number_of(numbers[0]), b = number_of(numbers[1]), c = number_of(numbers[2]);
  if (!a || !b || !c) return std::nullopt;
  v.major = *a;
  v.minor = *b;
  v.patch = *c;
  return v;
}

std::strong_ordering compare_versions(const SemVersion& a, const SemVersion& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  // With equal numbers, the version without a pre-release part is the later one: 1.0.0 comes after
  // 1.0.0-rc.1. compare_lists alone would say the opposite, since an empty list is the shorter
  // one.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_lists(a.pre, b.pre); c != 0) return c;
  return compare_lists(a.build, b.build);
}

// Rewrites text without any time conversion, so the offset is kept as given: "05:06:07.250+02:00"
// becomes "05:06:07.25 +02:00:00". The length check comes first because the fixed positions are
// indexed directly.
std::optional<std::string> published_at_text(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') ||
      text[13] != ':' || text[16] != ':')
    return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  size_t at = 19;
  std::string fraction;
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') fraction += text[at++];
    if (fraction.empty()) return std::nullopt;
  }
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  // A missing fraction and one of zeros only both end as "0"; a dot without digits was refused
  // above.
  if (fraction.empty()) fraction = "0";
  std::string offset;
  const std::string_view zone = text.substr(at);
  if (zone == "Z" || zone == "z") {
    offset = "+00:00:00";
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':' && all_digits(zone.substr(1, 2)) &&
             all_digits(zone.substr(4, 2))) {
    offset = std::string(zone) + ":00";
  } else {
    return std::nullopt;
  }
  return std::string(text.substr(0, 10)) + " " + std::string(text.substr(11, 8)) + "." + fraction + " " + offset;
}

// The version and the platform's https address and signature are required. Notes or a date of the
// wrong type are passed over, and an unreadable date leaves published_at empty, so neither can
// block an update.
std::expected<Release, std::string> parse_release_feed(std::string_view body, std::string_view platform) {
  auto doc = parse_json(body);
  if (!doc || !doc->is_object()) return std::unexpected(std::string("the release feed sent a reply Tarrow can't read"));
  const Json& d = *doc;
  Release r;
  if (!d.contains("version") || !d["version"].is_string())
    return std::unexpected(std::string("the release feed names no version"));
  r.version = d["version"].get<std::string>();
  if (d.contains("notes") && d["notes"].is_string()) r.notes = d["notes"].get<std::string>();
  if (d.contains("pub_date") && d["pub_date"].is_string()) r.published_at = published_at_text(d["pub_date"].get<std::string>());
  const std::string key(platform);
  if (!d.contains("platforms") || !d["platforms"].is_object() || !d["platforms"].contains(key) ||
      !d["platforms"][key].is_object())
    return std::unexpected("the release feed has no signed download for " + key);
  const Json& entry = d["platforms"][key];
  if (!entry.contains("url") || !entry["url"].is_string() || !is_https_address(entry["url"].get<std::string>()))
    return std::unexpected("the release feed has no https download for " + key);
  if (!entry.contains("signature") || !entry["signature"].is_string() || entry["signature"].get<std::string>().empty())
    return std::unexpected("the release for " + key + " carries no signature");
  r.url = entry["url"].get<std::string>();
  r.signature = entry["signature"].get<std::string>();
  return r;
}

std::expected<void, std::string> verify_release_signature(std::string_view bytes, std::string_view signature,
                                                          std::string_view public_key) {
  const auto key = base64_decode(public_key);
  if (!key || key->size() != 32)
    return std::unexpected(std::string("the update public key is not set up, so no signature can be checked"));
  const auto sig = base64_decode(signature);
  if (!sig || sig->size() != 64) return std::unexpected(std::string("the update's signature is malformed"));
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size());
  if (!pkey) return std::unexpected(std::string("the update public key is not an Ed25519 key, so no signature can be checked"));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 takes no separate digest and checks the message in one call, so the whole download has
  // to be in memory. Only a result of 1 is a match; errors can be negative, so a plain truth test
  // would accept them. A failed context allocation also ends as false, and both objects are freed
  // before the result is looked at.
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, sig->data(), sig->size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                             bytes.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  if (!ok) return std::unexpected(std::string("the update's signature does not match the download"));
  return {};
}

// The missing feed is answered with exactly kNoReleaseFeed, because check_for_app_update compares
// the text to tell it from a failure. The key is only required to be non-blank here; its form is
// checked when a signature is verified.
std::expected<std::unique_ptr<AppUpdater>, std::string> make_feed_updater(const UpdaterConfig& config) {
  const std::string feed(trim_text(config.feed_url));
  if (feed.empty()) return std::unexpected(std::string(kNoReleaseFeed));
  if (!is_https_address(feed)) return std::unexpected(std::string("the release feed must be an https address"));
  if (trim_text(config.public_key).empty())
    return std::unexpected(std::string("this copy of Tarrow has no update public key, so no signature can be checked"));
  UpdaterConfig c = config;
  c.feed_url = feed;
  return std::unique_ptr<AppUpdater>(std::make_unique<FeedUpdater>(std::move(c)));
}

std::string to_json(const UpdateStatus& s) {
  JsonWriter w;
  w.begin_object().field("current_version", s.current_version).field("available", s.available);
  w.field("version", s.version).field("notes", s.notes).field("published_at", s.published_at);
  w.field("checked", s.checked).field("set_up", s.set_up).end_object();
  return w.take();
}

UpdaterTurn::UpdaterTurn(UpdaterState& state, UpdaterWork work) : state_(state) {
  std::lock_guard lock(state_.turn_mutex);
  holder_ = state_.turn;
  if (holder_ != UpdaterWork::None) return;
  state_.turn = work;
  taken_ = true;
}

// Only the object that took the turn gives it back; otherwise a refused command would free the
// turn while its holder is still working.
UpdaterTurn::~UpdaterTurn() {
  if (!taken_) return;
  std::lock_guard lock(state_.turn_mutex);
  state_.turn = UpdaterWork::None;
}

std::expected<UpdateStatus, std::string> check_for_app_update(UpdaterState& state, const UpdaterFactory& make,
                                                              const std::string& current_version, bool manual) {
  UpdateStatus unchecked{.current_version = current_version};
  const UpdaterTurn turn(state, UpdaterWork::Checking);
  // Finding the updater busy is not an error: the caller gets a status with checked false.
  if (!turn.taken()) return unchecked;
  if (state.no_release_feed) {
    unchecked.set_up = false;
    return unchecked;
  }
  if (!manual && state.checked_this_run) return unchecked;
  // Set before the attempt, so an automatic check that fails is not repeated in this run; a manual
  // one still goes through.
  state.checked_this_run = true;
  auto updater = make();
  if (!updater && updater.error() == kNoReleaseFeed) {
    log_info(kUpdatesTarget, "Update checks are off: " + updater.error());
    state.no_release_feed = true;
    unchecked.set_up = false;
    return unchecked;
  }
  if (!updater) {
    log_warn(kUpdatesTarget, "Could not initialize the updater: " + updater.error());
    return std::unexpected("Could not initialize the updater: " + updater.error());
  }
  auto found = (*updater)->check();
  if (!found) {
    log_warn(kUpdatesTarget, "Update check failed: " + found.error());
    return std::unexpected("Could not check for updates: " + found.error());
  }
  UpdateStatus status{.current_version = current_version, .checked = true};
  if (!*found) {
    // A release found earlier is dropped once the feed no longer offers it, so a later install
    // cannot use it.
    state.pending_update.reset();
    return status;
  }
  status.available = true;
  status.version = (*found)->version;
  status.notes = (*found)->notes;
  status.published_at = (*found)->published_at;
  // Moved last, after the status has copied its fields from it.
  state.pending_update = std::move(**found);
  return status;
}

namespace {

std::string progress_json(std::string_view phase, uint64_t downloaded, std::optional<uint64_t> total) {
  JsonWriter w;
  w.begin_object().field("phase", phase).field("downloaded", downloaded).field("total", total).end_object();
  return w.take();
}

}  // namespace

std::expected<bool, std::string> install_app_update(UpdaterState& state, const UpdaterFactory& make,
                                                    const std::function<void(std::string)>& emit) {
  const UpdaterTurn turn(state, UpdaterWork::Installing);
  if (!turn.taken() && turn.holder() == UpdaterWork::Checking)
    return std::unexpected(std::string("Tarrow is checking for updates. Try again once the check has finished."));
  if (!turn.taken()) return std::unexpected(std::string("Tarrow is already installing an update."));
  std::optional<Release> release = std::move(state.pending_update);
  // Moving from an optional leaves it engaged, so it is emptied explicitly. A failed install
  // therefore makes the next attempt ask the feed again.
  state.pending_update.reset();
  auto updater = make();
  if (!updater) return std::unexpected("Could not initialize the updater: " + updater.error());
  if (!release) {
    auto found = (*updater)->check();
    if (!found) {
      log_warn(kUpdatesTarget, "Update check before install failed: " + found.error());
      return std::unexpected("Could not check for updates: " + found.error());
    }
    // False means that there was nothing newer to install, which is not a failure.
    if (!*found) return false;
    release = std::move(**found);
  }
  emit(progress_json("downloading", 0, std::nullopt));
  uint64_t count = 0;
  auto installed = (*updater)->download_and_install(
      *release,
      [&](size_t length, std::optional<uint64_t> total) {
        // Chunks arrive with their own length, and the page is sent the running sum: chunks of
        // 1000 and 500 bytes report 1000, then 1500.
        count += length;
        emit(progress_json("downloading", count, total));
      },
      [&] { emit(progress_json("installing", 0, std::nullopt)); });
  if (!installed) {
    log_warn(kUpdatesTarget, "Update install failed: " + installed.error());
    return std::unexpected("Could not install the update: " + installed.error());
  }
  // Seen only when the configured exit is unset or returns.
  return true;
}

}  // namespace tarrow
