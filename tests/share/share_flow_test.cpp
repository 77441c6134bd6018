/*
 * Runs the share and phone commands through the dispatcher against a service on this machine, from
 * preparing copies and uploading them to publishing, updating, revoking and cancelling.
 * share_prepare leaves a finished upload in the share state, and share_commit needs that upload
 * and uses it up, so the two must run in this order. The link and its version are kept in the
 * share_links table, the token in a file. Tests script the service's next answers, run a command
 * and then look at its reply, the requests received, the table and the disk.
 */
#include "share/share_commit.h"
#include "share/share_qr.h"
#include "share/share_upload.h"
#include "share_fixture.h"

#include <future>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

class ShareFlow : public test::ShareFixture {
 protected:
  void SetUp() override {
    // The base step comes first: it puts the storage in place and registers the commands this
    // suite calls.
    ShareFixture::SetUp();
    add_release("rel-1");
  }
  // Writes both mixes anew on each call with the same bytes, so their copies keep the same digests
  // and a second preparation finds them already at the service.
  Json files() { return Json::array({mix("01 - One.wav", "one"), mix("02 - Two.wav", "two")}); }
  // The cover's four bytes, 137, 80, 78 and 71, are the "\x89PNG" that the tests hash and compare
  // with.
  Json prepare_args(std::string project = "rel-1") {
    return {{"projectId", std::move(project)}, {"files", files()},
            {"cover", {{"fileName", "cover.png"}, {"bytes", Json::array({137, 80, 78, 71})}}}};
  }
  // The manifest's keys are out of order on purpose, so that the commit's body can show them
  // sorted.
  Json commit_args(std::string fingerprint = "fp-1") {
    return {{"projectId", "rel-1"},
            {"html", "<!doctype html><p>Night Drive</p>"},
            {"manifest", R"({"z":1,"a":{"y":2,"b":3},"formatVersion":1})"},
            {"fingerprint", std::move(fingerprint)}};
  }
  static std::string sha_of_copy(const std::string& bytes) { return sha256_hex("ID3" + bytes); }
  fs::path work() const { return dir / "share-work" / "rel-1"; }
};

