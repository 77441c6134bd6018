/*
 * Writes refused batches as JSON lines into numbered segment files and reads them back oldest
 * first. append() writes to the last segment while its writer works and otherwise starts a new
 * file in the first folder that takes one. front() splits the first segment into lines, passes
 * over those the library already holds, and keeps handing out the same batch until pop_front() is
 * called. A segment's file is removed only once it has been read to its end. The class takes no
 * lock of its own, so calls must not overlap.
 */
#include "capture/capture_journal.h"

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/log.h"
#include "base/sha256.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>

namespace tarrow {
namespace {

constexpr std::string_view kTarget = "tarrow_studio_lib::capture_listener";
constexpr std::string_view kSegmentEnd = ".jsonl";
constexpr size_t kReadPiece = 64 * 1024;
// Only the journal's own owner reads what it captured.
constexpr uint32_t kPrivateFile = 0600;

// Every event of a line begins so, and nothing else in it can: the event's
// texts are JSON strings, whose quotes are escaped.
size_t events_in_line(std::string_view line) {
  static constexpr std::string_view kEventStart = "{\"id\":";
  size_t n = 0;
  for (size_t at = line.find(kEventStart); at != std::string_view::npos; at = line.find(kEventStart, at + 1)) ++n;
  return n;
}

// The whole text must be decimal digits that fit 64 bits: "7" gives 7, while "", "7x" and an
// overflowing number give nothing.
std::optional<uint64_t> number_of(std::string_view text) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::string fs_text(const FsError& e) { return e.text.empty() ? "error " + std::to_string(e.code) : e.text; }

// A line read back: a batch of this journal, or one event of the earlier one.
std::optional<JournalBatch> read_line(std::string_view line) {
  auto json = parse_json(line);
  if (!json) return std::nullopt;
  JournalBatch batch;
  // The "events" key tells the two forms apart. A line without it is taken as one bare event, and
  // its batch keeps no run and number 0.
  if (json->is_object() && json->contains("events")) {
    const auto run = json->find("run");
    const auto number = json->find("batch");
    const auto events = json->find("events");
    if (run == json->end() || !run->is_string() || number == json->end() || !number->is_number_unsigned() ||
        !events->is_array())
      return std::nullopt;
    batch.run = run->get<std::string>();
    batch.number = number->get<uint64_t>();
    for (const auto& e : *events) {
      auto event = read_capture_event(e);
      // One unreadable event rejects the whole line, so a batch is never handed on with part of
      // its events missing.
      if (!event) return std::nullopt;
      batch.events.push_back(std::move(*event));
    }
    return batch;
  }
  auto event = read_capture_event(*json);
  if (!event) return std::nullopt;
  batch.events.push_back(std::move(*event));
  return batch;
}

}  // namespace

// One journal file and how far it has been read. Only the last segment can have a writer, because
// append() closes the old one before it adds another; segments found at start have none and are
// only read.
struct CaptureJournal::Segment {
  std::filesystem::path file;
  uint64_t number = 0;
  // Batches may still be put on its end.
  std::unique_ptr<WriteHandle> writer;
  std::unique_ptr<ReadHandle> reader;
  // Bytes read from the file but not yet taken as lines. The reader is already past them, so
  // dropping them would lose events.
  std::string unread;
  // Events of its lines not yet read back and stored.
  uint64_t events = 0;
};

// Joins time, process and a counter with dots: 1000, 42 and the first journal of the process give
// "1000.42.1".
std::string journal_run_name(uint64_t wall_ms, long process_id) {
  // Journals made in one process within one millisecond are runs apart too.
  static std::atomic<uint64_t> made{0};
  return std::to_string(wall_ms) + "." + std::to_string(process_id) + "." + std::to_string(++made);
}

// The path is normalised by its text alone, so "/a/./b" and "/a/b" share a key, but a link and its
// target do not. The first 16 hex digits of the hash keep file names short.
std::string journal_library_key(const std::filesystem::path& library) {
  return sha256_hex(library.lexically_normal().string()).substr(0, 16);
}

CaptureJournal::CaptureJournal(std::shared_ptr<OrganizeFiles> files, std::vector<std::filesystem::path> folders,
                               std::string key, std::string run)
    : files_(std::move(files)),
      folders_(std::move(folders)),
      name_start_(std::string(kJournalNameStart) + key + "-"),
      run_(std::move(run)) {
  find_segments();
}

CaptureJournal::~CaptureJournal() { close_writer(); }

// Collects the segments from all folders first and sorts them afterwards, since consecutive
// segments may lie in different folders. A folder that cannot be listed is passed over.
void CaptureJournal::find_segments() {
  std::vector<std::unique_ptr<Segment>> found;
  for (size_t i = 0; i < folders_.size(); ++i) {
    auto names = files_->list_names(folders_[i]);
    if (!names) continue;
    for (const auto& name : *names) {
      std::optional<uint64_t> number;
      if (i == 0 && name == kLegacyJournalName) {
        // Zero sorts the earlier one-file journal before the numbered segments, which start at 1.
        number = 0;
      } else if (name.starts_with(name_start_) && name.ends_with(kSegmentEnd)) {
        std::string_view rest(name);
        rest.remove_prefix(name_start_.size());
        // The number ends at the first dash: a rest of "7-1000.42.1.jsonl" gives 7. A name without
        // a number there is left alone.
        number = number_of(rest.substr(0, rest.find('-')));
      }
      if (!number) continue;
      auto segment = std::make_unique<Segment>();
      segment->file = folders_[i] / name;
      segment->number = *number;
      found.push_back(std::move(segment));
    }
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a->number < b->number; });
  for (auto& segment : found) {
    // The file is read whole here only to count its events; front() opens it again and reads it in
    // pieces.
    auto content = read_whole_file(*files_, segment->file);
    if (!content) {
      log_warn(kTarget, "CAPTURE JOURNAL: " + segment->file.string() + " cannot be read: " + fs_text(content.error()));
      continue;
    }
    const uint64_t events = events_in_line(*content);
    // New segments must sort after those found: with 5 as the highest number, the next one made is
    // 6.
    next_segment_ = std::max(next_segment_, segment->number + 1);
    if (events == 0 && content->find('\n') == std::string::npos) {
      // Nothing in it but perhaps a torn start: nothing to store.
      (void)files_->remove_file(segment->file);
      continue;
    }
    segment->events = events;
    log_info(kTarget, "CAPTURE JOURNAL: " + std::to_string(events) + " events from an earlier run wait in " +
                          segment->file.string());
    segments_.push_back(std::move(segment));
  }
}

