// Writing capture events into the event log: one transaction per batch, each
// event labelled with its action as it is stored. One event that cannot be
// stored (its take is gone, its time does not fit the log, a constraint)
// answers none for itself and never sinks the rest of its batch; a busy
// library is retried a few times with the batch kept.
#pragma once

#include "actions/actions.h"
#include "records/capture_event.h"
#include "storage/storage.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarrow {

inline constexpr int kBatchAttempts = 3;

// What a batch left unstored, beyond the events without a take.
struct BatchInsertReport {
  size_t unstored = 0;                   // events that had a take but could not be stored
  std::vector<std::string> reasons;      // one text per unstored event, in batch order
  int attempts = 0;                      // transactions tried (more than 1 after a busy library)
};

// What the one writer of the event log keeps between its batches.
//
// The action-rule state of each take as the last committed batch left it. An
// entry is used only while the take's newest row id is still the one it was
// saved with, so any other change to the take's events makes the batch read
// its state from the library again.
//
// The writer's connection: a new connection reads the library's whole schema
// at its first statement, which costs a batch more than its inserts. It is
// kept only after a batch that committed, and only for the library it was
// opened on (the same path and the same handle's anchor); a handle under
// fault injection never reuses one, so each batch opens as the fault says.
struct ActionStateCache {
  struct Entry {
    int64_t max_event_id = 0;
    ActionRuleState state;
  };
  std::unordered_map<std::string, Entry> sessions;

  struct Writer {
    std::filesystem::path path;
    std::weak_ptr<Connection> anchor;
    Connection connection;
  };
  std::optional<Writer> writer;
};

// How the batch waits before trying a busy library again; none sleeps the
// thread. A test passes its own to decide what the library does meanwhile.
using BatchRetryPause = std::function<void(std::chrono::milliseconds)>;

// A row of library_facts written (or replaced) in the batch's own
// transaction: stored with the events, or not at all.
struct LibraryFact {
  std::string key;
  std::string value;
};

// One optional row id per event, in batch order: none for an event without a
// session id and for an event that could not be stored.
std::expected<std::vector<std::optional<int64_t>>, std::string> insert_event_batch(
    const Storage& storage, const std::vector<TarrowEvent>& events, BatchInsertReport* report = nullptr,
    ActionStateCache* cache = nullptr, const BatchRetryPause& pause = {}, const LibraryFact* fact = nullptr);

// The value of a row of library_facts, or nothing when there is none.
std::expected<std::optional<std::string>, std::string> read_library_fact(const Storage& storage,
                                                                         std::string_view key);

// Whether a take holds no work: not bound to a set file and without any
// readable event of a work type. An unknown id is not empty.
std::expected<bool, std::string> session_is_empty(const Storage& storage, std::string_view session_id);

}  // namespace tarrow
