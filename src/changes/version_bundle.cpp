#include "changes/version_bundle.h"

#include "base/json_write.h"
#include "base/log.h"
#include "changes/clip_queries.h"
#include "changes/creative_moments.h"
#include "changes/parameter_changes_query.h"
#include "changes/projection_rebuild.h"
#include "changes/schema_read.h"
#include "records/change_records.h"
#include "storage/saves_queries.h"
#include "storage/session_queries.h"
#include "storage/storage.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace tarrow {
namespace {

void skip_warning(std::string_view id, std::string_view error) {
  log_warn(kBundleLogTarget, "bundle: skipping " + std::string(id) + " -> " + std::string(error));
}

// Runs `read` on a thread of its own when one can be had, else when its
// result is asked for.
template <class Read>
auto beside(const Read& read) {
  try {
    return std::async(std::launch::async, read);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, read);
  }
}

// The six reads of one take, the first failure (in this order) ending them.
// Each opens its own connection: the two long ones, a long take's events and
// its changes, run beside the others rather than after them.
std::expected<VersionCapture, std::string> read_capture(const Storage& storage, std::string_view id) {
  VersionCapture c;
  auto events = beside([&] { return read_session_events(storage, id); });
  auto moves = beside([&] { return read_parameter_changes(storage, id); });
  auto schema = read_project_schema(storage, id);
  auto notes = read_note_edits(storage, id);
  auto clips = read_timeline_clip_events(storage, id);
  auto moments = read_creative_moments(storage, id);
  auto session = events.get();
  auto changes = moves.get();
  if (!session) return std::unexpected(session.error());
  c.session = std::move(*session);
  if (!schema) return std::unexpected(schema.error());
  c.schema = std::move(*schema);
  if (!changes) return std::unexpected(changes.error());
  c.changes = std::move(*changes);
  if (!notes) return std::unexpected(notes.error());
  c.note_edits = std::move(*notes);
  if (!clips) return std::unexpected(clips.error());
  c.clip_events = std::move(*clips);
  if (!moments) return std::unexpected(moments.error());
  c.moments = std::move(*moments);
  return c;
}

// The ids of `ids` that name a take of the library, read in one statement.
std::expected<std::unordered_set<std::string>, std::string> known_takes(const Storage& storage,
                                                                       const std::vector<std::string>& ids) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  JsonWriter list;
  list.begin_array();
  for (const auto& id : ids) list.value(id);
  list.end_array();
  auto st = conn->prepare("SELECT value FROM json_each(?1) WHERE value IN (SELECT id FROM sessions)");
  if (!st) return std::unexpected(st.error());
  st->bind(1, list.take());
  std::unordered_set<std::string> known;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    known.insert(st->opt_text(0).value_or(""));
  }
  return known;
}

// The latest `rows` events of a take, the changes, note edits and clip
// events made from the first of them on, and its schema and moments whole.
std::expected<VersionCapture, std::string> read_capture_tail(const Storage& storage, std::string_view id,
                                                             size_t rows) {
  VersionCapture c;
  auto session = read_session_tail(storage, id, rows);
  if (!session) return std::unexpected(session.error());
  c.session = std::move(*session);
  const uint64_t from = c.session.events.empty() ? 0 : c.session.events.front().timestamp_ms;
  auto schema = read_project_schema(storage, id);
  if (!schema) return std::unexpected(schema.error());
  c.schema = std::move(*schema);
  auto changes = read_parameter_changes_since(storage, id, from);
  if (!changes) return std::unexpected(changes.error());
  c.changes = std::move(*changes);
  auto notes = read_note_edits(storage, id);
  if (!notes) return std::unexpected(notes.error());
  std::erase_if(*notes, [&](const MidiClipChange& n) { return n.changed_at_ms < from; });
  c.note_edits = std::move(*notes);
  auto clips = read_timeline_clip_events(storage, id);
  if (!clips) return std::unexpected(clips.error());
  std::erase_if(*clips, [&](const ClipChange& n) { return n.changed_at_ms < from; });
  c.clip_events = std::move(*clips);
  auto moments = read_creative_moments(storage, id);
  if (!moments) return std::unexpected(moments.error());
  c.moments = std::move(*moments);
  return c;
}

