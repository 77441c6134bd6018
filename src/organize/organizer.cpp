/*
 * Turns the organizer's records into JSON and reads the picked songs back from it. Each record has
 * a write_json overload, and the larger ones call the smaller ones for their parts, so the nesting
 * of the output follows the nesting of the structs. The key texts are spelled out by hand and
 * differ from the member names, as in "isBackup" for is_backup, so renaming a member leaves the
 * JSON as it was. Reading is strict about shapes and stops at the first error, which it returns as
 * text. pretty_json works on finished compact text and knows nothing of the records.
 */
#include "organize/organizer.h"

#include "base/text.h"
#include "records/json_form.h"
#include "records/strict_read.h"

#include <algorithm>
#include <array>

namespace tarrow {
namespace {

constexpr std::string_view kSongChoiceStruct = "struct SongChoice";
// The order matters: it is the order of the elements in the array form, and the index that assign
// switches on.
constexpr std::array<std::string_view, 2> kSongChoiceKeys = {"name", "sets"};

// One element that isn't text fails the whole list; an empty array gives an empty list.
std::expected<std::vector<std::string>, std::string> read_text_list(const Json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto text = json_as_string(item);
    if (!text) return std::unexpected(std::move(text.error()));
    out.push_back(std::move(*text));
  }
  return out;
}

// Sets field `i` of a choice from its value; answers the error text on a wrong kind.
std::optional<std::string> assign(SongChoice& choice, size_t i, const Json& v) {
  // Index 0 is "name" and whatever else is taken as "sets", so a third key would need a branch of
  // its own here.
  if (i == 0) {
    auto name = json_as_string(v);
    if (!name) return std::move(name.error());
    choice.name = std::move(*name);
    return std::nullopt;
  }
  auto sets = read_text_list(v);
  if (!sets) return std::move(sets.error());
  choice.sets = std::move(*sets);
  return std::nullopt;
}

// Accepts both forms, ["A", ["x.als"]] and {"name": "A", "sets": ["x.als"]}, and fills the same
// record through assign.
std::expected<SongChoice, std::string> read_song_choice(const Json& value) {
  SongChoice choice;
  if (value.is_array()) {
    for (size_t i = 0; i < kSongChoiceKeys.size(); ++i) {
      // For ["A"] the name is read first, then index 1 finds no element, and the error reports a
      // length of 1.
      if (i >= value.size())
        return std::unexpected(invalid_length(i, struct_with_elements(kSongChoiceStruct, kSongChoiceKeys.size())));
      if (auto err = assign(choice, i, value[i])) return std::unexpected(std::move(*err));
    }
    // Checked after both fields, so in a list that is too long a wrong kind in the first two
    // elements is reported before the length.
    if (value.size() > kSongChoiceKeys.size()) return std::unexpected(invalid_length(value.size(), kFewerElements));
    return choice;
  }
  if (!value.is_object()) return std::unexpected(invalid_type(value, kSongChoiceStruct));
  // The parse kept only the last of a repeated key, and marked the object.
  for (const std::string& key : repeated_keys(value)) {
    // Only a repeated "name" or "sets" is an error. This comes before the values are read, so a
    // repeat is reported ahead of a wrong kind.
    if (std::find(kSongChoiceKeys.begin(), kSongChoiceKeys.end(), key) != kSongChoiceKeys.end())
      return std::unexpected(duplicate_field(key));
  }
  // Records which keys were there, since an empty name or list in `choice` looks the same whether
  // it was sent or left out.
  std::array<bool, kSongChoiceKeys.size()> seen{};
  for (const auto& [key, v] : value.items()) {
    for (size_t i = 0; i < kSongChoiceKeys.size(); ++i) {
      // A key that matches neither name falls through both rounds and is ignored.
      if (kSongChoiceKeys[i] != key) continue;
      if (auto err = assign(choice, i, v)) return std::unexpected(std::move(*err));
      seen[i] = true;
    }
  }
  // Goes in key order, so an empty object is reported as missing "name".
  for (size_t i = 0; i < kSongChoiceKeys.size(); ++i) {
    if (!seen[i]) return std::unexpected(missing_field(kSongChoiceKeys[i]));
  }
  return choice;
}

void write_reason_list(JsonWriter& w, const std::vector<ProjectReason>& list) { write_json_list(w, list); }

}  // namespace

// Every value other than Move reads as "copy", so a new action would need its own text here.
std::string_view action_text(OrganizeAction action) { return action == OrganizeAction::Move ? "move" : "copy"; }

