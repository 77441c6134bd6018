/*
 * Words the notices about captured work that waits to be stored, has been stored or is lost. The
 * waiting text turns the raw failure into a plain reason, then says where the events are and what
 * the user should do. All three notices share one sentence for losses, which vanishes when nothing
 * was lost.
 */
#include "capture/keeping_notice.h"

namespace tarrow {
namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Why a write failed, in the user's words, and what will change that.
struct Reason {
  std::string words;
  std::string_view change;  // "there is room"
};

// The first match wins and case counts: "database or disk is full" gives "the disk is full".
// Unmatched text is shown unchanged.
Reason plain_reason(std::string_view failure) {
  if (contains(failure, "disk is full") || contains(failure, "No space left")) return {"the disk is full", "there is room"};
  if (contains(failure, "readonly") || contains(failure, "read-only") || contains(failure, "Permission denied"))
    return {"the library file is read-only", "the library can be written again"};
  if (contains(failure, "locked") || contains(failure, "busy"))
    return {"another program is holding the library", "the library is free again"};
  if (contains(failure, "disk I/O error")) return {"the disk reported an error", "the disk answers again"};
  if (contains(failure, "unable to open")) return {"the library file cannot be opened", "it can be opened again"};
  return {std::string(failure), "the library can be written again"};
}

// 2500 as "2,500".
std::string grouped(uint64_t n) {
  std::string digits = std::to_string(n);
  // Works from the right so earlier positions stay valid: 1234567 becomes 1234,567, then
  // 1,234,567. The index is signed because it drops below zero for short numbers.
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ",");
  return digits;
}

std::string count_text(uint64_t n, std::string_view one, std::string_view many) {
  return grouped(n) + " " + std::string(n == 1 ? one : many);
}

std::string folders_text(const std::vector<std::string>& folders) {
  std::string out;
  for (size_t i = 0; i < folders.size(); ++i) {
    // Three folders read "A, B and C".
    if (i > 0) out += i + 1 == folders.size() ? " and " : ", ";
    out += folders[i];
  }
  return out;
}

// Starts with a space so that it can follow another sentence directly.
std::string lost_sentence(uint64_t lost) {
  if (lost == 0) return "";
  return " " + count_text(lost, "event", "events") + " could not be kept anywhere and " +
         (lost == 1 ? "is" : "are") + " lost.";
}

}  // namespace

std::string keeping_waiting_text(const CaptureKeeping& k, uint64_t lost) {
  // Events still in memory rule this text out even while storing, because the user must then be
  // told to keep the program open.
  if (k.storing && k.in_memory == 0) {
    return "Tarrow can write to its library again and is storing the work that waited: " +
           count_text(k.on_disk, "event is", "events are") + " still to be stored." + lost_sentence(lost);
  }
  const Reason reason = plain_reason(k.failure);
  const std::string change(reason.change);
  std::string text = "Tarrow can't write to its library: " + reason.words + ".";
  const std::string where = folders_text(k.folders);
  // Only events held in memory call for keeping Tarrow open; those on disk are not tied to the
  // running program.
  if (k.in_memory == 0) {
    text += " Your work is kept on disk in " + where + " and will be stored when " + change + ". " +
            count_text(k.on_disk, "event is", "events are") + " waiting to be stored.";
  } else if (k.on_disk == 0) {
    text += " " + count_text(k.in_memory, "event is", "events are") + " held in memory: keep Tarrow open until " +
            change + ".";
  } else {
    text += " " + count_text(k.on_disk, "event is kept", "events are kept") + " on disk in " + where +
            " and will be stored when " + change + "; " + count_text(k.in_memory, "more is", "more are") +
            " held in memory: keep Tarrow open until " + change + ".";
  }
  return text + lost_sentence(lost);
}

std::string keeping_caught_up_text(uint64_t stored, uint64_t lost) {
  return std::string(kKeepingCaughtUpStart) + count_text(stored, "event that waited is", "events that waited are") + " stored." +
         lost_sentence(lost);
}

// Needs a loss of at least one: substr(1) drops the leading space, and on the empty text for zero
// it throws.
std::string keeping_lost_text(uint64_t lost) { return lost_sentence(lost).substr(1); }

}  // namespace tarrow
