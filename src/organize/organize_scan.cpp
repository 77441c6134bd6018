/*
 * Turns a folder listing into songs by looking at file names. list_set_files gives the sets in
 * path order, group_sets_into_songs joins each set with its backups, and build_song_candidates
 * joins groups whose song_key is equal or whose name extends another song's. scan_song_candidates
 * runs that chain and then opens each main set to mark old ones, while classify_project_folder
 * runs it only to count. The name rules work on views into the caller's text, so that text must
 * outlive their results. The path helpers at the end use no state of the scan.
 */
#include "organize/organize_scan.h"

#include "base/text.h"
#include "sets/als_references.h"
#include "sets/set_refs_reader.h"
#include "sets/set_paths.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <unordered_map>

namespace tarrow {
namespace {

constexpr std::string_view kSetExtension = "als";
constexpr std::string_view kNameSeparators = " -_";
constexpr std::array<std::string_view, 11> kMediaExtensions = {"wav", "wave", "aif", "aiff", "flac", "mp3",
                                                                "m4a", "aac",  "ogg", "mp4",  "mov"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_separator(char c) { return kNameSeparators.find(c) != std::string_view::npos; }

// The text without trailing Unicode white space.
std::string_view trim_end(std::string_view text) {
  // The subtraction below needs trim_text to return a view into the same bytes. An empty result is
  // answered first, so its pointer is never used.
  const std::string_view trimmed = trim_text(text);
  if (trimmed.empty()) return {};
  return text.substr(0, static_cast<size_t>(trimmed.data() - text.data()) + trimmed.size());
}

// A rule's result counts only when something is left in front of the match.
std::optional<std::string_view> kept_front(std::string_view front) {
  // Without this test a set named just "v2" or "(3)" would lose its whole name and share an empty
  // key with others like it.
  if (trim_text(front).empty()) return std::nullopt;
  return front;
}

size_t code_points(std::string_view text) {
  size_t n = 0;
  for (const char c : text) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so "é", two bytes long,
    // counts as one.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string file_name_text(const std::filesystem::path& path) { return to_valid_utf8(path.filename().native()); }

// The extension of a file name: the text after its last dot, when that dot is
// not the name's first character.
std::optional<std::string_view> name_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  // ".als" has no extension here, while "Song." has an empty one.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool is_set_file_name(std::string_view name) {
  const auto ext = name_extension(name);
  return ext && ascii_iequal(*ext, kSetExtension);
}

// "12-03-2024", "1_2_24": two fields of 1–2 digits and one of 2–4 digits.
std::optional<std::string_view> strip_date_suffix(std::string_view s) {
  std::string_view rest = s;
  std::array<std::string_view, 3> fields;
  for (size_t i = 0; i < 3; ++i) {
    // The fields are cut from the right: "song 12-03-2024" gives "2024", "03" and "12" and leaves
    // "song". Any mix of separators will do, but a doubled one makes an empty field, which the
    // digit test then refuses.
    const size_t sep = rest.find_last_of(kNameSeparators);
    if (sep == std::string_view::npos) return std::nullopt;
    fields[2 - i] = rest.substr(sep + 1);
    rest = rest.substr(0, sep);
  }
  auto digits_between = [](std::string_view t, size_t lo, size_t hi) {
    return t.size() >= lo && t.size() <= hi && all_ascii_digits(t);
  };
  // Only the lengths are tested, not the calendar, so "99-99-99" passes as a date. A year in front
  // does not: the first field of "2024-03-12" has four digits.
  if (!digits_between(fields[0], 1, 2) || !digits_between(fields[1], 1, 2) || !digits_between(fields[2], 2, 4))
    return std::nullopt;
  return kept_front(rest);
}

// "v2", "version 2", "ver 3" (also "driver 2", which the rule reads as "dri").
std::optional<std::string_view> strip_version_suffix(std::string_view s) {
  const size_t sep = s.find_last_of(kNameSeparators);
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string_view tail = s.substr(sep + 1);
  const std::string_view head = s.substr(0, sep);
  // The tests know lower case only, which song_key provides by lowering the name first.
  if (tail.size() >= 2 && tail[0] == 'v' && all_ascii_digits(tail.substr(1))) return kept_front(head);
  // A bare number is not a version: "song 2" gets past this line, but its head "song" ends in
  // neither word, so the name stays whole.
  if (tail.empty() || !all_ascii_digits(tail)) return std::nullopt;
  const std::string_view h = trim_end(head);
  if (h.ends_with("version")) return kept_front(h.substr(0, h.size() - 7));
  if (h.ends_with("ver")) return kept_front(h.substr(0, h.size() - 3));
  return std::nullopt;
}

// "copy", "copy 2", "- copy", "_copy.3".
std::optional<std::string_view> strip_copy_suffix(std::string_view s) {
  size_t end = s.size();
  while (end > 0 && (is_digit(s[end - 1]) || s[end - 1] == ' ' || s[end - 1] == '.')) --end;
  const std::string_view left = s.substr(0, end);
  constexpr std::string_view kCopy = "copy";
  // The size test keeps the subtraction on the next line from going below zero when nothing stands
  // before "copy".
  if (!left.ends_with(kCopy) || left.size() <= kCopy.size()) return std::nullopt;
  const size_t sep = left.size() - kCopy.size() - 1;
  // "photocopy" stays whole, since an "o" stands before "copy". For "song - copy 2", sep is 6 and
  // "song -" is returned; song_key takes off the dash on its next pass.
  if (!is_name_separator(left[sep])) return std::nullopt;
  return kept_front(left.substr(0, sep));
}

// "(3)".
std::optional<std::string_view> strip_counter_suffix(std::string_view s) {
  if (!s.ends_with(')')) return std::nullopt;
  const size_t open = s.rfind('(');
  if (open == std::string_view::npos) return std::nullopt;
  // For "song (3)" the size is 8 and open is 5, so one character is taken from position 6: "3".
  const std::string_view inside = s.substr(open + 1, s.size() - open - 2);
  if (inside.empty() || !all_ascii_digits(inside)) return std::nullopt;
  return kept_front(trim_end(s.substr(0, open)));
}

struct KeyedGroup {
  std::string key;  // lower-case name
  CandidateSet set;
};

void sort_groups(std::vector<KeyedGroup>& groups) {
  // Names equal but for letter case (possible only where the file system
  // tells case apart) sort by their bytes, so the order stays fixed.
  std::sort(groups.begin(), groups.end(), [](const KeyedGroup& a, const KeyedGroup& b) {
    if (a.key != b.key) return a.key < b.key;
    if (a.set.name != b.set.name) return a.set.name < b.set.name;
    // The path decides last, so even groups of the same name have a fixed order.
    return a.set.main < b.set.main;
  });
}

}  // namespace

std::optional<std::string_view> strip_set_extension(std::string_view name) {
  // Unlike name_extension, this takes a dot in first place too: ".als" gives an empty stem, not
  // nothing.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.size() - dot - 1 != kSetExtension.size()) return std::nullopt;
  if (!ascii_iequal(name.substr(dot + 1), kSetExtension)) return std::nullopt;
  return name.substr(0, dot);
}

std::optional<BackupName> parse_backup_name(std::string_view name) {
  const auto stem = strip_set_extension(name);
  if (!stem) return std::nullopt;
  // The last " [" counts, so a name with brackets of its own keeps them in the base: "Song [demo]
  // [2024-03-12 142311]" gives "Song [demo]".
  const size_t open = stem->rfind(" [");
  if (open == std::string_view::npos || !stem->ends_with(']')) return std::nullopt;
  // The 3 covers the two characters of " [" and the closing bracket. For a stem of 31 characters
  // with open at 11, the stamp is 17 long, the length of kShape.
  const std::string_view stamp = stem->substr(open + 2, stem->size() - open - 3);
  // "YYYY-MM-DD HHMMSS"
  constexpr std::string_view kShape = "dddd-dd-dd dddddd";
  if (stamp.size() != kShape.size()) return std::nullopt;
  for (size_t i = 0; i < kShape.size(); ++i) {
    // A "d" in the shape asks for a digit, and other characters must match exactly. The values are
    // not checked, so month 99 passes.
    if (kShape[i] == 'd' ? !is_digit(stamp[i]) : stamp[i] != kShape[i]) return std::nullopt;
  }
  const std::string_view base = stem->substr(0, open);
  if (trim_text(base).empty()) return std::nullopt;
  return BackupName{std::string(base), std::string(stamp)};
}

std::vector<std::filesystem::path> list_set_files(const std::filesystem::path& folder) {
  auto listing = list_folder(folder, ListOptions{.follow_links = true});
  // A folder that can't be listed looks like one without sets, so callers that must tell the two
  // apart have to test the folder first.
  if (!listing) return {};
  return set_files_among(folder, *listing);
}

std::vector<std::filesystem::path> set_files_among(const std::filesystem::path& folder, const FolderListing& listing) {
  std::vector<std::filesystem::path> out;
  for (const auto& entry : listing.entries) {
    // A link counts by what it leads to: a set file, or nothing.
    if (!entry || entry->target != EntryKind::File || !is_set_file_name(entry->name)) continue;
    out.push_back(folder / entry->name);
  }
  // group_sets_into_songs relies on this order: it decides which of several sets equal but for
  // letter case comes first, and which of two backups with the same stamp counts as newer.
  std::sort(out.begin(), out.end());
  return out;
}

bool is_folder_at(const std::filesystem::path& path) {
  const auto facts = read_path_facts(path);
  return facts && facts->kind == EntryKind::Directory;
}

bool is_file_at(const std::filesystem::path& path) {
  const auto facts = read_path_facts(path);
  return facts && facts->kind == EntryKind::File;
}

std::optional<uint64_t> file_size_at(const std::filesystem::path& path) {
  const auto facts = read_path_facts(path);
  if (!facts || facts->kind != EntryKind::File) return std::nullopt;
  return facts->stamps.size_bytes;
}

std::vector<CandidateSet> group_sets_into_songs(const std::vector<std::filesystem::path>& sets) {
  std::vector<KeyedGroup> groups;
  std::unordered_map<std::string, std::vector<size_t>> by_key;
  // All plain sets are entered before any backup is looked at, because "Song [2024-03-12
  // 142311].als" sorts ahead of "Song.als" and would otherwise find no owner.
  for (const auto& path : sets) {
    const std::string name = file_name_text(path);
    if (parse_backup_name(name)) continue;
    const auto stem = strip_set_extension(name);
    if (!stem) continue;
    std::string key = lower_text(*stem);
    // Positions are stored rather than pointers, since groups may move its elements as it grows.
    // The key is entered here before the next line moves it away.
    by_key[key].push_back(groups.size());
    groups.push_back({std::move(key), CandidateSet{std::string(*stem), path, {}}});
  }

  struct Orphan {
    std::string stamp;
    std::string base;
    std::filesystem::path path;
  };
  std::vector<std::string> orphan_keys;  // in the order first seen
  std::unordered_map<std::string, std::vector<Orphan>> orphans;
  for (const auto& path : sets) {
    auto backup = parse_backup_name(file_name_text(path));
    if (!backup) continue;
    std::string key = lower_text(backup->base);
    if (const auto it = by_key.find(key); it != by_key.end()) {
      // Where sets differ only by letter case, a backup joins the one it names exactly.
      size_t owner = it->second.front();
      for (size_t i : it->second) {
        if (groups[i].set.name == backup->base) {
          owner = i;
          break;
        }
      }
      groups[owner].set.backups.push_back(path);
      continue;
    }
    // A backup whose set is gone still stands for a song: such backups are gathered by key and
    // become a group of their own below.
    auto [slot, fresh] = orphans.try_emplace(key);
    if (fresh) orphan_keys.push_back(key);
    slot->second.push_back({std::move(backup->stamp), std::move(backup->base), path});
  }

  for (const auto& key : orphan_keys) {
    auto& list = orphans[key];
    // The stamps have a fixed width with the year first, so comparing them as text puts them in
    // time order. Backups with equal stamps stay in path order, and the last of them becomes the
    // main set.
    std::stable_sort(list.begin(), list.end(), [](const Orphan& a, const Orphan& b) { return a.stamp < b.stamp; });
    Orphan& newest = list.back();
    // The group takes its name, letter case included, from the newest backup, which serves as the
    // main set and so is left out of the backups.
    CandidateSet set{newest.base, newest.path, {}};
    for (size_t i = 0; i + 1 < list.size(); ++i) set.backups.push_back(list[i].path);
    groups.push_back({key, std::move(set)});
  }

  // Orphans were listed by stamp, so they are brought into the same path order as other backups.
  for (auto& g : groups) std::sort(g.set.backups.begin(), g.set.backups.end());
  sort_groups(groups);
  std::vector<CandidateSet> out;
  out.reserve(groups.size());
  for (auto& g : groups) out.push_back(std::move(g.set));
  return out;
}

std::string song_key(std::string_view group_name) {
  const std::string lower = lower_text(group_name);
  std::string s = lower;
  // The rules repeat until a whole pass changes nothing, because one suffix can hide another.
  // "Night Drive v2 (3)" loses "(3)" in the first pass and "v2" in the second, and the third finds
  // "night drive" unchanged.
  for (;;) {
    const std::string previous = s;
    while (!s.empty() && (s.back() == ' ' || s.back() == '-' || s.back() == '.' || s.back() == '_')) s.pop_back();
    for (auto rule : {strip_date_suffix, strip_version_suffix, strip_copy_suffix, strip_counter_suffix}) {
      // The front points into s itself, so a new string is built from it before s is replaced.
      if (auto front = rule(s)) s = std::string(*front);
    }
    if (s == previous || trim_text(s).empty()) break;
  }
  const std::string_view key = trim_text(s);
  // A name made of separators alone, such as "---", keeps its lower-case form as key, so the key
  // isn't empty for it.
  return key.empty() ? lower : std::string(key);
}

std::vector<OrganizeCandidate> build_song_candidates(std::vector<CandidateSet> groups) {
  struct Bucket {
    std::string key;
    std::vector<CandidateSet> groups;
  };
  std::vector<Bucket> buckets;
  std::unordered_map<std::string, size_t> bucket_of;
  for (auto& g : groups) {
    std::string key = song_key(g.name);
    // try_emplace copies the key, which is still needed for the bucket. The position given is the
    // one the new bucket takes on the next line.
    auto [it, fresh] = bucket_of.try_emplace(key, buckets.size());
    if (fresh) buckets.push_back({std::move(key), {}});
    buckets[it->second].groups.push_back(std::move(g));
  }

  // "Sunrise - Extended" belongs to "Sunrise" when the folder has that song.
  std::vector<std::vector<CandidateSet>> songs;
  std::unordered_map<std::string, size_t> song_of;
  for (auto& bucket : buckets) {
    std::string target = bucket.key;
    // The cut is at the first " - ", so the front holds no such dash itself and its song can't
    // belong to yet another one. One step is therefore enough. Without a "sunrise" bucket,
    // "sunrise - extended" stays a song of its own.
    if (const size_t dash = bucket.key.find(" - "); dash != std::string::npos) {
      std::string front_key = song_key(std::string_view(bucket.key).substr(0, dash));
      if (front_key != bucket.key && bucket_of.contains(front_key)) target = std::move(front_key);
    }
    auto [it, fresh] = song_of.try_emplace(target, songs.size());
    if (fresh) songs.emplace_back();
    auto& into = songs[it->second];
    for (auto& g : bucket.groups) into.push_back(std::move(g));
  }

  struct Keyed {
    std::string key;
    OrganizeCandidate candidate;
  };
  std::vector<Keyed> out;
  out.reserve(songs.size());
  for (auto& song : songs) {
    std::vector<std::pair<std::string, CandidateSet>> keyed;
    keyed.reserve(song.size());
    // The lower-case name is made before the group's contents move, since std::move alone moves
    // nothing until the pair is built.
    for (auto& g : song) keyed.emplace_back(lower_text(g.name), std::move(g));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    size_t best = 0;
    for (size_t i = 1; i < keyed.size(); ++i) {
      const size_t n = code_points(keyed[i].second.name);
      const size_t best_n = code_points(keyed[best].second.name);
      // The shortest name stands for the song, counted in characters rather than bytes: "Sunrise"
      // with 7 wins over "Sunrise v2" with 10. Equal lengths go to the lower-case name that sorts
      // first.
      if (n < best_n || (n == best_n && keyed[i].first < keyed[best].first)) best = i;
    }
    // Name and key are copied out by position before the loop below empties the groups.
    OrganizeCandidate candidate{keyed[best].second.name, {}};
    std::string key = keyed[best].first;
    for (auto& [k, g] : keyed) candidate.sets.push_back(std::move(g));
    out.push_back({std::move(key), std::move(candidate)});
  }
  std::stable_sort(out.begin(), out.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  std::vector<OrganizeCandidate> candidates;
  candidates.reserve(out.size());
  for (auto& k : out) candidates.push_back(std::move(k.candidate));
  return candidates;
}

std::expected<std::vector<OrganizeCandidate>, std::string> scan_song_candidates(const std::filesystem::path& folder) {
  const std::filesystem::path cleaned = clean_path(folder);
  if (!is_folder_at(cleaned)) return std::unexpected(std::string(kNotAFolder));
  std::vector<OrganizeCandidate> candidates = build_song_candidates(group_sets_into_songs(list_set_files(cleaned)));
  // Sets of the Live 10 form are told apart before anything is planned, so
  // they need not be offered and then refused. A set that can't be read is
  // the plan's to report.
  SetRefsReader reader;
  for (OrganizeCandidate& candidate : candidates) {
    for (CandidateSet& set : candidate.sets) {
      bool old = false;
      // The mark is stored only when the whole read succeeded. Otherwise old_live keeps the value
      // it had, whatever was seen up to the failure.
      if (reader.for_each(set.main, [&](const FileRefValues& ref) { old = old || marks_old_live_set(ref); }))
        set.old_live = old;
    }
  }
  return candidates;
}

bool is_ableton_project_folder(const std::filesystem::path& folder) {
  return is_folder_at(folder / std::string(kProjectInfoFolder));
}

FolderKind classify_project_folder(const std::filesystem::path& folder) {
  const std::filesystem::path cleaned = clean_path(folder);
  if (!is_folder_at(cleaned)) return FolderKind::NothingToOrganize;
  const auto sets = list_set_files(cleaned);
  auto groups = group_sets_into_songs(sets);
  const bool marked = is_ableton_project_folder(cleaned);
  // Outside a project the groups are counted, not the songs: "Song" and "Song v2" lying loose make
  // LooseSets, while the same two inside a project form one song and leave nothing to organize.
  if (!marked && !sets.empty()) return groups.size() >= 2 ? FolderKind::LooseSets : FolderKind::NothingToOrganize;
  if (groups.size() < 2) return FolderKind::NothingToOrganize;
  return build_song_candidates(std::move(groups)).size() >= 2 ? FolderKind::SharedProject
                                                               : FolderKind::NothingToOrganize;
}

std::string safe_folder_name(std::string_view text) {
  // Windows refuses these in names; control characters are never wanted.
  auto replaced = [](UChar32 cp) {
    switch (cp) {
      case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|': return true;
      default: return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
    }
  };
  std::string out;
  // A run of unwanted characters is only remembered here and written as one space before the next
  // good character, so none appears at the front or the end. "Mix 1/2: final." becomes "Mix 1 2
  // final".
  bool pending_space = false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 cp = 0;
    // U8_NEXT moves i past the character and sets cp below zero for ill-formed bytes.
    U8_NEXT(bytes, i, length, cp);
    // An ill-formed byte is kept out of a folder name like a control character.
    if (cp < 0 || replaced(cp) || u_isUWhiteSpace(cp)) {
      pending_space = true;
      continue;
    }
    if (pending_space && !out.empty()) out += ' ';
    pending_space = false;
    out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
  }
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  return out;
}

bool has_extension(const std::filesystem::path& path, std::string_view extension) {
  const std::string name = path.filename().native();
  const auto ext = name_extension(name);
  // The extension is given without its dot. A name whose extension isn't valid UTF-8 matches
  // nothing.
  return ext && is_valid_utf8(*ext) && ascii_iequal(*ext, extension);
}

bool is_media_file(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  const auto ext = name_extension(name);
  // Every extension in the list has three or four characters, so other lengths are ruled out
  // early. A longer entry in the list would need this range widened.
  if (!ext || ext->size() < 3 || ext->size() > 4) return false;
  return std::any_of(kMediaExtensions.begin(), kMediaExtensions.end(),
                     [&](std::string_view m) { return ascii_iequal(*ext, m); });
}

std::optional<std::string> volume_prefix(std::string_view path) {
  const std::string cleaned = clean_path_text(path, PathStyle::Windows);
  const auto components = path_components(cleaned, PathStyle::Windows);
  if (components.empty()) return std::nullopt;
  const std::string prefix = replace_all(components.front(), "/", "\\");
  auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  const bool drive = prefix.size() == 2 && is_letter(prefix[0]) && prefix[1] == ':';
  // In the form "\\?\c:" the letter stands at position 4 and the colon at 5.
  const bool verbatim_drive = prefix.size() == 6 && prefix.starts_with("\\\\?\\") && is_letter(prefix[4]) &&
                              prefix[5] == ':';
  const bool verbatim_share = prefix.size() > 8 && ascii_lower(prefix.substr(0, 8)) == "\\\\?\\unc\\";
  // A "?" or "." after the two backslashes begins a device or verbatim path, which is not a server
  // name.
  const bool share = prefix.size() > 2 && prefix.starts_with("\\\\") && prefix[2] != '?' && prefix[2] != '.';
  if (!drive && !verbatim_drive && !verbatim_share && !share) return std::nullopt;
  return lower_text(prefix);
}

// The volume holding a path, or its nearest existing folder above when it
// doesn't exist yet.
std::optional<uint64_t> volume_of(const std::filesystem::path& path) {
  for (std::filesystem::path at = path;;) {
    // A failed look, for whatever reason, leads one folder up. The climb ends at the root, which
    // is its own parent, or at the empty parent of a relative path.
    if (const auto facts = read_path_facts(at)) return facts->id.device;
    std::filesystem::path parent = at.parent_path();
    if (parent.empty() || parent == at) return std::nullopt;
    at = std::move(parent);
  }
}

bool same_volume(const std::filesystem::path& a, const std::filesystem::path& b) {
  const auto va = volume_prefix(a.native());
  const auto vb = volume_prefix(b.native());
  // As soon as one path has a Windows prefix the texts alone decide, and the file system isn't
  // asked.
  if (va || vb) return va && vb && *va == *vb;
  if (!is_absolute_path_text(a.native(), kHostPathStyle) || !is_absolute_path_text(b.native(), kHostPathStyle))
    return false;
  const auto ida = volume_of(a);
  const auto idb = volume_of(b);
  // When either volume is unknown the answer is false.
  return ida && idb && *ida == *idb;
}

}  // namespace tarrow