TEST_F(ShareFlow, PublishesARelease_UpdatesItOverTheSameLink_AndRevokesIt) {
  EXPECT_EQ(resolved("share_status", {{"projectId", "rel-1"}}), parse_json(R"({"configured":true,"link":null})").value());

  const Json prepared = resolved("share_prepare", prepare_args());
  const std::string share_id = prepared["shareId"];
  EXPECT_EQ(prepared["url"], server.base_url() + "/s/" + share_id);
  ASSERT_EQ(prepared["audio"].size(), 2u);
  EXPECT_EQ(prepared["audio"][0]["entryName"], "audio/01 - One.wav");
  EXPECT_EQ(prepared["audio"][0]["mediaUrl"], server.base_url() + "/m/stream/" + sha_of_copy("one") + ".mp3");
  EXPECT_EQ(prepared["coverUrl"], server.base_url() + "/m/stream/" + sha256_hex("\x89PNG") + ".png");
  EXPECT_EQ(server.stored_blob(sha_of_copy("two")), "ID3two");
  EXPECT_EQ(server.stored_blob(sha256_hex("\x89PNG")), "\x89PNG");

  // The uploads carry exactly the target's headers and no credential.
  for (const auto& put : server.requests_to("PUT", "/upload/")) {
    EXPECT_FALSE(put.header("Authorization"));
    EXPECT_TRUE(put.header("x-upload-signature"));
  }
  const auto plan = server.requests_to("POST", "/shares/" + share_id + "/uploads");
  ASSERT_EQ(plan.size(), 1u);
  // The cover comes after the two mixes, hence index 2, and its size is the four bytes given.
  EXPECT_EQ(parse_json(plan[0].body).value()["blobs"][2],
            parse_json(R"({"sha256":")" + sha256_hex("\x89PNG") + R"(","size":4,"contentType":"image/png"})").value());
  // The steps are counted per stage: two mixes are prepared, then three files are uploaded, the
  // cover being the third. Preparing never reports 2 of 2; the uploading stage follows instead.
  EXPECT_EQ(progress_payloads(),
            (std::vector<std::string>{R"({"projectId":"rel-1","stage":"preparing","done":0,"total":2})",
                                      R"({"projectId":"rel-1","stage":"preparing","done":1,"total":2})",
                                      R"({"projectId":"rel-1","stage":"uploading","done":0,"total":3})",
                                      R"({"projectId":"rel-1","stage":"uploading","done":1,"total":3})",
                                      R"({"projectId":"rel-1","stage":"uploading","done":2,"total":3})",
                                      R"({"projectId":"rel-1","stage":"uploading","done":3,"total":3})"}));
  // Linked before anything is published.
  EXPECT_EQ(query("SELECT share_id || '|' || IFNULL(version, 'none') FROM share_links"), share_id + "|none");

  const Json link = resolved("share_commit", commit_args());
  EXPECT_EQ(link["projectId"], "rel-1");
  EXPECT_EQ(link["shareId"], share_id);
  EXPECT_EQ(link["url"], server.base_url() + "/s/" + share_id);
  EXPECT_EQ(link["version"], 1);
  EXPECT_EQ(link["fingerprint"], "fp-1");
  // Published at this computer's time; the service's own stamp (its clock,
  // its unit) is not taken.
  EXPECT_EQ(link["publishedAtMs"].get<int64_t>(), now());
  const auto commit = server.requests_to("POST", "/shares/" + share_id + "/commit").at(0);
  EXPECT_EQ(commit.header("Content-Type"), "application/json");
  // The manifest came in as text but goes out as an object inside the body, with its keys sorted
  // at every depth. A first publication has no version to build on, so baseVersion is null.
  EXPECT_TRUE(commit.body.starts_with(
      R"({"html":"<!doctype html><p>Night Drive</p>","manifest":{"a":{"b":3,"y":2},"formatVersion":1,"z":1},"blobs":[)"))
      << commit.body;
  EXPECT_TRUE(commit.body.ends_with(R"(],"baseVersion":null})")) << commit.body;
  // Asked again after the commit, the status gives the same link, so what was stored matches what
  // was answered.
  EXPECT_EQ(resolved("share_status", {{"projectId", "rel-1"}})["link"], link);
  EXPECT_FALSE(fs::exists(work()));  // the copies are gone once published

  // An update keeps the link, uploads nothing the service has and builds on version 1.
  server.clear_requests();
  const Json again = resolved("share_prepare", prepare_args());
  EXPECT_EQ(again["shareId"], share_id);
  EXPECT_TRUE(server.requests_to("POST", "/shares").size() == 1u);  // only the upload plan
  EXPECT_TRUE(server.requests_to("PUT", "/").empty());
  EXPECT_EQ(resolved("share_commit", commit_args("fp-2"))["version"], 2);
  EXPECT_TRUE(server.requests_to("POST", "/shares/" + share_id + "/commit").at(0).body.ends_with(R"("baseVersion":1})"));

  EXPECT_EQ(call("share_revoke", {{"projectId", "rel-1"}}).json, "null");
  EXPECT_EQ(server.state_json()["shares"][share_id]["revoked"], true);
  // A default Json is null, so the release is back to having no link.
  EXPECT_EQ(resolved("share_status", {{"projectId", "rel-1"}})["link"], Json());
  // Nothing to revoke any more: nothing is sent.
  server.clear_requests();
  EXPECT_EQ(call("share_revoke", {{"projectId", "rel-1"}}).json, "null");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ShareFlow, ARevokedOrUnknownShareIsReplacedByANewOne) {
  const std::string first = resolved("share_prepare", prepare_args())["shareId"];
  // Publishes first, so that the link holds version 1 and a version carried over to the new share
  // would show.
  resolved("share_commit", commit_args());
  // Preparing again asks the service about the known share first; this answer makes it say that
  // the share is revoked.
  server.script({.method = "GET", .path = "/shares/" + first, .status = 410,
                 .body = R"({"error":"share_revoked","message":"gone"})"});
  const std::string second = resolved("share_prepare", prepare_args())["shareId"];
  EXPECT_NE(second, first);
  // The new share starts without a version; the old link's version is not carried over.
  EXPECT_EQ(query("SELECT share_id || '|' || IFNULL(version, 'none') FROM share_links"), second + "|none");
  EXPECT_EQ(resolved("share_commit", commit_args())["version"], 1);
}

