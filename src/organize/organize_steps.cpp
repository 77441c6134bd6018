/*
 * Carries out the single steps of organizing on disk: making folders, and copying, writing, moving
 * and removing files. New contents go into a temporary file beside the target, which gets its real
 * name only at the end, through a rename that refuses a taken name. copy_verified and
 * write_new_verified also read the temporary back first. move_file falls back on copy_verified and
 * remove_copied_original when a rename won't do. ensure_folder and mark_project_folder write to
 * the journal before they touch the disk, while the other steps that change files write no entry.
 * After a broken run, remove_leftover_temporaries finds what was left by the same name prefix.
 */
#include "organize/organize_steps.h"

#include "base/log.h"
#include "base/small_files.h"
#include "sets/set_paths.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tarrow {
namespace {

constexpr size_t kBlockBytes = 1'048'576;
// This bounds the number at the end of a temporary's name. A limit of four digits would need a
// larger kLongestKind.
constexpr int kTemporaryTries = 100;

bool earlier(const FileTime& a, const FileTime& b) {
  return a.seconds < b.seconds || (a.seconds == b.seconds && a.nanoseconds < b.nanoseconds);
}

// Used both when a look finds the target taken and when the final rename does, so the producer
// reads the same text either way.
std::string already_exists(const std::filesystem::path& target) {
  return shown(target) + " already exists; Tarrow won't overwrite it";
}

std::string with_path(std::string_view lead, const std::filesystem::path& path, const FsError& error) {
  return std::string(lead) + shown(path) + ": " + error.text;
}

uint32_t crc_of(uint32_t crc, const char* data, size_t size) {
  while (size > 0) {
    // zlib takes the length as uInt, which can be narrower than size_t, so larger data goes in
    // several pieces with the sum carried along.
    const uInt piece = static_cast<uInt>(std::min<size_t>(size, std::numeric_limits<uInt>::max()));
    crc = static_cast<uint32_t>(::crc32(crc, reinterpret_cast<const Bytef*>(data), piece));
    data += piece;
    size -= piece;
  }
  return crc;
}

// The longest kind of temporary after the mark: "new-100", "old-100".
constexpr size_t kLongestKind = 7;

// What every temporary name for `target` starts with. It fits a file name
// with the longest kind after it, however long the target's name is.
std::string temporary_prefix(const std::filesystem::path& target) {
  // The 1 is for the leading dot. Mark and kind are set aside first, and the target's name is
  // fitted into what is left.
  const size_t room = kLongestFileName - 1 - kTemporaryMark.size() - kLongestKind;
  return "." + fitted_file_name(target.filename().native(), room) + std::string(kTemporaryMark);
}

// The `attempt`-th name of a temporary of one kind for `target`.
std::filesystem::path temporary_path(const std::filesystem::path& target, std::string_view kind, int attempt) {
  std::string name = temporary_prefix(target) + std::string(kind);
  // The first try has no number: "new", then "new-2", "new-3". is_set_aside_name relies on this
  // form for "old".
  if (attempt > 1) name += "-" + std::to_string(attempt);
  return target.parent_path() / name;
}

bool is_set_aside_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return false;
  const std::string_view kind = name.substr(prefix.size());
  // Only these two forms mark an original that was set aside. Other names with the prefix count as
  // unfinished copies, which remove_leftover_temporaries deletes, so a new kind that must be kept
  // has to be added here.
  return kind == "old" || kind.starts_with("old-");
}

// A new, exclusively created temporary file beside `target`.
struct Temporary {
  std::filesystem::path path;
  // The writers close this themselves rather than leave it to the destructor, because a close can
  // report a failed write.
  std::unique_ptr<WriteHandle> file;
};

std::expected<Temporary, FsError> create_temporary(OrganizeFiles& files, const std::filesystem::path& target) {
  for (int attempt = 1;; ++attempt) {
    const std::filesystem::path path = temporary_path(target, "new", attempt);
    auto file = files.create_new(path);
    if (file) return Temporary{path, std::move(*file)};
    // Only a taken name is worth another try. Other errors, and the hundredth taken name, go back
    // to the caller.
    if (file.error().code != EEXIST || attempt >= kTemporaryTries) return std::unexpected(file.error());
  }
}