uint64_t CaptureJournal::events() const {
  uint64_t n = 0;
  for (const auto& s : segments_) n += s->events;
  return n;
}

std::vector<std::filesystem::path> CaptureJournal::folders_in_use() const {
  std::vector<std::filesystem::path> out;
  for (const auto& s : segments_) {
    const auto folder = s->file.parent_path();
    if (std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(folder);
  }
  return out;
}

// The result of closing is ignored: append() has already synced each batch it reported as kept.
void CaptureJournal::close_writer() {
  if (segments_.empty() || !segments_.back()->writer) return;
  (void)segments_.back()->writer->close();
  segments_.back()->writer.reset();
}

std::expected<void, std::string> CaptureJournal::append(const std::vector<TarrowEvent>& batch) {
  if (batch.empty()) return {};
  // The number is used up only when the batch is kept. A copy written to another folder after a
  // failure therefore carries the same number, which is how front() recognises the second one.
  const uint64_t number = next_batch_;
  JsonWriter head;
  head.begin_object().field("run", run_).field("batch", number).end_object();
  std::string line = head.take();
  // Drops the closing brace so the events can follow inside the same object: {"run":"r","batch":3}
  // becomes {"run":"r","batch":3,"events":...}. The line break at the end marks the line as whole.
  line.pop_back();
  line += ",\"events\":" + write_capture_events(batch) + "}\n";

  std::string failure;
  if (!segments_.empty() && segments_.back()->writer) {
    Segment& newest = *segments_.back();
    auto written = newest.writer->write_all(line);
    if (written) written = newest.writer->sync();
    if (written) {
      ++next_batch_;
      newest.events += batch.size();
      return {};
    }
    // Whatever reached the file stays there: a torn line is passed over when
    // it is read, a whole one by its number once the copy below is stored.
    failure = newest.file.parent_path().string() + ": " + fs_text(written.error());
    log_warn(kTarget, "CAPTURE JOURNAL: " + newest.file.string() + " takes no more -> " + fs_text(written.error()));
    close_writer();
  }
  for (const auto& folder : folders_) {
    if (auto made = make_missing_folders(*files_, folder); !made) {
      failure = folder.string() + ": " + fs_text(made.error().error);
      continue;
    }
    const auto file = folder / (name_start_ + std::to_string(next_segment_) + "-" + run_ + std::string(kSegmentEnd));
    auto writer = files_->create_new(file);
    if (!writer) {
      failure = folder.string() + ": " + fs_text(writer.error());
      continue;
    }
    // Counted up as soon as the file exists, so a folder that fails later leaves a gap in the
    // numbers. Only their order matters.
    ++next_segment_;
    (void)files_->set_permissions(file, kPrivateFile);
    auto written = (*writer)->write_all(line);
    if (written) written = (*writer)->sync();
    // Syncing the file does not make its name last; the folder is synced too, so the new file can
    // be found after a crash.
    if (written) written = files_->sync_folder(folder);
    if (!written) {
      failure = folder.string() + ": " + fs_text(written.error());
      (void)(*writer)->close();
      (void)files_->remove_file(file);
      continue;
    }
    auto segment = std::make_unique<Segment>();
    segment->file = file;
    segment->number = next_segment_ - 1;
    segment->writer = std::move(*writer);
    segment->events = batch.size();
    segments_.push_back(std::move(segment));
    ++next_batch_;
    log_warn(kTarget, "CAPTURE JOURNAL: keeping the events the library refused in " + file.string());
    return {};
  }
  return std::unexpected(failure.empty() ? std::string("no folder to keep a journal in") : failure);
}

// Both handles are let go before the file is removed. If the removal fails, the segment is
// forgotten here all the same, and a later start that finds the file passes over its numbered
// batches by what the library has recorded.
void CaptureJournal::finish_front_segment() {
  Segment& s = *segments_.front();
  if (!s.unread.empty())
    log_warn(kTarget, "CAPTURE JOURNAL: the torn end of " + s.file.string() + " is passed over");
  if (s.writer) (void)s.writer->close();
  s.reader.reset();
  if (auto removed = files_->remove_file(s.file); !removed && !is_absent(removed.error()))
    log_warn(kTarget, "CAPTURE JOURNAL: " + s.file.string() + " could not be removed: " + fs_text(removed.error()));
  else
    log_info(kTarget, "CAPTURE JOURNAL: every event of " + s.file.string() + " is stored; the file is removed");
  segments_.erase(segments_.begin());
}

std::expected<std::optional<JournalBatch>, std::string> CaptureJournal::front(const StoredOfRun& stored) {
  // A batch handed out stays at the front until pop_front(), so a caller whose store failed gets
  // the same one again.
  if (front_) return front_;
  while (!segments_.empty()) {
    Segment& s = *segments_.front();
    if (!s.reader) {
      auto reader = files_->open_read(s.file);
      if (!reader && is_absent(reader.error())) {
        log_warn(kTarget, "CAPTURE JOURNAL: " + s.file.string() + " is gone; " + std::to_string(s.events) +
                              " events it held cannot be stored");
        segments_.erase(segments_.begin());
        continue;
      }
      // Any failure other than absence keeps the segment in place and stops here; going on to the
      // next one would break arrival order.
      if (!reader) return std::unexpected(s.file.string() + ": " + fs_text(reader.error()));
      s.reader = std::move(*reader);
    }
    size_t end = s.unread.find('\n');
    while (end == std::string::npos) {
      const size_t had = s.unread.size();
      s.unread.resize(had + kReadPiece);
      auto n = s.reader->read(s.unread.data() + had, kReadPiece);
      if (!n) {
        // Cuts off the room made for this piece, so the next try does not take its filler bytes
        // for file content.
        s.unread.resize(had);
        return std::unexpected(s.file.string() + ": " + fs_text(n.error()));
      }
      s.unread.resize(had + *n);
      if (*n == 0) break;
      // The search starts at the new bytes, as those before them are known to hold no line break.
      end = s.unread.find('\n', had);
    }
    if (end == std::string::npos) {
      // Read to its end. The newest segment may still grow (its unread end
      // is a line being written, which cannot be: writes are whole lines),
      // so a segment read to its end is done with either way.
      finish_front_segment();
      continue;
    }
    const std::string line = s.unread.substr(0, end);
    s.unread.erase(0, end + 1);
    const size_t counted = events_in_line(line);
    auto batch = read_line(line);
    if (!batch) {
      log_warn(kTarget, "CAPTURE JOURNAL: an unreadable line of " + s.file.string() + " is passed over");
      // The subtraction stops at zero, because a line whose sync failed may be whole in the file
      // without ever having been counted.
      s.events -= std::min<uint64_t>(s.events, counted);
      continue;
    }
    if (batch->run) {
      // The library is asked once per run; after that the answer is kept here and raised by
      // pop_front().
      auto it = stored_.find(*batch->run);
      if (it == stored_.end()) {
        auto held = stored(*batch->run);
        if (!held) {
          // Read again next time: the line is put back.
          s.unread.insert(0, line + "\n");
          return std::unexpected(held.error());
        }
        it = stored_.emplace(*batch->run, *held).first;
      }
      // With 5 as the highest number stored, batches 1 to 5 are passed over and 6 is handed out.
      // Numbers start at 1, so 0 for a run with nothing stored passes over none.
      if (batch->number <= it->second) {
        s.events -= std::min<uint64_t>(s.events, counted);
        continue;
      }
    }
    front_counted_ = counted;
    front_ = std::move(*batch);
    return front_;
  }
  return std::optional<JournalBatch>();
}

// To be called only after the library has committed the batch, as it will not be handed out again.
// The first segment is still the one the batch came from: front() drops no segment while a batch
// is out, and append() adds only at the end.
void CaptureJournal::pop_front() {
  if (!front_) return;
  if (!segments_.empty()) {
    Segment& s = *segments_.front();
    s.events -= std::min<uint64_t>(s.events, front_counted_);
  }
  if (front_->run) {
    auto& held = stored_[*front_->run];
    // Raises the kept number without asking the library again, so another copy of this batch
    // further on is passed over.
    held = std::max(held, front_->number);
  }
  front_.reset();
  front_counted_ = 0;
}

// Batch 3 of run "r" gives the key "capture_journal_stored:r" with the value "3". It has to be
// committed together with the events, or a crash between the two could store them twice.
std::optional<LibraryFact> CaptureJournal::stored_fact(const JournalBatch& batch) {
  if (!batch.run) return std::nullopt;
  return LibraryFact{std::string(kJournalStoredFact) + *batch.run, std::to_string(batch.number)};
}

}  // namespace tarrow
