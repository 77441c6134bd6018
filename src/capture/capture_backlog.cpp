/*
 * Keeps capture events that could not yet be committed to the library, and words the messages
 * about them. New events wait in memory in `held_`; when that passes its bound, coalescible events
 * are dropped and the oldest of the others move to a journal file, one line each. Whatever is in
 * the journal is therefore older than what is in memory, and front() hands it out first. A caller
 * stores what front() gave and then calls stored_front() with the number stored; hold() and
 * spill_all() must not come between the two, as they can move the events just handed out.
 */
#include "capture/capture_backlog.h"

#include "base/json_read.h"
#include "base/log.h"
#include "capture/capture_context.h"
#include "capture/event_catalog.h"

#include <fstream>
#include <system_error>

namespace tarrow {
namespace {

constexpr std::string_view kTarget = "tarrow_studio_lib::capture_listener";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Why a commit failed, in the user's words, and when the waiting events will
// be stored.
std::pair<std::string, std::string_view> plain_reason(std::string_view failure) {
  // The first match wins, so the order counts: a failure that says both "unable to open" and
  // "Permission denied" is reported as read-only. An unknown failure is passed on in its own
  // words.
  if (contains(failure, "disk is full") || contains(failure, "No space left"))
    return {"the disk is full", "when there is room"};
  if (contains(failure, "readonly") || contains(failure, "read-only") || contains(failure, "Permission denied"))
    return {"the library file is read-only", "when the library can be written again"};
  if (contains(failure, "locked") || contains(failure, "busy"))
    return {"another program is holding the library", "when the library is free again"};
  if (contains(failure, "disk I/O error")) return {"the disk reported an error", "when the disk answers again"};
  if (contains(failure, "unable to open")) return {"the library file cannot be opened", "when it can be opened again"};
  return {std::string(failure), "when the library can be written again"};
}

// 2500 as "2,500".
std::string grouped(uint64_t n) {
  std::string digits = std::to_string(n);
  // Commas go in from the right, so the places still to come don't shift: 1234567 becomes
  // "1234,567", then "1,234,567". The index is signed because it starts at zero or below for
  // numbers of up to three digits, which get no comma.
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ",");
  return digits;
}

std::string count_text(uint64_t n, std::string_view one, std::string_view many) {
  return grouped(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

std::string backlog_waiting_text(std::string_view failure, size_t waiting) {
  const auto [reason, when] = plain_reason(failure);
  return "Tarrow can't write to its library: " + reason + ". Your work is kept and will be stored " +
         std::string(when) + ". " + count_text(waiting, "event is", "events are") + " waiting to be stored.";
}

std::string backlog_caught_up_text(uint64_t stored) {
  return std::string(kBacklogCaughtUpStart) + count_text(stored, "event", "events") +
         " that waited are stored.";
}

// A memory limit of 0 is raised to 1. The journal's lines are only counted here, not parsed, so
// unreadable ones are included; stored_front() subtracts lines in the same way, which keeps the
// count right.
CaptureBacklog::CaptureBacklog(std::optional<std::filesystem::path> journal, size_t memory_limit)
    : journal_(std::move(journal)), memory_limit_(memory_limit < 1 ? 1 : memory_limit) {
  if (!journal_) return;
  std::ifstream in(*journal_, std::ios::binary);
  if (!in) return;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) ++journal_count_;
  }
  if (journal_count_ > 0)
    log_info(kTarget, "CAPTURE JOURNAL: " + std::to_string(journal_count_) + " events from an earlier run wait in " +
                          journal_->filename().string());
}

void CaptureBacklog::hold(std::vector<TarrowEvent> events, ListenerMetrics& metrics, PendingTakeEvents& pending) {
  for (auto& e : events) held_.push_back(std::move(e));
  if (held_.size() <= memory_limit_) return;

  // Oldest Coalescible first: they are the ones the queue also lets go first.
  size_t excess = held_.size() - memory_limit_;
  std::deque<TarrowEvent> kept;
  for (auto& e : held_) {
    if (excess > 0 && event_class(e.event_type) == EventClass::Coalescible) {
      --excess;
      // A dropped event will never be stored, so it is reported to `pending` here. Spilled events
      // are not, since they still wait to be stored.
      pending.done(e);
      metrics.dropped_packets.fetch_add(1);
      continue;
    }
    kept.push_back(std::move(e));
  }
  held_.swap(kept);
  // An excess left over means the loop met no further coalescible event to drop, so everything
  // still in `held_` is of another class.
  if (excess == 0) return;
  if (spill(excess)) return;

  // Nowhere to put them: memory holds up to twice its bound before the
  // oldest protected events are lost, and each loss is counted and said.
  const size_t hard = memory_limit_ * 2;
  if (held_.size() <= hard) return;
  size_t lost = 0;
  while (held_.size() > hard) {
    pending.done(held_.front());
    held_.pop_front();
    ++lost;
    metrics.dropped_packets.fetch_add(1);
    metrics.protected_dropped.fetch_add(1);
  }
  log_error(kTarget, "CAPTURE BACKLOG: " + std::to_string(lost) +
                         " protected events dropped: memory is full and the capture journal cannot be written");
}

bool CaptureBacklog::spill(size_t count) {
  if (!journal_ || count == 0) return false;
  std::string text;
  // The block relies on write_capture_event giving text without a line break, because the journal
  // is read back line by line.
  for (size_t i = 0; i < count && i < held_.size(); ++i) {
    text += write_capture_event(held_[i]);
    text += '\n';
  }
  std::error_code ec;
  // The size before the append is what a failed write is cut back to.
  const auto before = std::filesystem::exists(*journal_, ec) ? std::filesystem::file_size(*journal_, ec) : 0;
  bool written = false;
  {
    std::ofstream out(*journal_, std::ios::binary | std::ios::app);
    if (out) {
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      // Flushing before the check brings out write errors while the events are still in memory;
      // they are erased only after success. The enclosing block closes the stream before the file
      // may be cut back.
      out.flush();
      written = static_cast<bool>(out);
    }
  }
  if (!written) {
    // Part of the block may be on the disk: cut the file back to where it
    // was, so no event is in the journal and in memory at once.
    if (std::filesystem::exists(*journal_, ec)) std::filesystem::resize_file(*journal_, before, ec);
    return false;
  }
  const size_t moved = count < held_.size() ? count : held_.size();
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(moved));
  journal_count_ += moved;
  log_warn(kTarget, "CAPTURE JOURNAL: " + std::to_string(moved) + " waiting events moved to " +
                        journal_->filename().string() + " (" + std::to_string(journal_count_) + " there now)");
  return true;
}

