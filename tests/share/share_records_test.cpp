/*
 * Feeds literal replies to the share service's readers and compares the records, faults and
 * request bodies that result. `fault_of` sends a body through `read_share_answer` with status 200
 * and reduces the outcome to one string, so the tables can list good and bad replies side by side.
 * The later tests cover what lies around the readers: statuses outside 2xx, confirmations without
 * a record, and the JSON written for the page and the service.
 */
#include "share/share_client.h"
#include "share/share_records.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

HttpAnswer ok(std::string body) { return HttpAnswer{200, std::move(body), false}; }

// `T` can't be deduced from the arguments, so callers name it. A reply that was read gives
// "<read>"; otherwise the status, code and common prefix are checked here and the rest of the
// message is returned, which keeps the tables down to the part that differs.
template <class T, class Reader>
std::string fault_of(const std::string& body, Reader read) {
  auto r = read_share_answer<T>(ok(body), read);
  if (r) return "<read>";
  EXPECT_EQ(r.error().status, 0);
  EXPECT_EQ(r.error().code, "local");
  const std::string prefix = "Tarrow's share service sent a reply Tarrow can't read: ";
  EXPECT_TRUE(r.error().message.starts_with(prefix)) << r.error().message;
  return r.error().message.substr(prefix.size());
}

TEST(ShareAnswers, AreReadStrictlyButSkipUnknownKeys) {
  struct Case {
    std::string body;
    std::string want;  // "<read>" or the reader's fault
  };
  // Records may come as objects or as arrays. An object may carry unknown keys, so `tokens` is
  // skipped and `token` is then reported missing; an array must have exactly one element per
  // field, and a second one is a fault.
  const Case issued[] = {
      {R"({"token":"t","expires":null,"extra":{"x":[1]}})", "<read>"},
      {R"(  ["t"]  )", "<read>"},
      {R"({"tokens":"t"})", "missing field `token`"},
      {R"({"token":"a","token":"b"})", "duplicate field `token`"},
      {R"({"token":5})", "invalid type: integer `5`, expected a string"},
      {R"({"token":null})", "invalid type: null, expected a string"},
      {R"("t")", "invalid type: string \"t\", expected struct Issued"},
      {R"([])", "invalid length 0, expected struct Issued with 1 elements"},
      {R"(["t","u"])", "invalid length 2, expected fewer elements in array"},
  };
  for (const auto& c : issued) EXPECT_EQ((fault_of<Issued>(c.body, read_issued)), c.want) << c.body;

  // Not one JSON value with only white space around it.
  for (std::string body : {"", "   ", R"({"token":"t"} {"token":"u"})", R"({"token":"t"}x)", "\xEF\xBB\xBF{\"token\":\"t\"}"})
    EXPECT_NE((fault_of<Issued>(body, read_issued)), "<read>") << body;

  // In an object `currentVersion` may be null or left out. An array goes by position, so in
  // `["s","u",false]` the false lands in the version's place and fails on its type before the
  // length matters. A version of 3.0 is refused although its value is whole.
  const Case infos[] = {
      {R"({"id":"s","url":"u","currentVersion":null,"revoked":false})", "<read>"},
      {R"({"id":"s","url":"u","revoked":true})", "<read>"},
      {R"({"id":"s","url":"u","currentVersion":3})", "missing field `revoked`"},
      {R"({"id":"s","url":"u","currentVersion":3.0,"revoked":false})",
       "invalid type: floating point `3.0`, expected i64"},
      {R"(["s","u",null,false])", "<read>"},
      // The array form counts optional values as well.
      {R"(["s","u",false])", "invalid type: boolean `false`, expected i64"},
      {R"(["s","u"])", "invalid length 2, expected struct ShareInfo with 4 elements"},
  };
  for (const auto& c : infos) EXPECT_EQ((fault_of<ShareInfo>(c.body, read_share_info)), c.want) << c.body;

  // Faults inside nested records come out with the same wording and no path to the element.
  // `headers` is required for an upload even if there is nothing to send in it.
  const Case plans[] = {
      {R"({"have":[],"upload":[]})", "<read>"},
      {R"({"have":[]})", "missing field `upload`"},
      {R"({"have":[{"sha256":"a","mediaUrl":"m","mediaUrl":"n"}],"upload":[]})", "duplicate field `mediaUrl`"},
      {R"({"have":[],"upload":[{"sha256":"a","mediaUrl":"m","method":"PUT","url":"u","headers":{"x":1}}]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"have":[],"upload":[{"sha256":"a","mediaUrl":"m","method":"PUT","url":"u"}]})", "missing field `headers`"},
      {R"({"have":{},"upload":[]})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : plans) EXPECT_EQ((fault_of<UploadPlan>(c.body, read_upload_plan)), c.want) << c.body;

  EXPECT_EQ((fault_of<Committed>(R"({"url":"u","version":3.0,"updatedAt":1})", read_committed)),
            "invalid type: floating point `3.0`, expected i64");
  EXPECT_EQ((fault_of<Committed>(R"({"url":"u","version":3,"updatedAt":1})", read_committed)), "<read>");
  EXPECT_EQ((fault_of<PairedPhone>(R"({"id":"p","code":"c"})", read_paired_phone)), "missing field `pairUrl`");
  // `label` and `lastSeenAt` are absent here as well but are optional, so `createdAt` is the field
  // reported.
  EXPECT_EQ((fault_of<Listed>(R"({"phones":[{"id":"p"}]})", read_listed)), "missing field `createdAt`");
  EXPECT_EQ((fault_of<CreatedShare>(R"({"id":"s"})", read_created_share)), "missing field `url`");
}

// Header names are data, not record fields, so the rule against duplicate fields doesn't apply to
// them: `x-sig` is sent as 1 and then 2, and 2 is kept.
TEST(ShareAnswers, KeepTheLastOfTwoHeadersOfOneName) {
  const auto plan = read_share_answer<UploadPlan>(
      ok(R"({"have":[{"sha256":"h","mediaUrl":"hm"}],"upload":[{"sha256":"a","mediaUrl":"m","method":"Put","url":"u",)"
         R"("headers":{"x-sig":"1","x-sig":"2","Content-Type":"audio/mpeg"}}]})"),
      read_upload_plan);
  ASSERT_TRUE(plan) << plan.error().message;
  ASSERT_EQ(plan->upload.size(), 1u);
  const std::map<std::string, std::string> want = {{"Content-Type", "audio/mpeg"}, {"x-sig", "2"}};
  EXPECT_EQ(plan->upload[0].headers, want);
  EXPECT_EQ(plan->have[0].media_url, "hm");
}

// Absent optional values are written out as null, so each phone has the same four keys; the
// unknown `os` is dropped.
TEST(ShareAnswers, PhonesWithoutOptionalValuesReachThePageAsNulls) {
  const auto listed = read_share_answer<Listed>(
      ok(R"({"phones":[{"id":"p1","createdAt":5},{"id":"p2","label":"Pixel","createdAt":6,"lastSeenAt":7,"os":"x"}]})"),
      read_listed);
  ASSERT_TRUE(listed);
  EXPECT_EQ(phone_list_json(listed->phones),
            R"([{"id":"p1","label":null,"createdAt":5,"lastSeenAt":null},)"
            R"({"id":"p2","label":"Pixel","createdAt":6,"lastSeenAt":7}])");
}

// The status is judged before the body, so a well-formed token in a 500 reply is not used.
TEST(ShareAnswers, AnswersOutside2xxAreTheServiceErrorEvenWithAGoodBody) {
  const auto r = read_share_answer<Issued>(HttpAnswer{500, R"({"token":"t"})", false}, read_issued);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 500);
  EXPECT_EQ(r.error().code, "http");
}

// A deletion has no record to read, so the body need only be blank or valid JSON. Text such as
// `<html>` is a local error even with status 200, and a refusal keeps the code the service gave in
// `error`.
TEST(ShareConfirmations, AnyJsonValueOrNothingConfirmsADeletion) {
  for (std::string body : {"{}", "null", "[1,2]", " \"gone\" ", "", "  \n"})
    EXPECT_TRUE(read_confirmation(HttpAnswer{200, body, false})) << body;
  EXPECT_TRUE(read_confirmation(HttpAnswer{204, "", false}));
  const auto broken = read_confirmation(HttpAnswer{200, "<html>", false});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, "local");
  const auto refused = read_confirmation(HttpAnswer{404, R"({"error":"share_not_found","message":"m"})", false});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "share_not_found");
}

