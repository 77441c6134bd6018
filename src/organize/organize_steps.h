// The file steps an organize run, its keep-copy, rollback and undo are built
// from. Each does one thing to the disk through the organizer's file layer
// and, when it cannot, answers one sentence naming the file and the system's
// reason. Two rules hold throughout: nothing is ever overwritten (a new file
// is written under a temporary name beside its place, checked, and then
// given its name only if that name is still free), and only "not found"
// counts as absence (any other failure to look at a path is a problem).
// The steps that make folders or mark a project folder write their own
// journal entries before touching the disk; the callers of the others write
// the matching entry first.
#pragma once

#include "organize/organize_journal.h"
#include "organize/organizer.h"
#include "platform/organize_files.h"
#include "sets/als_references.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

inline constexpr std::string_view kProjectIconFile = "AProject.ico";
inline constexpr std::string_view kDesktopIniFile = "Desktop.ini";
inline constexpr std::string_view kDesktopIniContent =
    "[.ShellClassInfo]\r\nConfirmFileOp=0\r\nNoSharing=0\r\nIconFile=Ableton Project Info\\AProject.ico\r\n"
    "IconIndex=0\r\n";
inline constexpr std::string_view kOrganizeLogTarget = "tarrow_studio_lib::organize_execute";

// Every temporary file the steps write starts with "." + the name it is
// written for (shortened when the whole would not fit a file name) + this,
// in the folder of its final place: "new" for a file being written, "old"
// for an original set aside before it is removed. A rollback removes what a
// crash left of the first and puts the second back.
inline constexpr std::string_view kTemporaryMark = ".tarrow-";

// Whether a copy must be on the disk when the step returns, or may wait for
// the caller's sync of the volume (sync_written) before anything it replaces
// is removed.
enum class Durability { Now, Later };

// The text of a path in messages.
std::string shown(const std::filesystem::path& path);

// "couldn't check {}: {}": a path the system would not tell about.
std::string check_failure(const std::filesystem::path& path, const FsError& error);

// What is at a path: nothing (absent), something, or a failure text.
struct Presence {
  bool present = false;
  NodeFacts facts;
};
std::expected<Presence, std::string> presence_of(OrganizeFiles& files, const std::filesystem::path& path);

// The folder itself when it is a folder already; otherwise createdDir, then
// the one folder (its parent must exist).
std::expected<void, std::string> ensure_folder(OrganizeFiles& files, Journal& journal,
                                               const std::filesystem::path& folder);

// The missing folders from the outermost to `folder`, each through
// ensure_folder.
std::expected<void, std::string> ensure_folder_chain(OrganizeFiles& files, Journal& journal,
                                                     const std::filesystem::path& folder);

// The folders of `folder`'s chain that are neither on the disk nor in
// `planned`, outermost first; they join `planned`. For steps that announce
// many changes in one journal write.
std::expected<std::vector<std::filesystem::path>, std::string> missing_folders(OrganizeFiles& files,
                                                                               const std::filesystem::path& folder,
                                                                               std::set<std::string>& planned);

// Refuses a target where anything is (a dangling link included); makes the
// target's missing parent folders (without journal entries).
std::expected<void, std::string> ensure_target_free(OrganizeFiles& files, const std::filesystem::path& target);

struct SizeAndCrc {
  uint64_t bytes = 0;
  uint32_t crc = 0;
  bool operator==(const SizeAndCrc&) const = default;
};

// The original of a verified copy as it was when its bytes were read again
// and matched the copy: its size and last write time.
struct CopiedOriginal {
  uint64_t bytes = 0;
  FileTime modified;
};

// Copies `source` to the free `target`: written under a temporary name in
// the target's folder, the copy and the source read again and their sizes
// and CRC-32 compared with the bytes copied (a source that changed while it
// was copied fails the copy), given the source's dates and access bits, and
// only then named `target`. `sum`, when given, receives the size and CRC-32
// of the copy; `original` what the source was.
std::expected<void, std::string> copy_verified(OrganizeFiles& files, const std::filesystem::path& source,
                                               const std::filesystem::path& target,
                                               Durability durability = Durability::Now, SizeAndCrc* sum = nullptr,
                                               CopiedOriginal* original = nullptr);

// Why an original stayed where it was: it couldn't be removed (`error`), or
// it changed after it was copied (`changed` says so, and where it is).
struct OriginalStayed {
  std::optional<FsError> error;
  std::string changed;
  // The text for the producer: `removal` (which names the file) and the
  // system's reason, or what `changed` says.
  std::string text(std::string_view removal) const {
    return error ? std::string(removal) + ": " + error->text : changed;
  }
};

