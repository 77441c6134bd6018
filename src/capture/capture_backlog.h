// Events the library could not take yet. When a batch fails to commit (a full
// disk, a read-only or busy library, a failing disk) its events wait here, in
// arrival order, and the worker tries again until they are stored. Memory is
// bounded: past the bound the oldest Coalescible events go first, and when only
// protected events are left the oldest of them move to a journal file beside
// the library. Every journalled event is older than every event still held in
// memory, so storing the journal first and memory after keeps arrival order;
// a journal left by an earlier run is stored first of all.
#pragma once

#include "capture/metrics.h"
#include "records/capture_event.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

class PendingTakeEvents;

inline constexpr size_t kBacklogMemoryLimit = 65'536;
inline constexpr std::string_view kCaptureJournalName = "tarrow-studio.capture-journal.jsonl";

// The sentence the page and the metrics show while events wait, for the
// failure text of the commit that kept them.
std::string backlog_waiting_text(std::string_view failure, size_t waiting);
// The sentence shown once everything that waited is stored begins so.
inline constexpr std::string_view kBacklogCaughtUpStart = "Tarrow can write to its library again: ";
std::string backlog_caught_up_text(uint64_t stored);

class CaptureBacklog {
 public:
  // Without a journal path nothing is spilled: past the bound the oldest
  // protected events are dropped and counted instead.
  explicit CaptureBacklog(std::optional<std::filesystem::path> journal, size_t memory_limit = kBacklogMemoryLimit);

  bool empty() const { return held_.empty() && journal_count_ == 0; }
  size_t waiting() const { return held_.size() + journal_count_; }
  size_t in_memory() const { return held_.size(); }
  size_t in_journal() const { return journal_count_; }

  // Adds events that failed to be stored, after everything already waiting,
  // then keeps the memory bound.
  void hold(std::vector<TarrowEvent> events, ListenerMetrics& metrics, PendingTakeEvents& pending);

  // The oldest waiting events, at most `limit`, still waiting until
  // stored_front says they are stored.
  std::vector<TarrowEvent> front(size_t limit);
  // The first `count` events that front gave are in the library now.
  void stored_front(size_t count);

  // Moves everything held in memory to the journal (the worker is ending and
  // memory goes with it). False when the journal could not take them.
  bool spill_all();

 private:
  bool spill(size_t count);
  void read_journal_ahead(size_t limit);

  std::optional<std::filesystem::path> journal_;
  size_t memory_limit_;
  std::deque<TarrowEvent> held_;
  // Journal lines not yet stored, and where the next of them starts.
  size_t journal_count_ = 0;
  uint64_t journal_offset_ = 0;
  // Journal events read ahead by front(), with the offset after each.
  std::vector<std::optional<TarrowEvent>> journal_ahead_;
  std::vector<uint64_t> journal_ahead_ends_;
};

}  // namespace tarrow
