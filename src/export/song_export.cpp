/*
 * Works out what an export of the chosen sets holds, what is missing and what stays behind.
 * Gathering checks the paths, fixes one base folder, names the sets, follows their file
 * references, collects plug-ins and racks, and last walks the folder for whatever was not taken.
 * ZIP names are handed out through one shared collection of lower-cased names, filled in a fixed
 * order: the plug-in list, then all sets, then the files. Paths are compared through text keys, so
 * the same key rules must be used wherever a path is stored or looked up.
 */
#include "export/song_export.h"

#include "base/text.h"
#include "platform/file_stamps.h"
#include "platform/folder_listing.h"
#include "platform/os_error.h"
#include "sets/als_references.h"
#include "sets/set_paths.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

namespace tarrow {
namespace fs = std::filesystem;
namespace {

// These names step in where a path has no file name or one that is not valid UTF-8.
constexpr std::string_view kSetStandIn = "Set.als";
constexpr std::string_view kFileStandIn = "file";
constexpr std::string_view kBackupFolder = "Backup";

// The text after the last "." of a file name; none without a ".", and none
// when the only "." starts the name (".als" is a hidden file, not a set).
std::optional<std::string_view> dotted_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// `wanted` comes without its dot; "Song.ALS" matches "als".
bool has_extension(std::string_view name, std::string_view wanted) {
  const auto ext = dotted_extension(name);
  return ext && is_valid_utf8(*ext) && ascii_iequal(*ext, wanted);
}

std::optional<std::string> utf8_file_name(const fs::path& path) {
  std::string name = path.filename().native();
  if (name.empty() || !is_valid_utf8(name)) return std::nullopt;
  return name;
}

// A component list (as path_components gives it) as a ZIP path.
std::optional<std::string> zip_path_from_parts(std::vector<std::string>::const_iterator first,
                                               std::vector<std::string>::const_iterator last) {
  // Empty parts are skipped, so "Samples", "", "kick.wav" gives "Samples/kick.wav". A "." or ".."
  // or a part holding a slash refuses the whole path instead of being patched, so no such step
  // gets into an entry name.
  std::string out;
  for (auto it = first; it != last; ++it) {
    const std::string& part = *it;
    if (part.empty()) continue;
    if (part == "." || part == ".." || part.find('/') != std::string::npos || !is_valid_utf8(part))
      return std::nullopt;
    if (!out.empty()) out += '/';
    out += zip_safe_component(part);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// The ZIP path of `path` relative to `base` when it lies under it (whole
// components, letter case significant).
std::optional<std::string> zip_path_under(const fs::path& path, const fs::path& base) {
  const auto whole = path_components(clean_path(path).native(), kHostPathStyle);
  const auto front = path_components(clean_path(base).native(), kHostPathStyle);
  // A path equal to the base has nothing left to name and answers none. Comparing components keeps
  // "/a/Song 2/x.wav" from counting as inside "/a/Song".
  if (whole.size() <= front.size() || !std::equal(front.begin(), front.end(), whole.begin())) return std::nullopt;
  return zip_path_from_parts(whole.begin() + static_cast<std::ptrdiff_t>(front.size()), whole.end());
}

// The two folder names must follow each other directly, in any ASCII letter case. Files found this
// way are left out of the export without being listed as missing.
bool in_core_library(const fs::path& path) {
  const auto parts = path_components(path.native(), kHostPathStyle);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if ((ascii_iequal(parts[i], "resources") || ascii_iequal(parts[i], "app-resources")) &&
        ascii_iequal(parts[i + 1], "core library"))
      return true;
  }
  return false;
}

// Sorts by lower-cased text, byte order, keeping equal keys in place.
void sort_by_lowered(std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(names.size());
  // std::move is only a cast here: lower_text has read the name before the pair takes it over.
  for (auto& n : names) keyed.emplace_back(lower_text(n), std::move(n));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  names.clear();
  for (auto& [key, n] : keyed) names.push_back(std::move(n));
}

// Unlike dotted_extension, a leading dot counts: ".als" has an empty stem. "a.b.als" gives "a.b".
std::string file_stem_of(std::string_view name) {
  const size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

// Decodes one code point of valid UTF-8 at `i`, moving `i` past it.
uint32_t next_code_point(std::string_view text, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = byte(i);
  if (lead < 0x80) return text[i++] & 0x7F;
  // The lead byte tells how many bytes follow, and the mask keeps its value bits: 0x1F for one,
  // 0x0F for two, 0x07 for three. For "é", bytes C3 A9, that is 0x03 shifted by 6 and joined with
  // 0x29, giving 0xE9.
  const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  uint32_t cp = lead & (0x3F >> extra);
  for (int k = 1; k <= extra && i + k < text.size(); ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
  i += static_cast<size_t>(extra) + 1;
  return cp;
}

// Compared by name first and format second, which is also the order of plug-ins in the preview.
// One plug-in in two formats makes two entries.
struct PluginKey {
  std::string lowered;
  std::string format;
  auto operator<=>(const PluginKey&) const = default;
};

// The set names a new export's sets take, without two that compare equal.
std::string unique_set_name(std::string name, const std::unordered_set<std::string>& taken) {
  // The answer is not entered in `taken`; the caller has to do that before asking for the next
  // name.
  if (!taken.contains(lower_text(name))) return name;
  const size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
  const std::string stem = file_stem_of(file);
  const std::string ext = file.size() > stem.size() ? file.substr(stem.size()) : "";
  // With "Sets/Song.als" taken the first try is "Sets/Song 2.als", then "Sets/Song 3.als". The
  // folder stays, and the number goes before the extension.
  for (uint64_t n = 2;; ++n) {
    std::string candidate = folder + stem + " " + std::to_string(n) + ext;
    if (!taken.contains(lower_text(candidate))) return candidate;
  }
}

// Everything the references of the sets lead to.
class FileGathering {
 public:
  // The base folder and the taken names are held by reference and must outlive this object. Names
  // entered here are seen by the caller as well.
  FileGathering(const fs::path& base, bool live, std::unordered_set<std::string>& taken)
      : base_(base), live_(live), taken_(taken) {}

  std::expected<void, std::string> add_set(const GatheredSet& set, ExportPreview& preview) {
    auto refs = read_set_file_refs(set.text);
    if (!refs) return std::unexpected(refs.error());
    // All references are checked before the first file is placed, so a set refused for its age has
    // added nothing to the preview.
    for (const SetFileRef& ref : *refs) {
      if (marks_old_live_set(ref.values))
        return std::unexpected(set.name + " was saved in Live 10 or older. Open it in Live 11 or later and save it once, then export.");
    }
    const fs::path folder = clean_path(set.path).parent_path();
    for (const SetFileRef& ref : *refs) {
      const FileRefValues& v = ref.values;
      // References with these marks are neither exported nor reported as missing.
      if (v.in_default_preset_ref || v.in_last_preset_ref || v.in_source_context || v.relative_path_type == 7)
        continue;
      // A reference that leads nowhere is noted and the export goes on; it is not an error.
      const auto found = resolve_file_ref(v, folder);
      if (!found) {
        add_missing(v, set.name, preview);
        continue;
      }
      if (in_core_library(*found)) continue;
      // The collection lives across sets, so a sample used by two sets is placed and counted once.
      if (!seen_sources_.insert(slash_path_text(*found)).second) continue;
      std::error_code ec;
      // A file that was found but cannot be measured stops the gathering, unlike one that was
      // never found.
      const uint64_t size = fs::file_size(*found, ec);
      if (ec) return std::unexpected(couldnt_read_error(*found, ec));
      preview.files.push_back(place_file(*found, size));
    }
    return {};
  }

 private:
  void add_missing(const FileRefValues& v, const std::string& set_name, ExportPreview& preview) {
    // The relative path is used only when the full one is blank.
    const std::string written = trim_text(v.path).empty() ? v.relative_path : v.path;
    // Slashes and letter case are evened out, so "C:\Kicks\A.wav" and "c:/kicks/a.wav" share one
    // entry, shown as it was first written.
    const std::string key = lower_text(replace_all(written, "\\", "/"));
    if (const auto at = missing_.find(key); at != missing_.end()) {
      push_unique(preview.missing[at->second].sets, set_name);
      return;
    }
    std::string name(trim_text(last_path_piece(written)));
    if (name.empty()) name = written;
    // The index is the list's size before the entry is added, so this must come first. An index
    // stays good when the list grows, where a pointer would not.
    missing_.emplace(key, preview.missing.size());
    preview.missing.push_back({std::move(name), written, {set_name}});
  }

  ExportFile place_file(const fs::path& found, uint64_t size) {
    ExportFile file;
    file.name = utf8_file_name(found).value_or(std::string(kFileStandIn));
    file.source = path_text(found);
    file.kind = sample_kind(file.name);
    file.size = size;
    if (live_) {
      // A file keeps its place only in a Live project and only if that name is still free.
      // Otherwise it moves to the imported folder, even when it lies inside the project.
      if (auto inside = zip_path_under(found, base_); inside && !taken_.contains(lower_text(*inside))) {
        file.zip_path = std::move(*inside);
        file.in_project = true;
      }
    }
    if (!file.in_project) {
      const std::string safe = zip_safe_component(file.name);
      file.zip_path = std::string(kImportedFolder) + "/" + safe;
      // The number becomes a folder, so the file name itself never changes: a second "kick.wav"
      // goes to "2/kick.wav" and a third to "3/kick.wav" below the imported folder.
      for (uint64_t n = 2; taken_.contains(lower_text(file.zip_path)); ++n)
        file.zip_path = std::string(kImportedFolder) + "/" + std::to_string(n) + "/" + safe;
    }
    taken_.insert(lower_text(file.zip_path));
    return file;
  }

  const fs::path& base_;
  bool live_;
  std::unordered_set<std::string>& taken_;
  std::unordered_set<std::string> seen_sources_;
  std::unordered_map<std::string, size_t> missing_;
};

// Plug-ins and racks of the sets, in the orders the preview lists them.
class SoundGathering {
 public:
  // Call once per set, before finish. Entries merge across sets, each keeping the names of the
  // sets and tracks it was met in.
  void add_set(const std::string& set_name, std::string_view text) {
    const auto read = read_set_sound(text);
    if (!read) return;  // a set whose sound cannot be read adds no plug-ins or racks
    const SoundSummary& sound = *read;
    // plugins_ also holds plug-ins of earlier sets; this narrows the preset matching below to
    // those of the current one.
    std::set<PluginKey> in_set;
    for (const SoundPlugin& p : sound.plugins) {
      PluginKey key{lower_text(p.name), p.format};
      in_set.insert(key);
      // An existing entry is left as it is, so the spelling met first is the one shown.
      auto [at, fresh] = plugins_.try_emplace(key);
      if (fresh) {
        at->second.name = p.name;
        at->second.format = p.format;
      }
      push_unique(at->second.sets, set_name);
      if (p.track_name) push_unique(at->second.tracks, *p.track_name);
    }
    for (const AlsPreset& preset : sound.presets) {
      // A preset is matched by plug-in name alone, so it is added to every format of that plug-in
      // the set uses.
      for (auto& [key, plugin] : plugins_) {
        if (in_set.contains(key) && ascii_iequal(plugin.name, preset.plugin_name))
          push_unique(plugin.presets, preset.preset_name);
      }
    }
    for (const SoundTrack& track : sound.tracks) {
      for (const SoundNode& node : track.devices) {
        // Only racks standing directly on a track are listed; inner ones add their devices to the
        // outer rack. A rack without branches is passed over.
        if (node.kind != "rack" || node.branches.empty()) continue;
        auto rack = std::find_if(racks_.begin(), racks_.end(),
                                 [&](const ExportRack& r) { return ascii_iequal(r.name, node.name); });
        if (rack == racks_.end()) {
          // The devices come from the first rack of this name. Later ones, matched without regard
          // to ASCII case, add only their sets and tracks.
          ExportRack fresh{node.name, {}, {}, {}};
          collect_rack_devices(node.branches, fresh.devices);
          racks_.push_back(std::move(fresh));
          // push_back may move the whole list, so the iterator is taken anew.
          rack = racks_.end() - 1;
        }
        push_unique(rack->sets, set_name);
        if (track.track_name) push_unique(rack->tracks, *track.track_name);
      }
    }
  }

  // Moves the collected entries out, so it belongs after the last set and runs once. Racks keep
  // the order they were met in.
  void finish(ExportPreview& preview) {
    for (auto& [key, plugin] : plugins_) preview.plugins.push_back(std::move(plugin));
    preview.racks = std::move(racks_);
  }

 private:
  std::map<PluginKey, ExportPlugin> plugins_;
  std::vector<ExportRack> racks_;
};

std::string name_or_stand_in(const fs::path& path) { return utf8_file_name(path).value_or(std::string(kSetStandIn)); }

}  // namespace

// --- Small rules ---------------------------------------------------------------------

std::string export_path_key(const fs::path& path) { return slash_path_text(clean_path(path)); }

// Replaced bytes all lie below 0x80, so multi-byte UTF-8 characters pass through whole. Slashes
// are not touched: callers pass a single component.
std::string zip_safe_component(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    out += (c == '\\' || b < 0x20 || b == 0x7F) ? '_' : c;
  }
  if (out == ".") return "_";
  if (out == "..") return "__";
  return out;
}

std::optional<std::string> zip_relative_path(const fs::path& relative) {
  // A rooted path is refused. A trailing slash yields an empty last component, which the joining
  // skips.
  if (relative.has_root_path()) return std::nullopt;
  std::vector<std::string> parts;
  for (const auto& part : relative) parts.push_back(part.native());
  return zip_path_from_parts(parts.begin(), parts.end());
}

// A file outside the base is named by its file name alone, so two files can get the same answer;
// uniqueness is the caller's task.
std::string zip_name_in_project(const fs::path& path, const fs::path& base) {
  if (auto inside = zip_path_under(path, base)) return std::move(*inside);
  if (auto name = utf8_file_name(path)) return zip_safe_component(*name);
  return std::string(kSetStandIn);
}

std::string sanitize_project_name(std::string_view name) {
  // The decoder below works only on valid UTF-8, so broken bytes are settled first.
  const std::string valid = to_valid_utf8(name);
  std::string out;
  out.reserve(valid.size());
  for (size_t i = 0; i < valid.size();) {
    const size_t start = i;
    const uint32_t cp = next_code_point(valid, i);
    // Control characters and those Windows forbids in names are replaced one for one: "A/B: Mix"
    // becomes "A_B_ Mix".
    const bool bad = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == '"' || cp == '*' || cp == '/' || cp == ':' ||
                     cp == '<' || cp == '>' || cp == '?' || cp == '\\' || cp == '|';
    if (bad) out += '_';
    else out.append(valid, start, std::min(i, valid.size()) - start);
  }
  // Dots and blanks are stripped until neither ends the name: a folder
  // called "." or "Song. " would unpack as the current folder, or not at all
  // on Windows.
  std::string_view trimmed = trim_text(out);
  // One pass is not enough: "Song. ." loses its last dot, then the blank, which bares another dot
  // for the next round.
  while (!trimmed.empty() && trimmed.back() == '.') {
    while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
    trimmed = trim_text(trimmed);
  }
  return trimmed.empty() ? std::string("Song") : std::string(trimmed);
}

std::string sample_kind(std::string_view file_name) {
  // A name that is only an extension still counts here, so ".wav" is a sample although
  // dotted_extension finds none. A name ending in a dot is "other".
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == file_name.size()) return "other";
  const std::string ext = ascii_lower(file_name.substr(dot + 1));
  static const std::set<std::string, std::less<>> kSamples{"wav", "aif",  "mp3",  "m4a", "aac",
                                                           "ogg", "wave", "aiff", "flac"};
  if (kSamples.contains(ext)) return "sample";
  if (ext == "amxd") return "device";
  return "other";
}

void push_unique(std::vector<std::string>& list, std::string_view text) {
  // Exact comparison, first-met order. The search is linear.
  if (std::find(list.begin(), list.end(), text) == list.end()) list.emplace_back(text);
}

void collect_rack_devices(const std::vector<std::vector<SoundNode>>& branches, std::vector<ExportRackDevice>& out) {
  // An explicit stack, so a deeply nested rack cannot exhaust the thread's.
  struct Cursor {
    const std::vector<std::vector<SoundNode>>* branches;
    size_t branch = 0;
    size_t node = 0;
  };
  // Walks the branches depth first, in the order they are written. A chain of EQ, a rack holding
  // Reverb, then EQ again gives EQ, Reverb.
  std::vector<Cursor> stack{{&branches}};
  while (!stack.empty()) {
    Cursor& at = stack.back();
    if (at.branch >= at.branches->size()) {
      stack.pop_back();
      continue;
    }
    const auto& chain = (*at.branches)[at.branch];
    if (at.node >= chain.size()) {
      ++at.branch;
      at.node = 0;
      continue;
    }
    // The position moves on before a rack is entered, so the walk resumes behind it. Pushing may
    // invalidate `at`, which is therefore not used again in that round; `node` belongs to the rack
    // itself and stays good.
    const SoundNode& node = chain[at.node++];
    if (node.kind == "rack") {
      stack.push_back({&node.branches});
      continue;
    }
    const bool listed =
        std::any_of(out.begin(), out.end(), [&](const ExportRackDevice& d) { return d.name == node.name; });
    if (!listed) out.push_back({node.name, node.kind});
  }
}

std::string couldnt_read_error(const fs::path& path, const std::error_code& error) {
  return "Couldn't read " + path_text(path) + ": " + os_error_text(error.value());
}

// --- The project folder ---------------------------------------------------------------

ProjectWalk walk_project_folder(const fs::path& base, unsigned depth_limit) {
  ProjectWalk walk;
  // Counts files and folders over the whole walk, not per folder. What lies in a backup folder is
  // not counted.
  uint64_t counted = 0;
  std::vector<std::pair<fs::path, unsigned>> stack{{base, 0}};
  const ListOptions follow{.follow_links = true, .file_stamps = false};
  while (!stack.empty()) {
    // The entry is taken over before pop_back destroys it.
    const auto [folder, level] = std::move(stack.back());
    stack.pop_back();
    // An empty path stands for the current folder, as the parent of a bare file name does. A
    // folder that cannot be listed is skipped without ending the walk.
    auto listing = list_folder(folder.empty() ? fs::path(".") : folder, follow);
    if (!listing) continue;
    std::vector<FolderEntry> entries;
    for (auto& e : listing->entries)
      if (e) entries.push_back(std::move(*e));
    // Sorting makes the result independent of the listing order, including which entries are
    // reached before the limit.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const FolderEntry& entry : entries) {
      if (++counted > kProjectWalkEntries) {
        walk.truncated = true;
        return walk;
      }
      const fs::path path = folder / entry.name;
      // Links are followed, so a linked folder is walked like a real one. A link leading back up
      // is ended by the depth limit or the entry limit.
      if (entry.target != EntryKind::Directory) {
        walk.files.push_back(path);
        continue;
      }
      // Backup folders are never entered by the walk, whatever their level; only the sets lying
      // directly in them are counted.
      if (ascii_iequal(entry.name, kBackupFolder)) {
        if (auto inside = list_folder(path, follow)) {
          for (const auto& e : inside->entries)
            if (e && e->target != EntryKind::Directory && has_extension(e->name, "als")) ++walk.backups;
        }
      } else if (!ascii_iequal(entry.name, kProjectInfoFolder) && level < depth_limit) {
        // The base is level 0, so a limit of 0 looks at its direct entries only.
        stack.emplace_back(path, level + 1);
      }
    }
  }
  return walk;
}

ExportStaysOut collect_stays_out(const ProjectWalk& walk, const fs::path& base, const PathKeys& chosen,
                                 const PathKeys& exported) {
  ExportStaysOut out;
  for (const fs::path& file : walk.files) {
    const std::string key = export_path_key(file);
    // Chosen sets and files already going into the ZIP do not stay out. Of the rest only samples
    // and sets are listed; other kinds appear nowhere.
    if (chosen.contains(key) || exported.contains(key)) continue;
    const std::string name = name_or_stand_in(file);
    if (sample_kind(name) == "sample") out.unused_audio.push_back(zip_name_in_project(file, base));
    else if (has_extension(name, "als")) out.other_sets.push_back(zip_name_in_project(file, base));
  }
  sort_by_lowered(out.other_sets);
  sort_by_lowered(out.unused_audio);
  out.backups = walk.backups;
  out.truncated = walk.truncated;
  return out;
}

std::vector<ExportSetChoice> collect_set_choices(const std::vector<fs::path>& files, const fs::path& base,
                                                 const PathKeys& chosen) {
  struct Keyed {
    ExportSetChoice choice;
    std::string lowered;
  };
  std::vector<Keyed> keyed;
  for (const fs::path& file : files) {
    if (!has_extension(file.filename().native(), "als")) continue;
    ExportSetChoice c;
    c.path = path_text(file);
    c.name = zip_name_in_project(file, base);
    // A set whose time cannot be read stays in the list without one.
    if (auto stamps = read_file_stamps(file)) c.saved_at_ms = unix_ms(stamps->modified);
    c.chosen = chosen.contains(export_path_key(file));
    keyed.push_back({c, lower_text(c.name)});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    const auto& ta = a.choice.saved_at_ms;
    const auto& tb = b.choice.saved_at_ms;
    // Sets with a time come before those without, the latest first; equal or absent times fall
    // back to the lowered name. Checking presence first keeps the order consistent when only one
    // side has a time.
    if (ta.has_value() != tb.has_value()) return ta.has_value();
    if (ta && *ta != *tb) return *ta > *tb;
    return a.lowered < b.lowered;
  });
  std::vector<ExportSetChoice> out;
  out.reserve(keyed.size());
  for (auto& k : keyed) out.push_back(std::move(k.choice));
  // When no set has a time, the first by name gets the mark.
  if (!out.empty()) out.front().newest = true;
  return out;
}

