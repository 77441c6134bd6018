/*
 * Pins the JSON text that organize plans, run results, undo results and progress events turn into,
 * and the way song choices are read back from JSON. The writers are mostly compared as whole
 * strings, so key order, nulls, empty lists and escaping are all part of what must hold. Two tests
 * share one sample plan from small_plan and change their own copy; the rest build their records in
 * place. Reading goes the other way: text is parsed with repeated keys marked, then turned into
 * song choices or refused with an error text.
 */
#include "organize/organizer.h"

#include "records/json_form.h"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

// Returns the plan by value, so a test may change its copy freely. The totals are typed in by hand
// and nothing here recomputes them: a test that removes a file still sees the old counts in its
// output.
OrganizePlan small_plan() {
  OrganizePlan plan;
  plan.source = "C:\\Music\\Beats";
  plan.destination = "C:\\Music\\Beats";
  plan.source_is_loose = true;
  PlannedProject project;
  project.name = "Café Project";
  project.folder = "C:\\Music\\Beats\\Café Project";
  project.sets.push_back({"C:\\Music\\Beats\\Café.als", "C:\\Music\\Beats\\Café Project\\Café.als", false,
                          {"Samples/\x01gone.wav"}});
  project.files.push_back({"C:\\Music\\Beats\\kick.wav", "C:\\Music\\Beats\\Café Project\\kick.wav",
                           OrganizeAction::Move, 12});
  project.files.push_back({"D:\\Loops\\hat.wav", "C:\\Music\\Beats\\Café Project\\Samples\\Imported\\hat.wav",
                           OrganizeAction::Copy, 7});
  plan.projects.push_back(project);
  // Filled by position, in the order the keys appear in the JSON: one project, one set, no
  // backups, one file moved, one copied, 12 bytes moved, 7 copied, one set with missing files, one
  // missing reference, 99 bytes of sets. The 12 and 7 match the two files above.
  plan.totals = {1, 1, 0, 1, 1, 12, 7, 1, 1, 99};
  return plan;
}

// Unset fields are written out too: a list with nothing in it is [], an optional without a value
// is null, and no key is dropped.
TEST(OrganizeRecords, EmptyPlanCarriesEveryKey) {
  OrganizePlan plan;
  plan.source = "/music";
  plan.destination = "/music";
  EXPECT_EQ(to_json(plan),
            R"({"source":"/music","destination":"/music","sourceIsLoose":false,"projects":[],"deleteAfter":[],)"
            R"("problems":[],"copyOnlyReason":null,"movesNeedSpace":false,"totals":{"projects":0,"sets":0,)"
            R"("backups":0,"filesMoved":0,"filesCopied":0,"bytesMoved":0,"bytesCopied":0,"setsWithMissing":0,)"
            R"("missingReferences":0,"bytesSets":0}})");
}

// Quotes, backslashes and the control character are escaped, while é stays as its own bytes and
// the slash in Samples/ stays bare. In the raw strings below, two backslashes are the JSON form of
// the single one in the path.
TEST(OrganizeRecords, PlanTextEscapesOnlyWhatJsonNeeds) {
  OrganizePlan plan = small_plan();
  plan.copy_only_reason = "Copy \"all\"";
  const std::string json = to_json(OrganizePlanResult{"plan-17", plan});
  EXPECT_EQ(json,
            R"({"planId":"plan-17","plan":{"source":"C:\\Music\\Beats","destination":"C:\\Music\\Beats",)"
            R"("sourceIsLoose":true,"projects":[{"name":"Café Project","folder":"C:\\Music\\Beats\\Café Project",)"
            R"("sets":[{"from":"C:\\Music\\Beats\\Café.als","to":"C:\\Music\\Beats\\Café Project\\Café.als",)"
            R"("isBackup":false,"missing":["Samples/\u0001gone.wav"]}],"files":[{"from":"C:\\Music\\Beats\\kick.wav",)"
            R"("to":"C:\\Music\\Beats\\Café Project\\kick.wav","action":"move","bytes":12},)"
            R"({"from":"D:\\Loops\\hat.wav","to":"C:\\Music\\Beats\\Café Project\\Samples\\Imported\\hat.wav",)"
            R"("action":"copy","bytes":7}]}],"deleteAfter":[],"problems":[],"copyOnlyReason":"Copy \"all\"",)"
            R"("movesNeedSpace":false,"totals":{"projects":1,"sets":1,"backups":0,"filesMoved":1,"filesCopied":1,)"
            R"("bytesMoved":12,"bytesCopied":7,"setsWithMissing":1,"missingReferences":1,"bytesSets":99}}})");
}