void write_json(JsonWriter& w, const PlannedFile& f) {
  w.begin_object();
  w.field("from", f.from).field("to", f.to).field("action", action_text(f.action)).field("bytes", f.bytes);
  w.end_object();
}

// `missing` is a list of plain texts and goes through field; lists of records need key and
// write_json_list, as in PlannedProject.
void write_json(JsonWriter& w, const PlannedSet& s) {
  w.begin_object();
  w.field("from", s.from).field("to", s.to).field("isBackup", s.is_backup).field("missing", s.missing);
  w.end_object();
}

void write_json(JsonWriter& w, const PlannedProject& p) {
  w.begin_object();
  w.field("name", p.name).field("folder", p.folder);
  // key must be followed at once by the value that belongs to it, so these pairs of lines stay
  // together.
  w.key("sets");
  write_json_list(w, p.sets);
  w.key("files");
  write_json_list(w, p.files);
  w.end_object();
}

void write_json(JsonWriter& w, const PlanProblem& p) {
  w.begin_object();
  w.field("path", p.path).field("reason", p.reason);
  w.end_object();
}

// Writes the counts as they stand in the record. Nothing is added up again from the plan, so
// whoever fills the totals must keep them in step with it.
void write_json(JsonWriter& w, const PlanTotals& t) {
  w.begin_object();
  w.field("projects", t.projects)
      .field("sets", t.sets)
      .field("backups", t.backups)
      .field("filesMoved", t.files_moved)
      .field("filesCopied", t.files_copied)
      .field("bytesMoved", t.bytes_moved)
      .field("bytesCopied", t.bytes_copied)
      .field("setsWithMissing", t.sets_with_missing)
      .field("missingReferences", t.missing_references)
      .field("bytesSets", t.bytes_sets);
  w.end_object();
}

// The nested records are written in place between the plain fields, so the order of the calls is
// the order of the keys in both the compact and the pretty form.
void write_json(JsonWriter& w, const OrganizePlan& p) {
  w.begin_object();
  w.field("source", p.source).field("destination", p.destination).field("sourceIsLoose", p.source_is_loose);
  w.key("projects");
  write_json_list(w, p.projects);
  w.field("deleteAfter", p.delete_after);
  w.key("problems");
  write_json_list(w, p.problems);
  w.field("copyOnlyReason", p.copy_only_reason).field("movesNeedSpace", p.moves_need_space);
  w.key("totals");
  write_json(w, p.totals);
  w.end_object();
}

void write_json(JsonWriter& w, const OrganizePlanResult& r) {
  w.begin_object();
  w.field("planId", r.plan_id);
  w.key("plan");
  write_json(w, r.plan);
  w.end_object();
}

void write_json(JsonWriter& w, const FolderSummary& s) {
  w.begin_object();
  w.field("projectId", s.project_id).field("folder", s.folder).field("loose", s.loose);
  w.end_object();
}

void write_json(JsonWriter& w, const OrganizeProgress& p) {
  w.begin_object();
  w.field("done", p.done).field("total", p.total).field("project", p.project);
  w.end_object();
}

// Serves both the `failed` list of a run and the `kept` list of an undo.
void write_json(JsonWriter& w, const ProjectReason& r) {
  w.begin_object();
  w.field("name", r.name).field("reason", r.reason);
  w.end_object();
}

void write_json(JsonWriter& w, const OrganizeRunResult& r) {
  w.begin_object();
  w.field("runId", r.run_id).field("destination", r.destination).field("organized", r.organized);
  w.key("failed");
  write_reason_list(w, r.failed);
  w.field("cancelled", r.cancelled)
      .field("keptInPlace", r.kept_in_place)
      .field("copy", r.copy)
      .field("unrestored", r.unrestored)
      .field("restoredBeside", r.restored_beside)
      .field("journalProblem", r.journal_problem);
  w.end_object();
}

void write_json(JsonWriter& w, const OrganizeUndoResult& r) {
  w.begin_object();
  w.field("restored", r.restored);
  w.key("kept");
  write_reason_list(w, r.kept);
  w.field("unrestored", r.unrestored).field("restoredBeside", r.restored_beside);
  w.end_object();
}

// "organized" is a count here, while in OrganizeRunResult the same key holds the list of names.
void write_json(JsonWriter& w, const LatestOrganizeRun& r) {
  w.begin_object();
  w.field("runId", r.run_id)
      .field("source", r.source)
      .field("destination", r.destination)
      .field("organized", r.organized)
      .field("copy", r.copy);
  w.end_object();
}

