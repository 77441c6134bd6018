/*
 * Builds the clients that the share commands send with, each paired with the data folder its token
 * came from. Both public ways in run through client_with_token and differ only in what a missing
 * token means: ask the service for one, or answer none. A command whose request then fails hands
 * the error and that folder to after_failed_request, which has a refused token forgotten.
 */
#include "share/share_requests.h"

#include "share/share_links.h"
#include "share/share_records.h"

namespace tarrow {

std::expected<std::string, ShareServiceError> require_share_base_url(const ShareState& share) {
  auto base = share_service_base_url(share.settings.service_address);
  if (!base) return std::unexpected(local_share_error(std::string(kCannotShare)));
  return std::move(*base);
}

namespace {

enum class WhenMissing { Issue, Answer };

std::expected<std::optional<TokenedClient>, ShareServiceError> client_with_token(AppState& state, ShareState& share,
                                                                                KeepGoing keep_going,
                                                                                WhenMissing when_missing) {
  // Looked up before the address is tested, so a copy without an address still answers none rather
  // than an error when no token is stored. The guard ends with this block, which is why the token
  // is read again below.
  if (when_missing == WhenMissing::Answer) {
    auto data_dir = share_data_dir(state);
    if (!data_dir) return std::unexpected(data_dir.error());
    std::lock_guard token_guard(share.token_mutex);
    auto stored = load_share_token(*data_dir);
    if (!stored) return std::unexpected(local_share_error(stored.error()));
    if (!*stored) return std::optional<TokenedClient>{};
  }
  auto base = require_share_base_url(share);
  if (!base) return std::unexpected(base.error());
  auto data_dir = share_data_dir(state);
  if (!data_dir) return std::unexpected(data_dir.error());

  // Held across the read, the POST and the save: a second command waits here through the network
  // request and then finds the first one's token stored.
  std::lock_guard token_guard(share.token_mutex);
  auto stored = load_share_token(*data_dir);
  if (!stored) return std::unexpected(local_share_error(stored.error()));
  std::optional<std::string> token = std::move(*stored);
  // Reached when the token was forgotten between the two locked reads.
  if (!token && when_missing == WhenMissing::Answer) return std::optional<TokenedClient>{};
  if (!token) {
    // keep_going is copied here because the final client below still needs it.
    auto bare = build_share_client(*base, std::nullopt, share.settings.http, keep_going);
    if (!bare) return std::unexpected(bare.error());
    auto answer = send_share(*bare, service_request(*bare, "POST", "/tokens"));
    if (!answer) return std::unexpected(answer.error());
    auto issued = read_share_answer<Issued>(*answer, read_issued);
    if (!issued) return std::unexpected(issued.error());
    // Refused before it is stored: kept, it would break every later request.
    if (!is_usable_share_token(issued->token))
      return std::unexpected(unreadable_reply_error("the share token holds a character that no request can carry"));
    if (auto saved = save_share_token(*data_dir, issued->token); !saved)
      return std::unexpected(local_share_error(saved.error()));
    token = std::move(issued->token);
  }
  auto client = build_share_client(*base, std::move(token), share.settings.http, std::move(keep_going));
  if (!client) return std::unexpected(client.error());
  return std::optional<TokenedClient>(TokenedClient{std::move(*client), std::move(*data_dir)});
}

}  // namespace

std::expected<TokenedClient, ShareServiceError> ensure_share_token(AppState& state, ShareState& share,
                                                                   KeepGoing keep_going) {
  auto client = client_with_token(state, share, std::move(keep_going), WhenMissing::Issue);
  if (!client) return std::unexpected(client.error());
  // With Issue a missing token is either obtained or an error, so the inner optional is always
  // filled here.
  return std::move(**client);
}

std::expected<std::optional<TokenedClient>, ShareServiceError> stored_token_client(AppState& state, ShareState& share) {
  return client_with_token(state, share, {}, WhenMissing::Answer);
}

ShareServiceError after_failed_request(ShareServiceError error, const std::filesystem::path& data_dir) {
  if (is_token_error(error)) forget_share_token(data_dir);
  return error;
}

}  // namespace tarrow