TEST(OrganizeRecords, PrettyPlanIndentsTwoSpacesAndKeepsEmptyListsOnTheirLine) {
  OrganizePlan plan = small_plan();
  // Drops the copied hat.wav and keeps kick.wav. The totals still say one file copied and 7 bytes,
  // since they are printed as given.
  plan.projects[0].files.resize(1);
  plan.problems.push_back({"/x/Old.als", "Too old."});
  // These are ordinary literals, so one backslash of a path takes four here: JSON doubles it and
  // C++ doubles it again.
  const std::string want =
      "{\n"
      "  \"source\": \"C:\\\\Music\\\\Beats\",\n"
      "  \"destination\": \"C:\\\\Music\\\\Beats\",\n"
      "  \"sourceIsLoose\": true,\n"
      "  \"projects\": [\n"
      "    {\n"
      "      \"name\": \"Café Project\",\n"
      "      \"folder\": \"C:\\\\Music\\\\Beats\\\\Café Project\",\n"
      "      \"sets\": [\n"
      "        {\n"
      "          \"from\": \"C:\\\\Music\\\\Beats\\\\Café.als\",\n"
      "          \"to\": \"C:\\\\Music\\\\Beats\\\\Café Project\\\\Café.als\",\n"
      "          \"isBackup\": false,\n"
      "          \"missing\": [\n"
      "            \"Samples/\\u0001gone.wav\"\n"
      "          ]\n"
      "        }\n"
      "      ],\n"
      "      \"files\": [\n"
      "        {\n"
      "          \"from\": \"C:\\\\Music\\\\Beats\\\\kick.wav\",\n"
      "          \"to\": \"C:\\\\Music\\\\Beats\\\\Café Project\\\\kick.wav\",\n"
      "          \"action\": \"move\",\n"
      "          \"bytes\": 12\n"
      "        }\n"
      "      ]\n"
      "    }\n"
      "  ],\n"
      "  \"deleteAfter\": [],\n"
      "  \"problems\": [\n"
      "    {\n"
      "      \"path\": \"/x/Old.als\",\n"
      "      \"reason\": \"Too old.\"\n"
      "    }\n"
      "  ],\n"
      "  \"copyOnlyReason\": null,\n"
      "  \"movesNeedSpace\": false,\n"
      "  \"totals\": {\n"
      "    \"projects\": 1,\n"
      "    \"sets\": 1,\n"
      "    \"backups\": 0,\n"
      "    \"filesMoved\": 1,\n"
      "    \"filesCopied\": 1,\n"
      "    \"bytesMoved\": 12,\n"
      "    \"bytesCopied\": 7,\n"
      "    \"setsWithMissing\": 1,\n"
      "    \"missingReferences\": 1,\n"
      "    \"bytesSets\": 99\n"
      "  }\n"
      "}";
  EXPECT_EQ(plan_json_pretty(plan), want);
  // Brackets, commas and colons inside texts are text, not structure.
  EXPECT_EQ(pretty_json(R"({"a":"[x], {y}: \"z\"","b":{}})"), "{\n  \"a\": \"[x], {y}: \\\"z\\\"\",\n  \"b\": {}\n}");
}