// What a file is now, to tell whether it changed: its size and last write
// time, links followed.
std::expected<CopiedOriginal, FsError> stamp_now(OrganizeFiles& files, const std::filesystem::path& file) {
  auto facts = files.look_through(file);
  if (!facts) return std::unexpected(facts.error());
  auto times = files.read_times(file);
  if (!times) return std::unexpected(times.error());
  return CopiedOriginal{facts->size, times->modified};
}

bool same_stamp(const CopiedOriginal& a, const CopiedOriginal& b) {
  return a.bytes == b.bytes && a.modified == b.modified;
}

// Gives a finished temporary its name, or removes it again.
std::expected<void, std::string> name_temporary(OrganizeFiles& files, const std::filesystem::path& temporary,
                                                const std::filesystem::path& target, Durability durability,
                                                std::string_view failure_lead, const std::filesystem::path& subject) {
  if (auto named = files.rename_new(temporary, target); !named) {
    (void)files.remove_file(temporary);
    // Something took the name after ensure_target_free had found it free. It is left untouched,
    // and the temporary has already been removed.
    if (named.error().code == EEXIST) return std::unexpected(already_exists(target));
    return std::unexpected(with_path(failure_lead, subject, named.error()));
  }
  // Syncing a file doesn't make its name durable, so the folder is synced too. When this fails the
  // error is returned although the target already has its name.
  if (durability == Durability::Now) {
    if (auto synced = files.sync_folder(target.parent_path()); !synced)
      return std::unexpected(with_path(failure_lead, subject, synced.error()));
  }
  return {};
}

}  // namespace

std::string shown(const std::filesystem::path& path) { return path_text(path); }

std::string check_failure(const std::filesystem::path& path, const FsError& error) {
  return with_path("couldn't check ", path, error);
}

std::expected<Presence, std::string> presence_of(OrganizeFiles& files, const std::filesystem::path& path) {
  auto facts = files.look(path);
  if (facts) return Presence{true, *facts};
  // Only an error that means absence counts as absent. Others are reported, so a path that
  // couldn't be checked is not taken for a free one.
  if (is_absent(facts.error())) return Presence{};
  return std::unexpected(check_failure(path, facts.error()));
}

std::expected<void, std::string> ensure_folder(OrganizeFiles& files, Journal& journal,
                                               const std::filesystem::path& folder) {
  auto here = presence_of(files, folder);
  if (!here) return std::unexpected(here.error());
  if (here->present && here->facts.kind == EntryKind::Directory) return {};
  // The entry comes before the folder. If the run stops between the two, the journal names a
  // folder that may not exist, which is better than a folder no entry mentions.
  if (auto appended = append_journal_entry(journal, CreatedDir{entry_path(folder)}); !appended) return appended;
  if (auto made = files.make_folder(folder); !made)
    return std::unexpected(with_path("couldn't create ", folder, made.error()));
  return {};
}

std::expected<void, std::string> ensure_folder_chain(OrganizeFiles& files, Journal& journal,
                                                     const std::filesystem::path& folder) {
  // Nothing is planned beforehand here, so an empty set is passed and its contents are dropped
  // afterwards.
  std::set<std::string> none;
  auto missing = missing_folders(files, folder, none);
  if (!missing) return std::unexpected(missing.error());
  // The list runs from the outermost folder inward, so each parent exists before its child is
  // made.
  for (const auto& f : *missing) {
    if (auto made = ensure_folder(files, journal, f); !made) return made;
  }
  return {};
}

std::expected<std::vector<std::filesystem::path>, std::string> missing_folders(OrganizeFiles& files,
                                                                               const std::filesystem::path& folder,
                                                                               std::set<std::string>& planned) {
  std::vector<std::filesystem::path> missing;
  // The walk goes upward until a folder is present or already planned. With only "/a" there,
  // "/a/b/c" gives "/a/b" and "/a/b/c"; a later call for "/a/b/d" with the same set gives just
  // "/a/b/d".
  for (std::filesystem::path p = folder; !p.empty(); p = p.parent_path()) {
    if (planned.contains(p.native())) break;
    auto here = presence_of(files, p);
    if (!here) return std::unexpected(here.error());
    if (here->present) break;
    missing.push_back(p);
    // The root is its own parent, so without this a root that seems absent would keep the loop
    // running.
    if (p == p.parent_path()) break;
  }
  std::reverse(missing.begin(), missing.end());
  // The set changes only after the whole walk has succeeded, so a failed check leaves it as it
  // was.
  for (const auto& p : missing) planned.insert(p.native());
  return missing;
}