void write_json(JsonWriter& w, const InterruptedOrganizeRun& r) {
  w.begin_object();
  w.field("runId", r.run_id)
      .field("destination", r.destination)
      .field("finishedProjects", r.finished_projects)
      .field("halfDone", r.half_done);
  w.end_object();
}

// The answer must be JSON text in either case, hence the literal word null and not an empty
// string.
std::string latest_organize_run_json(const std::optional<LatestOrganizeRun>& run) {
  if (!run) return "null";
  return to_json(*run);
}

std::expected<std::string, std::string> candidates_json(const std::vector<OrganizeCandidate>& candidates) {
  // Checks before writing and answers false with nothing written. The callers then return at once,
  // which drops the writer with its arrays and objects still open, so no partial text gets out.
  auto path_value = [](JsonWriter& w, const std::filesystem::path& path) {
    if (!is_valid_utf8(path.native())) return false;
    w.value(path.native());
    return true;
  };
  JsonWriter w;
  w.begin_array();
  for (const auto& candidate : candidates) {
    w.begin_object();
    w.field("name", candidate.name);
    w.key("sets").begin_array();
    for (const auto& set : candidate.sets) {
      w.begin_object();
      w.field("name", set.name);
      w.key("main");
      if (!path_value(w, set.main)) return std::unexpected(std::string(kInvalidUtf8Path));
      // The array is opened even for a set without backups, so the key then holds an empty list.
      w.key("backups").begin_array();
      for (const auto& backup : set.backups) {
        if (!path_value(w, backup)) return std::unexpected(std::string(kInvalidUtf8Path));
      }
      w.end_array();
      w.field("oldLive", set.old_live);
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
  return w.take();
}

// Goes through the text once and tracks only the depth. {"a":[1,{}]} becomes six lines: the
// opening brace, "a": [ indented by two, then 1, and {} indented by four, and the two closers at
// two and zero. The input must be compact already, because blanks between tokens would be copied
// along.
std::string pretty_json(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() * 2);
  size_t depth = 0;
  auto newline = [&](size_t level) {
    out += '\n';
    out.append(level * 2, ' ');
  };
  for (size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    switch (c) {
      case '"': {
        // Copy the whole string literal, escapes included, untouched.
        const size_t start = i;
        // Commas, colons and brackets inside a string must not break the line. Skipping the
        // character after a backslash keeps an escaped quote from ending the literal early. The
        // loop stops on the closing quote, which the append then includes.
        for (++i; i < compact.size() && compact[i] != '"'; ++i) {
          if (compact[i] == '\\') ++i;
        }
        out.append(compact.substr(start, i - start + 1));
        break;
      }
      case '{':
      case '[': {
        const char close = c == '{' ? '}' : ']';
        // An empty pair is written whole and its closer skipped, so the depth doesn't change and
        // no line break falls between them.
        if (i + 1 < compact.size() && compact[i + 1] == close) {
          out += c;
          out += close;
          ++i;
          break;
        }
        out += c;
        newline(++depth);
        break;
      }
      case '}':
      case ']':
        // The depth drops before the line break, so the closer lines up with the line that opened
        // it. This relies on balanced brackets: `depth` is unsigned and would wrap below zero.
        newline(--depth);
        out += c;
        break;
      case ',':
        out += ',';
        newline(depth);
        break;
      case ':':
        out += ": ";
        break;
      default:
        // Digits, signs and the words true, false and null pass through one character at a time.
        out += c;
    }
  }
  return out;
}

std::string plan_json_pretty(const OrganizePlan& plan) { return pretty_json(to_json(plan)); }

// All or nothing: the first bad element rejects the list, and the choices read before it are
// dropped. An empty array is valid and gives no choices.
std::expected<std::vector<SongChoice>, std::string> read_song_choices(const Json& value) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<SongChoice> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto choice = read_song_choice(element);
    if (!choice) return std::unexpected(std::move(choice.error()));
    out.push_back(std::move(*choice));
  }
  return out;
}

void emit_organize_progress(EventSink& events, const OrganizeProgress& progress) {
  // Building the JSON text is inside the try as well, so an exception from either call stays here
  // and doesn't reach the caller.
  try {
    events.emit(kOrganizeProgressEvent, to_json(progress));
  } catch (...) {
    // The page misses one update; the run it reports on goes on.
  }
}

}  // namespace tarrow