TEST(OrganizeRecords, RunAnswersKeepTheirKeyOrderAndNulls) {
  OrganizeRunResult run;
  run.run_id = "1700000000000-42";
  run.destination = "/music";
  run.organized = {"/music/A Project"};
  run.failed = {{"B Project", "couldn't copy x"}};
  run.kept_in_place = {"/music/shared.wav"};
  EXPECT_EQ(to_json(run),
            R"({"runId":"1700000000000-42","destination":"/music","organized":["/music/A Project"],)"
            R"("failed":[{"name":"B Project","reason":"couldn't copy x"}],"cancelled":false,)"
            R"("keptInPlace":["/music/shared.wav"],"copy":null,"unrestored":[],"restoredBeside":[],)"
            R"("journalProblem":null})");
  // The four parts are given by position: restored, kept, unrestored, restoredBeside. The third is
  // left empty and still shows as [].
  EXPECT_EQ(to_json(OrganizeUndoResult{{"A Project"}, {{"B Project", "changed"}}, {}, {"/x (restored).wav"}}),
            R"({"restored":["A Project"],"kept":[{"name":"B Project","reason":"changed"}],"unrestored":[],)"
            R"("restoredBeside":["/x (restored).wav"]})");
  EXPECT_EQ(latest_organize_run_json(std::nullopt), "null");
  // The fifth field is left out here, so copy is written as null; the next check fills it.
  EXPECT_EQ(latest_organize_run_json(LatestOrganizeRun{"5-6", "/src", "/dst", 2}),
            R"({"runId":"5-6","source":"/src","destination":"/dst","organized":2,"copy":null})");
  // The expected text holds a closing parenthesis followed by a quote, which would end a plain raw
  // string early, hence the x delimiter.
  EXPECT_EQ(latest_organize_run_json(LatestOrganizeRun{"5-6", "/src", "/dst", 2, "/src (before organizing)"}),
            R"x({"runId":"5-6","source":"/src","destination":"/dst","organized":2,"copy":"/src (before organizing)"})x");
  // An empty destination stays an empty text, while a missing half-done project is null: the two
  // are not merged.
  EXPECT_EQ(to_json(std::vector<InterruptedOrganizeRun>{{"5-6", "", 1, std::nullopt}, {"7-8", "/d", 0, "A Project"}}),
            R"([{"runId":"5-6","destination":"","finishedProjects":1,"halfDone":null},)"
            R"({"runId":"7-8","destination":"/d","finishedProjects":0,"halfDone":"A Project"}])");
  EXPECT_EQ(to_json(std::vector<FolderSummary>{{"p1", "/music", true}}),
            R"([{"projectId":"p1","folder":"/music","loose":true}])");
}

TEST(OrganizeRecords, ProgressGoesToThePageAsItsEvent) {
  RecordingEventSink sink;
  emit_organize_progress(sink, {0, 2, "A Project"});
  emit_organize_progress(sink, {2, 2, ""});
  const auto events = sink.events();
  // Asserted rather than expected, because the lines below index both events.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "organize-progress");
  EXPECT_EQ(events[0].second, R"({"done":0,"total":2,"project":"A Project"})");
  EXPECT_EQ(events[1].second, R"({"done":2,"total":2,"project":""})");

  // A page that is gone changes nothing for the run.
  struct Throwing : EventSink {
    // Fails by throwing instead of returning false, so the exception has to be stopped inside
    // emit_organize_progress.
    bool emit(std::string_view, std::string) override { throw std::runtime_error("window closed"); }
  } gone;
  EXPECT_NO_THROW(emit_organize_progress(gone, {1, 2, "B Project"}));
}