TEST_F(ShareFlow, ACommitMissingFilesUploadsThemOnceAndPublishes) {
  resolved("share_prepare", prepare_args());
  const std::string sha = sha_of_copy("one");
  // The service loses one copy between the two commands, so the commit is the first to learn of
  // it. The copy is still on disk, because copies are removed only once published.
  server.forget_blob(sha);
  server.clear_requests();
  EXPECT_EQ(resolved("share_commit", commit_args())["version"], 1);
  EXPECT_EQ(server.stored_blob(sha), "ID3one");
  const auto puts = server.requests_to("PUT", "/upload/");
  // Only the lost file is sent again; the other two are still at the service.
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_TRUE(puts[0].path.ends_with(sha));
  EXPECT_EQ(server.requests_to("POST", "/shares/").size(), 3u);  // commit, plan, commit
}

TEST_F(ShareFlow, ACommitThatFailsCanBeTriedAgainWithoutPreparing) {
  // Nothing has been prepared yet, so there is no upload to publish.
  EXPECT_EQ(rejected("share_commit", commit_args())["message"], std::string(kUploadInterrupted));
  resolved("share_prepare", prepare_args());

  struct Case {
    std::string what;
    test::ScriptedAnswer answer;
    Json args;
    Json error;
  };
  // For a stale version the service's "newer" gives way to Tarrow's own wording, while the status,
  // the code and the version 4 are passed on. No row prepares again: each failed commit has to
  // leave the upload in place for the next one.
  const std::vector<Case> cases = {
      {"stale version",
       {.method = "POST", .path = "/shares/*", .status = 409,
        .body = R"({"error":"stale_version","message":"newer","currentVersion":4})"},
       commit_args(),
       parse_json(R"({"status":409,"code":"stale_version","message":")" + std::string(kStaleVersion) +
                  R"(","currentVersion":4,"retryAfterSeconds":null})").value()},
      {"service trouble",
       {.method = "POST", .path = "/shares/*", .status = 502, .body = "<html>", .content_type = "text/html"},
       commit_args(),
       parse_json(R"({"status":502,"code":"http","message":"Tarrow's share service is having trouble (HTTP 502). Try again in a few minutes.","currentVersion":null,"retryAfterSeconds":null})").value()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.script(c.answer);
    EXPECT_EQ(rejected("share_commit", c.args), c.error);
  }
  // Version 1 shows that neither failure published anything.
  EXPECT_EQ(resolved("share_commit", commit_args())["version"], 1);
  // Used up by its commit.
  EXPECT_EQ(rejected("share_commit", commit_args())["message"], std::string(kUploadInterrupted));

  // A manifest that is not JSON is refused before anything is sent.
  resolved("share_prepare", prepare_args());
  Json bad = commit_args();
  bad["manifest"] = "{";
  // Preparing has just sent requests of its own; they are cleared so that an empty list speaks for
  // the commit alone.
  server.clear_requests();
  EXPECT_TRUE(rejected("share_commit", bad)["message"].get<std::string>().starts_with("The release manifest is not valid: "));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ShareFlow, AFailedCommitNeverPutsItsUploadBackOverANewerPreparation) {
  add_release("rel-2");
  const std::string share_id = resolved("share_prepare", prepare_args())["shareId"];
  // The path names this one commit, so holding its answer back does not hold up the preparation of
  // rel-2.
  server.script({.method = "POST", .path = "/shares/" + share_id + "/commit", .status = 502, .body = "", .hold = true});
  // Must come before the commit starts: the wait below is for one request, and an earlier one
  // would satisfy it too soon.
  server.clear_requests();
  // Needs a thread of its own. A deferred task would not start until get(), and the wait below
  // would never end.
  auto committing = std::async(std::launch::async, [&] { return call("share_commit", commit_args()); });
  server.wait_for_requests(1);  // the commit is at the service, its answer held back
  Json other = prepare_args("rel-2");
  // Takes the place of rel-1's upload while that commit is still waiting for its answer.
  resolved("share_prepare", other);
  server.release_held();
  // get() also makes sure that the failed commit has finished, so the checks below see whatever it
  // did with its upload.
  EXPECT_EQ(committing.get().kind, Answer::Kind::Reject);

  // The newer preparation is the one kept; the older one must be prepared again.
  Json commit_other = commit_args();
  commit_other["projectId"] = "rel-2";
  // Succeeds only if the failed commit left rel-2's upload alone.
  EXPECT_EQ(resolved("share_commit", commit_other)["version"], 1);
  EXPECT_EQ(rejected("share_commit", commit_args())["message"], std::string(kUploadInterrupted));
}

TEST_F(ShareFlow, UploadsAreTriedThreeTimesOnlyForDroppedConnectionsAndServiceFaults) {
  // `attempts` looks at the first file alone, and no `error` means that the preparation must
  // succeed.
  struct Case {
    std::string what;
    std::vector<test::ScriptedAnswer> answers;
    size_t attempts;  // PUTs of the first file
    std::optional<std::string> error;
  };
  // The path matches each upload, and `times` is how many requests get this answer before the
  // service answers by itself again.
  auto put = [](int status, std::string body = "", int times = 1) {
    return test::ScriptedAnswer{.method = "PUT", .path = "/upload/*", .status = status, .body = std::move(body),
                                .content_type = "text/plain", .times = times};
  };
  // In the first row two 503 answers use up two attempts and the third goes through. Three 502
  // answers use up all of them, so the status text is reported. A 403 or 400 is final at once,
  // since sending the same request again would not change the answer.
  const std::vector<Case> cases = {
      {"503 twice, then through", {put(503, "", 2)}, 3, std::nullopt},
      {"502 three times", {put(502, "", 3)}, 3, "Tarrow's share service is having trouble (HTTP 502). Try again in a few minutes."},
      {"expired signature", {put(403)}, 1, "The upload was refused because its signature expired. Try again."},
      {"refused", {put(400, "nope")}, 1, "Tarrow's share service refused the request (HTTP 400)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts without stored files, token or link. Files kept from the first row would
    // leave nothing to upload in the rows after it.
    server.reset();
    fs::remove(token_file());
    exec("DELETE FROM share_links");
    for (const auto& a : c.answers) server.script(a);
    const Answer a = call("share_prepare", prepare_args());
    const auto puts = server.requests_to("PUT", "/upload/");
    // The path of the first PUT tells which file was tried first. When the upload goes through,
    // the other files are sent as well and must not be counted.
    const std::string first = puts.empty() ? "" : puts[0].path;
    EXPECT_EQ(std::count_if(puts.begin(), puts.end(), [&](const auto& r) { return r.path == first; }), c.attempts);
    if (c.error) {
      ASSERT_EQ(a.kind, Answer::Kind::Reject);
      EXPECT_EQ(parse_json(a.json).value()["message"], *c.error);
    } else {
      EXPECT_EQ(a.kind, Answer::Kind::Resolve) << a.json;
    }
  }
}

TEST_F(ShareFlow, RefusesUploadPlansThatBreakTheContract) {
  const std::string one = sha_of_copy("one");
  // A plan that says the service has nothing and asks for this one target.
  auto plan_with = [&](const std::string& target) {
    return test::ScriptedAnswer{.method = "POST", .path = "/shares/*", .body = R"({"have":[],"upload":[)" + target + "]}"};
  };
  auto target = [&](const std::string& sha, const std::string& method, const std::string& url, const std::string& headers) {
    return R"({"sha256":")" + sha + R"(","mediaUrl":"https://m/x","method":")" + method + R"(","url":")" + url +
           R"(","headers":)" + headers + "}";
  };
  // An acceptable address, so that the rows using it fail for their method, file or header and not
  // for where they point.
  const std::string here = server.base_url() + "/upload/" + one;
  struct Case {
    std::string what;
    std::string plan_target;
    std::string message;
  };
  // Sixty-four times "f" has the shape of a digest but belongs to no file of this release. The
  // last row's number is no header text at all, so the reply as a whole counts as unreadable; its
  // empty message selects the check on the opening words only.
  const std::vector<Case> cases = {
      {"method POST", target(one, "POST", here, "{}"), "Tarrow's share service asked for an unexpected upload method (POST)."},
      {"unrequested file", target(std::string(64, 'f'), "put", here, "{}"),
       "Tarrow's share service asked for a file this release doesn't have."},
      {"plain http elsewhere", target(one, "PUT", "http://uploads.example.net/x", "{}"), std::string(kUnsafeUploadAddress)},
      {"file address", target(one, "PUT", "file:///etc/passwd", "{}"), std::string(kUnsafeUploadAddress)},
      {"header with a line break", target(one, "PUT", here, R"({"x-sig":"a\r\nAuthorization: Bearer x"})"),
       std::string(kUnsafeUploadHeader)},
      {"header with a NUL", target(one, "PUT", here, R"({"x-sig":"a\u0000b"})"), std::string(kUnsafeUploadHeader)},
      {"header value a number", target(one, "PUT", here, R"({"x-sig":1})"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.script(plan_with(c.plan_target));
    server.clear_requests();
    const Json e = rejected("share_prepare", prepare_args());
    if (c.message.empty()) {
      EXPECT_TRUE(e["message"].get<std::string>().starts_with("Tarrow's share service sent a reply Tarrow can't read: ")) << e;
    } else {
      EXPECT_EQ(e["message"], c.message);
    }
    EXPECT_EQ(e["code"], "local");
    // The plan is refused before a single file is sent.
    EXPECT_TRUE(server.requests_to("PUT", "/").empty());
  }
  // Both lists empty: nothing to upload, and then every file lacks an address.
  server.script(test::ScriptedAnswer{.method = "POST", .path = "/shares/*", .body = R"({"have":[],"upload":[]})"});
  // The plan is well formed this time, so it is the missing address that gets reported, for the
  // first mix.
  EXPECT_EQ(rejected("share_prepare", prepare_args())["message"],
            "Tarrow's share service didn't return an address for " + one + ".");
}

TEST_F(ShareFlow, AReleaseIdThatIsNotOnePlainNameNeverReachesTheDisk) {
  // Put there to be lost: under share-work, "" and "." would name that folder itself and ".." the
  // one holding keep.txt, so a clean-up that followed such an id would remove them.
  fs::create_directories(dir / "share-work");
  std::ofstream(dir / "keep.txt") << "mine";
  // The backslash and the "C:" have a meaning in Windows paths. The last id gives its length, 3,
  // because the text would otherwise end at the NUL and be the plain name "a".
  for (const std::string& id : std::vector<std::string>{"", ".", "..", "../..", "a/b", "a\\b", "C:", std::string("a\0b", 3)}) {
    SCOPED_TRACE(id);
    const Json e = rejected("share_prepare", prepare_args(id));
    EXPECT_EQ(e["code"], "local");
  }
  // The refusal comes before the first request, so no share was created for such an id.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(fs::exists(dir / "keep.txt"));
  EXPECT_TRUE(fs::exists(dir / "share-work"));
}

TEST_F(ShareFlow, CancellingStopsAtTheNextMixAndRemovesTheCopies) {
  copies.hold_at = 1;
  // The held copy blocks its thread, so the command runs on another while this one cancels it.
  auto running = std::async(std::launch::async, [&] { return call("share_prepare", prepare_args()); });
  copies.wait_until_held();
  EXPECT_EQ(call("share_cancel").json, "null");
  // Returns although the second copy is still held: cancelling does not wait for the step that is
  // running.
  const Answer a = running.get();
  ASSERT_EQ(a.kind, Answer::Kind::Reject);
  EXPECT_EQ(parse_json(a.json).value()["code"], "cancelled");
  EXPECT_EQ(parse_json(a.json).value()["message"], "Sharing was cancelled.");
  {
    std::lock_guard lock(copies.mutex);
    copies.hold_at = -1;
  }
  copies.let_go();
  // The blocking step ends on its own; a new preparation then owns the folder.
  const Json prepared = resolved("share_prepare", prepare_args());
  EXPECT_EQ(prepared["audio"].size(), 2u);
  // The cancelled run's held copy ends at about this time, so files missing here would mean that
  // its late clean-up had reached into the new run's folder.
  EXPECT_TRUE(fs::exists(work() / (sha_of_copy("one") + ".mp3")));
  EXPECT_TRUE(fs::exists(work() / (sha_of_copy("two") + ".mp3")));
  EXPECT_EQ(resolved("share_commit", commit_args())["version"], 1);
}

TEST_F(ShareFlow, RevokeCountsAnUnknownShareAndAnEmptyConfirmationAsDone) {
  struct Case {
    std::string what;
    test::ScriptedAnswer answer;
    bool revoked;
    std::string code;  // of the failure, when not revoked
  };
  // A 404 counts as done only with the service's own share_not_found; a bare HTML page may come
  // from anywhere in between. A 200 that cannot be read does not confirm anything and becomes a
  // local error.
  const std::vector<Case> cases = {
      {"204 empty", {.method = "DELETE", .path = "/shares/*", .status = 204, .body = ""}, true, ""},
      {"404 share_not_found", {.method = "DELETE", .path = "/shares/*", .status = 404,
                               .body = R"({"error":"share_not_found","message":"m"})"}, true, ""},
      {"404 html", {.method = "DELETE", .path = "/shares/*", .status = 404, .body = "<html>", .content_type = "text/html"},
       false, "http"},
      {"200 not JSON", {.method = "DELETE", .path = "/shares/*", .status = 200, .body = "ok", .content_type = "text/plain"},
       false, "local"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // OR REPLACE, because a failed row leaves its link behind. The slash and the space in the id
    // show up below as %2F and %20, so it stays a single path segment.
    exec("INSERT OR REPLACE INTO share_links (project_id, share_id, url) VALUES ('rel-1', 'shr/9 x', 'https://s/9')");
    std::ofstream(token_file(), std::ios::trunc) << "tok-known";
    server.script(c.answer);
    server.clear_requests();
    const Answer a = call("share_revoke", {{"projectId", "rel-1"}});
    EXPECT_EQ(server.requests_to("DELETE", "/shares/").at(0).path, "/shares/shr%2F9%20x");
    if (c.revoked) {
      EXPECT_EQ(a.json, "null");
      EXPECT_EQ(query("SELECT COUNT(*) FROM share_links"), "0");
    } else {
      ASSERT_EQ(a.kind, Answer::Kind::Reject);
      EXPECT_EQ(parse_json(a.json).value()["code"], c.code);
      // The link stays after a failure, so revoking can be tried again.
      EXPECT_EQ(query("SELECT COUNT(*) FROM share_links"), "1");
    }
  }
}

TEST_F(ShareFlow, PairsListsAndUnpairsPhones) {
  const Json paired = resolved("phone_connect", {{"label", "Studio phone"}});
  const std::string id = paired["id"];
  EXPECT_EQ(paired["pairUrl"], server.base_url() + "/pair/" + paired["code"].get<std::string>());
  EXPECT_TRUE(paired["qrSvg"].get<std::string>().starts_with("<?xml"));
  // Drawing the code again from pairUrl gives the same picture, so the QR code holds exactly that
  // address.
  EXPECT_EQ(paired["qrSvg"].get<std::string>(), pairing_qr_svg(paired["pairUrl"].get<std::string>()).value());

  const Json listed = resolved("phone_list");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], id);
  EXPECT_EQ(listed[0]["label"], "Studio phone");
  // Null until the phone has been seen.
  EXPECT_EQ(listed[0]["lastSeenAt"], Json());
  server.mark_phone_seen(id);
  EXPECT_TRUE(resolved("phone_list")[0]["lastSeenAt"].is_number_integer());

  EXPECT_EQ(call("phone_disconnect", {{"id", id}}).json, "null");
  EXPECT_EQ(server.requests_to("DELETE", "/phones/").at(0).path, "/phones/" + id);
  // Gone already: the service's phone_not_found counts as unpaired.
  EXPECT_EQ(call("phone_disconnect", {{"id", id}}).json, "null");
  EXPECT_EQ(resolved("phone_list"), Json::array());
  // An empty confirmation is one too.
  server.script({.method = "DELETE", .path = "/phones/*", .status = 204, .body = ""});
  EXPECT_EQ(call("phone_disconnect", {{"id", "a/b"}}).json, "null");
  // back() because the two earlier DELETE requests are still in the list.
  EXPECT_EQ(server.requests_to("DELETE", "/phones/").back().path, "/phones/a%2Fb");

  // Without a token there are no phones, and no token is asked for.
  fs::remove(token_file());
  server.clear_requests();
  EXPECT_EQ(resolved("phone_list"), Json::array());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ShareFlow, WithoutAServiceAddressThisCopyCannotShare) {
  // The fixture's own state already has an address, so this test builds a second state and
  // dispatcher without one. The dispatcher keeps a pointer to that state and is therefore declared
  // after it, so that it goes away first.
  ShareSettings none;
  none.make_copy = copies.maker();
  ShareState unconfigured(std::move(none));
  Dispatcher d(Injected{&state, &app, nullptr, nullptr, &unconfigured}, 2);
  register_share_commands(d);
  // Asking for the status is no failure here: it answers, with configured false.
  EXPECT_EQ(test::call_command(d, "share_status", {{"projectId", "rel-1"}})->json, R"({"configured":false,"link":null})");
  for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{{"share_prepare", prepare_args()},
                                                                           {"phone_connect", Json::object()}}) {
    const Answer a = *test::call_command(d, name, args);
    ASSERT_EQ(a.kind, Answer::Kind::Reject) << name;
    EXPECT_EQ(parse_json(a.json).value()["message"], "This copy of Tarrow can't make share links.") << name;
  }
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace tarrow
