/*
 * Keeps the record of an organize run as a log of one JSON object per line, and reads it back.
 * create_journal sets up the run folder with the plan, the log and its first entry; the append
 * functions then add lines to the file and, once written, the same entries to the list in memory.
 * read_journal rebuilds that list from the log and reopens the file for appending, and
 * journal_projects turns it into one record per started project. Reading a log is lenient and
 * skips lines it can't decode, while reading the stored plan is strict and answers with an error.
 */
#include "organize/organize_journal.h"

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/text.h"
#include "sets/set_paths.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <set>

namespace tarrow {
namespace {

// The order must be that of the alternatives of Entry, because entry_tag looks a tag up by the
// variant's index. The array's size follows the variant, but a list that is too short still
// compiles, so a new alternative needs its tag added here at the same position, a write_fields
// overload and a branch in decode_object.
constexpr std::array<std::string_view, std::variant_size_v<Entry>> kTags = {
    "runStarted", "copyStarted", "copyDone",  "copyRemoved",     "projectStarted",  "createdDir",
    "copied",     "moved",       "wroteSet",  "setVerified",     "archived",        "markedFolder",
    "historyMoved", "projectDone", "projectRolledBack", "projectUndone", "runEnded",
    "projectUndoStarted", "copyVerified"};

// A run folder taken already moves on by one millisecond; this many tries
// only fail when something keeps making folders in the journal root.
constexpr int kRunFolderTries = 1000;

// The keys written by these overloads are the ones decode_object looks up under the same tag. A
// key changed on one side only makes the reader drop such entries without any error.
void write_fields(JsonWriter& w, const RunStarted& e) { w.field("destination", e.destination); }
void write_fields(JsonWriter& w, const CopyStarted& e) { w.field("path", e.path); }
void write_fields(JsonWriter&, const CopyDone&) {}
void write_fields(JsonWriter&, const CopyRemoved&) {}
void write_fields(JsonWriter& w, const ProjectStarted& e) { w.field("index", e.index).field("name", e.name); }
void write_fields(JsonWriter& w, const CreatedDir& e) { w.field("path", e.path); }
void write_fields(JsonWriter& w, const Copied& e) { w.field("from", e.from).field("to", e.to); }
void write_fields(JsonWriter& w, const Moved& e) { w.field("from", e.from).field("to", e.to); }
void write_fields(JsonWriter& w, const WroteSet& e) { w.field("path", e.path); }
// The crc is widened to 64 bits just for the writer; u32_field checks on reading that it still
// fits 32.
void write_fields(JsonWriter& w, const SetVerified& e) {
  w.field("path", e.path).field("bytes", e.bytes).field("crc", static_cast<uint64_t>(e.crc));
}
void write_fields(JsonWriter& w, const Archived& e) { w.field("from", e.from).field("to", e.to); }
void write_fields(JsonWriter& w, const MarkedFolder& e) { w.field("path", e.path); }
void write_fields(JsonWriter& w, const HistoryMoved& e) { w.field("index", e.index); }
void write_fields(JsonWriter& w, const ProjectDone& e) { w.field("index", e.index); }
void write_fields(JsonWriter& w, const ProjectRolledBack& e) { w.field("index", e.index).field("reason", e.reason); }
void write_fields(JsonWriter& w, const ProjectUndone& e) { w.field("index", e.index); }
void write_fields(JsonWriter& w, const RunEnded& e) { w.field("cancelled", e.cancelled); }
void write_fields(JsonWriter& w, const ProjectUndoStarted& e) { w.field("index", e.index); }
void write_fields(JsonWriter& w, const CopyVerified& e) {
  w.field("path", e.path).field("bytes", e.bytes).field("crc", static_cast<uint64_t>(e.crc));
}

// Parses one JSON text, telling whether any object in it repeats a key.
struct Parsed {
  Json value;
  bool duplicate_key = false;
};

// A repeated key is noticed during parsing, since the finished value keeps only one of the two.
// The check is per object: {"a":1,"b":{"a":2}} passes, {"a":1,"a":2} sets duplicate_key. Text that
// isn't valid JSON gives nothing.
std::optional<Parsed> parse_checking_keys(std::string_view text) {
  Parsed parsed;
  // One element per object or array still open, the innermost last. Objects carry the set of keys
  // seen so far; arrays carry nothing but still need their place, so that each end event removes
  // the element its start event added.
  std::vector<std::optional<std::set<std::string>>> open;
  auto watch = [&](int, Json::parse_event_t event, Json& value) {
    switch (event) {
      case Json::parse_event_t::object_start: open.emplace_back(std::set<std::string>()); break;
      case Json::parse_event_t::array_start: open.emplace_back(std::nullopt); break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!open.empty()) open.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open.empty() && open.back() && !open.back()->insert(value.get<std::string>()).second)
          parsed.duplicate_key = true;
        break;
      default: break;
    }
    // Answering true keeps the element; the callback only watches and filters nothing out.
    return true;
  };
  parsed.value = Json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (parsed.value.is_discarded()) return std::nullopt;
  return parsed;
}

