// Every real set Live saved that the tests hold, read by every set reader of
// the program (from the whole text, and in one pass through a window), against
// the answers recorded when these sets were first read with the expat-based
// reader the program used before its own scanner. Any change in how the
// machinery inflates, decodes or walks a set shows here as the first fields
// that differ, by name.
//
// To record the answers again after a deliberate change of behaviour, run
// the suite with TARROW_RECORD_SET_ANSWERS=1 and review the diff of
// tests/data/sets/answers/.
#include "base/json_read.h"
#include "sets/als_identity.h"
#include "sets/als_presets.h"
#include "sets/als_references.h"
#include "sets/als_rewrite.h"
#include "sets/als_sound.h"
#include "sets/als_text.h"
#include "sets/set_stream.h"
#include "set_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

namespace tarrow {
namespace {

const std::vector<std::string> kRealSets = {
    "live9-master-template.als",
    "live9-drum-rack.als",
    "live9-group-rack.als",
    "live9-small.als",
    "DHT_FREEZE Project/DHT_FREEZE.als",
    "ableton_test_project Project/ableton_test_project.als",
    "ableton_test_project Project/Backup/ableton_test_project [2019-07-07 203651].als",
    "ableton_test_project Project/Backup/ableton_test_project [2019-07-07 220621].als",
    "ableton_test_project Project/Backup/ableton_test_project [2019-07-07 220635].als",
    "ableton_test_project Project/Backup/ableton_test_project [2019-07-07 221115].als",
    "ableton_test_project Project/Backup/ableton_test_project [2019-07-07 221631].als",
    "ableton_test_project Project/Backup/ableton_test_project [2019-07-07 223610].als",
    "ableton_test_project Project/Backup/ableton_test_project [2019-07-07 224320].als",
    "ableton_test_project Project/Backup/ableton_test_project [2019-07-07 224923].als",
    "ableton_test_project Project/Backup/ableton_test_project [2019-07-07 225845].als",
    "ableton_test_project Project/Backup/ableton_test_project [2019-07-07 225847].als",
    "Shukumei Project/Shukumei.als",
    "wip 5-24-20 Project/wip 5-24-20.als",
    "Untitled Project/Untitled.als",
};

std::string fnv1a64(std::string_view bytes) {
  uint64_t h = 1469598103934665603ull;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

Json span_json(const std::optional<ValueSpan>& span, std::string_view text) {
  if (!span) return nullptr;
  // The raw bytes as well: a span that moved by one byte shows its text.
  return Json{{"start", span->start}, {"end", span->end},
              {"raw", std::string(text.substr(span->start, span->end - span->start))}};
}

Json preset_json(const AlsPreset& p) {
  return Json{{"track_name", optional_text(p.track_name)},   {"plugin_name", p.plugin_name},
              {"preset_name", p.preset_name},                {"preset_author", optional_text(p.preset_author)},
              {"preset_bank", optional_text(p.preset_bank)}, {"state_hash", optional_text(p.state_hash)},
              {"plugin_version", optional_text(p.plugin_version)}, {"position", p.position}};
}

Json tracks_json(const std::vector<IdentityTrack>& tracks) {
  Json list = Json::array();
  for (const IdentityTrack& t : tracks) {
    Json devices = Json::array();
    for (const IdentityDevice& d : t.devices) devices.push_back({{"id", d.id}, {"class", optional_text(d.class_name)}});
    list.push_back({{"id", t.id}, {"name", t.name}, {"kind", optional_text(t.kind)}, {"devices", devices}});
  }
  return list;
}

Json refs_json(const std::vector<SetFileRef>& refs, std::string_view text) {
  Json list = Json::array();
  for (const SetFileRef& r : refs) {
    const FileRefValues& v = r.values;
    list.push_back({{"relative_path_type_span", span_json(r.relative_path_type_span, text)},
                    {"relative_path_span", span_json(r.relative_path_span, text)},
                    {"path_span", span_json(r.path_span, text)},
                    {"relative_path", v.relative_path},
                    {"path", v.path},
                    {"relative_path_type", v.relative_path_type ? Json(*v.relative_path_type) : Json(nullptr)},
                    {"in_default_preset_ref", v.in_default_preset_ref},
                    {"in_last_preset_ref", v.in_last_preset_ref},
                    {"no_path", v.no_path},
                    {"old_form", v.old_form}});
  }
  return list;
}

Json answered_presets_json(const std::vector<AlsPreset>& presets) {
  Json list = Json::array();
  for (const AlsPreset& p : presets) list.push_back(preset_json(p));
  return list;
}

// What every reader of the program answers for one set file, each reading
// the whole text first.
Json answers_from_text(const std::filesystem::path& path) {
  Json out = Json::object();
  auto text = read_set_text(path.string());
  if (!text) {
    out["text_error"] = text.error();
    return out;
  }
  out["text_bytes"] = text->size();
  out["text_fnv1a64"] = fnv1a64(*text);

  auto exact = read_set_for_rewrite(path);
  out["rewrite_text"] = exact ? Json{{"bytes", exact->size()}, {"fnv1a64", fnv1a64(*exact)}}
                              : Json{{"error", exact.error()}};
  out["presets"] = answered_presets_json(scan_set_presets(*text));
  auto sound = read_set_sound(*text);
  out["sound"] = sound ? parse_json(sound_summary_json(*sound)).value() : Json{{"error", sound.error()}};
  auto tracks = read_saved_tracks(*text);
  out["saved_tracks"] = tracks ? tracks_json(*tracks) : Json{{"error", tracks.error()}};
  auto refs = read_set_file_refs(*text);
  out["file_refs"] = refs ? refs_json(*refs, *text) : Json{{"error", refs.error()}};
  return out;
}

// The same answers read the way the signature, identity linking and the
// sample list read sets: in one pass through a window, never holding the
// text (which is read here only to show what the spans cover).
Json answers_from_one_pass(const std::filesystem::path& path) {
  Json out = Json::object();
  auto sound = read_set_sound_file(path.string());
  out["sound"] = sound ? parse_json(sound_summary_json(*sound)).value() : Json{{"error", sound.error()}};

  SavedTrackReader tracks;
  SetFileRefReader refs;
  SetPresetScanner presets;
  XmlFanOut both({&tracks, &refs});
  if (auto r = read_set_pass(path.string(), &both, &presets); !r) {
    out["pass_error"] = r.error().in_xml ? r.error().xml_error.describe() : r.error().read_error;
    return out;
  }
  const std::string text = read_set_text(path.string()).value_or("");
  out["presets"] = answered_presets_json(presets.take_presets());
  out["saved_tracks"] = tracks_json(tracks.take_tracks());
  out["file_refs"] = refs_json(refs.take_refs(), text);
  return out;
}

// Every place where `got` differs from `want`, by its path in the answers.
void collect_differences(const Json& want, const Json& got, const std::string& where,
                         std::vector<std::string>& out) {
  constexpr size_t kShown = 20;
  if (out.size() >= kShown) return;
  if (want.is_object() && got.is_object()) {
    for (const auto& [key, value] : want.items()) {
      if (!got.contains(key)) {
        out.push_back(where + "." + key + ": missing");
        continue;
      }
      collect_differences(value, got.at(key), where + "." + key, out);
    }
    for (const auto& [key, value] : got.items()) {
      if (!want.contains(key)) out.push_back(where + "." + key + ": not recorded, now " + json_compact(value));
    }
    return;
  }
  if (want.is_array() && got.is_array()) {
    if (want.size() != got.size())
      out.push_back(where + ": " + std::to_string(want.size()) + " entries recorded, " + std::to_string(got.size()) +
                    " now");
    for (size_t i = 0; i < std::min(want.size(), got.size()); ++i)
      collect_differences(want[i], got[i], where + "[" + std::to_string(i) + "]", out);
    return;
  }
  if (want != got) out.push_back(where + ": recorded " + json_compact(want) + ", now " + json_compact(got));
}

std::filesystem::path answers_file(const std::string& set) {
  std::string name = std::filesystem::path(set).stem().string();
  for (char& c : name) {
    if (c == ' ' || c == '[' || c == ']') c = '_';
  }
  return test::test_data("sets/answers") / (name + ".json");
}

std::string differences_text(const Json& want, const Json& got) {
  std::vector<std::string> differences;
  collect_differences(want, got, "", differences);
  std::string shown;
  for (const auto& d : differences) shown += "\n  " + d;
  return shown;
}

TEST(RealSets, EveryReaderAnswersAsRecorded) {
  const bool record = std::getenv("TARROW_RECORD_SET_ANSWERS") != nullptr;
  for (const std::string& set : kRealSets) {
    const auto path = test::test_data("sets/" + set);
    const Json got = answers_from_text(path);
    ASSERT_FALSE(got.contains("text_error")) << set << ": " << got["text_error"];
    const auto file = answers_file(set);
    if (record) {
      std::filesystem::create_directories(file.parent_path());
      test::write_bytes(file, got.dump(1) + "\n");
      continue;
    }
    auto want = parse_json(test::read_bytes(file));
    ASSERT_TRUE(want) << file << " is missing or damaged";
    const std::string text_road = differences_text(*want, got);
    EXPECT_TRUE(text_road.empty()) << set << " reads differently from its whole text:" << text_road;

    // The one-pass readers answer a subset of the fields, each as recorded.
    const Json pass = answers_from_one_pass(path);
    ASSERT_FALSE(pass.contains("pass_error")) << set << ": " << pass["pass_error"];
    Json want_of_pass = Json::object();
    for (const auto& [key, value] : pass.items()) want_of_pass[key] = want->value(key, Json());
    const std::string pass_road = differences_text(want_of_pass, pass);
    EXPECT_TRUE(pass_road.empty()) << set << " reads differently in one pass:" << pass_road;
  }
}

}  // namespace
}  // namespace tarrow