// What a first look needs to know of each take before reading any: when it
// started and how many events it holds (counted by the index alone).
struct TakeSize {
  uint64_t started_at_ms = 0;
  size_t events = 0;
};

std::expected<std::unordered_map<std::string, TakeSize>, std::string> take_sizes(const Storage& storage,
                                                                               const std::vector<std::string>& ids) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  JsonWriter list;
  list.begin_array();
  for (const auto& id : ids) list.value(id);
  list.end_array();
  auto st = conn->prepare(
      "SELECT sessions.id, sessions.started_at_ms, "
      "(SELECT COUNT(*) FROM events WHERE events.session_id = sessions.id) "
      "FROM sessions WHERE sessions.id IN (SELECT value FROM json_each(?1))");
  if (!st) return std::unexpected(st.error());
  st->bind(1, list.take());
  std::unordered_map<std::string, TakeSize> sizes;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    sizes[st->opt_text(0).value_or("")] = {static_cast<uint64_t>(std::max<int64_t>(st->opt_int64(1).value_or(0), 0)),
                                           static_cast<size_t>(std::max<int64_t>(st->int64(2), 0))};
  }
  return sizes;
}

// One take of a bundle, brought up to date and read (whole, or with
// `tail_rows` only its latest events and what came with them); nothing when
// it is left out, with its warning.
std::expected<std::optional<VersionCapture>, std::string> bundle_capture(const Storage& storage,
                                                                        const std::string& id, bool unknown,
                                                                        std::optional<size_t> tail_rows) {
  // An id the library does not know is skipped before anything is built for
  // it: a rebuild would only try (and fail) to write a projection of nothing.
  if (unknown) {
    skip_warning(id, "Saved session not found: " + id);
    return std::optional<VersionCapture>{};
  }
  auto built = materialize_session_schema(storage, id);
  if (!built) log_warn(kBundleLogTarget, "bundle: materialize failed for " + id + " -> " + built.error());
  auto capture = tail_rows ? read_capture_tail(storage, id, *tail_rows) : read_capture(storage, id);
  if (!capture) {
    skip_warning(id, capture.error());
    return std::optional<VersionCapture>{};
  }
  // A take that exists but could not be brought up to date would answer
  // its last rows as if they were current: the caller would count and
  // show a stale record without knowing. Its failure fails the bundle.
  if (!built) return std::unexpected(built.error());
  return std::optional<VersionCapture>(std::move(*capture));
}

}  // namespace

std::expected<std::vector<ObservedSave>, std::string> visit_version_bundle(
    const Storage& storage, const std::vector<std::string>& session_ids,
    const std::function<void(VersionCapture&)>& visit) {
  // An id the library does not know is skipped before anything is built for
  // it: a rebuild would only try (and fail) to write a projection of nothing.
  const auto known = known_takes(storage, session_ids);
  for (const auto& id : session_ids) {
    auto capture = bundle_capture(storage, id, known && !known->contains(id), std::nullopt);
    if (!capture) return std::unexpected(capture.error());
    if (*capture) visit(**capture);
  }
  return read_observed_saves(storage, session_ids);
}

std::expected<std::optional<VersionCapture>, std::string> read_bundle_capture(const Storage& storage,
                                                                             const std::string& id) {
  const auto known = known_takes(storage, {id});
  return bundle_capture(storage, id, known && !known->contains(id), std::nullopt);
}