bool CaptureBacklog::spill_all() {
  // Nothing held counts as success, whereas spill() answers false for a count of 0.
  if (held_.empty()) return true;
  return spill(held_.size());
}

// Fills two lists of equal length: the events, with nullopt for an unreadable line, and the file
// offset just behind each line. `limit` counts lines of both kinds. Reading starts at
// `journal_offset_`, which only stored_front() moves, so asking again without storing gives the
// same events.
void CaptureBacklog::read_journal_ahead(size_t limit) {
  journal_ahead_.clear();
  journal_ahead_ends_.clear();
  if (!journal_ || journal_count_ == 0) return;
  std::ifstream in(*journal_, std::ios::binary);
  if (!in) return;
  in.seekg(static_cast<std::streamoff>(journal_offset_));
  uint64_t offset = journal_offset_;
  std::string line;
  size_t skipped = 0;
  while (journal_ahead_.size() < limit && std::getline(in, line)) {
    // The 1 is the line break getline removed: from offset 0, lines of 10 and 20 bytes end at 11
    // and 32. An empty line adds its byte here but gets no entry, as the constructor doesn't count
    // it either.
    offset += line.size() + 1;
    if (line.empty()) continue;
    auto json = parse_json(line);
    // A line that isn't JSON and JSON that isn't an event both end up as an error in `event`, so
    // one branch handles them.
    auto event = json ? read_capture_event(*json) : std::expected<TarrowEvent, std::string>(std::unexpected(json.error()));
    if (!event) {
      // A line cut short when the program stopped mid-write: nothing to store.
      ++skipped;
      journal_ahead_ends_.push_back(offset);
      journal_ahead_.push_back(std::nullopt);
      continue;
    }
    journal_ahead_.push_back(std::move(*event));
    journal_ahead_ends_.push_back(offset);
  }
  if (skipped > 0) log_warn(kTarget, "CAPTURE JOURNAL: " + std::to_string(skipped) + " unreadable lines skipped");
}

// Gives copies, since the events stay here until stored_front() lets them go. Journal and memory
// are never mixed in a batch, so fewer than `limit` may come while more wait. `limit` must be at
// least 1, because an empty read-ahead is taken for the journal's end.
std::vector<TarrowEvent> CaptureBacklog::front(size_t limit) {
  if (journal_count_ > 0) {
    read_journal_ahead(limit);
    if (!journal_ahead_.empty()) {
      std::vector<TarrowEvent> out;
      for (const auto& e : journal_ahead_) {
        if (e) out.push_back(*e);
      }
      if (!out.empty()) return out;
      // Only unreadable lines ahead: pass them and look again.
      stored_front(0);
      return front(limit);
    }
    // The journal ended sooner than counted (cut by hand): it is done.
    journal_count_ = 0;
  }
  std::vector<TarrowEvent> out;
  for (size_t i = 0; i < limit && i < held_.size(); ++i) out.push_back(held_[i]);
  return out;
}

void CaptureBacklog::stored_front(size_t count) {
  if (journal_count_ > 0 && !journal_ahead_.empty()) {
    // `count` counts readable events; unreadable lines among them go too.
    size_t readable = 0;
    size_t lines = 0;
    for (; lines < journal_ahead_.size(); ++lines) {
      if (journal_ahead_[lines]) {
        // Stopping only at the next readable event takes unreadable lines behind the last stored
        // one along. For readable, unreadable, readable and a count of 1, `lines` ends at 2 and
        // the offset moves behind the second line.
        if (readable == count) break;
        ++readable;
      }
    }
    if (lines > 0) journal_offset_ = journal_ahead_ends_[lines - 1];
    journal_count_ = lines >= journal_count_ ? 0 : journal_count_ - lines;
    journal_ahead_.clear();
    journal_ahead_ends_.clear();
    if (journal_count_ == 0) {
      std::error_code ec;
      std::filesystem::remove(*journal_, ec);
      // The next spill creates a new file, which has to be read from its beginning.
      journal_offset_ = 0;
      log_info(kTarget, "CAPTURE JOURNAL: every journalled event is stored; " + journal_->filename().string() +
                            " removed");
    }
    return;
  }
  // Reached when the last batch came from memory; the count is capped at what is held.
  const size_t n = count < held_.size() ? count : held_.size();
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace tarrow
