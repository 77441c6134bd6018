/*
 * Builds requests for the share service, sends them and checks the replies, and keeps the service
 * token in a file in the data folder. A request starts in service_request, passes through
 * with_share_token when it needs authorization, and goes out through send_share. Saving or
 * forgetting the token touches only the file, not a client that was already built with it.
 */
#include "share/share_client.h"

#include "base/small_files.h"
#include "base/text.h"
#include "platform/os_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

// A loopback prefix counts only when the host ends right after it, so
// "http://localhost.example.net" is not mistaken for this machine.
bool is_loopback_http(std::string_view url) {
  for (std::string_view prefix : {"http://127.0.0.1", "http://localhost"}) {
    if (!url.starts_with(prefix)) continue;
    const std::string_view rest = url.substr(prefix.size());
    if (rest.empty() || rest.front() == ':' || rest.front() == '/') return true;
  }
  return false;
}

std::string save_failure(int error_number) {
  return "Couldn't save the share links code: " + os_error_text(error_number);
}

}  // namespace

std::optional<std::string> share_service_base_url(std::optional<std::string_view> configured) {
  if (!configured) return std::nullopt;
  std::string_view url = trim_text(*configured);
  while (url.ends_with('/')) url.remove_suffix(1);
  if (url.starts_with("https://") || is_loopback_http(url)) return std::string(url);
  return std::nullopt;
}

std::expected<ShareClient, ShareServiceError> build_share_client(std::string_view base_url,
                                                                 std::optional<std::string> token,
                                                                 const HttpSettings& settings, KeepGoing keep_going) {
  auto http = HttpClient::create(settings);
  if (!http) return std::unexpected(local_share_error("Couldn't start the upload: " + http.error()));
  // service_request joins base and path without adding or removing a slash, so a base ending in
  // one would give "//" before a path such as "/a".
  std::string_view base = base_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  return ShareClient{std::string(base), std::move(token), std::shared_ptr<HttpClient>(std::move(*http)),
                     std::move(keep_going)};
}

std::expected<std::string, ShareServiceError> path_segment(std::string_view id) {
  if (id.empty()) return std::unexpected(local_share_error("Tarrow has no id to send to its share service."));
  // Percent-encoding normally leaves dots alone, and a segment of one or two plain dots would mean
  // the current or the parent folder, so these two ids are written out by hand.
  if (id == ".") return std::string("%2E");
  if (id == "..") return std::string("%2E%2E");
  return percent_encode(id);
}

HttpRequest service_request(const ShareClient& client, std::string method, std::string_view path,
                            std::optional<std::string> json_body) {
  HttpRequest r{std::move(method), client.base_url + std::string(path), {}, std::move(json_body)};
  if (r.body) r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

std::expected<HttpRequest, ShareServiceError> with_share_token(const ShareClient& client, HttpRequest request) {
  // A missing token is answered locally with status 401, before anything is sent.
  if (!client.token)
    return std::unexpected(new_share_error(401, std::string(kCodeTokenMissing), std::string(kNoTokenAtHand)));
  request.headers.emplace_back("Authorization", "Bearer " + *client.token);
  return request;
}

std::expected<HttpAnswer, ShareServiceError> send_share(ShareClient& client, const HttpRequest& request) {
  auto answer = client.http->send(request, client.keep_going);
  if (!answer) return std::unexpected(share_network_error(answer.error()));
  return std::move(*answer);
}

std::expected<void, ShareServiceError> read_confirmation(const HttpAnswer& answer) {
  if (answer.status < 200 || answer.status > 299) return std::unexpected(share_error_from_response(answer.status, answer.body));
  if (trim_text(answer.body).empty()) return {};
  // Tested before parsing, because a truncated body would otherwise be reported as malformed JSON.
  // The parsed tree itself is not used; the body only has to be valid.
  if (answer.cut_off) return std::unexpected(unreadable_reply_error("the reply is too large"));
  if (auto tree = parse_json_tree(answer.body); !tree) return std::unexpected(unreadable_reply_error(tree.error()));
  return {};
}

bool is_usable_share_token(std::string_view token) {
  // Equal lengths mean that trimming removed nothing, so a token with white space around it is
  // refused. The header check covers the same "Bearer " value that with_share_token sends.
  return !token.empty() && trim_text(token).size() == token.size() &&
         is_sendable_header("Authorization", "Bearer " + std::string(token));
}

std::expected<std::optional<std::string>, std::string> load_share_token(const fs::path& data_dir) {
  auto text = read_whole_file(data_dir / kShareTokenFile);
  if (!text) {
    // A missing file or folder just means that no token was saved. Other read errors are reported,
    // so that they are not mistaken for that state.
    if (text.error() == ENOENT || text.error() == ENOTDIR) return std::optional<std::string>{};
    return std::unexpected("Couldn't read the share links code: " + os_error_text(text.error()));
  }
  if (!is_valid_utf8(*text)) return std::optional<std::string>{};
  const std::string_view token = trim_text(*text);
  if (!is_usable_share_token(token)) return std::optional<std::string>{};
  return std::optional<std::string>(std::string(token));
}

std::expected<void, std::string> save_share_token(const fs::path& data_dir, std::string_view token) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return std::unexpected(save_failure(ec.value()));
  const fs::path target = data_dir / kShareTokenFile;
  const fs::path temporary = data_dir / (std::string(kShareTokenFile) + ".tmp");
  // A temporary file left by an earlier run may carry wider permissions;
  // the new one is made fresh, for the user alone.
  ::unlink(temporary.c_str());
  // O_EXCL makes the open fail if anything, even a link, is at that path again after the unlink.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(save_failure(errno));
  // The umask may have taken bits away from the mode given to open; fchmod sets exactly 0600. From
  // here on, failed holds the first error and stops the later steps, while close still runs.
  int failed = ::fchmod(fd, 0600) == 0 ? 0 : errno;
  size_t done = 0;
  while (!failed && done < token.size()) {
    // A write may take fewer bytes than asked, so the next one goes on from done; an interrupted
    // call is repeated.
    const ssize_t n = ::write(fd, token.data() + done, token.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = errno;
    else done += static_cast<size_t>(n);
  }
  // The data has to reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (!failed && ::fsync(fd) != 0) failed = errno;
  if (::close(fd) != 0 && !failed) failed = errno;
  if (!failed && ::rename(temporary.c_str(), target.c_str()) != 0) failed = errno;
  if (failed) {
    ::unlink(temporary.c_str());
    return std::unexpected(save_failure(failed));
  }
  // Syncing the folder makes the rename itself last through a crash. Its result is ignored because
  // the new file is already in place.
  if (const int dir = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

void forget_share_token(const fs::path& data_dir) { ::unlink((data_dir / kShareTokenFile).c_str()); }

}  // namespace tarrow
