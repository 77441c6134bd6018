// The one failure record of the share and phone commands. Unlike the other
// commands, which fail with the command error text, these reject with this
// record's JSON object, so the page can tell a dropped connection from a
// refusal of the service and read what the service sent with it (missing
// uploads, the version it holds, how long to wait).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

struct ShareServiceError {
  uint16_t status = 0;  // of the failed answer; 0 when no answer was involved
  std::string code;
  std::string message;
  std::vector<std::string> missing;
  std::optional<int64_t> current_version;
  std::optional<uint64_t> retry_after_seconds;

  bool operator==(const ShareServiceError&) const = default;
};

inline constexpr std::string_view kCodeNetwork = "network";
inline constexpr std::string_view kCodeHttp = "http";
inline constexpr std::string_view kCodeLocal = "local";
inline constexpr std::string_view kCodeCancelled = "cancelled";
inline constexpr std::string_view kCodeTokenMissing = "token_missing";
inline constexpr std::string_view kCodeTokenInvalid = "token_invalid";
inline constexpr std::string_view kCodeTokenRevoked = "token_revoked";
inline constexpr std::string_view kCodeShareNotFound = "share_not_found";
inline constexpr std::string_view kCodeShareRevoked = "share_revoked";
inline constexpr std::string_view kCodePhoneNotFound = "phone_not_found";
inline constexpr std::string_view kCodeBlobsMissing = "blobs_missing";
inline constexpr std::string_view kCodeStaleVersion = "stale_version";

inline constexpr std::string_view kTookTooLong =
    "The upload took too long and was stopped. Check your connection, then try again.";
inline constexpr std::string_view kCouldNotReach =
    "Couldn't reach Tarrow's share service. Check your internet connection, then try again.";
inline constexpr std::string_view kConnectionDropped = "The connection to Tarrow's share service dropped. Try again.";
inline constexpr std::string_view kSignatureExpired = "The upload was refused because its signature expired. Try again.";
inline constexpr std::string_view kCannotShare = "This copy of Tarrow can't make share links.";
inline constexpr std::string_view kNoTokenAtHand = "Tarrow couldn't set up sharing on this computer. Try again.";
inline constexpr std::string_view kSharingCancelled = "Sharing was cancelled.";
inline constexpr std::string_view kHeaderNotSent =
    "Tarrow didn't send the request: one of its headers holds a character that no request can carry.";

ShareServiceError new_share_error(uint16_t status, std::string code, std::string message);
ShareServiceError local_share_error(std::string message);
ShareServiceError share_cancelled_error();

// How a request that produced no readable answer failed.
struct TransportFailure {
  enum class Kind {
    TimedOut,       // a time-out of the client, or of the system anywhere in the chain
    Connecting,     // resolving, connecting or the TLS handshake failed
    Dropped,        // anything else, an address that cannot be sent to included
    Cancelled,      // the user cancelled while the request was in flight
    HeaderRefused,  // a header no request can carry: nothing was sent
  };
  Kind kind = Kind::Dropped;
  std::string detail;  // the client's own words, for the log only
};

// Code "network" with the text of the failure's kind; a cancelled transfer
// is the cancellation error, and a refused header the local one that says so.
ShareServiceError share_network_error(const TransportFailure& failure);

// An answer outside 200–299: the service's own {error, message, …} when the
// body holds one, else code "http" with a fixed text by status.
ShareServiceError share_error_from_response(uint16_t status, std::string_view body);

// A 2xx answer that does not hold the expected record.
ShareServiceError unreadable_reply_error(std::string_view fault);

// The three codes after which the stored share token is forgotten.
bool is_token_error(const ShareServiceError& error);

// {"status","code","message"[,"missing"],"currentVersion","retryAfterSeconds"}.
std::string share_error_json(const ShareServiceError& error);

}  // namespace tarrow
