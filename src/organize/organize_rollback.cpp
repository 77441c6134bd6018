#include "organize/organize_rollback.h"

#include "organize/organize_steps.h"
#include "base/text.h"

#include <unordered_map>
#include <unordered_set>

namespace tarrow {
namespace {

using std::filesystem::path;

struct Replay {
  OrganizeFiles& files;
  std::string_view run_id;
  LibraryHistory& history;
  std::vector<std::string>& restored_beside;
  // The verified size and CRC of each set the run wrote, and of each file
  // it copied in, by its path.
  std::unordered_map<std::string, SizeAndCrc> verified;
  std::unordered_map<std::string, SizeAndCrc> copies;
  // Every path the entries name as a place the run put something.
  std::unordered_set<std::string> placed;
  RollbackResult result;

  void problem(std::string text) { result.problems.push_back(std::move(text)); }
  void problems(std::vector<std::string> texts) {
    for (auto& t : texts) problem(std::move(t));
  }
  void keep(const path& p) {
    kept.push_back(p);
    result.kept.push_back(changed_since_text(p));
  }
  std::vector<path> kept;

  // What a step cut short left beside `p`: its temporary files go, an
  // original it had set aside comes back (beside its name, when that is
  // taken).
  void leftovers(const path& p) {
    std::vector<path> set_aside;
    problems(remove_leftover_temporaries(files, p, &set_aside));
    for (const path& original : set_aside) {
      auto beside = restore_beside(files, original, p, RestoreMode::Move);
      if (beside) restored_beside.push_back(*beside); else problem(beside.error());
    }
  }

  // Whether something is at `p`; a failure to look is reported and answers
  // nothing, so the step is left alone.
  std::optional<bool> here(const path& p) {
    auto presence = presence_of(files, p);
    if (!presence) {
      problem(presence.error());
      return std::nullopt;
    }
    return presence->present;
  }

  bool remove(const path& p) {
    if (auto removed = remove_file_if_present(files, p); !removed) {
      problem(removed.error());
      return false;
    }
    return true;
  }

  void created_dir(const CreatedDir& e) {
    const path folder = e.path;
    auto facts = files.look(folder);
    if (facts && facts->kind == EntryKind::Directory) (void)files.remove_folder(folder);
  }

  // An analysis file Live wrote beside a sample after the run put the
  // sample in place describes that sample: it goes where the sample goes
  // (back beside its old place when that is free), and never stays behind
  // alone in a project folder.
  void companion_follows(const path& sample_to, const std::optional<path>& sample_from) {
    if (is_analysis_file(sample_to.native())) return;
    const path companion = sample_to.native() + ".asd";
    if (placed.contains(entry_path(companion))) return;  // an entry of its own handles it
    auto at = presence_of(files, companion);
    if (!at || !at->present || at->facts.kind != EntryKind::File) return;
    if (sample_from) {
      const path old_place = sample_from->native() + ".asd";
      auto taken = presence_of(files, old_place);
      if (taken && !taken->present) {
        if (auto back = move_file(files, companion, old_place); !back) problem(back.error());
        return;
      }
    }
    remove(companion);
  }

  // A file the run copied in goes only while it is still the copy the run
  // made: by its proof when the journal holds one (so an original edited
  // since makes no difference), else while it matches its original.
  void copied(const Copied& e) {
    const path to = e.to;
    leftovers(to);
    auto at_to = here(to);
    if (!at_to || !*at_to) return;
    bool ours = false;
    if (e.from.empty()) {
      ours = same_as_marker(to);
    } else if (auto proof = copies.find(e.to); proof != copies.end()) {
      // Live re-analyses samples as it likes: the run's analysis file goes
      // whatever Live has written into it since.
      auto now = file_size_and_crc32(files, to);
      ours = is_analysis_file(e.to) || (now && *now == proof->second);
    } else {
      ours = same_file_contents(files, e.from, to);
    }
    if (!ours) {
      keep(to);
      return;
    }
    if (remove(to)) companion_follows(to, std::nullopt);
  }

  bool same_as_marker(const path& file) {
    auto text = read_whole_file(files, file);
    return text && *text == kDesktopIniContent;
  }

