// What every request to the share service has in common: where the service
// is, the client a command run carries through its requests, how request
// addresses are formed, the bearer credential and the share token kept in
// the data folder. The token is a credential: it is stored readable by the
// user alone, replaced whole through a temporary file, and never logged.
#pragma once

#include "records/json_tree.h"
#include "share/share_errors.h"
#include "share/share_http.h"

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tarrow {

inline constexpr std::string_view kShareTokenFile = "share-token";

// The base address this copy can share through, or none: `configured`
// trimmed, every trailing "/" removed, and then only an "https://" address
// or a plain "http://" one to 127.0.0.1 or localhost (the host ending there,
// at a ":" port or a "/").
std::optional<std::string> share_service_base_url(std::optional<std::string_view> configured);

struct ShareClient {
  std::string base_url;  // without a trailing "/"
  std::optional<std::string> token;
  std::shared_ptr<HttpClient> http;
  KeepGoing keep_going;  // the run's cancel check; empty: never cancelled
};

std::expected<ShareClient, ShareServiceError> build_share_client(std::string_view base_url,
                                                                 std::optional<std::string> token,
                                                                 const HttpSettings& settings,
                                                                 KeepGoing keep_going = {});

// An id as one percent-encoded path segment ("." and ".." included, which
// the address rules would otherwise fold away); an empty id is refused.
std::expected<std::string, ShareServiceError> path_segment(std::string_view id);

// A request to base + path, with a JSON body when given.
HttpRequest service_request(const ShareClient& client, std::string method, std::string_view path,
                            std::optional<std::string> json_body = std::nullopt);

// Adds "Authorization: Bearer <token>"; without a token the request is
// dropped with the local 401 "token_missing".
std::expected<HttpRequest, ShareServiceError> with_share_token(const ShareClient& client, HttpRequest request);

// Sends one request: a transport failure becomes the network error.
std::expected<HttpAnswer, ShareServiceError> send_share(ShareClient& client, const HttpRequest& request);

// The answer read as the record `read` expects: a status outside 200–299 is
// the service's failure, a 2xx body that is not exactly that record is
// unreadable.
template <class T, class Reader>
std::expected<T, ShareServiceError> read_share_answer(const HttpAnswer& answer, Reader read) {
  if (answer.status < 200 || answer.status > 299) return std::unexpected(share_error_from_response(answer.status, answer.body));
  if (answer.cut_off) return std::unexpected(unreadable_reply_error("the reply is too large"));
  auto tree = parse_json_tree(answer.body);
  if (!tree) return std::unexpected(unreadable_reply_error(tree.error()));
  auto record = read(*tree);
  if (!record) return std::unexpected(unreadable_reply_error(record.error()));
  return std::move(*record);
}

// A 2xx answer whose content is not used: one JSON value, or nothing at all
// (an empty answer confirms a deletion as well as "{}" does).
std::expected<void, ShareServiceError> read_confirmation(const HttpAnswer& answer);

// Whether a bearer header carries the token exactly: not empty, and nothing
// a header cannot hold (a line break, any other control character) or
// drops (white space at either end).
bool is_usable_share_token(std::string_view token);

// The stored token, trimmed; none when the file is missing, blank, not
// UTF-8 or holds a token no request can carry (so a new one is obtained).
// Any other failure to read it is an error, so a token that cannot be read
// for a moment is never replaced by a new one.
std::expected<std::optional<std::string>, std::string> load_share_token(const std::filesystem::path& data_dir);

// Stores the token exactly as given (creating the folder), or answers
// "Couldn't save the share links code: {}".
std::expected<void, std::string> save_share_token(const std::filesystem::path& data_dir, std::string_view token);

// Deletes the token file; every failure is passed over.
void forget_share_token(const std::filesystem::path& data_dir);

// The list without the blobs whose `sha256` was seen earlier in it.
template <class Blob>
std::vector<Blob> unique_share_blobs(const std::vector<Blob>& blobs) {
  std::unordered_set<std::string> seen;
  std::vector<Blob> out;
  for (const auto& b : blobs)
    if (seen.insert(b.sha256).second) out.push_back(b);
  return out;
}

}  // namespace tarrow