TEST(OrganizeRecords, CandidatePathsThatAreNotTextFailTheWholeList) {
  std::vector<OrganizeCandidate> candidates = {
      {"Song", {{"Song", "/music/Song.als", {"/music/Song [2024-01-01 101010].als"}}}}};
  EXPECT_EQ(candidates_json(candidates).value(),
            R"([{"name":"Song","sets":[{"name":"Song","main":"/music/Song.als",)"
            R"("backups":["/music/Song [2024-01-01 101010].als"],"oldLive":false}]}])");
  // The byte 0xff never occurs in UTF-8. It sits in a backup of the second candidate, so the good
  // first one shows that no partial list is returned.
  candidates.push_back({"B", {{"B", "/music/B.als", {std::string("/music/B\xff.als")}}}});
  EXPECT_EQ(candidates_json(candidates).error(), "path contains invalid UTF-8 characters");
}

TEST(OrganizeRecords, SongChoicesReadAsObjectsOrPairs) {
  struct Case {
    std::string json;
    // An empty list inside the optional still means accepted, as in the [] row; only nullopt
    // stands for a refusal.
    std::optional<std::vector<SongChoice>> want;  // nothing: rejected
    // Only a part of the message, searched for in the whole error. Accepted rows leave it out.
    std::string error_part = {};
  };
  // Objects may give their keys in any order and carry unknown ones, whereas a pair is read by
  // position and must have exactly two elements. Both forms may be mixed in one list.
  const std::vector<Case> cases = {
      {R"([{"name":"Song","sets":["/m/a.als","/m/b.als"]}])", std::vector<SongChoice>{{"Song", {"/m/a.als", "/m/b.als"}}}},
      {R"([["Song",["/m/a.als","/m/b.als"]]])", std::vector<SongChoice>{{"Song", {"/m/a.als", "/m/b.als"}}}},
      {R"([{"name":"Song","sets":[],"colour":"red"}])", std::vector<SongChoice>{{"Song", {}}}},
      {R"([{"sets":["/m/a.als"],"name":"B"},["A",[]]])", std::vector<SongChoice>{{"B", {"/m/a.als"}}, {"A", {}}}},
      {R"([])", std::vector<SongChoice>{}},
      {R"([{"name":"Song"}])", std::nullopt, "missing field `sets`"},
      {R"([["Song"]])", std::nullopt, "invalid length 1, expected struct SongChoice with 2 elements"},
      {R"([["Song",[],"extra"]])", std::nullopt, "invalid length 3"},
      {R"(["Song"])", std::nullopt, "expected struct SongChoice"},
      {R"([{"name":5,"sets":[]}])", std::nullopt, "invalid type: integer `5`"},
      {R"([{"name":"Song","sets":"a.als"}])", std::nullopt, "expected a sequence"},
      {R"([{"name":"Song","sets":[1]}])", std::nullopt, "invalid type: integer `1`"},
      {R"({"name":"Song","sets":[]})", std::nullopt, "expected a sequence"},
      // A key given twice is ambiguous: the whole argument is refused.
      {R"([{"name":"Song","name":"Other","sets":[]}])", std::nullopt, "duplicate field `name`"},
      {R"([{"name":"Song","sets":[],"sets":["/m/a.als"]}])", std::nullopt, "duplicate field `sets`"},
      {R"([{"name":"A","sets":[]},{"sets":[],"name":"B","sets":[]}])", std::nullopt, "duplicate field `sets`"},
      // A repeated key that is not read is ignored like any other.
      {R"([{"name":"Song","sets":[],"colour":"red","colour":"blue"}])", std::vector<SongChoice>{{"Song", {}}}},
  };
  for (const auto& c : cases) {
    // Read as the page's arguments are: repeated keys marked by the parse.
    const auto read = read_song_choices(parse_json_marking_repeats(c.json).value());
    // The assertions come before the result or its error is read, as each exists in one outcome
    // only. A failed one ends the test, so later rows are not tried.
    if (c.want) {
      ASSERT_TRUE(read) << c.json << ": " << read.error();
      EXPECT_EQ(*read, *c.want) << c.json;
    } else {
      ASSERT_FALSE(read) << c.json;
      EXPECT_NE(read.error().find(c.error_part), std::string::npos) << c.json << ": " << read.error();
    }
  }
}

}  // namespace
}  // namespace tarrow