PathKeys exported_source_keys(const std::vector<ExportFile>& files) {
  PathKeys keys;
  for (const ExportFile& f : files) keys.insert(slash_path_text(f.source));
  return keys;
}

MovedFileMap export_relocations(const std::vector<ExportFile>& files, const fs::path& destination) {
  MovedFileMap map;
  // Each original file leads to both its place below the destination and its path in the ZIP. For
  // a repeated key the later file wins.
  for (const ExportFile& f : files)
    map.insert_or_assign(moved_file_key(clean_path(f.source)), MovedFile{destination / f.zip_path, f.zip_path});
  return map;
}

// --- Gathering -------------------------------------------------------------------------

std::expected<GatheredExport, std::string> gather_song_export(const std::vector<fs::path>& paths) {
  if (paths.empty()) return std::unexpected(std::string(kChooseASet));

  std::vector<fs::path> kept;
  PathKeys chosen;
  // Every path is checked, repeats included, and the first bad one ends the gathering. Repeats are
  // then dropped by key, keeping the order asked for.
  for (const fs::path& path : paths) {
    if (!has_extension(path.filename().native(), "als")) return std::unexpected(std::string(kNotASet));
    if (!is_existing_file(path)) return std::unexpected(name_or_stand_in(path) + " isn't on disk anymore.");
    if (chosen.insert(export_path_key(path)).second) kept.push_back(path);
  }

  // The first set decides the project; every other one must share it.
  const fs::path first_folder = clean_path(kept.front()).parent_path();
  const fs::path root = project_root_of(first_folder);
  std::error_code ec;
  // The error code form answers false on a failed look instead of throwing, and the sets then
  // count as outside a Live project.
  const bool live = fs::is_directory(root / kProjectInfoFolder, ec);
  for (size_t i = 1; i < kept.size(); ++i) {
    const fs::path folder = clean_path(kept[i]).parent_path();
    // In a Live project the sets may lie in different folders below one root. Elsewhere they must
    // share the very same folder.
    const bool same = live ? slash_path_text(project_root_of(folder)) == slash_path_text(root)
                           : slash_path_text(folder) == slash_path_text(first_folder);
    if (!same) return std::unexpected(std::string(kOneProject));
  }
  const fs::path base = live ? root : first_folder;

  GatheredExport out;
  ExportPreview& preview = out.preview;
  const auto root_name = utf8_file_name(root);
  // A project takes its root folder's name. Without a project or a readable name the first set
  // gives it: "Demo.als" makes "Demo Project".
  if (live && root_name) {
    preview.project_name = sanitize_project_name(*root_name);
  } else {
    preview.project_name = sanitize_project_name(file_stem_of(name_or_stand_in(kept.front()))) + " Project";
  }

  // "Plugins.txt" is taken from the start, in every letter case.
  std::unordered_set<std::string> taken{lower_text(kPluginsFile)};
  for (const fs::path& path : kept) {
    GatheredSet set;
    set.path = path;
    // Two sets can ask for the same name, so it is made unique here and must be entered before the
    // next set is named.
    set.name = unique_set_name(zip_name_in_project(clean_path(path), base), taken);
    taken.insert(lower_text(set.name));
    auto text = read_set_for_rewrite(path);
    if (!text) return std::unexpected(text.error());
    set.text = std::move(*text);
    // Kept in step with `kept`: chosen_set_open_in_live finds a name here by its position.
    preview.sets.push_back(set.name);
    out.sets.push_back(std::move(set));
  }

  FileGathering files(base, live, taken);
  SoundGathering sound;
  // A second loop on purpose: all sets hold their names before any file is placed, so a file of
  // the first set cannot take the name of the second.
  for (const GatheredSet& set : out.sets) {
    if (auto added = files.add_set(set, preview); !added) return std::unexpected(added.error());
    sound.add_set(set.name, set.text);
  }
  sound.finish(preview);

  // Sums the referenced files' sizes on disk; the sets themselves are not included.
  for (const ExportFile& f : preview.files) preview.total_bytes += f.size;
  // Outside a Live project only the folder's own entries are looked at, since what lies deeper may
  // belong to other work.
  const ProjectWalk walk = walk_project_folder(base, live ? kLiveProjectWalkDepth : 0);
  preview.stays_out = collect_stays_out(walk, base, chosen, exported_source_keys(preview.files));
  preview.choices = collect_set_choices(walk.files, base, chosen);
  return out;
}

