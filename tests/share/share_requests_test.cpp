#include "share/share_requests.h"
#include "share_fixture.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <future>
#include <sys/socket.h>
#include <netinet/in.h>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

class ShareRequests : public test::ShareFixture {};

TEST_F(ShareRequests, AsksForATokenOnceStoresItAndSendsItTrimmed) {
  EXPECT_EQ(resolved("phone_connect", {{"label", nullptr}})["id"].get<std::string>().substr(0, 3), "ph-");
  EXPECT_EQ(stored_token(), "tok-1");
  EXPECT_EQ(resolved("phone_list").size(), 1u);

  const auto tokens = server.requests_to("POST", "/tokens");
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_FALSE(tokens[0].header("Authorization"));
  EXPECT_FALSE(tokens[0].header("Content-Type"));  // a request without a body says nothing of one
  for (const auto& r : server.requests_to("GET", "/phones")) EXPECT_EQ(r.header("Authorization"), "Bearer tok-1");
  const auto pairing = server.requests_to("POST", "/phones");
  ASSERT_EQ(pairing.size(), 1u);
  EXPECT_EQ(pairing[0].body, R"({"label":null})");
  EXPECT_EQ(pairing[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(pairing[0].header("Accept"));

  // A token stored with white space around it travels without.
  std::ofstream(token_file()) << "  tok-1\n";
  server.clear_requests();
  resolved("phone_list");
  EXPECT_EQ(server.requests_to("GET", "/phones").at(0).header("Authorization"), "Bearer tok-1");
}

TEST_F(ShareRequests, ABlankTokenFileCountsAsNoTokenAndIsReplaced) {
  std::ofstream(token_file()) << " \n ";
  resolved("phone_connect");
  EXPECT_EQ(stored_token(), "tok-1");
}

TEST_F(ShareRequests, ATokenThatCannotBeReadIsNeverReplacedByANewOne) {
  fs::create_directory(token_file());
  const Json e = rejected("phone_connect");
  EXPECT_EQ(e["code"], "local");
  EXPECT_TRUE(e["message"].get<std::string>().starts_with("Couldn't read the share links code: ")) << e;
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(fs::is_directory(token_file()));
}

TEST_F(ShareRequests, AFailedTokenRequestStoresNothingAndTheNextCommandAsksAgain) {
  server.script({.method = "POST", .path = "/tokens", .status = 500, .body = "<html>down</html>", .content_type = "text/html"});
  const Json e = rejected("phone_connect");
  EXPECT_EQ(e, parse_json(R"({"status":500,"code":"http","message":"Tarrow's share service is having trouble (HTTP 500). )"
                          R"(Try again in a few minutes.","currentVersion":null,"retryAfterSeconds":null})")
                   .value());
  EXPECT_FALSE(fs::exists(token_file()));

  server.script({.method = "POST", .path = "/tokens", .status = 200, .body = ""});
  EXPECT_EQ(rejected("phone_connect")["message"].get<std::string>().substr(0, 55),
            "Tarrow's share service sent a reply Tarrow can't read: ");
  EXPECT_FALSE(fs::exists(token_file()));

  resolved("phone_connect");
  EXPECT_EQ(server.requests_to("POST", "/tokens").size(), 3u);
  EXPECT_TRUE(stored_token());
}

TEST_F(ShareRequests, TwoCommandsWithoutATokenObtainOnlyOne) {
  // The first token request is held at the service while a second command
  // starts; it must wait for the first instead of asking for a token of its own.
  server.script({.method = "POST", .path = "/tokens", .hold = true, .then_serve = true});
  auto first = std::async(std::launch::async, [&] { return call("phone_connect"); });
  server.wait_for_requests(1);
  auto second = std::async(std::launch::async, [&] { return call("phone_connect"); });
  server.release_held();
  EXPECT_EQ(first.get().kind, Answer::Kind::Resolve);
  EXPECT_EQ(second.get().kind, Answer::Kind::Resolve);
  EXPECT_EQ(server.requests_to("POST", "/tokens").size(), 1u);
  for (const auto& r : server.requests_to("POST", "/phones")) EXPECT_EQ(r.header("Authorization"), "Bearer tok-1");
}

TEST_F(ShareRequests, ATokenTheServiceRefusesIsForgottenAndTheErrorReachesThePage) {
  resolved("phone_connect");
  server.revoke_token("tok-1");
  const Json e = rejected("phone_list");
  EXPECT_EQ(e["status"], 401);
  EXPECT_EQ(e["code"], "token_revoked");
  EXPECT_EQ(e["message"], "This share token was withdrawn.");
  EXPECT_FALSE(fs::exists(token_file()));
  // Without a token the list is empty and the service is not asked.
  server.clear_requests();
  EXPECT_EQ(resolved("phone_list"), Json::array());
  EXPECT_TRUE(server.requests().empty());
  resolved("phone_connect");
  EXPECT_EQ(stored_token(), "tok-3");  // a new one: the service counts phones and tokens alike
}

// A token that no request could carry as it is (a line break, a control
// character, white space a header drops at its ends) is refused as it
// arrives and never stored, so the next command asks again; one that an
// older copy stored counts as none and is replaced.
TEST_F(ShareRequests, ATokenNoHeaderCanCarryIsRefusedWhenItArrives) {
  for (std::string token : {"tok\nsecond", "tok\r\n", " tok", "tok\x01"}) {
    server.script({.method = "POST", .path = "/tokens", .body = Json{{"token", token}}.dump()});
    const Json e = rejected("phone_connect");
    EXPECT_EQ(e["code"], "local") << token;
    EXPECT_EQ(e["message"],
              "Tarrow's share service sent a reply Tarrow can't read: the share token holds a character that no request "
              "can carry")
        << token;
    EXPECT_FALSE(fs::exists(token_file())) << token;
  }
  EXPECT_TRUE(server.requests_to("POST", "/phones").empty());

  std::ofstream(token_file()) << "tok\nsecond";
  resolved("phone_connect");
  EXPECT_EQ(stored_token(), "tok-1");
  EXPECT_EQ(server.requests_to("POST", "/phones").at(0).header("Authorization"), "Bearer tok-1");
}

// A request that holds a header no request can carry is not sent, and the
// page is told so, not that a connection dropped.
TEST_F(ShareRequests, AHeaderThatCannotBeSentIsWordedAsWhatItIs) {
  auto client = build_share_client(server.base_url(), std::string("tok-1"), share.settings.http);
  ASSERT_TRUE(client.has_value());
  HttpRequest request = service_request(*client, "GET", "/phones");
  request.headers.emplace_back("x-amz-meta", "one\r\nAuthorization: Bearer stolen");
  const auto answer = send_share(*client, request);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), local_share_error(std::string(kHeaderNotSent)));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ShareRequests, ATrailingSlashInTheAddressGivesNoDoubleSlash) {
  share.settings.service_address = server.base_url() + "/";
  resolved("phone_connect");
  EXPECT_EQ(server.requests().at(0).target, "/tokens");
}