std::expected<std::vector<ObservedSave>, std::string> visit_version_bundle_first(
    const Storage& storage, const std::vector<std::string>& session_ids, size_t tail_rows,
    const std::function<void(VersionCapture*, const std::string& id, FirstLookPart part)>& visit) {
  const auto sizes = take_sizes(storage, session_ids);
  // Of the long takes, the one that started last holds the version's newest
  // work: the record opens on it.
  const std::string* latest = nullptr;
  uint64_t latest_start = 0;
  if (sizes) {
    for (const auto& id : session_ids) {
      const auto found = sizes->find(id);
      if (found == sizes->end() || found->second.events <= tail_rows) continue;
      if (!latest || found->second.started_at_ms >= latest_start) {
        latest = &id;
        latest_start = found->second.started_at_ms;
      }
    }
  }
  for (const auto& id : session_ids) {
    // Without the sizes every take is read whole, as the whole bundle reads it.
    bool unknown = false;
    bool is_long = false;
    if (sizes) {
      const auto found = sizes->find(id);
      unknown = found == sizes->end();
      is_long = !unknown && found->second.events > tail_rows;
    }
    if (is_long && latest && *latest != id) {
      visit(nullptr, id, FirstLookPart::Later);
      continue;
    }
    auto capture = bundle_capture(storage, id, unknown, is_long ? std::optional<size_t>(tail_rows) : std::nullopt);
    if (!capture) return std::unexpected(capture.error());
    if (*capture) visit(&**capture, id, is_long ? FirstLookPart::Latest : FirstLookPart::Whole);
  }
  return read_observed_saves(storage, session_ids);
}

std::expected<VersionBundle, std::string> read_version_bundle(const Storage& storage,
                                                              const std::vector<std::string>& session_ids) {
  VersionBundle bundle;
  bundle.captures.reserve(session_ids.size());
  auto saves = visit_version_bundle(storage, session_ids,
                                    [&](VersionCapture& c) { bundle.captures.push_back(std::move(c)); });
  if (!saves) return std::unexpected(saves.error());
  bundle.saves = std::move(*saves);
  return bundle;
}

namespace {

// A reading left unfinished (the page moved on to another version) is let go
// once this many newer ones are held.
constexpr size_t kHeldReadings = 2;

// One long take of a held reading, read and cut into pieces on a thread of
// its own: started before the page asks for it, so that its pieces are ready,
// or on their way, when it does.
struct TakeRead {
  std::mutex lock;
  std::condition_variable ready;
  bool done = false;
  std::expected<std::deque<std::string>, std::string> pieces;
};

std::shared_ptr<TakeRead> start_take_read(const Storage& storage, size_t index, const std::string& id) {
  auto read = std::make_shared<TakeRead>();
  auto work = [read, storage, index, id] {
    std::expected<std::deque<std::string>, std::string> pieces{std::in_place};
    auto capture = read_bundle_capture(storage, id);
    if (!capture) {
      pieces = std::unexpected(capture.error());
    } else if (!*capture) {
      // Left out since the first look (its warning is in the log): the page
      // drops it from the record.
      pieces->push_back(R"({"index":)" + std::to_string(index) + R"(,"skipped":true})");
    } else {
      write_bundle_pieces(**capture, index, kBundlePieceRows, [&](std::string p) { pieces->push_back(std::move(p)); });
    }
    {
      std::lock_guard guard(read->lock);
      read->pieces = std::move(pieces);
      read->done = true;
    }
    read->ready.notify_all();
  };
  try {
    std::thread(work).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the take is read here, before the answer.
    work();
  }
  return read;
}

struct Reading {
  std::string handle;
  Storage storage;
  std::vector<std::pair<size_t, std::string>> pending;
  size_t next_take = 0;
  int64_t next_number = 0;
  std::deque<std::string> pieces;  // of the take being handed out
  std::shared_ptr<TakeRead> ahead;  // the read of pending[next_take], once started
  bool busy = false;                // waiting for its next take
};

struct Held {
  std::mutex lock;
  // Told whenever a reading hands out a piece, begins or ends waiting for a
  // take, or is let go.
  std::condition_variable turn;
  std::deque<Reading> readings;
  uint64_t made = 0;
};

// The page may ask for a few pieces before the one before them is handed
// out, so that the next is on its way while the last is read; such an ask
// waits its turn. One further ahead is missing.
constexpr int64_t kPiecesAhead = 3;

Held& held() {
  static Held h;
  return h;
}

std::string piece_answer(const std::string& capture, bool more) {
  std::string out;
  out.reserve(capture.size() + 32);
  out += R"({"capture":)";
  out += capture;
  out += more ? R"(,"more":true})" : R"(,"more":false})";
  return out;
}

}  // namespace

