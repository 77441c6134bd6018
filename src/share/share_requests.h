// The request recipe every share and phone command follows: a client that
// carries this computer's share token (asked for once and kept in the data
// folder), and the rule that a token the service no longer accepts is
// forgotten, so the next command asks for a new one.
#pragma once

#include "app_state/app_state.h"
#include "share/share_client.h"
#include "share/share_state.h"

#include <expected>
#include <filesystem>

namespace tarrow {

struct TokenedClient {
  ShareClient client;  // holds a token
  std::filesystem::path data_dir;
};

// The base address, or the local "This copy of Tarrow can't make share links.".
std::expected<std::string, ShareServiceError> require_share_base_url(const ShareState& share);

// A client with the stored token, or with one the service issues now
// (POST /tokens, then stored). Only one command at a time reads, asks for
// and stores the token, so two never obtain two different tokens.
std::expected<TokenedClient, ShareServiceError> ensure_share_token(AppState& state, ShareState& share,
                                                                   KeepGoing keep_going = {});

// A client with the stored token, or none while no token is stored (and
// then nothing is asked of the service, and a missing address is no error).
std::expected<std::optional<TokenedClient>, ShareServiceError> stored_token_client(AppState& state, ShareState& share);

// After a failed request of a command: a token code forgets the stored
// token. Answers the error unchanged.
ShareServiceError after_failed_request(ShareServiceError error, const std::filesystem::path& data_dir);

}  // namespace tarrow