TEST_F(ShareRequests, APlainHttpAddressElsewhereIsRefusedWithoutARequest) {
  share.settings.service_address = "http://example.test";
  EXPECT_EQ(rejected("phone_connect"), parse_json(R"({"status":0,"code":"local","message":"This copy of Tarrow can't make )"
                                                  R"(share links.","currentVersion":null,"retryAfterSeconds":null})")
                                           .value());
  EXPECT_FALSE(fs::exists(token_file()));
}

// A listening socket of our own that never answers: the request waits for
// the head of an answer that does not come.
TEST_F(ShareRequests, ASilentServiceTimesOutOnlyAfterTheIdleTimeOut) {
  resolved("phone_connect");
  server.script({.method = "GET", .path = "/phones", .hold = true});
  server.clear_requests();
  auto listing = std::async(std::launch::async, [&] { return call("phone_list"); });
  server.wait_for_requests(1);
  wire_clock->advance_ms(89'000);
  wire_clock->advance_ms(2'000);
  const Answer a = listing.get();
  server.release_held();
  EXPECT_EQ(parse_json(a.json).value()["message"], std::string(kTookTooLong));
  EXPECT_EQ(parse_json(a.json).value()["code"], "network");
}

TEST_F(ShareRequests, TransportFailuresAreWordedByWhereTheyHappened) {
  resolved("phone_connect");
  // The connection breaks in the middle of the answer.
  server.script({.method = "GET", .path = "/phones", .body = R"({"phones":[]})", .drop_mid_body = true});
  EXPECT_EQ(rejected("phone_list")["message"], std::string(kConnectionDropped));

  // Nothing listens at the address.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(probe);
  share.settings.service_address = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  const Json e = rejected("phone_list");
  EXPECT_EQ(e["message"], std::string(kCouldNotReach));
  EXPECT_EQ(e["status"], 0);
  EXPECT_TRUE(stored_token()) << "a transport failure is not a token failure";
}

// A certificate nobody vouches for: the client must refuse the handshake.
TEST_F(ShareRequests, AnHttpsServiceWithAnUntrustedCertificateIsNotReached) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  httplib::SSLServer tls(cert, key);
  bool asked = false;
  tls.Post("/tokens", [&](const httplib::Request&, httplib::Response& res) {
    asked = true;
    res.set_content(R"({"token":"stolen"})", "application/json");
  });
  const int port = tls.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { tls.listen_after_bind(); });
  while (!tls.is_running()) std::this_thread::yield();

  share.settings.service_address = "https://localhost:" + std::to_string(port);
  const Json e = rejected("phone_connect");
  tls.stop();
  serving.join();
  X509_free(cert);
  EVP_PKEY_free(key);
  EXPECT_EQ(e["message"], std::string(kCouldNotReach));
  EXPECT_FALSE(asked);
  EXPECT_FALSE(fs::exists(token_file()));
}

}  // namespace
}  // namespace tarrow