// Field readers of one entry object: each answers nothing for a missing
// field or a value of the wrong kind or range.
std::optional<std::string> text_field(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
std::optional<uint64_t> u64_field(const Json& o, const char* key) {
  auto it = o.find(key);
  // A negative number or one with a fraction isn't stored as unsigned by the parser, so it is
  // refused here rather than converted.
  if (it == o.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<uint64_t>();
}
std::optional<uint32_t> u32_field(const Json& o, const char* key) {
  auto v = u64_field(o, key);
  // Without this test 4294967296 would be cut down to 0 and pass for a real checksum.
  if (!v || *v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(*v);
}
std::optional<bool> bool_field(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// An entry is built only when every field it needs is there with the right type. Otherwise the
// branch falls through to the end and the answer is nothing, the same as for an unknown tag.
// Fields it doesn't know are ignored.
std::optional<Entry> decode_object(const Json& o, std::string_view tag) {
  auto path = [&] { return text_field(o, "path"); };
  auto from_to = [&]() -> std::optional<std::pair<std::string, std::string>> {
    auto from = text_field(o, "from");
    auto to = text_field(o, "to");
    if (!from || !to) return std::nullopt;
    return std::make_pair(std::move(*from), std::move(*to));
  };
  if (tag == "runStarted") {
    if (auto d = text_field(o, "destination")) return RunStarted{*d};
  } else if (tag == "copyStarted") {
    if (auto p = path()) return CopyStarted{*p};
  } else if (tag == "copyDone") {
    return CopyDone{};
  } else if (tag == "copyRemoved") {
    return CopyRemoved{};
  } else if (tag == "projectStarted") {
    auto index = u64_field(o, "index");
    auto name = text_field(o, "name");
    if (index && name) return ProjectStarted{*index, *name};
  } else if (tag == "createdDir") {
    if (auto p = path()) return CreatedDir{*p};
  } else if (tag == "copied") {
    if (auto ft = from_to()) return Copied{ft->first, ft->second};
  } else if (tag == "moved") {
    if (auto ft = from_to()) return Moved{ft->first, ft->second};
  } else if (tag == "wroteSet") {
    if (auto p = path()) return WroteSet{*p};
  } else if (tag == "setVerified") {
    auto p = path();
    auto bytes = u64_field(o, "bytes");
    auto crc = u32_field(o, "crc");
    if (p && bytes && crc) return SetVerified{*p, *bytes, *crc};
  } else if (tag == "archived") {
    if (auto ft = from_to()) return Archived{ft->first, ft->second};
  } else if (tag == "markedFolder") {
    if (auto p = path()) return MarkedFolder{*p};
  } else if (tag == "historyMoved") {
    if (auto i = u64_field(o, "index")) return HistoryMoved{*i};
  } else if (tag == "projectDone") {
    if (auto i = u64_field(o, "index")) return ProjectDone{*i};
  } else if (tag == "projectRolledBack") {
    auto i = u64_field(o, "index");
    auto reason = text_field(o, "reason");
    if (i && reason) return ProjectRolledBack{*i, *reason};
  } else if (tag == "projectUndone") {
    if (auto i = u64_field(o, "index")) return ProjectUndone{*i};
  } else if (tag == "projectUndoStarted") {
    if (auto i = u64_field(o, "index")) return ProjectUndoStarted{*i};
  } else if (tag == "copyVerified") {
    auto p = path();
    auto bytes = u64_field(o, "bytes");
    auto crc = u32_field(o, "crc");
    if (p && bytes && crc) return CopyVerified{*p, *bytes, *crc};
  } else if (tag == "runEnded") {
    if (auto c = bool_field(o, "cancelled")) return RunEnded{*c};
  }
  return std::nullopt;
}

std::string write_failure(const FsError& e) { return std::string(kJournalWriteFailed) + e.text; }

// Writes the given lines in one go and keeps track of whether the file ends in the middle of a
// line. A failed sync counts as a failure too, even though the lines may be whole in the file by
// then.
std::expected<void, std::string> write_lines(Journal& journal, std::string lines, bool sync) {
  if (!journal.file) return std::unexpected(write_failure(fs_error(EBADF)));
  // Closes a line that an earlier write left unfinished. If the file ends in {"op":"mov, the line
  // feed makes that a broken line of its own, which the reader skips; without it the next entry
  // would be glued to it and lost as well. Where nothing had been written, the result is a blank
  // line, which is skipped too.
  if (journal.line_open) lines.insert(lines.begin(), '\n');
  auto written = journal.file->write_all(lines);
  if (written && sync) written = journal.file->sync();
  if (!written) {
    // Part of the lines may be in the file: end that line before the next.
    journal.line_open = true;
    return std::unexpected(write_failure(written.error()));
  }
  journal.line_open = false;
  return {};
}

// Writes the small file whole under a temporary name, forced to the disk,
// then gives it its name (never replacing a file of that name).
std::expected<void, FsError> write_new_file_synced(OrganizeFiles& files, const std::filesystem::path& target,
                                                   std::string_view content) {
  // The temporary file lies in the target's own folder, so giving it its name is a rename within
  // that folder and not a copy.
  const std::filesystem::path temporary = target.parent_path() / ("." + target.filename().string() + ".tarrow-new");
  auto file = files.create_new(temporary);
  if (!file) return std::unexpected(file.error());
  auto done = (*file)->write_all(content);
  // The content is forced out before the rename, so that the final name doesn't appear on a file
  // whose bytes could still be lost.
  if (done) done = (*file)->sync();
  // The file is closed whatever happened before, but a close error is reported only if nothing
  // failed earlier, so the first cause is the one returned.
  if (auto closed = (*file)->close(); done && !closed) done = closed;
  if (done) done = files.rename_new(temporary, target);
  if (!done) {
    (void)files.remove_file(temporary);
    return done;
  }
  return {};
}

}  // namespace

std::string_view entry_tag(const Entry& entry) { return kTags[entry.index()]; }

std::string entry_path(const std::filesystem::path& path) { return path_text(path); }

// The tag goes first, then the entry's own fields: HistoryMoved{3} becomes
// {"op":"historyMoved","index":3} and a line feed.
std::string journal_line(const Entry& entry) {
  JsonWriter w;
  w.begin_object().field("op", entry_tag(entry));
  std::visit([&](const auto& e) { write_fields(w, e); }, entry);
  w.end_object();
  std::string line = w.take();
  line += '\n';
  return line;
}

// Answers nothing for a line that isn't exactly one sound entry: bad UTF-8, broken JSON, a
// repeated key, something other than an object, or no text under "op". A line cut off by a crash
// fails here and so isn't taken for a step.
std::optional<Entry> decode_journal_line(std::string_view line) {
  if (!is_valid_utf8(line)) return std::nullopt;
  auto parsed = parse_checking_keys(line);
  if (!parsed || parsed->duplicate_key || !parsed->value.is_object()) return std::nullopt;
  const Json& o = parsed->value;
  auto op = text_field(o, "op");
  if (!op) return std::nullopt;
  return decode_object(o, *op);
}

// The order of the steps matters: the folder name is claimed first, the plan is stored whole
// before the log exists, and the first entry comes last. A run folder with a log therefore also
// got its plan. A failure on the way returns an error and leaves behind what was made so far.
std::expected<NewJournal, std::string> create_journal(OrganizeFiles& files, const std::filesystem::path& root,
                                                      const OrganizePlan& plan, const Clock& clock) {
  const int64_t ns = clock.wall_ns();
  // A clock before 1970 counts as 0, which keeps a minus sign out of the folder name.
  int64_t ms = ns < 0 ? 0 : ns / 1'000'000;
  const std::string pid = std::to_string(static_cast<long long>(::getpid()));

  if (auto made = make_missing_folders(files, root); !made)
    return std::unexpected(std::string(kJournalCreateFailed) + made.error().error.text);
  std::filesystem::path run;
  // Making the folder is what claims the name, so there is no separate check that another run
  // could slip past. If 1700000000123-42 is taken, 1700000000124-42 is tried next. Only EEXIST
  // leads to another try; any other error, or the thousandth name taken, ends the search.
  for (int attempt = 0;; ++attempt, ++ms) {
    run = root / (std::to_string(ms) + "-" + pid);
    auto made = files.make_folder(run);
    if (made) break;
    if (made.error().code != EEXIST || attempt + 1 >= kRunFolderTries)
      return std::unexpected(std::string(kJournalCreateFailed) + made.error().text);
  }
  if (auto made = files.make_folder(run / std::string(kOriginalsFolder)); !made)
    return std::unexpected(std::string(kJournalCreateFailed) + made.error().text);

  if (auto written = write_new_file_synced(files, run / std::string(kPlanFile), plan_json_pretty(plan)); !written)
    return std::unexpected(std::string(kJournalWriteFailed) + written.error().text);

  auto log = files.create_new(run / std::string(kLogFile));
  if (!log) return std::unexpected(std::string(kJournalStartFailed) + log.error().text);

  // With both markers in place from the beginning, the start-up date fix-up has nothing to repair
  // in this run. Failing to make one doesn't stop the run.
  for (std::string_view marker : {kDatesKeptMarker, kFoldersDatedMarker}) {
    if (auto file = files.create_new(run / std::string(marker))) (void)(*file)->close();
  }
  // The run folder's own entry, and those inside it, survive a power loss.
  (void)files.sync_folder(run);
  (void)files.sync_folder(root);

  NewJournal made{run, Journal{{}, std::move(*log), false}};
  if (auto appended = append_journal_entry(made.journal, RunStarted{plan.destination}); !appended)
    return std::unexpected(appended.error());
  return made;
}

// The file comes first and the list in memory second, so journal.entries holds only entries whose
// write succeeded. After a failure the entry is missing from the list, although part of it may be
// in the file.
std::expected<void, std::string> append_journal_entry(Journal& journal, const Entry& entry, bool sync) {
  if (auto written = write_lines(journal, journal_line(entry), sync); !written) return written;
  journal.entries.push_back(entry);
  return {};
}

// The whole batch goes out in one write with one sync, instead of a sync for each entry. On
// failure none of the entries joins the list in memory, even if some of their lines reached the
// file.
std::expected<void, std::string> append_journal_entries(Journal& journal, std::span<const Entry> entries) {
  if (entries.empty()) return {};
  std::string lines;
  // 128 bytes a line is only an estimate to save reallocations; longer lines still fit.
  lines.reserve(entries.size() * 128);
  for (const Entry& e : entries) lines += journal_line(e);
  if (auto written = write_lines(journal, std::move(lines), true); !written) return written;
  journal.entries.insert(journal.entries.end(), entries.begin(), entries.end());
  return {};
}

// Fails only if the log can't be opened, for reading or for appending. Lines that can't be decoded
// are left out, so positions in entries need not match line numbers in the file.
std::expected<Journal, std::string> read_journal(OrganizeFiles& files, const std::filesystem::path& log) {
  auto reader = files.open_read(log);
  if (!reader) return std::unexpected(std::string(kJournalOpenFailed) + reader.error().text);

  Journal journal;
  journal.entries.reserve(4);
  std::string pending;
  char buffer[8192];
  bool ended_with_line_feed = true;
  bool any_bytes = false;
  auto take_line = [&](std::string_view line) {
    // Accepts lines ended by a carriage return and a line feed as well.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto entry = decode_journal_line(line)) journal.entries.push_back(std::move(*entry));
  };
  for (;;) {
    auto n = (*reader)->read(buffer, sizeof buffer);
    if (!n || *n == 0) break;  // a read error ends the reading like the end does
    any_bytes = true;
    std::string_view chunk(buffer, *n);
    ended_with_line_feed = chunk.back() == '\n';
    size_t start = 0;
    for (size_t i = 0; i < chunk.size(); ++i) {
      if (chunk[i] != '\n') continue;
      // A line that lies whole in the buffer is decoded in place. One that began in an earlier
      // chunk has its first part in pending and is joined up before decoding.
      if (pending.empty()) {
        take_line(chunk.substr(start, i - start));
      } else {
        pending.append(chunk.substr(start, i - start));
        take_line(pending);
        pending.clear();
      }
      start = i + 1;
    }
    // Keeps the bytes after the last line feed for the next chunk; nothing is added when the chunk
    // ends with one.
    pending.append(chunk.substr(start));
  }
  // The last line counts even without its line feed, provided it decodes: the write may have
  // stopped just short of that byte.
  if (!pending.empty()) take_line(pending);
  // Closes the log for reading before it is opened again for appending.
  reader->reset();

  auto appender = files.open_append(log);
  if (!appender) return std::unexpected(std::string(kJournalOpenFailed) + appender.error().text);
  journal.file = std::move(*appender);
  // Lets the first append end a line that was left unfinished. An empty log has none, so it stays
  // false there.
  journal.line_open = any_bytes && !ended_with_line_feed;
  return journal;
}

// Gives each project the half-open range of its entries, from its ProjectStarted to just past its
// last step. For RunStarted, ProjectStarted, CreatedDir, WroteSet, ProjectDone at 0 to 4, the
// range runs from 1 to 4, so the closing entry sets a flag but stays outside.
std::vector<JournalProject> journal_projects(std::span<const Entry> entries) {
  std::vector<JournalProject> projects;
  // Searches from the back, so if an index occurs twice the project started last gets the flag. An
  // index that was never started is ignored.
  auto mark = [&](uint64_t index, bool JournalProject::*flag) {
    for (auto it = projects.rbegin(); it != projects.rend(); ++it) {
      if (it->index == index) {
        (*it).*flag = true;
        return;
      }
    }
  };
  for (size_t p = 0; p < entries.size(); ++p) {
    const Entry& e = entries[p];
    // These belong to the run; without the skip, RunEnded would stretch the range of a last
    // project that was left open.
    if (std::holds_alternative<RunStarted>(e) || std::holds_alternative<RunEnded>(e)) continue;
    if (const auto* started = std::get_if<ProjectStarted>(&e)) {
      projects.push_back({started->name, started->index, p, p + 1, false, false, false, false});
    } else if (const auto* d = std::get_if<ProjectDone>(&e)) {
      mark(d->index, &JournalProject::done);
    } else if (const auto* r = std::get_if<ProjectRolledBack>(&e)) {
      mark(r->index, &JournalProject::rolled_back);
    } else if (const auto* u = std::get_if<ProjectUndone>(&e)) {
      mark(u->index, &JournalProject::undone);
    } else if (const auto* s = std::get_if<ProjectUndoStarted>(&e)) {
      mark(s->index, &JournalProject::undo_started);
    } else if (!projects.empty() && !projects.back().done && !projects.back().rolled_back) {
      projects.back().end = p + 1;
    }
  }
  return projects;
}

namespace {

std::expected<Json, std::string> read_plan_object(OrganizeFiles& files, const std::filesystem::path& run_folder) {
  auto text = read_whole_file(files, run_folder / std::string(kPlanFile));
  if (!text) return std::unexpected(std::string(kJournalReadFailed) + text.error().text);
  auto parsed = parse_checking_keys(*text);
  if (!parsed) return std::unexpected(std::string(kJournalReadFailed) + "plan.json is not valid JSON");
  if (parsed->duplicate_key) return std::unexpected(std::string(kJournalReadFailed) + "plan.json repeats a key");
  if (!parsed->value.is_object()) return std::unexpected(std::string(kJournalReadFailed) + "plan.json is not an object");
  return std::move(parsed->value);
}

}  // namespace

// One bad project refuses the whole plan, so a caller doesn't get a list with gaps. The name is
// required; a missing folder is accepted and leaves that field at its default, but one that isn't
// text is an error.
std::expected<StoredPlan, std::string> read_stored_plan(OrganizeFiles& files, const std::filesystem::path& run_folder) {
  auto plan = read_plan_object(files, run_folder);
  if (!plan) return std::unexpected(plan.error());
  auto it = plan->find("projects");
  if (it == plan->end()) return std::unexpected(std::string(kJournalReadFailed) + missing_field("projects"));
  if (!it->is_array()) return std::unexpected(std::string(kJournalReadFailed) + invalid_type(*it, "a sequence"));
  StoredPlan stored;
  for (const Json& project : *it) {
    if (!project.is_object())
      return std::unexpected(std::string(kJournalReadFailed) + invalid_type(project, "struct StoredProject"));
    auto name = project.find("name");
    if (name == project.end()) return std::unexpected(std::string(kJournalReadFailed) + missing_field("name"));
    if (!name->is_string()) return std::unexpected(std::string(kJournalReadFailed) + invalid_type(*name, "a string"));
    StoredProject p{name->get<std::string>(), {}};
    if (auto folder = project.find("folder"); folder != project.end()) {
      if (!folder->is_string())
        return std::unexpected(std::string(kJournalReadFailed) + invalid_type(*folder, "a string"));
      p.folder = folder->get<std::string>();
    }
    stored.projects.push_back(std::move(p));
  }
  return stored;
}

std::expected<StoredSource, std::string> read_stored_source(OrganizeFiles& files,
                                                            const std::filesystem::path& run_folder) {
  auto plan = read_plan_object(files, run_folder);
  if (!plan) return std::unexpected(plan.error());
  auto it = plan->find("source");
  // A plan without a source isn't an error; the caller gets a default StoredSource and has to
  // allow for that.
  if (it == plan->end()) return StoredSource{};
  if (!it->is_string()) return std::unexpected(std::string(kJournalReadFailed) + invalid_type(*it, "a string"));
  return StoredSource{it->get<std::string>()};
}

}  // namespace tarrow