// The outer keys keep a fixed order, and the comparison is made on the exact text. Values go in
// unchecked: the digest "b" and a size of 0 are written as given.
TEST(ShareRequestBodies, AreWrittenWithTheirKeysInOrder) {
  EXPECT_EQ(upload_plan_request_json({{std::string(64, 'a'), 10, "audio/mpeg"}, {"b", 0, "image/png"}}),
            R"({"blobs":[{"sha256":")" + std::string(64, 'a') +
                R"(","size":10,"contentType":"audio/mpeg"},{"sha256":"b","size":0,"contentType":"image/png"}]})");
  // The manifest is serialised anew: spaces vanish and its keys are sorted at each level, so `a`
  // comes before `b`, and `c` before `d`. A missing base version is written as null, not left out.
  const Json manifest = parse_json(R"({ "b" : 1, "a" : {"d":[true,null], "c":"x"} })").value();
  EXPECT_EQ(commit_request_json("<p>", manifest, {{"s1", "audio/mpeg"}}, std::nullopt),
            R"({"html":"<p>","manifest":{"a":{"c":"x","d":[true,null]},"b":1},"blobs":[{"sha256":"s1","contentType":"audio/mpeg"}],"baseVersion":null})");
  EXPECT_EQ(commit_request_json("", Json(42), {}, 7), R"({"html":"","manifest":42,"blobs":[],"baseVersion":7})");
  EXPECT_EQ(phone_pairing_request_json(std::nullopt), R"({"label":null})");
  EXPECT_EQ(phone_pairing_request_json("Kitchen \"iPad\""), R"({"label":"Kitchen \"iPad\""})");
}

}  // namespace
}  // namespace tarrow