std::expected<void, std::string> ensure_target_free(OrganizeFiles& files, const std::filesystem::path& target) {
  auto here = presence_of(files, target);
  if (!here) return std::unexpected(here.error());
  if (here->present) return std::unexpected(already_exists(target));
  if (target.has_parent_path()) {
    // Folders made here get no journal entry. A caller that wants them undone has to create them
    // through ensure_folder_chain first.
    if (auto made = make_missing_folders(files, target.parent_path()); !made)
      return std::unexpected(with_path("couldn't create ", made.error().folder, made.error().error));
  }
  return {};
}

std::expected<void, std::string> copy_verified(OrganizeFiles& files, const std::filesystem::path& source,
                                               const std::filesystem::path& target, Durability durability,
                                               SizeAndCrc* sum, CopiedOriginal* original_out) {
  if (auto free = ensure_target_free(files, target); !free) return free;
  auto facts = files.look_through(source);
  if (!facts) return std::unexpected(with_path("couldn't copy ", source, facts.error()));
  auto times = files.read_times(source);
  if (!times) return std::unexpected(with_path("couldn't copy ", source, times.error()));
  // Size and time are taken before the source is opened, so a write at any moment after that shows
  // up in the comparison at the end.
  const CopiedOriginal before{facts->size, times->modified};
  auto reader = files.open_read(source);
  if (!reader) return std::unexpected(with_path("couldn't copy ", source, reader.error()));
  auto temporary = create_temporary(files, target);
  if (!temporary) return std::unexpected(with_path("couldn't copy ", source, temporary.error()));

  // Every early return below leaves through this destructor, so a failed copy leaves no temporary
  // behind unless the removal fails too.
  struct RemoveUnlessNamed {
    OrganizeFiles& files;
    std::filesystem::path path;
    bool keep = false;
    ~RemoveUnlessNamed() {
      if (!keep) (void)files.remove_file(path);
    }
  } cleanup{files, temporary->path};
  // Who may read the file stays as it was, from before its first byte: a
  // set only its owner may open is never readable by others, not even as a
  // temporary copy.
  if (auto kept = files.set_permissions(temporary->path, facts->permissions); !kept)
    return std::unexpected(with_path("couldn't copy ", source, kept.error()));

  std::vector<char> buffer(kBlockBytes);
  SizeAndCrc original;
  for (;;) {
    auto n = (*reader)->read(buffer.data(), buffer.size());
    if (!n) return std::unexpected(with_path("couldn't read ", source, n.error()));
    if (*n == 0) break;
    original.bytes += *n;
    // The sum covers the bytes as they were read from the source, so the later check compares them
    // with what the temporary really holds.
    original.crc = crc_of(original.crc, buffer.data(), *n);
    if (auto w = temporary->file->write_all(std::string_view(buffer.data(), *n)); !w)
      return std::unexpected(with_path("couldn't copy ", source, w.error()));
  }
  reader->reset();
  // The contents must be durable before the rename, or a power loss could leave the final name on
  // a file with missing data.
  if (durability == Durability::Now) {
    if (auto s = temporary->file->sync(); !s) return std::unexpected(with_path("couldn't copy ", source, s.error()));
  }
  // Some file systems report a failed write only at the close, so its answer counts like that of a
  // write.
  if (auto c = temporary->file->close(); !c) return std::unexpected(with_path("couldn't copy ", source, c.error()));

  const std::string mismatch = "the copy of " + shown(source) + " didn't match the original";
  auto copy = file_size_and_crc32(files, temporary->path);
  if (!copy) return std::unexpected(copy.error());
  if (*copy != original) return std::unexpected(mismatch);
  // The source read once more, and found as it was before the copy began:
  // bytes a program added or changed while the copy ran are not lost to a
  // copy that lacks them.
  auto again = file_size_and_crc32(files, source);
  if (!again) return std::unexpected(again.error());
  auto after = stamp_now(files, source);
  if (!after) return std::unexpected(with_path("couldn't read ", source, after.error()));
  // The two tests complement each other: the sum finds changed bytes even if the file's time was
  // put back, and the stamp finds a write that the second read came too early to see.
  if (*again != original || !same_stamp(*after, before)) return std::unexpected(mismatch);
  // The dates are set after the last write, which would otherwise replace them with the present
  // time.
  copy_file_times(files, source, temporary->path);
  // Both results are filled in before the file gets its name, so they count only when the whole
  // call succeeds.
  if (sum) *sum = *copy;
  if (original_out) *original_out = before;

  cleanup.keep = true;  // named or removed by name_temporary
  return name_temporary(files, temporary->path, target, durability, "couldn't copy ", source);
}

