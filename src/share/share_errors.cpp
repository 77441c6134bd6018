/*
 * Builds the failure record that sharing commands reject with, and writes it as JSON. Failures
 * come from three sides: this computer, the transport, and an answer of the service; the first two
 * carry status 0. Callers tell cases apart by the code, as is_token_error does, while the message
 * is the text for the user.
 */
#include "share/share_errors.h"

#include "base/json_read.h"
#include "base/json_write.h"

namespace tarrow {

// The list and both optional numbers start empty; in this file only share_error_from_response
// fills them.
ShareServiceError new_share_error(uint16_t status, std::string code, std::string message) {
  return ShareServiceError{status, std::move(code), std::move(message), {}, std::nullopt, std::nullopt};
}

ShareServiceError local_share_error(std::string message) {
  return new_share_error(0, std::string(kCodeLocal), std::move(message));
}

ShareServiceError share_cancelled_error() {
  return new_share_error(0, std::string(kCodeCancelled), std::string(kSharingCancelled));
}

// The failure's detail is not carried into the record, so the page sees the fixed texts alone.
ShareServiceError share_network_error(const TransportFailure& failure) {
  switch (failure.kind) {
    case TransportFailure::Kind::Cancelled: return share_cancelled_error();
    case TransportFailure::Kind::TimedOut: return new_share_error(0, std::string(kCodeNetwork), std::string(kTookTooLong));
    case TransportFailure::Kind::Connecting:
      return new_share_error(0, std::string(kCodeNetwork), std::string(kCouldNotReach));
    case TransportFailure::Kind::HeaderRefused: return local_share_error(std::string(kHeaderNotSent));
    case TransportFailure::Kind::Dropped: break;
  }
  return new_share_error(0, std::string(kCodeNetwork), std::string(kConnectionDropped));
}

// The service's own record counts only if "error" and "message" are both strings. A 409 with
// {"error":"stale_version","message":"Old","currentVersion":7} gives that code and current_version
// 7; without "message" the same body gives code "http" and a text naming HTTP 409.
ShareServiceError share_error_from_response(uint16_t status, std::string_view body) {
  if (auto parsed = parse_json(body); parsed && parsed->is_object()) {
    const Json& v = *parsed;
    const auto error = v.find("error");
    const auto message = v.find("message");
    if (error != v.end() && error->is_string() && message != v.end() && message->is_string()) {
      ShareServiceError e = new_share_error(status, error->get<std::string>(), message->get<std::string>());
      // The extras are optional: one of the wrong type is skipped and the rest of the record still
      // stands.
      if (const auto missing = v.find("missing"); missing != v.end() && missing->is_array()) {
        for (const auto& item : *missing)
          if (item.is_string()) e.missing.push_back(item.get<std::string>());
      }
      if (const auto version = v.find("currentVersion"); version != v.end()) {
        if (auto n = json_as_i64(*version)) e.current_version = *n;
      }
      if (const auto retry = v.find("retryAfterSeconds"); retry != v.end()) {
        if (auto n = json_as_u64(*retry)) e.retry_after_seconds = *n;
      }
      return e;
    }
  }
  const std::string number = std::to_string(status);
  if (status >= 500 && status <= 599) {
    return new_share_error(status, std::string(kCodeHttp),
                           "Tarrow's share service is having trouble (HTTP " + number + "). Try again in a few minutes.");
  }
  // Reached only when the body held no record of the service, so a 403 that explains itself keeps
  // its own code and message.
  if (status == 403) return new_share_error(status, std::string(kCodeHttp), std::string(kSignatureExpired));
  return new_share_error(status, std::string(kCodeHttp), "Tarrow's share service refused the request (HTTP " + number + ").");
}

ShareServiceError unreadable_reply_error(std::string_view fault) {
  return local_share_error("Tarrow's share service sent a reply Tarrow can't read: " + std::string(fault));
}

// Goes by the code and not by the status: a 401 with a different code leaves this false.
bool is_token_error(const ShareServiceError& error) {
  return error.code == kCodeTokenMissing || error.code == kCodeTokenInvalid || error.code == kCodeTokenRevoked;
}

std::string share_error_json(const ShareServiceError& error) {
  JsonWriter w;
  w.begin_object().field("status", static_cast<uint64_t>(error.status)).field("code", error.code).field("message", error.message);
  // An empty list is left out altogether, while the two numbers below are handed to the writer
  // even when unset.
  if (!error.missing.empty()) w.field("missing", error.missing);
  w.field("currentVersion", error.current_version).field("retryAfterSeconds", error.retry_after_seconds);
  w.end_object();
  return w.take();
}

}  // namespace tarrow
