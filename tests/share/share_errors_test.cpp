/*
 * Checks how failures become a ShareServiceError: a service reply through its status and body, a
 * failed transfer through curl's code, the system errno and two flags, and a local refusal or a
 * cancellation with status 0. It also fixes the JSON written from such an error and the codes that
 * count as token errors. Nothing is sent; the inputs are written out in tables and compared with
 * whole expected values.
 */
#include "share/share_errors.h"
#include "share/share_http.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>

namespace tarrow {
namespace {

// The last three members of `want` are the missing digests, the current version and the retry
// delay. An empty {} in the last two places means no value, which is not the same as 0.
struct FromResponse {
  uint16_t status;
  std::string body;
  ShareServiceError want;
};

// A body counts only if it is an object in which both error and message are text; otherwise even a
// readable error code is ignored and the status picks the wording. 500 to 599 read as trouble at
// the service, 403 as an expired signature, and the other statuses here, 600 included, as a
// refusal.
TEST(ShareErrorFromResponse, TakesTheServiceErrorOrFallsBackToTheStatusText) {
  // A bad extra field is dropped without spoiling the rest: ["aa",7,"bb"] keeps its two texts.
  // Numbers must be written as whole ones, so 1e3 is dropped although it equals 1000, and
  // 9223372036854775808 is one past what int64_t holds. A version of -1 is kept, a retry delay of
  // -5 is not.
  const FromResponse cases[] = {
      {404, R"({"error":"share_not_found","message":"Gone."})", {404, "share_not_found", "Gone.", {}, {}, {}}},
      {409, R"({"error":"blobs_missing","message":"m","missing":["aa",7,"bb"]})", {409, "blobs_missing", "m", {"aa", "bb"}, {}, {}}},
      {409, R"({"error":"e","message":"m","missing":"aa"})", {409, "e", "m", {}, {}, {}}},
      {409, R"({"error":"e","message":"m","currentVersion":-1})", {409, "e", "m", {}, -1, {}}},
      {409, R"({"error":"e","message":"m","currentVersion":2.5})", {409, "e", "m", {}, {}, {}}},
      {409, R"({"error":"e","message":"m","currentVersion":1e3})", {409, "e", "m", {}, {}, {}}},
      {409, R"({"error":"e","message":"m","currentVersion":"7"})", {409, "e", "m", {}, {}, {}}},
      {409, R"({"error":"e","message":"m","currentVersion":9223372036854775808})", {409, "e", "m", {}, {}, {}}},
      {429, R"({"error":"e","message":"m","retryAfterSeconds":-5})", {429, "e", "m", {}, {}, {}}},
      {429, R"({"error":"e","message":"m","retryAfterSeconds":1.5})", {429, "e", "m", {}, {}, {}}},
      {429, R"({"error":"e","message":"m","retryAfterSeconds":30})", {429, "e", "m", {}, {}, 30}},
      // The service's own error wins whatever the status.
      {403, R"({"error":"quota","message":"Full."})", {403, "quota", "Full.", {}, {}, {}}},
      {503, R"({"error":"maintenance","message":"Later."})", {503, "maintenance", "Later.", {}, {}, {}}},
      // Anything less falls back to the status.
      {400, R"({"error":"e"})", {400, "http", "Tarrow's share service refused the request (HTTP 400).", {}, {}, {}}},
      {400, R"({"error":"e","message":5})", {400, "http", "Tarrow's share service refused the request (HTTP 400).", {}, {}, {}}},
      {400, R"(["e","m"])", {400, "http", "Tarrow's share service refused the request (HTTP 400).", {}, {}, {}}},
      {500, "<html>oops</html>",
       {500, "http", "Tarrow's share service is having trouble (HTTP 500). Try again in a few minutes.", {}, {}, {}}},
      {599, "", {599, "http", "Tarrow's share service is having trouble (HTTP 599). Try again in a few minutes.", {}, {}, {}}},
      {600, "", {600, "http", "Tarrow's share service refused the request (HTTP 600).", {}, {}, {}}},
      {403, "", {403, "http", "The upload was refused because its signature expired. Try again.", {}, {}, {}}},
      {401, "", {401, "http", "Tarrow's share service refused the request (HTTP 401).", {}, {}, {}}},
      {404, "<html>not here</html>", {404, "http", "Tarrow's share service refused the request (HTTP 404).", {}, {}, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(share_error_from_response(c.status, c.body), c.want) << c.status << " " << c.body;
}

TEST(ShareErrorJson, LeavesOutAnEmptyMissingListButAlwaysWritesTheOptionalNumbers) {
  // The texts are compared as a whole, so the order of the keys is fixed too.
  EXPECT_EQ(share_error_json(local_share_error("No.")),
            R"({"status":0,"code":"local","message":"No.","currentVersion":null,"retryAfterSeconds":null})");
  ShareServiceError full{409, "blobs_missing", "m", {"a", "b"}, 3, 30};
  EXPECT_EQ(share_error_json(full),
            R"({"status":409,"code":"blobs_missing","message":"m","missing":["a","b"],"currentVersion":3,"retryAfterSeconds":30})");
  EXPECT_EQ(share_error_json(share_cancelled_error()),
            R"({"status":0,"code":"cancelled","message":"Sharing was cancelled.","currentVersion":null,"retryAfterSeconds":null})");
}

TEST(ShareNetworkError, NamesTimeOutsFirstThenConnectingThenADroppedConnection) {
  // `idle_expired` says the silence watch ended the transfer, `stopped` that sharing was
  // cancelled. Both reach curl as CURLE_ABORTED_BY_CALLBACK, so its code alone cannot tell them
  // apart.
  struct Case {
    int curl_code;
    int os_errno;
    bool idle_expired;
    bool stopped;
    std::string_view want_message;
    std::string_view want_code;
  };
  // The order of the checks decides: CURLE_COULDNT_CONNECT is a time-out with ETIMEDOUT but "could
  // not reach" with ECONNREFUSED. A code that belongs to no group, such as CURLE_URL_MALFORMAT,
  // ends up as a dropped connection.
  const Case cases[] = {
      {CURLE_OPERATION_TIMEDOUT, 0, false, false, kTookTooLong, "network"},
      // Our own watch of a silent connection stops the transfer through the
      // progress callback; it is a time-out all the same.
      {CURLE_ABORTED_BY_CALLBACK, 0, true, false, kTookTooLong, "network"},
      // A system time-out anywhere, while connecting included, counts as one.
      {CURLE_COULDNT_CONNECT, ETIMEDOUT, false, false, kTookTooLong, "network"},
      {CURLE_RECV_ERROR, ETIMEDOUT, false, false, kTookTooLong, "network"},
      {CURLE_COULDNT_CONNECT, ECONNREFUSED, false, false, kCouldNotReach, "network"},
      {CURLE_COULDNT_RESOLVE_HOST, 0, false, false, kCouldNotReach, "network"},
      {CURLE_COULDNT_RESOLVE_PROXY, 0, false, false, kCouldNotReach, "network"},
      {CURLE_PEER_FAILED_VERIFICATION, 0, false, false, kCouldNotReach, "network"},
      {CURLE_SSL_CONNECT_ERROR, 0, false, false, kCouldNotReach, "network"},
      {CURLE_RECV_ERROR, ECONNRESET, false, false, kConnectionDropped, "network"},
      {CURLE_PARTIAL_FILE, 0, false, false, kConnectionDropped, "network"},
      {CURLE_GOT_NOTHING, 0, false, false, kConnectionDropped, "network"},
      {CURLE_URL_MALFORMAT, 0, false, false, kConnectionDropped, "network"},
      {CURLE_ABORTED_BY_CALLBACK, 0, false, true, kSharingCancelled, "cancelled"},
  };
  for (const auto& c : cases) {
    const auto kind = classify_transfer_failure(c.curl_code, c.os_errno, c.idle_expired, c.stopped);
    // Goes through both steps, from curl's code to a kind and from the kind to the error. The
    // detail text stays empty, so the message has to come from the kind alone.
    const ShareServiceError e = share_network_error(TransportFailure{kind, ""});
    EXPECT_EQ(e.message, c.want_message) << c.curl_code << "/" << c.os_errno;
    EXPECT_EQ(e.code, c.want_code) << c.curl_code;
    // No reply was received, so there is no HTTP status to report.
    EXPECT_EQ(e.status, 0);
  }
}

// The status is 401 in both lists, so only the code decides. It must match in full and in case:
// "token" and "Token_revoked" do not count.
TEST(ShareTokenErrors, AreTheThreeTokenCodesExactly) {
  for (std::string_view code : {"token_missing", "token_invalid", "token_revoked"})
    EXPECT_TRUE(is_token_error(new_share_error(401, std::string(code), "m"))) << code;
  for (std::string_view code : {"Token_revoked", "token", "http", "share_not_found"})
    EXPECT_FALSE(is_token_error(new_share_error(401, std::string(code), "m"))) << code;
}

}  // namespace
}  // namespace tarrow