std::expected<SizeAndCrc, std::string> write_new_verified(OrganizeFiles& files, std::string_view bytes,
                                                          const std::filesystem::path& target,
                                                          Durability durability) {
  if (auto free = ensure_target_free(files, target); !free) return std::unexpected(free.error());
  auto temporary = create_temporary(files, target);
  if (!temporary) return std::unexpected(with_path("couldn't write ", target, temporary.error()));
  auto written = temporary->file->write_all(bytes);
  if (written && durability == Durability::Now) written = temporary->file->sync();
  // The file is closed even after a failed write, but the first error is the one kept.
  if (auto c = temporary->file->close(); written && !c) written = c;
  // The expected sum comes from the bytes in memory, so the read back checks everything between
  // them and the disk.
  const SizeAndCrc expected{bytes.size(), crc_of(0, bytes.data(), bytes.size())};
  std::expected<SizeAndCrc, std::string> back = written ? file_size_and_crc32(files, temporary->path)
                                                        : std::unexpected(with_path("couldn't write ", target, written.error()));
  if (back && *back != expected) back = std::unexpected("the copy of " + shown(target) + " didn't match the original");
  if (!back) {
    (void)files.remove_file(temporary->path);
    return back;
  }
  if (auto named = name_temporary(files, temporary->path, target, durability, "couldn't write ", target); !named)
    return std::unexpected(named.error());
  return expected;
}

// The file comes back closed but still under its temporary name, and the caller has to name it
// with name_temporary_file or remove it. Neither the target nor the written contents are checked
// here. The flag in a failure tells whether the temporary had been created.
std::expected<std::filesystem::path, TemporaryFailure> write_temporary(OrganizeFiles& files, std::string_view bytes,
                                                                       const std::filesystem::path& target,
                                                                       Durability durability,
                                                                       std::optional<uint32_t> permissions) {
  auto temporary = create_temporary(files, target);
  if (!temporary) return std::unexpected(TemporaryFailure{false, temporary.error()});
  std::expected<void, FsError> written;
  // The permissions are set before the first byte, and if that fails nothing is written.
  if (permissions) written = files.set_permissions(temporary->path, *permissions);
  if (written) written = temporary->file->write_all(bytes);
  if (written && durability == Durability::Now) written = temporary->file->sync();
  if (auto c = temporary->file->close(); written && !c) written = c;
  if (!written) {
    (void)files.remove_file(temporary->path);
    return std::unexpected(TemporaryFailure{true, written.error()});
  }
  return temporary->path;
}

// Does the work of name_temporary but hands back the bare error, so the caller can word its own
// message. The temporary is removed when the rename fails, so it can't be tried again.
std::expected<void, FsError> name_temporary_file(OrganizeFiles& files, const std::filesystem::path& temporary,
                                                 const std::filesystem::path& target, Durability durability) {
  if (auto named = files.rename_new(temporary, target); !named) {
    (void)files.remove_file(temporary);
    return named;
  }
  if (durability == Durability::Now) return files.sync_folder(target.parent_path());
  return {};
}