// --- Preview ---------------------------------------------------------------------------

std::expected<ExportPreview, std::string> gather_export_preview(const std::vector<fs::path>& paths) {
  auto gathered = gather_song_export(paths);
  if (!gathered) return std::unexpected(gathered.error());
  return std::move(gathered->preview);
}

std::optional<std::string> chosen_set_open_in_live(const std::vector<fs::path>& asked,
                                                   const std::vector<std::string>& set_names,
                                                   std::string_view open_path) {
  const std::string open_key = export_path_key(fs::path(std::string(open_path)));
  PathKeys seen;
  size_t index = 0;
  for (const fs::path& path : asked) {
    const std::string key = export_path_key(path);
    // Repeats are skipped by the same key as in gather_song_export, or the positions would drift
    // apart. For A, A, B with B open, the index is 1 when B is reached.
    if (!seen.insert(key).second) continue;
    if (index >= set_names.size()) return std::nullopt;
    if (key == open_key) return set_names[index];
    ++index;
  }
  return std::nullopt;
}

// The keys are spelled out apart from the struct's field names, so renaming a field does not
// change the JSON. Every object and array opened here must be closed in the same order.
void write_json(JsonWriter& w, const ExportPreview& p) {
  w.begin_object();
  w.field("projectName", p.project_name);
  w.field("sets", p.sets);
  w.key("choices").begin_array();
  for (const auto& c : p.choices) {
    w.begin_object().field("path", c.path).field("name", c.name).field("savedAtMs", c.saved_at_ms);
    w.field("newest", c.newest).field("chosen", c.chosen).end_object();
  }
  w.end_array();
  w.key("files").begin_array();
  for (const auto& f : p.files) {
    w.begin_object().field("name", f.name).field("source", f.source).field("zipPath", f.zip_path);
    w.field("size", f.size).field("inProject", f.in_project).field("kind", f.kind).end_object();
  }
  w.end_array();
  w.key("missing").begin_array();
  for (const auto& m : p.missing)
    w.begin_object().field("name", m.name).field("writtenPath", m.written_path).field("sets", m.sets).end_object();
  w.end_array();
  w.key("plugins").begin_array();
  for (const auto& pl : p.plugins) {
    w.begin_object().field("name", pl.name).field("format", pl.format).field("tracks", pl.tracks);
    w.field("presets", pl.presets).field("sets", pl.sets).end_object();
  }
  w.end_array();
  w.key("racks").begin_array();
  for (const auto& r : p.racks) {
    w.begin_object().field("name", r.name).field("tracks", r.tracks);
    w.key("devices").begin_array();
    for (const auto& d : r.devices) w.begin_object().field("name", d.name).field("kind", d.kind).end_object();
    w.end_array();
    w.field("sets", r.sets).end_object();
  }
  w.end_array();
  w.key("staysOut").begin_object();
  w.field("otherSets", p.stays_out.other_sets).field("unusedAudio", p.stays_out.unused_audio);
  w.field("backups", p.stays_out.backups).field("truncated", p.stays_out.truncated);
  w.end_object();
  w.field("totalBytes", p.total_bytes);
  w.field("openInLive", p.open_in_live);
  w.end_object();
}

std::string export_preview_json(const ExportPreview& preview) {
  JsonWriter w;
  write_json(w, preview);
  return w.take();
}

}  // namespace tarrow
