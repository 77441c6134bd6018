#include "organize/organize_projects.h"

#include "base/text.h"
#include "organize/organize_scan.h"
#include "platform/folder_listing.h"
#include "platform/live_paths.h"
#include "platform/path_facts.h"
#include "sets/als_references.h"
#include "sets/als_text.h"
#include "sets/set_paths.h"
#include "sets/set_refs_reader.h"
#include "sets/set_stream.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>

namespace tarrow {
namespace {

using std::filesystem::path;

constexpr std::string_view kBackupFolder = "Backup";
constexpr std::string_view kImportedFolder = "Imported";
constexpr std::string_view kSamplesFolder = "Samples";
constexpr std::string_view kPresetsFolder = "Presets";
constexpr std::string_view kCompanionExtension = ".asd";
// Live's own library references; they are never part of a project.
constexpr uint8_t kLibraryPathType = 7;
// Holds a set's target in a project's targets, so no file is given that name.
constexpr std::string_view kSetTarget = "\x01set";

// Set paths are cleaned before they are keyed, so equal keys are equal paths.
const std::string& set_key(const path& set) { return set.native(); }

path set_folder_of(const path& set, const path& source) {
  path parent = set.parent_path();
  return parent.empty() ? source : parent;
}

// Live 10 and older write references without a Path value; such a set can't be
// rewritten safely. Default-preset references of that form are harmless.
bool has_old_live_form(const std::vector<FileRefValues>& refs) {
  return std::any_of(refs.begin(), refs.end(),
                     [](const FileRefValues& r) { return marks_old_live_set(r); });
}

// A reference of no form Tarrow knows: the files behind it can't be told.
bool hides_its_file(const FileRefValues& r) { return r.no_path && !r.in_default_preset_ref; }

std::string name_text(const path& p) { return path_text(p.filename()); }

// Answers worked out once per planning and shared by its reader threads: the
// phases of one plan (the folder's sets, the sets elsewhere, the songs' files)
// ask about the same files again and again, and each answer costs stat calls.
// Every answer is kept until the planning ends, so a reference to one stays
// good. Two threads asking at once may both work an answer out; the first one
// stored is the one every thread sees.
template <class Value>
class SharedAnswers {
 public:
  template <class Work>
  const Value& get(const std::string& key, Work work) {
    Shard& shard = shards_[std::hash<std::string>{}(key) % kShards];
    {
      std::lock_guard lock(shard.mutex);
      if (const auto it = shard.answers.find(key); it != shard.answers.end()) return it->second;
    }
    Value value = work();
    std::lock_guard lock(shard.mutex);
    return shard.answers.try_emplace(key, std::move(value)).first->second;
  }

  // The answer already worked out for `key`, or nothing.
  const Value* known(const std::string& key) {
    Shard& shard = shards_[std::hash<std::string>{}(key) % kShards];
    std::lock_guard lock(shard.mutex);
    const auto it = shard.answers.find(key);
    return it == shard.answers.end() ? nullptr : &it->second;
  }