std::expected<void, std::string> move_file(OrganizeFiles& files, const std::filesystem::path& source,
                                           const std::filesystem::path& target) {
  if (auto free = ensure_target_free(files, target); !free) return free;
  auto renamed = files.rename_new(source, target);
  if (renamed) return {};
  // A taken target ends the move here. Any other rename error leads to the copy below.
  if (renamed.error().code == EEXIST) return std::unexpected(already_exists(target));
  // Most often another volume: copy, make the copy durable, then let go of
  // the original, unless it changed meanwhile.
  CopiedOriginal original;
  // The copy is made durable whatever the caller asked of other steps, because the original is
  // removed right after it.
  if (auto copied = copy_verified(files, source, target, Durability::Now, nullptr, &original); !copied) return copied;
  if (auto removed = remove_copied_original(files, source, original, target); !removed)
    return std::unexpected(removed.error().text("copied " + shown(source) + " but couldn't remove the original"));
  return {};
}

std::expected<void, OriginalStayed> remove_copied_original(OrganizeFiles& files, const std::filesystem::path& file,
                                                           const CopiedOriginal& original,
                                                           const std::filesystem::path& copy) {
  // Aside first, so that a program opening it by its name meanwhile finds
  // no file rather than one about to go; then one more look, just before it
  // goes, tells whether anything was written into it since it was copied.
  std::filesystem::path aside;
  for (int attempt = 1;; ++attempt) {
    // The aside name lies in the same folder, so this rename stays on one volume. A number is
    // added while earlier names are taken.
    aside = temporary_path(file, "old", attempt);
    auto renamed = files.rename_new(file, aside);
    if (renamed) break;
    // The original is already gone, which is what was wanted, and the copy stays.
    if (is_absent(renamed.error())) return {};
    if (renamed.error().code != EEXIST || attempt >= kTemporaryTries)
      return std::unexpected(OriginalStayed{renamed.error(), {}});
  }
  // A rename changes neither the size nor the last write time, so the stamp can still be compared
  // with the one taken before the copy.
  auto now = stamp_now(files, aside);
  if (!now) {
    // Nothing is known of it now: it stays, and says why.
    (void)files.rename_new(aside, file);
    return std::unexpected(OriginalStayed{now.error(), {}});
  }
  if (same_stamp(*now, original)) {
    auto removed = files.remove_file(aside);
    if (removed) return {};
    // Back to its name; should even that fail, the rollback that follows
    // a failed step gives it back.
    (void)files.rename_new(aside, file);
    return std::unexpected(OriginalStayed{removed.error(), {}});
  }
  (void)files.remove_file(copy);
  // The copy lacks the newest bytes, so it is dropped and the changed original is the one that
  // counts. It gets its name back, or, if another file has taken that name meanwhile, stays under
  // the aside name, which the message gives.
  if (files.rename_new(aside, file))
    return std::unexpected(
        OriginalStayed{std::nullopt, shown(file) + " changed while Tarrow was copying it, so it stays where it was"});
  return std::unexpected(OriginalStayed{std::nullopt, shown(file) + " changed while Tarrow was copying it; it is kept as " +
                                                          shown(aside) + ", since another file now has its name"});
}

std::expected<void, std::string> remove_file_if_present(OrganizeFiles& files, const std::filesystem::path& file) {
  auto removed = files.remove_file(file);
  // A file that is already absent counts as removed, so the step can be repeated after a broken
  // run.
  if (removed || is_absent(removed.error())) return {};
  return std::unexpected(with_path("couldn't remove ", file, removed.error()));
}

bool is_temporary_name(std::string_view name) {
  // This recognizes a temporary of any target by the dot and the mark, whereas
  // remove_leftover_temporaries looks for those of one target.
  return name.size() > 1 && name.front() == '.' && name.find(kTemporaryMark) != std::string_view::npos;
}