  void moved(const Moved& e) {
    const path from = e.from;
    const path to = e.to;
    leftovers(to);
    auto at_to = here(to);
    if (!at_to || !*at_to) return;
    leftovers(from);
    auto at_from = here(from);
    if (!at_from) return;
    if (!*at_from) {
      if (auto back = move_file(files, to, from); !back) {
        problem(back.error());
        return;
      }
      companion_follows(to, from);
      return;
    }
    if (same_file_contents(files, from, to)) {
      if (remove(to)) companion_follows(to, from);
      return;
    }
    auto beside = restore_beside(files, to, from, RestoreMode::Move);
    if (beside) restored_beside.push_back(*beside); else problem(beside.error());
  }

  // A rewritten set goes only while it is the set the run verified, and
  // never when the set it was made from can't be put back: it is then the
  // producer's only copy.
  void wrote_set(const WroteSet& e) {
    const path set = e.path;
    leftovers(set);
    auto at = here(set);
    if (!at || !*at) return;
    if (lost_sources.contains(e.path) || (lost_any && wrote_sets.size() != archives.size())) {
      kept.push_back(set);
      result.kept.push_back(shown(set) +
                            " was kept: the set it was made from is missing and Tarrow has no archived copy of it");
      return;
    }
    auto verified = this->verified.find(e.path);
    auto now = file_size_and_crc32(files, set);
    if (verified != this->verified.end() && now && *now == verified->second) {
      remove(set);
    } else {
      keep(set);
    }
  }

  void archived(const Archived& e) {
    const path from = e.from;
    const path to = e.to;
    leftovers(to);
    leftovers(from);
    auto at_to = here(to);
    if (!at_to) return;
    if (!*at_to) {
      auto at_from = here(from);
      if (at_from && !*at_from) {
        problem(shown(from) + " is missing and Tarrow has no archived copy of it");
        lost_any = true;
        // The sets are archived in the order they were written.
        for (size_t k = 0; k < archives.size() && k < wrote_sets.size(); ++k)
          if (archives[k] == e) lost_sources.insert(wrote_sets[k]);
      }
      return;
    }
    auto at_from = here(from);
    if (!at_from) return;
    if (!*at_from) {
      // The set goes back whole and durable before its archived copy goes.
      CopiedOriginal archived;
      if (auto back = copy_verified(files, to, from, Durability::Now, nullptr, &archived); !back) {
        problem(back.error());
        return;
      }
      if (auto removed = remove_copied_original(files, to, archived, from); !removed)
        problem(removed.error().text("couldn't remove " + shown(to)));
      return;
    }
    if (same_file_contents(files, from, to)) {
      remove(to);
      return;
    }
    auto beside = restore_beside(files, to, from, RestoreMode::CopyThenRemove);
    if (beside) restored_beside.push_back(*beside); else problem(beside.error());
  }

  void marked_folder(const MarkedFolder& e) { set_file_attribute_bits(files, e.path, 0, kAttributeReadOnly); }