// Lets go of the original of a verified (and durable) copy: it is renamed
// aside in its own folder, found once more to be what was copied, and only
// then removed. An original that changed since goes back to its name, and
// the copy at `copy`, made of what it was, is removed. A missing original
// counts as removed.
std::expected<void, OriginalStayed> remove_copied_original(OrganizeFiles& files, const std::filesystem::path& file,
                                                           const CopiedOriginal& original,
                                                           const std::filesystem::path& copy);

// Writes `bytes` as the new file `target` the same way (no source to match:
// the bytes read back must be the bytes given). Answers the size and CRC.
std::expected<SizeAndCrc, std::string> write_new_verified(OrganizeFiles& files, std::string_view bytes,
                                                          const std::filesystem::path& target,
                                                          Durability durability = Durability::Now);

// Writes `bytes` whole into a new temporary file beside `target` (which
// need not be free yet), with the access bits `permissions` when given
// (set before any byte is written). A failure removes what was made; `made`
// tells whether the file could be created at all.
struct TemporaryFailure {
  bool made = false;
  FsError error;
};
std::expected<std::filesystem::path, TemporaryFailure> write_temporary(
    OrganizeFiles& files, std::string_view bytes, const std::filesystem::path& target, Durability durability,
    std::optional<uint32_t> permissions = std::nullopt);

// Gives a finished temporary file the name `target` unless that name is
// taken (EEXIST); on failure the temporary is removed.
std::expected<void, FsError> name_temporary_file(OrganizeFiles& files, const std::filesystem::path& temporary,
                                                 const std::filesystem::path& target, Durability durability);

// Renames `source` to the free `target`; across volumes a verified copy,
// synced, and then the source removed.
std::expected<void, std::string> move_file(OrganizeFiles& files, const std::filesystem::path& source,
                                           const std::filesystem::path& target);

// Removes a file; a missing one counts as removed.
std::expected<void, std::string> remove_file_if_present(OrganizeFiles& files, const std::filesystem::path& file);

// Removes what an interrupted step left of its temporary files for `target`,
// and gives back to `target` an original a step had set aside. An original
// whose name is taken meanwhile stays aside: it joins `set_aside` when that
// is given, else it is named among the problems answered.
std::vector<std::string> remove_leftover_temporaries(OrganizeFiles& files, const std::filesystem::path& target,
                                                     std::vector<std::filesystem::path>* set_aside = nullptr);

// Whether a name in a folder is one of the steps' temporary files.
bool is_temporary_name(std::string_view name);

std::expected<SizeAndCrc, std::string> file_size_and_crc32(OrganizeFiles& files, const std::filesystem::path& file);

// Gives `target` the creation, access and write times of `source`; a failure
// is logged, never answered.
void copy_file_times(OrganizeFiles& files, const std::filesystem::path& source, const std::filesystem::path& target);

// Gives a new project folder the earliest creation time and the latest write
// time of its set files.
void date_project_folder(OrganizeFiles& files, std::span<const PlannedSet> sets, const std::filesystem::path& folder);

// The icon Live gives its project folders ("ProgramData"\Ableton\*\Resources
// \Misc\AProject.ico, the last in path order), or nothing.
std::optional<std::filesystem::path> find_project_icon(OrganizeFiles& files);

// The entries that announce marking `folder` with `icon`, in their order.
std::vector<Entry> project_marking_entries(const std::filesystem::path& icon, const std::filesystem::path& folder);

// Carries out the marking those entries announced: the icon, a hidden
// Desktop.ini, and the folder read-only.
std::expected<void, std::string> apply_project_marking(OrganizeFiles& files, const std::filesystem::path& icon,
                                                       const std::filesystem::path& folder,
                                                       Durability durability = Durability::Now);

// Marks a project folder the way Live marks its own, journal entries first;
// nothing when Live's icon is not found.
std::expected<void, std::string> mark_project_folder(OrganizeFiles& files, Journal& journal,
                                                     const std::filesystem::path& folder);

void set_file_attribute_bits(OrganizeFiles& files, const std::filesystem::path& path, uint32_t set, uint32_t clear);

std::optional<uint64_t> free_space_of(OrganizeFiles& files, const std::filesystem::path& path);

// "1 MB" … "1024 MB", then "1.0 GB" and up.
std::string free_space_text(uint64_t bytes);

}  // namespace tarrow