std::vector<std::string> remove_leftover_temporaries(OrganizeFiles& files, const std::filesystem::path& target,
                                                     std::vector<std::filesystem::path>* set_aside) {
  std::vector<std::string> problems;
  const std::filesystem::path folder = target.parent_path();
  auto names = files.list_names(folder.empty() ? std::filesystem::path(".") : folder);
  if (!names) {
    // A folder that doesn't exist holds no leftovers, so only other errors become problems.
    if (!is_absent(names.error())) problems.push_back(check_failure(folder, names.error()));
    return problems;
  }
  // The prefix is built by the function that names the temporaries, so a shortened long name is
  // shortened the same way here.
  const std::string prefix = temporary_prefix(target);
  for (const std::string& name : *names) {
    if (!name.starts_with(prefix)) continue;
    const std::filesystem::path leftover = folder / name;
    if (!is_set_aside_name(name, prefix)) {
      // One failure doesn't stop the loop; the remaining leftovers are still handled.
      if (auto removed = remove_file_if_present(files, leftover); !removed) problems.push_back(removed.error());
      continue;
    }
    // An original is never removed here: it goes back to its name.
    auto back = files.rename_new(leftover, target);
    if (back || is_absent(back.error())) continue;
    // The name is taken, perhaps by an earlier leftover of this same loop: with "old" and "old-2"
    // present, the first goes back and the second ends up here. A caller that passed a list
    // decides what becomes of it; without a list it is a problem.
    if (back.error().code == EEXIST && set_aside) {
      set_aside->push_back(leftover);
    } else {
      problems.push_back("couldn't put " + shown(leftover) + " back as " + shown(target) + ": " + back.error().text);
    }
  }
  return problems;
}

std::expected<SizeAndCrc, std::string> file_size_and_crc32(OrganizeFiles& files, const std::filesystem::path& file) {
  auto reader = files.open_read(file);
  if (!reader) return std::unexpected(with_path("couldn't read ", file, reader.error()));
  // The file is read in blocks, so memory use doesn't grow with its size.
  std::vector<char> buffer(kBlockBytes);
  SizeAndCrc total;
  for (;;) {
    auto n = (*reader)->read(buffer.data(), buffer.size());
    if (!n) return std::unexpected(with_path("couldn't read ", file, n.error()));
    if (*n == 0) break;
    total.bytes += *n;
    total.crc = crc_of(total.crc, buffer.data(), *n);
  }
  return total;
}

// Dates are not worth failing a finished copy for, so an error in reading or setting them is only
// logged.
void copy_file_times(OrganizeFiles& files, const std::filesystem::path& source, const std::filesystem::path& target) {
  auto times = files.read_times(source);
  std::expected<void, FsError> set = times ? files.set_times(target, *times) : std::unexpected(times.error());
  if (!set)
    log_warn(kOrganizeLogTarget,
             "Organize: " + shown(target) + " kept its contents but not its dates: " + set.error().text);
}

void date_project_folder(OrganizeFiles& files, std::span<const PlannedSet> sets, const std::filesystem::path& folder) {
  std::optional<FileTime> created;
  std::optional<FileTime> written;
  for (const PlannedSet& set : sets) {
    auto times = files.read_times(set.to);
    if (!times) continue;
    // The folder gets the earliest creation and the latest write of its sets. Sets created on days
    // 3 and 5 and written on days 9 and 7 give a folder created on day 3 and written on day 9.
    if (!created || earlier(times->created, *created)) created = times->created;
    if (!written || earlier(*written, times->modified)) written = times->modified;
  }
  // No set had readable times, so the folder keeps its own. Past this line written is filled as
  // well, since the first readable set fills both.
  if (!created) return;
  // Files added to a folder later change its write time again, so this belongs after the folder's
  // contents are in place.
  if (auto set = files.set_times(folder, FileTimes{*created, *written, *written}); !set)
    log_warn(kOrganizeLogTarget, "Organize: " + shown(folder) + " kept today's date: " + set.error().text);
}

std::optional<std::filesystem::path> find_project_icon(OrganizeFiles& files) {
  const char* program_data = std::getenv("ProgramData");
  // Where the variable isn't set there is no icon, and mark_project_folder then does nothing.
  if (!program_data || !*program_data) return std::nullopt;
  const std::filesystem::path ableton = std::filesystem::path(program_data) / "Ableton";
  auto names = files.list_names(ableton);
  if (!names) return std::nullopt;
  std::vector<std::filesystem::path> versions;
  for (const auto& name : *names) versions.push_back(ableton / name);
  std::sort(versions.begin(), versions.end());
  // The names are tried from last to first in path order, and the first one that holds the icon
  // wins.
  for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
    const auto icon = *it / "Resources" / "Misc" / std::string(kProjectIconFile);
    if (files.look(icon)) return icon;
  }
  return std::nullopt;
}

