// The records of the folder organizer and their JSON forms: the plan a
// producer reviews (with its projects, sets, files, problems and totals), the
// songs found in a folder and the songs picked, the folder summaries, the
// progress event and the answers of the run commands. Every key is always
// written, in the order declared here, an absent text as null; the plan also
// has a pretty form, the whole content of a run's plan.json. Only the song
// choices are ever read back.
#pragma once

#include "app_state/app_handle.h"
#include "base/json_read.h"
#include "base/json_write.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

enum class OrganizeAction { Move, Copy };

struct PlannedFile {
  std::string from;
  std::string to;
  OrganizeAction action = OrganizeAction::Move;
  uint64_t bytes = 0;
  bool operator==(const PlannedFile&) const = default;
};

struct PlannedSet {
  std::string from;
  std::string to;
  bool is_backup = false;
  std::vector<std::string> missing;  // references that can't be found now
  bool operator==(const PlannedSet&) const = default;
};

struct PlannedProject {
  std::string name;    // also the last part of `folder`
  std::string folder;  // the destination joined with `name`
  std::vector<PlannedSet> sets;
  std::vector<PlannedFile> files;
  bool operator==(const PlannedProject&) const = default;
};

struct PlanProblem {
  std::string path;
  std::string reason;
  bool operator==(const PlanProblem&) const = default;
};

struct PlanTotals {
  uint64_t projects = 0;
  uint64_t sets = 0;
  uint64_t backups = 0;
  uint64_t files_moved = 0;
  uint64_t files_copied = 0;
  uint64_t bytes_moved = 0;
  uint64_t bytes_copied = 0;
  uint64_t sets_with_missing = 0;
  uint64_t missing_references = 0;  // distinct texts over the whole plan
  uint64_t bytes_sets = 0;
  bool operator==(const PlanTotals&) const = default;
};

struct OrganizePlan {
  std::string source;
  std::string destination;
  bool source_is_loose = false;
  std::vector<PlannedProject> projects;
  // Files two planned songs share: each project gets a copy, the file stays.
  std::vector<std::string> delete_after;
  std::vector<PlanProblem> problems;
  std::optional<std::string> copy_only_reason;
  bool moves_need_space = false;
  PlanTotals totals;
  bool operator==(const OrganizePlan&) const = default;
};

struct OrganizePlanResult {
  std::string plan_id;
  OrganizePlan plan;
};

// One set group of a folder: a set and the backups Live made of it.
struct CandidateSet {
  std::string name;
  std::filesystem::path main;
  std::vector<std::filesystem::path> backups;
  // The main set was saved by Live 10 or older: a plan would leave it out.
  bool old_live = false;
  bool operator==(const CandidateSet&) const = default;
};

struct OrganizeCandidate {
  std::string name;
  std::vector<CandidateSet> sets;
  bool operator==(const OrganizeCandidate&) const = default;
};

struct SongChoice {
  std::string name;
  std::vector<std::string> sets;  // main set paths as the candidates gave them
  bool operator==(const SongChoice&) const = default;
};

struct FolderSummary {
  std::string project_id;
  std::string folder;
  bool loose = false;
  bool operator==(const FolderSummary&) const = default;
};

struct OrganizeProgress {
  uint64_t done = 0;
  uint64_t total = 0;
  std::string project;
};

struct ProjectReason {
  std::string name;
  std::string reason;
};

struct OrganizeRunResult {
  std::string run_id;
  std::string destination;
  std::vector<std::string> organized;
  std::vector<ProjectReason> failed;
  bool cancelled = false;
  std::vector<std::string> kept_in_place;
  std::optional<std::string> copy;
  std::vector<std::string> unrestored;
  std::vector<std::string> restored_beside;
  std::optional<std::string> journal_problem;
};

struct OrganizeUndoResult {
  std::vector<std::string> restored;
  std::vector<ProjectReason> kept;
  std::vector<std::string> unrestored;
  std::vector<std::string> restored_beside;
};

struct LatestOrganizeRun {
  std::string run_id;
  std::string source;
  std::string destination;
  uint64_t organized = 0;
  // The copy kept before organizing while it is still on the disk: undo
  // removes it once every project is back, so its confirmation says so.
  std::optional<std::string> copy;
};

struct InterruptedOrganizeRun {
  std::string run_id;
  std::string destination;
  uint64_t finished_projects = 0;
  std::optional<std::string> half_done;
};

inline constexpr std::string_view kOrganizeProgressEvent = "organize-progress";
inline constexpr std::string_view kInvalidUtf8Path = "path contains invalid UTF-8 characters";

std::string_view action_text(OrganizeAction action);

// Compact writers (the page's answers and every record inside them).
void write_json(JsonWriter& w, const PlannedFile& file);
void write_json(JsonWriter& w, const PlannedSet& set);
void write_json(JsonWriter& w, const PlannedProject& project);
void write_json(JsonWriter& w, const PlanProblem& problem);
void write_json(JsonWriter& w, const PlanTotals& totals);
void write_json(JsonWriter& w, const OrganizePlan& plan);
void write_json(JsonWriter& w, const OrganizePlanResult& result);
void write_json(JsonWriter& w, const FolderSummary& summary);
void write_json(JsonWriter& w, const OrganizeProgress& progress);
void write_json(JsonWriter& w, const ProjectReason& reason);
void write_json(JsonWriter& w, const OrganizeRunResult& result);
void write_json(JsonWriter& w, const OrganizeUndoResult& result);
void write_json(JsonWriter& w, const LatestOrganizeRun& run);
void write_json(JsonWriter& w, const InterruptedOrganizeRun& run);

// The answer of latest_organize_run: the record, or null without one.
std::string latest_organize_run_json(const std::optional<LatestOrganizeRun>& run);

// The candidates of a folder as the page gets them. Set paths travel as
// paths, so one that is not valid UTF-8 fails the whole list rather than
// reaching the page as a name that names nothing.
std::expected<std::string, std::string> candidates_json(const std::vector<OrganizeCandidate>& candidates);

// Re-indents compact JSON text (as JsonWriter makes it): one key or element
// per line, two more spaces per level, a space after each colon, empty lists
// and objects kept on their key's line, no newline at the end.
std::string pretty_json(std::string_view compact);

// The plan as plan.json holds it: the pretty form of the compact plan.
std::string plan_json_pretty(const OrganizePlan& plan);

// The `songs` argument: an array whose elements are {"name", "sets"} objects
// or [name, sets] pairs; any other shape rejects the whole list.
std::expected<std::vector<SongChoice>, std::string> read_song_choices(const Json& value);

// Sends one progress update to the page; a failed send changes nothing.
void emit_organize_progress(EventSink& events, const OrganizeProgress& progress);

}  // namespace tarrow
