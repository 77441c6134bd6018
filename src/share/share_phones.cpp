/*
 * Carries out the phone commands against the service's "/phones" addresses, each in the same
 * order: get a client with a token, build the request, send it, read the answer. Errors from those
 * last three steps go through after_failed_request with the data folder, while errors from getting
 * the token or from local work are returned as they are. Listing settles for a stored token;
 * pairing and unpairing call ensure_share_token.
 */
#include "share/share_phones.h"

#include "base/json_write.h"
#include "share/share_links.h"
#include "share/share_qr.h"
#include "share/share_records.h"
#include "share/share_requests.h"

namespace tarrow {

std::expected<std::string, ShareServiceError> phone_list(AppState& state, ShareState& share) {
  auto stored = stored_token_client(state, share);
  if (!stored) return std::unexpected(stored.error());
  // The outer result carries an error and the inner one may be empty: no token is stored, so the
  // answer is an empty array and no request is sent.
  if (!*stored) return std::string("[]");
  ShareClient& client = (*stored)->client;
  const auto& data_dir = (*stored)->data_dir;
  auto request = with_share_token(client, service_request(client, "GET", "/phones"));
  if (!request) return std::unexpected(after_failed_request(request.error(), data_dir));
  auto answer = send_share(client, *request);
  if (!answer) return std::unexpected(after_failed_request(answer.error(), data_dir));
  auto listed = read_share_answer<Listed>(*answer, read_listed);
  if (!listed) return std::unexpected(after_failed_request(listed.error(), data_dir));
  return phone_list_json(listed->phones);
}

std::expected<std::string, ShareServiceError> phone_connect(AppState& state, ShareState& share,
                                                            const std::optional<std::string>& label) {
  auto tokened = ensure_share_token(state, share);
  if (!tokened) return std::unexpected(tokened.error());
  ShareClient& client = tokened->client;
  auto request = with_share_token(client, service_request(client, "POST", "/phones", phone_pairing_request_json(label)));
  if (!request) return std::unexpected(after_failed_request(request.error(), tokened->data_dir));
  auto answer = send_share(client, *request);
  if (!answer) return std::unexpected(after_failed_request(answer.error(), tokened->data_dir));
  auto paired = read_share_answer<PairedPhone>(*answer, read_paired_phone);
  if (!paired) return std::unexpected(after_failed_request(paired.error(), tokened->data_dir));
  // A drawing error comes from this computer and not from the service, so it skips
  // after_failed_request.
  auto svg = pairing_qr_svg(paired->pair_url);
  if (!svg) return std::unexpected(svg.error());
  JsonWriter w;
  w.begin_object()
      .field("id", paired->id)
      .field("code", paired->code)
      .field("pairUrl", paired->pair_url)
      .field("qrSvg", *svg)
      .end_object();
  return w.take();
}

std::expected<void, ShareServiceError> phone_disconnect(AppState& state, ShareState& share, const std::string& phone_id) {
  auto tokened = ensure_share_token(state, share);
  if (!tokened) return std::unexpected(tokened.error());
  ShareClient& client = tokened->client;
  // The id becomes part of the request's path, so it has to pass path_segment first; an id refused
  // there ends the command before anything is sent.
  auto segment = path_segment(phone_id);
  if (!segment) return std::unexpected(segment.error());
  auto request = with_share_token(client, service_request(client, "DELETE", "/phones/" + *segment));
  if (!request) return std::unexpected(after_failed_request(request.error(), tokened->data_dir));
  auto answer = send_share(client, *request);
  std::expected<void, ShareServiceError> removed =
      answer ? read_confirmation(*answer) : std::unexpected(answer.error());
  // Treating "phone not found" as success lets the same phone be disconnected twice without an
  // error. Other failures are still reported.
  if (!removed && removed.error().code != kCodePhoneNotFound)
    return std::unexpected(after_failed_request(std::move(removed.error()), tokened->data_dir));
  return {};
}

}  // namespace tarrow