std::vector<Entry> project_marking_entries(const std::filesystem::path& icon, const std::filesystem::path& folder) {
  // These entries must name the same paths that apply_project_marking writes, or the journal would
  // not match the disk. The second has an empty source because that file is written from a
  // constant, not copied.
  return {Copied{entry_path(icon), entry_path(folder / std::string(kProjectInfoFolder) / std::string(kProjectIconFile))},
          Copied{"", entry_path(folder / std::string(kDesktopIniFile))}, MarkedFolder{entry_path(folder)}};
}

std::expected<void, std::string> apply_project_marking(OrganizeFiles& files, const std::filesystem::path& icon,
                                                       const std::filesystem::path& folder, Durability durability) {
  const auto icon_target = folder / std::string(kProjectInfoFolder) / std::string(kProjectIconFile);
  // When a later step fails the icon stays in place. Nothing is taken back here, so the caller
  // needs the journal entries to undo a half-made mark.
  if (auto copied = copy_verified(files, icon, icon_target, durability); !copied) return copied;
  const auto marker = folder / std::string(kDesktopIniFile);
  if (auto written = write_new_verified(files, kDesktopIniContent, marker, durability); !written)
    return std::unexpected(written.error());
  // The attributes come last, once both files are there. Windows Explorer reads a folder's
  // desktop.ini only when the folder is marked read-only or system.
  set_file_attribute_bits(files, marker, kAttributeHidden, 0);
  set_file_attribute_bits(files, folder, kAttributeReadOnly, 0);
  return {};
}

std::expected<void, std::string> mark_project_folder(OrganizeFiles& files, Journal& journal,
                                                     const std::filesystem::path& folder) {
  const auto icon = find_project_icon(files);
  // Without an icon the folder stays unmarked, and that counts as success, with nothing in the
  // journal.
  if (!icon) return {};
  const auto entries = project_marking_entries(*icon, folder);
  // All entries are in the journal before the first file is made, so a run that stops halfway has
  // a record of each one.
  if (auto appended = append_journal_entries(journal, entries); !appended) return appended;
  return apply_project_marking(files, *icon, folder);
}

void set_file_attribute_bits(OrganizeFiles& files, const std::filesystem::path& path, uint32_t set, uint32_t clear) {
  auto bits = files.attributes(path);
  // Without the present bits a write would wipe the other attributes, so nothing is changed. Where
  // set and clear overlap, clear wins: bits 0x20 with set 0x2 and clear 0x1 become 0x22.
  if (!bits) return;
  (void)files.set_attributes(path, (*bits | set) & ~clear);
}

std::optional<uint64_t> free_space_of(OrganizeFiles& files, const std::filesystem::path& path) {
  auto free = files.free_bytes(path);
  // An unknown amount comes back as nothing, so it can't be mistaken for a full disk with 0 bytes
  // free.
  if (!free) return std::nullopt;
  return *free;
}

std::string free_space_text(uint64_t bytes) {
  constexpr uint64_t kGiB = 1'073'741'824;
  constexpr uint64_t kMiB = 1'048'576;
  char text[64];
  if (bytes < kGiB) {
    // Part of a mebibyte counts as a whole one, so a small amount other than zero never shows as 0
    // MB: 1,500,000 bytes give "2 MB".
    const uint64_t mebibytes = bytes / kMiB + (bytes % kMiB != 0 ? 1 : 0);
    std::snprintf(text, sizeof text, "%llu MB", static_cast<unsigned long long>(mebibytes));
  } else {
    // From one gibibyte on the figure is rounded to one decimal: 1,610,612,736 bytes give "1.5
    // GB".
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / static_cast<double>(kGiB));
  }
  return text;
}

}  // namespace tarrow
