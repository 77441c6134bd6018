// The organize plan: what a run will make of a folder of Live sets, built
// before anything on disk changes. The first stage checks the folders, reads
// every set of the folder on up to eight threads, picks the songs, and reads
// the sets of the sub-folders and the songs left behind to learn which files
// other sets still need; the second stage names the project folders and gives
// every set and file its target and whether it is moved or copied.
//
// One planning asks the disk about each path once: the walk's listings answer
// for the files it listed, and what the reader threads learn of a path is
// kept for every later phase and shared between them.
//
// A file is moved only when nothing else can miss it: it lies inside the
// source (really, not through a link), in no other project, and no set
// outside the plan uses it. Anything the builder can't be sure of makes the
// whole plan copy-only. Building a plan lists folders, reads sets and asks
// for file facts; it writes nothing.
#pragma once

#include "organize/organizer.h"
#include "sets/als_references.h"
#include "sets/set_refs_reader.h"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tarrow {

inline constexpr std::string_view kDestinationMissing =
    "Tarrow can't find the folder you picked for the new projects. Pick another one.";
// The placeholder is the project folder's own name.
inline constexpr std::string_view kDestinationInProjectBefore = "\u201C";
inline constexpr std::string_view kDestinationInProjectAfter =
    "\u201D is an Ableton project. Pick a folder that isn't inside one, so each song gets a project of its own.";
inline constexpr std::string_view kOldLiveSet =
    "Saved in Live 10 or older, which Tarrow can't rewrite safely. Open it in Live 11 or later and save it once, then "
    "organize it.";
inline constexpr std::string_view kLinkedSet =
    "This set is a link to a file kept somewhere else, so Tarrow leaves it where it is.";
inline constexpr std::string_view kCopyOnlyReason =
    "Some sets in this folder couldn't be fully read, so Tarrow can't be sure which samples they use. To keep "
    "them working, the chosen sets move into their projects, but every file they use is copied and the originals "
    "stay.";
inline constexpr std::string_view kReaderFailed = "Tarrow couldn't read this set.";

// The walk below the source stops here; beyond either bound the plan copies.
inline constexpr size_t kMaxWalkDepth = 12;
inline constexpr size_t kMaxOtherSets = 2000;
inline constexpr size_t kMaxReaders = 8;
inline constexpr size_t kReadersWhenUnknown = 4;

using SetReading = std::expected<std::vector<FileRefValues>, std::string>;
using SetReader = std::function<SetReading(const std::filesystem::path&)>;

// What the first stage hands the second.
struct PlanReading {
  std::filesystem::path source;
  std::filesystem::path destination;
  // Every set of the folder that was read in full, by its cleaned path.
  std::unordered_map<std::string, std::vector<FileRefValues>> set_refs;
  std::vector<PlanProblem> problems;
  std::vector<OrganizeCandidate> songs;  // in planning order; every set of them is in set_refs
  // Keys of the files sets outside the plan use (file_key of each, and of its real path).
  std::unordered_set<std::string> used_elsewhere;
  bool copy_only = false;
  bool source_has_sets = false;  // sets lie directly in the source
};

// The comparison key of a file: its text with "/" separators and no trailing
// separator. Letter case is kept, since this system tells Kick.wav and
// kick.wav apart.
std::string file_key(const std::filesystem::path& path);

// The set's file references, or the first error of reading or parsing it.
SetReading read_set_refs(const std::filesystem::path& set);
// The same through `whole_sets`, whose buffers serve one set after another.
SetReading read_set_refs_with(SetRefsReader& whole_sets, const std::filesystem::path& set);

// Reader threads for a reported processor count (0: the system can't tell).
size_t reader_count(unsigned reported_processors);

// Sizes of the consecutive chunks `sets` readings are cut into for `workers`
// threads: the length divided by the workers, rounded up, at least 1.
std::vector<size_t> reading_chunks(size_t sets, size_t workers);

// One reading per set, in the list's order, each chunk on a thread of its
// own; every thread has ended when this returns. A chunk whose thread ended
// by an error gives kReaderFailed for each of its sets.
std::vector<SetReading> read_sets_parallel(const std::vector<std::filesystem::path>& sets, size_t workers,
                                           const SetReader& reader = read_set_refs);

// The songs the producer picked, matched to the folder's set groups by main
// set path; a set named twice goes to the first song that names it, and a
// song left with no name or no set is dropped.
std::vector<OrganizeCandidate> select_songs(const std::vector<SongChoice>& choices,
                                            const std::vector<CandidateSet>& groups);

// The second stage: project names, targets, actions and totals. Never fails.
OrganizePlan plan_projects(PlanReading reading);

// The whole plan of `path` (a folder) for the chosen songs, or every song of
// it when `songs` is absent. Fails only with kNotAFolder, kDestinationMissing
// or the destination-inside-a-project sentence.
std::expected<OrganizePlan, std::string> build_organize_plan(std::string_view path,
                                                             const std::optional<std::vector<SongChoice>>& songs,
                                                             const std::optional<std::string>& destination);

}  // namespace tarrow