BundlePieces& BundlePieces::shared() {
  static BundlePieces pieces;
  return pieces;
}

std::string BundlePieces::hold(const Storage& storage, std::vector<std::pair<size_t, std::string>> pending) {
  auto& h = held();
  std::lock_guard guard(h.lock);
  Reading r;
  r.handle = "bundle-" + std::to_string(++h.made);
  r.storage = storage;
  r.pending = std::move(pending);
  // The first take is read at once: the page asks for it as soon as it has
  // drawn the first look.
  if (!r.pending.empty()) r.ahead = start_take_read(storage, r.pending.front().first, r.pending.front().second);
  h.readings.push_back(std::move(r));
  while (h.readings.size() > kHeldReadings) h.readings.pop_front();
  return h.readings.back().handle;
}

std::expected<std::string, std::string> BundlePieces::next(const std::string& handle, int64_t number) {
  auto& h = held();
  std::unique_lock guard(h.lock);
  const auto missing = [&] {
    return std::unexpected("No piece " + std::to_string(number) + " is waiting in the reading " + handle);
  };
  const auto find = [&] {
    return std::find_if(h.readings.begin(), h.readings.end(), [&](const Reading& r) { return r.handle == handle; });
  };
  auto it = find();
  // Every change the wait looks at is told on `turn`; the handout below
  // tells it when done, whichever way it ends.
  struct Told {
    Held& h;
    ~Told() { h.turn.notify_all(); }
  } told{h};
  h.turn.wait(guard, [&] {
    it = find();
    return it == h.readings.end() || number > it->next_number + kPiecesAhead ||
           (!it->busy && number <= it->next_number);
  });
  if (it == h.readings.end() || it->busy || number != it->next_number) return missing();
  while (it->pieces.empty() && it->next_take < it->pending.size()) {
    const auto& [index, id] = it->pending[it->next_take];
    if (!it->ahead) it->ahead = start_take_read(it->storage, index, id);
    const auto read = std::move(it->ahead);
    ++it->next_take;
    // A take's read takes seconds: other readings (a newer version's first
    // look among them) are not held up behind it.
    it->busy = true;
    guard.unlock();
    h.turn.notify_all();
    std::expected<std::deque<std::string>, std::string> pieces{std::in_place};
    {
      std::unique_lock wait(read->lock);
      read->ready.wait(wait, [&] { return read->done; });
      pieces = std::move(read->pieces);
    }
    guard.lock();
    it = find();
    if (it == h.readings.end()) return missing();
    it->busy = false;
    if (!pieces) {
      h.readings.erase(it);
      return std::unexpected(pieces.error());
    }
    it->pieces = std::move(*pieces);
    // The next take is read while this one's pieces are handed out.
    if (it->next_take < it->pending.size()) {
      const auto& [next_index, next_id] = it->pending[it->next_take];
      it->ahead = start_take_read(it->storage, next_index, next_id);
    }
  }
  if (it->pieces.empty()) {
    h.readings.erase(it);
    return missing();
  }
  std::string piece = std::move(it->pieces.front());
  it->pieces.pop_front();
  ++it->next_number;
  const bool more = !it->pieces.empty() || it->next_take < it->pending.size();
  auto answer = piece_answer(piece, more);
  if (!more) h.readings.erase(it);
  return answer;
}

}  // namespace tarrow