 private:
  static constexpr size_t kShards = 64;
  struct Shard {
    std::mutex mutex;
    std::unordered_map<std::string, Value> answers;
  };
  std::array<Shard, kShards> shards_;
};

// What the walk below the source listed of one folder: its entries by name,
// with the kind of the entry itself (a link is Link).
struct WalkedListing {
  std::unordered_map<std::string, EntryKind> kinds;
  // The names in ASCII lower case, when every entry was read and every name
  // is ASCII: then a name missing from the listing in any letter case is
  // missing from the folder, even on a file system that ignores case.
  std::unordered_set<std::string> folded;
  bool tells_absence = true;
};

// The walk's listings by folder text.
using WalkedFolders = std::unordered_map<std::string, WalkedListing>;

bool plain_ascii_name(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string ascii_folded(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Whether the walk's listing of a folder shows that `name` is not in it. A
// name with "~" may be a short alias (KICK~1.WAV) no listing shows.
bool listed_as_absent(const WalkedListing& listing, std::string_view name) {
  if (!listing.tells_absence || name.find('~') != std::string_view::npos || !plain_ascii_name(name)) return false;
  return !listing.folded.contains(ascii_folded(name));
}

// Where a reference leads, with the file's key worked out once.
struct ResolvedRef {
  std::optional<path> file;
  std::string key;  // file_key of the file, when there is one
};

// Where references lead. A reference relative to the project folder is asked
// as one relative to that folder, found once per set folder, which answers
// the same and spares the search for "Ableton Project Info" above every set's
// folder.
class RefResolver {
 public:
  // The walk's listings, read by every thread once it is done: a file listed
  // there needs no look of its own. Set before any reference is resolved.
  void use_walked(const WalkedFolders* walked) { walked_ = walked; }

  const ResolvedRef& resolve(const FileRefValues& ref, const path& set_folder) {
    constexpr uint8_t kSetRelative = 1;
    constexpr uint8_t kProjectRelative = 3;
    const bool project_relative = ref.relative_path_type == kProjectRelative;
    const path& folder = project_relative ? project_root(set_folder) : set_folder;
    const std::optional<uint8_t> type = project_relative ? std::optional(kSetRelative) : ref.relative_path_type;

    // Built in the thread's own buffer: most references were resolved
    // before (a set's backups name what it names), and a hit allocates nothing.
    thread_local std::string key;
    key.assign(folder.native());
    key += '\0';
    key += ref.relative_path;
    key += '\0';
    key += ref.path;
    key += '\0';
    key += type ? '\1' : '\0';
    key += static_cast<char>(type.value_or(0));
    return found_.get(key, [&] {
      ResolvedRef resolved;
      if constexpr (kHostPathStyle == PathStyle::Posix) {
        resolved.file = resolve_as_text(ref, folder, type == kSetRelative);
      } else {
        const auto is_file = [this](const path& p) { return look(p).is_file; };
        if (!project_relative) {
          resolved.file = resolve_file_ref(ref, folder, is_file);
        } else {
          FileRefValues asked = ref;
          asked.relative_path_type = kSetRelative;
          resolved.file = resolve_file_ref(asked, folder, is_file);
        }
      }
      if (resolved.file) resolved.key = file_key(*resolved.file);
      return resolved;
    });
  }

  // resolve_file_ref's search worked on the paths' texts, for "/"-separated
  // paths: the relative path joined to the folder as path's operator/ joins
  // it, then the absolute path (a drive path read as the path it maps to),
  // each cleaned as clean_path cleans it; the
  // first that is a file wins. Only the answer is made a path.
  std::optional<path> resolve_as_text(const FileRefValues& ref, const path& folder, bool set_relative) {
    thread_local std::string candidate;
    if (set_relative && !trim_text(ref.relative_path).empty()) {
      const std::string relative = replace_all(ref.relative_path, "\\", "/");
      const std::string& base = folder.native();
      if (relative.starts_with('/') || base.empty()) {
        candidate = relative;
      } else {
        candidate = base;
        if (!base.ends_with('/')) candidate += '/';
        candidate += relative;
      }
      if (std::string cleaned = clean_path_text(candidate, kHostPathStyle); look_text(cleaned).is_file)
        return path(std::move(cleaned));
    }
    if (const std::string absolute = machine_path_text(ref.path);
        !trim_text(absolute).empty() && is_absolute_path_text(absolute, kHostPathStyle)) {
      if (std::string cleaned = clean_path_text(absolute, kHostPathStyle); look_text(cleaned).is_file)
        return path(std::move(cleaned));
    }
    return std::nullopt;
  }

  // Whether a path is itself a link; answered from the look a resolution
  // took at it when there was one.
  bool is_link(const path& file) {
    const Look* known = looks_.known(file.native());
    return known ? known->is_link : is_link_path(file);
  }

  // Whether something other than a folder is at the path (links followed),
  // and whether the path itself is a link.
  struct Look {
    bool is_file = false;     // what is_existing_file answers
    bool is_link = false;     // what is_link_path answers
    bool is_regular = false;  // the path itself is a regular file
    std::optional<uint64_t> size;  // a regular file's size, when the look told it
  };

  // Sets and their backups name the same files again and again, through
  // different relative paths; the disk is asked about each path once. One
  // look without following links tells both answers unless it is a link.
  const Look& look(const path& p) { return look_text(p.native()); }

  // The same for a path's text; the path is made only when the disk is asked.
  const Look& look_text(const std::string& text) {
    return looks_.get(text, [&] {
      // A name the walk listed as a file or folder is just that; only a
      // link, or a name the listing lacks (another letter case may still
      // name it), is asked of the disk.
      const WalkedName listed = walked_kind(text);
      if (listed.absent) return Look{};
      if (listed.kind && *listed.kind != EntryKind::Link) {
        if (*listed.kind == EntryKind::Directory) return Look{};
        return Look{true, false, *listed.kind == EntryKind::File, std::nullopt};
      }
      const path p(text);
      const auto own = read_own_path_facts(p);
      if (!own) return Look{};
      if (own->is_link) return Look{is_existing_file(p), true, false, std::nullopt};
      return Look{!own->is_folder, false, own->is_regular_file,
                  own->is_regular_file ? std::optional(own->size_bytes) : std::nullopt};
    });
  }

 private:
  // What the walk's listings say of a path: the kind it listed it as, or
  // that it isn't there (its folder, or a folder above it, was listed
  // without the name), or nothing.
  struct WalkedName {
    std::optional<EntryKind> kind;
    bool absent = false;
  };

  WalkedName walked_kind(const std::string& text) const {
    if (!walked_) return {};
    // The folder and the name are cut from the text as parent_path() and
    // filename() would give them, without building either, for a cleaned
    // path (one "/" between names, none at the end); other paths take the
    // long way.
    const size_t slash = text.rfind('/');
    thread_local std::string folder_text;
    if (slash == std::string::npos || slash == 0 || slash + 1 == text.size() || text[slash - 1] == '/') {
      const path p(text);
      folder_text = p.parent_path().native();
      const path file_name = p.filename();
      const auto folder = walked_->find(folder_text);
      if (folder == walked_->end()) return {};
      const auto entry = folder->second.kinds.find(file_name.native());
      if (entry == folder->second.kinds.end()) return {};
      return {entry->second, false};
    }
    folder_text.assign(text, 0, slash);
    thread_local std::string entry_name;
    entry_name.assign(text, slash + 1);
    if (const auto folder = walked_->find(folder_text); folder != walked_->end()) {
      if (const auto entry = folder->second.kinds.find(entry_name); entry != folder->second.kinds.end())
        return {entry->second, false};
      return {std::nullopt, listed_as_absent(folder->second, entry_name)};
    }
    // A folder the walk didn't list: nothing is in it when a folder above
    // it was listed without the next name down.
    for (size_t end = slash; end > 0;) {
      const size_t above = text.rfind('/', end - 1);
      if (above == std::string::npos || above == 0) return {};
      folder_text.assign(text, 0, above);
      const auto folder = walked_->find(folder_text);
      if (folder == walked_->end()) {
        end = above;
        continue;
      }
      const std::string_view below = std::string_view(text).substr(above + 1, end - above - 1);
      entry_name.assign(below);
      if (folder->second.kinds.contains(entry_name)) return {};
      return {std::nullopt, listed_as_absent(folder->second, below)};
    }
    return {};
  }

  const path& project_root(const path& set_folder) {
    return roots_.get(set_folder.native(), [&] { return project_root_of(set_folder); });
  }

  const WalkedFolders* walked_ = nullptr;
  SharedAnswers<Look> looks_;
  SharedAnswers<ResolvedRef> found_;
  SharedAnswers<path> roots_;
};

// Real paths (every link resolved), with each folder resolved once.
class RealPaths {
 public:
  std::optional<path> of(const path& file) { return of(file, is_link_path(file)); }

  std::optional<path> of(const path& file, bool is_link) {
    if (is_link) return real_path_of(file);
    const path parent = file.parent_path();
    const auto& real_folder =
        folders_.get(parent.native(), [&] { return real_path_of(parent.empty() ? path(".") : parent); });
    if (!real_folder) return std::nullopt;
    return *real_folder / file.filename();
  }

 private:
  SharedAnswers<std::optional<path>> folders_;
};

// Whether folders are Ableton projects, asked of the disk once per folder.
class ProjectFolders {
 public:
  bool is_project(const path& folder) {
    return answers_.get(folder.native(), [&] { return is_ableton_project_folder(folder); });
  }

 private:
  SharedAnswers<bool> answers_;
};

// The caches of one planning, shared by all its reader threads.
struct ResolveCaches {
  RefResolver resolver;
  RealPaths real;
  SharedAnswers<std::optional<std::string>> real_keys;  // by file_key

  // The key of the file's real path, asked once per file.
  const std::optional<std::string>& real_key(const std::string& key, const path& file) {
    return real_keys.get(key, [&]() -> std::optional<std::string> {
      if (auto r = real.of(file, resolver.is_link(file))) return file_key(*r);
      return std::nullopt;
    });
  }
};

// Runs `work(caches, i)` (or `work(caches, set_reader, i)`, the reader the
// thread's own) for every i < count on up to `workers` scoped
// threads, in the consecutive chunks of reading_chunks, all threads sharing
// the planning's caches; answers the results in order. A chunk whose thread
// ended by an error gives `failed` for each of its items. Every thread has
// ended when this returns. `meanwhile`, when given, runs on the caller's
// thread while the others work.
template <class T, class Work>
std::vector<T> map_in_chunks(size_t count, size_t workers, ResolveCaches& caches, const T& failed, Work work,
                             const std::function<void()>& meanwhile = {}) {
  std::vector<T> out;
  if (count == 0) {
    if (meanwhile) meanwhile();
    return out;
  }
  const std::vector<size_t> chunks = reading_chunks(count, workers);
  std::vector<std::vector<T>> results(chunks.size());
  std::vector<char> broke(chunks.size(), 0);
  auto run = [&](size_t chunk, size_t start) {
    try {
      results[chunk].reserve(chunks[chunk]);
      if constexpr (std::is_invocable_v<Work&, ResolveCaches&, SetRefsReader&, size_t>) {
        // One reader per thread, its buffers kept from one set to the next.
        SetRefsReader sets;
        for (size_t i = start; i < start + chunks[chunk]; ++i) results[chunk].push_back(work(caches, sets, i));
      } else {
        for (size_t i = start; i < start + chunks[chunk]; ++i) results[chunk].push_back(work(caches, i));
      }
    } catch (...) {
      broke[chunk] = 1;
    }
  };
  {
    std::vector<std::jthread> threads;
    threads.reserve(chunks.size());
    size_t start = 0;
    for (size_t chunk = 0; chunk < chunks.size(); start += chunks[chunk], ++chunk) {
      try {
        threads.emplace_back(run, chunk, start);
      } catch (const std::system_error&) {
        // No thread to be had: this chunk is done here instead.
        run(chunk, start);
      }
    }
    if (meanwhile) meanwhile();
  }
  out.reserve(count);
  for (size_t chunk = 0; chunk < chunks.size(); ++chunk) {
    if (broke[chunk]) {
      out.insert(out.end(), chunks[chunk], failed);
      continue;
    }
    for (auto& r : results[chunk]) out.push_back(std::move(r));
  }
  return out;
}

// The keys of the files a set's references lead to: each file's own and
// that of its real path, so a file reached through a link is known by both.
// The keys point into the planning's caches, which keep every answer until
// the planning ends.
struct UsedFiles {
  bool complete = true;  // the set was read in full
  std::vector<const std::string*> keys;
};

void add_used_ref(const FileRefValues& ref, const path& folder, ResolveCaches& caches, UsedFiles& used) {
  const ResolvedRef& found = caches.resolver.resolve(ref, folder);
  if (!found.file) return;
  const auto& real = caches.real_key(found.key, *found.file);
  if (real && *real != found.key) used.keys.push_back(&*real);
  used.keys.push_back(&found.key);
}

void add_used(const std::vector<FileRefValues>& refs, const path& folder, ResolveCaches& caches, UsedFiles& used) {
  for (const auto& ref : refs) add_used_ref(ref, folder, caches, used);
}

// What read_set_refs_with answers for the set, one reference at a time:
// nothing is kept of a set read whole.
std::expected<void, std::string> for_each_set_ref(SetRefsReader& whole_sets, const path& set,
                                                  const std::function<void(const FileRefValues&)>& each);

std::expected<path, std::string> pick_destination(const path& source, const std::optional<std::string>& given) {
  if (!given) {
    if (is_ableton_project_folder(source)) {
      path parent = source.parent_path();
      if (!parent.empty() && parent != source) return parent;
    }
    return source;
  }
  const path destination = clean_path(path(*given));
  if (!is_folder_at(destination)) return std::unexpected(std::string(kDestinationMissing));
  for (path at = destination;;) {
    if (is_ableton_project_folder(at)) {
      return std::unexpected(std::string(kDestinationInProjectBefore) + name_text(at) +
                             std::string(kDestinationInProjectAfter));
    }
    path parent = at.parent_path();
    if (parent.empty() || parent == at) break;
    at = std::move(parent);
  }
  return destination;
}

// The sets in the source's sub-folders, sorted by path. Links to folders are
// not followed. Every real sub-folder is walked, existing project folders
// included: their sets need the loose files they use as much as any other.
std::vector<path> walk_other_sets(const path& source, bool& complete, WalkedFolders& walked) {
  std::vector<path> found;
  std::vector<std::pair<path, size_t>> stack{{source, 0}};
  while (!stack.empty()) {
    auto [folder, depth] = std::move(stack.back());
    stack.pop_back();
    auto listing = list_folder(folder, ListOptions{.follow_links = true});
    if (!listing) continue;
    WalkedListing& names = walked[folder.native()];
    for (const auto& entry : listing->entries) {
      if (!entry) {
        names.tells_absence = false;
        continue;
      }
      names.kinds.try_emplace(entry->name, entry->kind);
      if (names.tells_absence && !plain_ascii_name(entry->name)) names.tells_absence = false;
      if (names.tells_absence) names.folded.insert(ascii_folded(entry->name));
    }
    if (!names.tells_absence) names.folded.clear();
    if (depth > 0) {
      auto sets = set_files_among(folder, *listing);
      found.insert(found.end(), std::make_move_iterator(sets.begin()), std::make_move_iterator(sets.end()));
      if (found.size() > kMaxOtherSets) {
        complete = false;
        break;
      }
    }
    for (const auto& entry : listing->entries) {
      if (!entry || entry->kind != EntryKind::Directory) continue;
      if (depth + 1 > kMaxWalkDepth) {
        complete = false;
        continue;
      }
      stack.emplace_back(folder / entry->name, depth + 1);
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The target of a file that keeps no place of its own in the project.
path imported_target(const path& file) {
  const path kind = is_media_file(file) ? path(std::string(kSamplesFolder)) : path(std::string(kPresetsFolder));
  return kind / std::string(kImportedFolder) / file.filename();
}

// "kick.wav" → "kick 2.wav"; "notes" → "notes 2".
path numbered_target(const path& target, size_t counter) {
  const std::string name = target.filename().native();
  const size_t dot = name.rfind('.');
  std::string renamed;
  if (dot != std::string::npos && dot != 0) {
    renamed = name.substr(0, dot) + " " + std::to_string(counter) + name.substr(dot);
  } else {
    renamed = name + " " + std::to_string(counter);
  }
  return target.parent_path() / renamed;
}

size_t plan_workers() { return reader_count(std::thread::hardware_concurrency()); }

// The outermost folder on the way to `file` that the program can't search:
// what it holds can't even be looked at.
std::optional<path> unsearchable_folder_above(const path& file) {
  std::vector<path> folders;
  for (path p = file.parent_path(); !p.empty(); p = p.parent_path()) {
    folders.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    if (const auto refused = folder_refusal(*it, FolderRight::Search); refused && *refused == EACCES) return *it;
  }
  return std::nullopt;
}

// What a plan needs of the disk that the run could only find out by failing:
// the files it takes along can be looked at, and it may write where it makes
// the projects and where it takes files from. The text of the first thing
// missing, or nothing.
std::string what_the_run_could_not_do(const OrganizePlan& plan) {
  const auto unreadable = [](const path& folder) {
    return "Tarrow can't read the folder " + path_text(folder) +
           ", which holds files these sets use. Let Tarrow open it, then plan again.";
  };
  std::vector<path> changed_folders;  // folders the run removes names from
  for (const PlannedProject& project : plan.projects) {
    for (const PlannedSet& set : project.sets) {
      changed_folders.push_back(path(set.from).parent_path());
      // A file that seems missing may only lie where Tarrow can't look.
      for (const std::string& missing : set.missing) {
        if (!is_absolute_path_text(missing, kHostPathStyle)) continue;
        if (const auto folder = unsearchable_folder_above(path(missing))) return unreadable(*folder);
      }
    }
    for (const PlannedFile& file : project.files) {
      if (file.action == OrganizeAction::Move) changed_folders.push_back(path(file.from).parent_path());
      // A file the plan found but couldn't measure lies where it can't look.
      if (file.bytes != 0 || read_path_facts(file.from)) continue;
      if (const auto folder = unsearchable_folder_above(path(file.from))) return unreadable(*folder);
    }
  }
  if (folder_refusal(path(plan.destination), FolderRight::Change))
    return "Tarrow can't write in the folder " + plan.destination +
           ", so it can't make the new projects there. Pick another folder, or let Tarrow write in this one.";
  std::sort(changed_folders.begin(), changed_folders.end());
  changed_folders.erase(std::unique(changed_folders.begin(), changed_folders.end()), changed_folders.end());
  for (const path& folder : changed_folders) {
    if (folder_refusal(folder, FolderRight::Change))
      return "Tarrow can't write in the folder " + path_text(folder) +
             ", so it can't move files out of it. Let Tarrow write in it, then plan again.";
  }
  return {};
}

struct SongFiles {
  std::vector<path> files;  // in the order found, each key once
  std::vector<std::string> file_keys;  // file_key of each of files
  std::vector<size_t> facts;           // where each of files has its facts
  std::unordered_set<std::string> keys;
  std::vector<std::pair<std::string, std::vector<std::string>>> missing;  // per set, by set key
};

// What the plan needs to know of one file it takes along.
struct FileFacts {
  bool is_link = false;
  std::optional<path> real;  // nothing when it can't be resolved
  uint64_t size = 0;         // 0 when it can't be read
  bool has_companion = false;
  bool companion_is_link = false;
  uint64_t companion_size = 0;
  // Worked out beside the facts, on the reader threads.
  std::string identity;  // see ProjectPlanner::identity
  bool movable = false;  // see ProjectPlanner::is_movable
};

path companion_of(const path& file) {
  path companion = file;
  companion += std::string(kCompanionExtension);
  return companion;
}

// Sizes as a link-following look gives them: a regular file's own size, what
// a link leads to, or nothing. The look resolving the file took already
// answers for everything but a link.
std::optional<uint64_t> followed_size(const path& file, const RefResolver::Look& look) {
  if (look.is_link) return file_size_at(file);
  if (!look.is_regular) return std::nullopt;
  return look.size ? look.size : file_size_at(file);
}

FileFacts facts_of(const path& file, ResolveCaches& caches) {
  FileFacts f;
  const RefResolver::Look& look = caches.resolver.look(file);
  f.is_link = look.is_link;
  f.real = caches.real.of(file, f.is_link);
  f.size = followed_size(file, look).value_or(0);
  if (is_media_file(file)) {
    const path companion = companion_of(file);
    const RefResolver::Look& companion_look = caches.resolver.look(companion);
    if (const auto size = followed_size(companion, companion_look)) {
      f.has_companion = true;
      f.companion_is_link = companion_look.is_link;
      f.companion_size = *size;
    }
  }
  return f;
}

// Everything the second stage works from, gathered once.
class ProjectPlanner {
 public:
  ProjectPlanner(PlanReading& reading, size_t workers, ResolveCaches& caches)
      : r_(reading), workers_(workers), caches_(caches), real_source_(real_path_of(reading.source)) {}

  OrganizePlan plan() {
    gather_files();
    name_projects();
    OrganizePlan plan;
    // Each project is laid out on a reader thread; the files kept in place
    // are then listed once each, in song order.
    auto laid_out = map_in_chunks(r_.songs.size(), workers_, caches_, std::optional<ProjectLayout>(),
                                  [&](ResolveCaches&, size_t i) { return std::optional(project(i)); });
    std::unordered_set<std::string> delete_after_keys;
    for (size_t i = 0; i < laid_out.size(); ++i) {
      if (!laid_out[i]) laid_out[i] = project(i);
      for (auto& [key, text] : laid_out[i]->kept_in_place) {
        if (delete_after_keys.insert(std::move(key)).second) plan.delete_after.push_back(std::move(text));
      }
      plan.projects.push_back(std::move(laid_out[i]->project));
    }
    std::stable_sort(plan.projects.begin(), plan.projects.end(), [](const PlannedProject& a, const PlannedProject& b) {
      return lower_text(a.name) < lower_text(b.name);
    });
    plan.totals = totals(plan.projects);
    plan.source = path_text(r_.source);
    plan.destination = path_text(r_.destination);
    plan.source_is_loose = !is_ableton_project_folder(r_.source) && r_.source_has_sets;
    plan.problems = std::move(r_.problems);
    if (r_.copy_only) plan.copy_only_reason = std::string(kCopyOnlyReason);
    plan.moves_need_space = !same_volume(r_.source, r_.destination);
    return plan;
  }

 private:
  // One identity per file for the share counts: its real path when known, so a
  // file reached through a link and directly counts once.
  static std::string identity(const std::string& key, const FileFacts& f) {
    return f.real ? file_key(*f.real) : key;
  }

  // Everything the plan asks of one of the songs' files, on a reader thread.
  FileFacts file_facts(const path& file, const std::string& key, ResolveCaches& caches) {
    FileFacts f = facts_of(file, caches);
    f.identity = identity(key, f);
    f.movable = is_movable(file, key, f);
    return f;
  }

  // The songs' files are found, and the facts of each file gathered, on the
  // reader threads; a chunk whose thread failed is done again here.
  void gather_files() {
    auto gather_song = [&](ResolveCaches& caches, size_t i) {
      SongFiles files;
      for (const auto& group : r_.songs[i].sets) {
        gather_set(group.main, caches, files);
        for (const auto& backup : group.backups) gather_set(backup, caches, files);
      }
      return std::optional<SongFiles>(std::move(files));
    };
    auto gathered = map_in_chunks(r_.songs.size(), workers_, caches_, std::optional<SongFiles>(), gather_song);
    ResolveCaches& here = caches_;
    for (size_t i = 0; i < gathered.size(); ++i) {
      if (!gathered[i]) gathered[i] = gather_song(here, i);
      for (auto& [set, missing] : gathered[i]->missing) missing_by_set_[set] = std::move(missing);
      songs_.push_back(std::move(*gathered[i]));
    }

    std::unordered_map<std::string_view, size_t> fact_index;
    std::vector<std::pair<const path*, const std::string*>> distinct;
    for (auto& song : songs_) {
      song.facts.reserve(song.files.size());
      for (size_t f = 0; f < song.files.size(); ++f) {
        const auto [it, fresh] = fact_index.try_emplace(song.file_keys[f], distinct.size());
        if (fresh) distinct.emplace_back(&song.files[f], &song.file_keys[f]);
        song.facts.push_back(it->second);
      }
    }
    auto facts = map_in_chunks(distinct.size(), workers_, caches_, std::optional<FileFacts>(),
                               [&](ResolveCaches& caches, size_t i) {
                                 return std::optional(file_facts(*distinct[i].first, *distinct[i].second, caches));
                               });
    facts_.reserve(facts.size());
    for (size_t i = 0; i < facts.size(); ++i) {
      facts_.push_back(facts[i] ? std::move(*facts[i]) : file_facts(*distinct[i].first, *distinct[i].second, here));
    }

    // Each fact is one name of a file; files are counted by identity.
    std::unordered_map<std::string_view, size_t> identities;
    identity_of_fact_.reserve(facts_.size());
    for (const auto& f : facts_) {
      const auto [it, fresh] = identities.try_emplace(f.identity, names_sharing_.size());
      if (fresh) names_sharing_.push_back(0);
      ++names_sharing_[it->second];
      identity_of_fact_.push_back(it->second);
    }
    songs_sharing_.assign(names_sharing_.size(), 0);
    std::vector<size_t> last_song(names_sharing_.size(), songs_.size());
    for (size_t s = 0; s < songs_.size(); ++s) {
      for (const size_t fact : songs_[s].facts) {
        const size_t id = identity_of_fact_[fact];
        if (last_song[id] == s) continue;
        last_song[id] = s;
        ++songs_sharing_[id];
      }
    }
  }

  void gather_set(const path& set, ResolveCaches& caches, SongFiles& files) const {
    std::vector<std::string> missing;
    const auto refs = r_.set_refs.find(set_key(set));
    if (refs != r_.set_refs.end()) {
      const path folder = set_folder_of(set, r_.source);
      for (const auto& ref : refs->second) {
        if (ref.in_default_preset_ref || (ref.relative_path_type && *ref.relative_path_type == kLibraryPathType))
          continue;
        if (const ResolvedRef& found = caches.resolver.resolve(ref, folder); found.file) {
          if (files.keys.insert(found.key).second) {
            files.files.push_back(*found.file);
            files.file_keys.push_back(found.key);
          }
          continue;
        }
        // Where the browser first took a file from is no file the set misses.
        if (ref.in_source_context) continue;
        const std::string& text = trim_text(ref.path).empty() ? ref.relative_path : ref.path;
        if (trim_text(text).empty() || std::find(missing.begin(), missing.end(), text) != missing.end()) continue;
        missing.push_back(text);
      }
    }
    files.missing.emplace_back(set_key(set), std::move(missing));
  }

  void name_projects() {
    std::unordered_set<std::string> taken;
    if (auto listing = list_folder(r_.destination)) {
      for (const auto& entry : listing->entries) {
        if (entry) taken.insert(lower_text(to_valid_utf8(entry->name)));
      }
    }
    for (const auto& song : r_.songs) {
      std::string name = song.name + " Project";
      for (size_t counter = 2; taken.contains(lower_text(name)); ++counter) {
        name = song.name + " " + std::to_string(counter) + " Project";
      }
      taken.insert(lower_text(name));
      names_.push_back(std::move(name));
    }
  }

  // `f.identity` is filled in already.
  bool is_movable(const path& file, const std::string& key, const FileFacts& f) {
    if (file == r_.source || !path_starts_with(file.native(), r_.source.native(), kHostPathStyle)) return false;
    const path relative = file.lexically_relative(r_.source);
    path folder = r_.source;
    for (auto it = relative.begin(); std::next(it) != relative.end(); ++it) {
      folder /= *it;
      if (project_folders_.is_project(folder)) return false;
    }
    if (r_.used_elsewhere.contains(key)) return false;
    // A file reached through a link lives somewhere the source doesn't own:
    // moving it would take it from there, or move only the link.
    if (!real_source_ || f.is_link || !f.real || *f.real != *real_source_ / relative) return false;
    return !r_.used_elsewhere.contains(f.identity);  // the real path's key, worked out already
  }

  // The sets' own places are taken in `targets` as they are given: a file
  // must never be given the name a set is written to.
  std::vector<PlannedSet> planned_sets(const OrganizeCandidate& song, const path& folder,
                                       std::unordered_map<std::string, std::string>& targets) const {
    std::vector<PlannedSet> sets;
    auto add = [&](const path& from, const path& relative, bool is_backup) {
      targets.emplace(file_key(relative), std::string(kSetTarget));
      const auto missing = missing_by_set_.find(set_key(from));
      sets.push_back({path_text(from), path_text(folder / relative), is_backup,
                      missing == missing_by_set_.end() ? std::vector<std::string>() : missing->second});
    };
    for (const auto& group : song.sets) {
      const bool backup_form = parse_backup_name(name_text(group.main)).has_value();
      add(group.main, backup_form ? path(group.name + ".als") : group.main.filename(), false);
    }
    for (const auto& group : song.sets) {
      for (const auto& backup : group.backups) add(backup, path(std::string(kBackupFolder)) / backup.filename(), true);
    }
    return sets;
  }

  struct ProjectLayout {
    PlannedProject project;
    // Files the run deletes from the source once every project has its copy,
    // by key and as text, in the order met.
    std::vector<std::pair<std::string, std::string>> kept_in_place;
  };

  // Reads only what gather_files and name_projects left, so projects can be
  // laid out side by side.
  ProjectLayout project(size_t index) const {
    const path folder = r_.destination / names_[index];
    ProjectLayout layout{{names_[index], path_text(folder), {}, {}}, {}};
    PlannedProject& project = layout.project;
    std::unordered_map<std::string, std::string> targets;  // target key → the key of the file given it
    project.sets = planned_sets(r_.songs[index], folder, targets);

    const SongFiles& song = songs_[index];
    for (size_t i = 0; i < song.files.size(); ++i) {
      const path& file = song.files[i];
      const std::string& key = song.file_keys[i];
      const FileFacts& f = facts_[song.facts[i]];
      const bool movable = f.movable;
      // A file the plan reaches under two names (one through a link) is
      // shared too: moving it under one name would break the other.
      const size_t id = identity_of_fact_[song.facts[i]];
      const bool shared = songs_sharing_[id] >= 2 || names_sharing_[id] >= 2;
      const OrganizeAction action =
          shared || r_.copy_only || !movable ? OrganizeAction::Copy : OrganizeAction::Move;
      const bool kept_in_place = movable && shared && !r_.copy_only;
      if (kept_in_place) layout.kept_in_place.emplace_back(key, path_text(file));

      const path base_target = movable ? file.lexically_relative(r_.source) : imported_target(file);
      path target = base_target;
      for (size_t counter = 2;; ++counter) {
        const auto taken = targets.find(file_key(target));
        if (taken == targets.end() || taken->second == key) break;
        target = numbered_target(base_target, counter);
      }
      targets[file_key(target)] = key;

      const std::string to = path_text(folder / target);
      project.files.push_back({path_text(file), to, action, f.size});

      if (!f.has_companion) continue;
      const path companion = companion_of(file);
      // A companion that is a link is copied whatever its sample does.
      const OrganizeAction companion_action = f.companion_is_link ? OrganizeAction::Copy : action;
      project.files.push_back(
          {path_text(companion), to + std::string(kCompanionExtension), companion_action, f.companion_size});
      if (kept_in_place) layout.kept_in_place.emplace_back(file_key(companion), path_text(companion));
    }
    return layout;
  }

  PlanTotals totals(const std::vector<PlannedProject>& projects) {
    PlanTotals t;
    t.projects = projects.size();
    std::unordered_set<std::string> missing;
    for (const auto& project : projects) {
      for (const auto& set : project.sets) {
        t.bytes_sets += file_size_at(path(set.from)).value_or(0);
        ++(set.is_backup ? t.backups : t.sets);
        if (!set.missing.empty()) ++t.sets_with_missing;
        missing.insert(set.missing.begin(), set.missing.end());
      }
      for (const auto& file : project.files) {
        if (file.action == OrganizeAction::Copy) {
          ++t.files_copied;
          t.bytes_copied += file.bytes;
        } else {
          ++t.files_moved;
          t.bytes_moved += file.bytes;
        }
      }
    }
    t.missing_references = missing.size();
    return t;
  }

  PlanReading& r_;
  const size_t workers_;
  ResolveCaches& caches_;
  const std::optional<path> real_source_;
  ProjectFolders project_folders_;
  std::vector<FileFacts> facts_;
  std::vector<SongFiles> songs_;
  std::vector<std::string> names_;
  // By identity (the index identity_of_fact_ gives a fact): how many songs
  // take the file along, and under how many names.
  std::vector<size_t> identity_of_fact_;
  std::vector<size_t> songs_sharing_;
  std::vector<size_t> names_sharing_;
  std::unordered_map<std::string, std::vector<std::string>> missing_by_set_;
};

}  // namespace

namespace {

// Sets above this size are read a window at a time, so that memory stays flat.
bool read_set_whole(const path& set) {
  constexpr uint64_t kWholeSetFileBytes = 1 << 20;
  std::error_code size_error;
  const auto size = std::filesystem::file_size(set, size_error);
  return !size_error && size <= kWholeSetFileBytes;
}

std::expected<void, std::string> for_each_set_ref(SetRefsReader& whole_sets, const path& set,
                                                  const std::function<void(const FileRefValues&)>& each) {
  if (read_set_whole(set)) return whole_sets.for_each(set, each);
  auto refs = read_set_refs_with(whole_sets, set);
  if (!refs) return std::unexpected(std::move(refs.error()));
  for (const auto& ref : *refs) each(ref);
  return {};
}

}  // namespace

std::string file_key(const path& file) {
  std::string text = path_text(file);
  std::replace(text.begin(), text.end(), '\\', '/');
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

SetReading read_set_refs(const path& set) {
  SetRefsReader reader;
  return read_set_refs_with(reader, set);
}

SetReading read_set_refs_with(SetRefsReader& whole_sets, const path& set) {
  // A set of ordinary size is inflated whole, which is about twice as fast
  // as a window at a time, and then read; a large one streams through its
  // window so that memory stays flat. Both answer the same references and
  // the same failure texts.
  if (read_set_whole(set)) return whole_sets.read(set);
  SetFileRefReader reader;
  if (auto r = read_set_pass(set.native(), &reader, nullptr); !r) {
    if (!r.error().in_xml) return std::unexpected(std::move(r.error().read_error));
    return std::unexpected(unreadable_set_text(r.error().xml_error));
  }
  std::vector<FileRefValues> refs;
  for (SetFileRef& ref : reader.take_refs()) refs.push_back(std::move(ref.values));
  return refs;
}

size_t reader_count(unsigned reported_processors) {
  if (reported_processors == 0) return kReadersWhenUnknown;
  return std::min<size_t>(reported_processors, kMaxReaders);
}

std::vector<size_t> reading_chunks(size_t sets, size_t workers) {
  std::vector<size_t> chunks;
  if (sets == 0) return chunks;
  const size_t size = std::max<size_t>(1, (sets + std::max<size_t>(workers, 1) - 1) / std::max<size_t>(workers, 1));
  for (size_t start = 0; start < sets; start += size) chunks.push_back(std::min(size, sets - start));
  return chunks;
}

std::vector<SetReading> read_sets_parallel(const std::vector<path>& sets, size_t workers, const SetReader& reader) {
  const SetReading failed = std::unexpected(std::string(kReaderFailed));
  ResolveCaches unused;
  return map_in_chunks(sets.size(), workers, unused, failed, [&](ResolveCaches&, size_t i) { return reader(sets[i]); });
}

std::vector<OrganizeCandidate> select_songs(const std::vector<SongChoice>& choices,
                                            const std::vector<CandidateSet>& groups) {
  std::unordered_map<std::string, const CandidateSet*> by_main;
  for (const auto& group : groups) by_main.emplace(file_key(group.main), &group);
  std::unordered_set<std::string> claimed;
  std::vector<OrganizeCandidate> songs;
  for (const auto& choice : choices) {
    OrganizeCandidate song{safe_folder_name(choice.name), {}};
    for (const auto& text : choice.sets) {
      std::string key = file_key(clean_path(path(text)));
      const auto found = by_main.find(key);
      if (!claimed.insert(std::move(key)).second) continue;
      if (found != by_main.end()) song.sets.push_back(*found->second);
    }
    if (!song.name.empty() && !song.sets.empty()) songs.push_back(std::move(song));
  }
  return songs;
}

OrganizePlan plan_projects(PlanReading reading) {
  ResolveCaches caches;
  return ProjectPlanner(reading, plan_workers(), caches).plan();
}

std::expected<OrganizePlan, std::string> build_organize_plan(std::string_view path_argument,
                                                             const std::optional<std::vector<SongChoice>>& songs,
                                                             const std::optional<std::string>& destination) {
  const path source = clean_path(path(std::string(path_argument)));
  if (!is_folder_at(source)) return std::unexpected(std::string(kNotAFolder));
  auto picked = pick_destination(source, destination);
  if (!picked) return std::unexpected(std::move(picked.error()));

  PlanReading reading;
  reading.source = source;
  reading.destination = std::move(*picked);
  const size_t workers = plan_workers();
  // What the disk said about each path, kept for every phase of this plan.
  ResolveCaches plan_caches;

  // The folder's own sets. A set that is a link belongs to wherever it
  // points: it is left alone, and the plan copies rather than guess.
  const std::vector<path> set_list = list_set_files(source);
  reading.source_has_sets = !set_list.empty();
  std::vector<char> linked(set_list.size(), 0);
  std::vector<path> to_read;
  for (size_t i = 0; i < set_list.size(); ++i) {
    linked[i] = is_link_path(set_list[i]) ? 1 : 0;
    if (!linked[i]) to_read.push_back(set_list[i]);
  }
  // The walk below the source needs nothing of these readings: it runs here
  // while the reader threads read.
  bool complete = true;
  WalkedFolders walked;
  std::vector<path> others;
  std::vector<SetReading> readings = map_in_chunks(
      to_read.size(), workers, plan_caches, SetReading(std::unexpected(std::string(kReaderFailed))),
      [&](ResolveCaches&, SetRefsReader& sets, size_t i) { return read_set_refs_with(sets, to_read[i]); },
      [&] { others = walk_other_sets(source, complete, walked); });
  plan_caches.resolver.use_walked(&walked);
  // Sets left out whose files can't be told: they make the plan copy-only.
  size_t unknown_problems = 0;
  // Sets left out for their Live 10 form, whose references tell their files:
  // those files stay where these sets expect them.
  std::vector<std::pair<path, std::vector<FileRefValues>>> old_sets;
  for (size_t i = 0, r = 0; i < set_list.size(); ++i) {
    const path& set = set_list[i];
    if (linked[i]) {
      reading.problems.push_back({path_text(set), std::string(kLinkedSet)});
      ++unknown_problems;
      continue;
    }
    SetReading& read = readings[r++];
    if (!read) {
      reading.problems.push_back({path_text(set), std::move(read.error())});
      ++unknown_problems;
    } else if (has_old_live_form(*read)) {
      reading.problems.push_back({path_text(set), std::string(kOldLiveSet)});
      if (std::any_of(read->begin(), read->end(), hides_its_file)) {
        ++unknown_problems;
      } else {
        old_sets.emplace_back(set, std::move(*read));
      }
    } else {
      reading.set_refs.emplace(set_key(set), std::move(*read));
    }
  }
  readings.clear();
  const std::vector<CandidateSet> groups = group_sets_into_songs(set_list);

  std::vector<OrganizeCandidate> selected = songs ? select_songs(*songs, groups) : build_song_candidates(groups);

  std::unordered_set<std::string> chosen_mains;
  for (const auto& song : selected) {
    for (const auto& group : song.sets) chosen_mains.insert(file_key(group.main));
  }
  std::vector<const CandidateSet*> behind;
  for (const auto& group : groups) {
    if (!chosen_mains.contains(file_key(group.main))) behind.push_back(&group);
  }
  // Sets that couldn't be read are problems already; they leave their songs.
  for (auto& song : selected) {
    std::erase_if(song.sets, [&](const CandidateSet& g) { return !reading.set_refs.contains(set_key(g.main)); });
    for (auto& group : song.sets) {
      std::erase_if(group.backups, [&](const path& b) { return !reading.set_refs.contains(set_key(b)); });
    }
  }
  std::erase_if(selected, [](const OrganizeCandidate& song) { return song.sets.empty(); });

  // What the sets outside the plan use; each reader thread also finds the
  // files its sets lead to, which costs as much as the reading.
  std::vector<UsedFiles> other_files =
      map_in_chunks(others.size(), workers, plan_caches, UsedFiles{false, {}},
                    [&](ResolveCaches& caches, SetRefsReader& sets, size_t i) {
        UsedFiles used;
        const path folder = set_folder_of(others[i], source);
        bool hidden = false;
        const auto read = for_each_set_ref(sets, others[i], [&](const FileRefValues& ref) {
          hidden = hidden || hides_its_file(ref);
          add_used_ref(ref, folder, caches, used);
        });
        if (!read) return UsedFiles{false, {}};
        // A reference of no known form may hide a file; those it shows still count.
        used.complete = !hidden;
        return used;
      });
  std::vector<path> behind_sets;
  for (const CandidateSet* group : behind) {
    behind_sets.push_back(group->main);
    behind_sets.insert(behind_sets.end(), group->backups.begin(), group->backups.end());
  }
  std::vector<UsedFiles> behind_files =
      map_in_chunks(behind_sets.size(), workers, plan_caches, UsedFiles{false, {}}, [&](ResolveCaches& caches, size_t i) {
        UsedFiles used;
        const auto refs = reading.set_refs.find(set_key(behind_sets[i]));
        if (refs != reading.set_refs.end()) add_used(refs->second, set_folder_of(behind_sets[i], source), caches, used);
        return used;
      });
  for (const auto& [set, refs] : old_sets) {
    UsedFiles used;
    add_used(refs, set_folder_of(set, source), plan_caches, used);
    behind_files.push_back(std::move(used));
  }
  // Sets name the same cached answers again and again: each is hashed as
  // text once.
  std::vector<const std::string*> used_keys;
  for (auto* list : {&other_files, &behind_files}) {
    for (auto& used : *list) {
      if (!used.complete) complete = false;
      used_keys.insert(used_keys.end(), used.keys.begin(), used.keys.end());
    }
  }
  std::sort(used_keys.begin(), used_keys.end());
  used_keys.erase(std::unique(used_keys.begin(), used_keys.end()), used_keys.end());
  reading.used_elsewhere.reserve(used_keys.size());
  for (const std::string* key : used_keys) reading.used_elsewhere.insert(*key);

  reading.copy_only = !complete || unknown_problems > 0;
  reading.songs = std::move(selected);
  OrganizePlan plan = ProjectPlanner(reading, workers, plan_caches).plan();
  if (auto refused = what_the_run_could_not_do(plan); !refused.empty()) return std::unexpected(std::move(refused));
  return plan;
}

}  // namespace tarrow