  // The library goes first; whatever it answers, the files follow.
  void history_moved(const HistoryMoved& e) {
    if (auto undone = history.history_undo(run_id, e.index); !undone) {
      library_failure = undone.error();
      result.library_failed = true;
    }
  }
  std::optional<std::string> library_failure;
  // The project's new sets and their archived originals, in the run's order,
  // and the new sets whose original is gone with its archived copy.
  std::vector<std::string> wrote_sets;
  std::vector<Archived> archives;
  std::unordered_set<std::string> lost_sources;
  bool lost_any = false;
};

}  // namespace

std::string changed_since_text(const std::filesystem::path& path) {
  return shown(path) + " was changed after Tarrow put it there, so it was kept";
}

std::vector<std::string> RollbackResult::texts() const {
  std::vector<std::string> all = problems;
  all.insert(all.end(), kept.begin(), kept.end());
  return all;
}

bool is_analysis_file(std::string_view path) {
  return path.size() > 4 && ascii_iequal(path.substr(path.size() - 4), ".asd");
}

RollbackResult rollback_project(OrganizeFiles& files, std::span<const Entry> entries, std::string_view run_id,
                                LibraryHistory& history, std::vector<std::string>& restored_beside) {
  Replay replay{files, run_id, history, restored_beside, {}, {}, {}, {}};
  for (const Entry& e : entries) {
    if (const auto* v = std::get_if<SetVerified>(&e)) {
      replay.verified.insert_or_assign(v->path, SizeAndCrc{v->bytes, v->crc});
    } else if (const auto* c = std::get_if<CopyVerified>(&e)) {
      replay.copies.insert_or_assign(c->path, SizeAndCrc{c->bytes, c->crc});
    } else if (const auto* c = std::get_if<Copied>(&e)) {
      replay.placed.insert(c->to);
    } else if (const auto* m = std::get_if<Moved>(&e)) {
      replay.placed.insert(m->to);
    } else if (const auto* w = std::get_if<WroteSet>(&e)) {
      replay.placed.insert(w->path);
      replay.wrote_sets.push_back(w->path);
    } else if (const auto* a = std::get_if<Archived>(&e)) {
      replay.archives.push_back(*a);
    }
  }
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const Entry& e = *it;
    if (const auto* x = std::get_if<CreatedDir>(&e)) {
      replay.created_dir(*x);
    } else if (const auto* x = std::get_if<Copied>(&e)) {
      replay.copied(*x);
    } else if (const auto* x = std::get_if<Moved>(&e)) {
      replay.moved(*x);
    } else if (const auto* x = std::get_if<WroteSet>(&e)) {
      replay.wrote_set(*x);
    } else if (const auto* x = std::get_if<Archived>(&e)) {
      replay.archived(*x);
    } else if (const auto* x = std::get_if<MarkedFolder>(&e)) {
      replay.marked_folder(*x);
    } else if (const auto* x = std::get_if<HistoryMoved>(&e)) {
      replay.history_moved(*x);
    }
  }
  if (replay.library_failure) {
    // Said last, and apart from the files: whether they are back is known.
    std::string name;
    for (const Entry& e : entries) {
      if (const auto* p = std::get_if<ProjectStarted>(&e)) name = p->name;
    }
    const std::string subject = name.empty() ? "this project" : name;
    const std::string doubt = "Tarrow couldn't make sure its history is back too: " + *replay.library_failure;
    std::string text;
    if (!replay.result.problems.empty()) {
      text = "Tarrow couldn't make sure the history of " + subject + " is back: " + *replay.library_failure;
    } else if (replay.kept.empty()) {
      text = "The files of " + subject + " are back where they were, but " + doubt;
    } else {
      // The files that stayed are named here too, so the sentence is true.
      text = "The files of " + subject + " are back where they were, but ";
      for (const path& p : replay.kept) text += changed_since_text(p) + ", and ";
      text += doubt;
    }
    replay.result.problems.push_back(std::move(text));
  }
  return std::move(replay.result);
}

std::expected<std::string, std::string> restore_beside(OrganizeFiles& files, const std::filesystem::path& file,
                                                       const std::filesystem::path& old_place, RestoreMode mode) {
  const path folder = old_place.parent_path();
  const std::string stem = old_place.stem().string();
  const std::string extension = old_place.extension().string();
  path target;
  for (unsigned n = 1;; ++n) {
    const std::string suffix = n == 1 ? "(restored)" : "(restored " + std::to_string(n) + ")";
    target = folder / (stem + " " + suffix + extension);
    auto presence = presence_of(files, target);
    if (!presence) return std::unexpected(presence.error());
    if (!presence->present) break;
  }
  if (mode == RestoreMode::Move) {
    if (auto moved = move_file(files, file, target); !moved) return std::unexpected(moved.error());
  } else {
    CopiedOriginal original;
    if (auto copied = copy_verified(files, file, target, Durability::Now, nullptr, &original); !copied)
      return std::unexpected(copied.error());
    if (auto removed = remove_copied_original(files, file, original, target); !removed)
      return std::unexpected(removed.error().text("couldn't remove " + shown(file)));
  }
  return shown(target);
}

bool same_file_contents(OrganizeFiles& files, const std::filesystem::path& a, const std::filesystem::path& b) {
  auto fa = files.look_through(a);
  auto fb = files.look_through(b);
  if (!fa || !fb || fa->size != fb->size) return false;
  auto ca = file_size_and_crc32(files, a);
  if (!ca) return false;
  auto cb = file_size_and_crc32(files, b);
  return cb && *ca == *cb;
}

std::span<const Entry> keep_copy_entries(std::span<const Entry> entries) {
  size_t start = 0;
  while (start < entries.size() && !std::holds_alternative<CopyStarted>(entries[start])) ++start;
  if (start == entries.size()) return {};
  size_t end = start + 1;
  while (end < entries.size() && !std::holds_alternative<ProjectStarted>(entries[end]) &&
         !std::holds_alternative<RunEnded>(entries[end]))
    ++end;
  return entries.subspan(start, end - start);
}

}  // namespace tarrow
