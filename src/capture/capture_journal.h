// Batches the library could not take, kept on disk until it can. The journal
// is a row of segments, one file each, read in the order of their numbers. A
// batch goes on the end of the newest segment; when its folder refuses it (a
// full disk, a failing one) a new segment begins in the first folder that
// takes it, tried in order: beside the library, the user's runtime folder,
// the temporary folder. So reading the segments in turn gives the batches in
// the order they arrived, whichever folders they had to go to.
//
// Each batch is one line naming the run of the program that wrote it and its
// number in that run. The library records, in the very transaction that
// stores a batch, the highest number of each run it holds (library_facts),
// so a batch is stored once: a torn line, a line written again elsewhere
// after its sync failed, a program ended between storing and forgetting,
// none of them stores anything twice. Segments of earlier runs (and the one
// journal file beside the library that earlier versions kept, one event a
// line) are found when the journal is made.
#pragma once

#include "platform/organize_files.h"
#include "records/capture_event.h"
#include "storage/event_batch.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

// The journal file of earlier versions, beside the library.
inline constexpr std::string_view kLegacyJournalName = "tarrow-studio.capture-journal.jsonl";
// What the segments' names begin with, before the library's key.
inline constexpr std::string_view kJournalNameStart = "tarrow-studio.capture-journal-";
// The library_facts key of a run's highest batch number stored, after this.
inline constexpr std::string_view kJournalStoredFact = "capture_journal_stored:";

// A run's name: unique to this journal of this start of the program.
std::string journal_run_name(uint64_t wall_ms, long process_id);
// A library's key among the journals of a shared folder.
std::string journal_library_key(const std::filesystem::path& library);

// One batch read back. `run` is none for an event of the earlier one-file
// journal, which carries no number.
struct JournalBatch {
  std::optional<std::string> run;
  uint64_t number = 0;
  std::vector<TarrowEvent> events;
};

// What the library holds of a run: its highest batch number, 0 for none.
using StoredOfRun = std::function<std::expected<uint64_t, std::string>(const std::string& run)>;

class CaptureJournal {
 public:
  // `folders`, in the order they are tried; the first is the library's own.
  // Segments of this library already in them are taken up at once.
  CaptureJournal(std::shared_ptr<OrganizeFiles> files, std::vector<std::filesystem::path> folders, std::string key,
                 std::string run);
  ~CaptureJournal();
  CaptureJournal(const CaptureJournal&) = delete;
  CaptureJournal& operator=(const CaptureJournal&) = delete;

  bool empty() const { return segments_.empty(); }
  // Events in the journal not yet stored (as far as it can tell unread).
  uint64_t events() const;
  // The folders its segments lie in, oldest first, each once.
  std::vector<std::filesystem::path> folders_in_use() const;

  // Puts the batch after everything in the journal. On failure (no folder
  // took it) answers the last folder's error, and the journal is as it was.
  std::expected<void, std::string> append(const std::vector<TarrowEvent>& batch);

  // The oldest batch the library does not hold yet, or nothing when the
  // journal is empty. Batches found stored already are passed over; a
  // failure to learn what the library holds is answered.
  std::expected<std::optional<JournalBatch>, std::string> front(const StoredOfRun& stored);
  // The batch front() gave is stored now.
  void pop_front();

  // The library_facts row that records `batch` as stored, for its
  // transaction; nothing for a batch without a run.
  static std::optional<LibraryFact> stored_fact(const JournalBatch& batch);

  struct Segment;

 private:
  void find_segments();
  // Ends a segment that was read to its end and removes its file.
  void finish_front_segment();
  void close_writer();

  std::shared_ptr<OrganizeFiles> files_;
  std::vector<std::filesystem::path> folders_;
  std::string name_start_;
  std::string run_;
  uint64_t next_batch_ = 1;
  uint64_t next_segment_ = 1;
  std::vector<std::unique_ptr<Segment>> segments_;
  std::optional<JournalBatch> front_;
  size_t front_counted_ = 0;
  std::map<std::string, uint64_t> stored_;
};

}  // namespace tarrow
