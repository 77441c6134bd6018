#include "changes/version_bundle.h"

#include "base/json_write.h"
#include "base/log.h"
#include "changes/clip_queries.h"
#include "changes/creative_moments.h"
#include "changes/parameter_changes_query.h"
#include "changes/projection_rebuild.h"
#include "changes/schema_read.h"
#include "platform/cpu_share.h"
#include "records/change_records.h"
#include "storage/saves_queries.h"
#include "storage/session_queries.h"
#include "storage/storage.h"

#include <algorithm>
#include <atomic>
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

// Rebuilds of a bundle's takes are made one at a time: each is one write
// transaction, and a second (a take read ahead beside another) would only
// wait for the library's write lock, with a time limit a long rebuild can
// outlast.
std::mutex& rebuilds() {
  static std::mutex m;
  return m;
}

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
std::expected<VersionCapture, std::string> read_capture(const Storage& storage, std::string_view id, ReadStop stop) {
  VersionCapture c;
  auto events = beside([&] { return read_session_events(storage, id, stop); });
  auto moves = beside([&] { return read_parameter_changes(storage, id, stop); });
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
                                                                        std::optional<size_t> tail_rows,
                                                                        ReadStop stop = {}) {
  // An id the library does not know is skipped before anything is built for
  // it: a rebuild would only try (and fail) to write a projection of nothing.
  if (unknown) {
    skip_warning(id, "Saved session not found: " + id);
    return std::optional<VersionCapture>{};
  }
  auto built = [&]() -> std::expected<void, std::string> {
    std::lock_guard one_at_a_time(rebuilds());
    // Given up while another take was being rebuilt: this one is left as it is.
    if (stop.asked()) return {};
    return materialize_session_schema(storage, id);
  }();
  if (!built) log_warn(kBundleLogTarget, "bundle: materialize failed for " + id + " -> " + built.error());
  if (stop.asked()) return std::unexpected(kReadGivenUp);
  auto capture = tail_rows ? read_capture_tail(storage, id, *tail_rows) : read_capture(storage, id, stop);
  // A read given up is no fault of the take's: nothing is said of it.
  if (stop.asked()) return std::unexpected(kReadGivenUp);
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
                                                                             const std::string& id, ReadStop stop) {
  const auto known = known_takes(storage, {id});
  return bundle_capture(storage, id, known && !known->contains(id), std::nullopt, stop);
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

// Takes a reading reads ahead of the page at most, beside the one whose
// pieces it is handing out: one, and one more for each idle core up to this.
// Each holds a long take's records while it is read (a hundred megabytes for
// a hundred thousand events), then its pieces (a third of that).
constexpr size_t kTakesAheadAtMost = 3;

size_t takes_ahead() { return 1 + std::min(kTakesAheadAtMost - 1, idle_cores()); }

// One long take of a held reading, read and cut into pieces on a thread of
// its own: started before the page asks for it, so that its pieces are ready,
// or on their way, when it does.
struct TakeRead {
  std::mutex lock;
  std::condition_variable ready;
  bool done = false;
  std::expected<std::deque<std::string>, std::string> pieces;
};

// How many take reads are under way, so that one can wait for none to be.
class UnderWay {
 public:
  void begin() {
    std::lock_guard guard(lock_);
    ++count_;
  }
  void end() {
    {
      std::lock_guard guard(lock_);
      --count_;
    }
    none_.notify_all();
  }
  void wait_for_none() {
    std::unique_lock guard(lock_);
    none_.wait(guard, [&] { return count_ == 0; });
  }

 private:
  std::mutex lock_;
  std::condition_variable none_;
  size_t count_ = 0;
};

UnderWay& under_way() {
  static UnderWay u;
  return u;
}

// Set when a reading is let go: its reads still under way stop at their next
// step or batch of rows instead of reading what no one will ask for.
using Gone = std::shared_ptr<std::atomic<bool>>;

// Starts more reads of the reading `handle`, as many as the idle cores
// allow, when it is still held.
void read_more(const std::string& handle);

std::shared_ptr<TakeRead> start_take_read(const Storage& storage, size_t index, const std::string& id,
                                          const Gone& gone, const std::string& handle) {
  auto read = std::make_shared<TakeRead>();
  auto work = [read, storage, index, id, gone, handle](bool own_thread) {
    std::expected<std::deque<std::string>, std::string> pieces{std::in_place};
    const ReadStop stop{gone.get()};
    auto capture = gone->load() ? std::expected<std::optional<VersionCapture>, std::string>(
                                      std::unexpected(kReadGivenUp))
                                : read_bundle_capture(storage, id, stop);
    if (!capture) {
      pieces = std::unexpected(capture.error());
    } else if (!*capture) {
      // Left out since the first look (its warning is in the log): the page
      // drops it from the record.
      pieces->push_back(R"({"index":)" + std::to_string(index) + R"(,"skipped":true})");
    } else if (!gone->load()) {
      write_bundle_pieces(**capture, index, kBundlePieceRows, [&](std::string p) { pieces->push_back(std::move(p)); });
    }
    {
      std::lock_guard guard(read->lock);
      read->pieces = std::move(pieces);
      read->done = true;
    }
    read->ready.notify_all();
    // The first take is read alone, on every idle core; once it is read the
    // ones after it are begun side by side while its pieces are handed out.
    // (A read made in place is made with the readings' lock held.)
    if (own_thread && !gone->load()) read_more(handle);
    under_way().end();
  };
  under_way().begin();
  try {
    std::thread(work, true).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the take is read here, before the answer.
    work(false);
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
  // The reads of pending[next_take], pending[next_take + 1], … in order,
  // started ahead of the page.
  std::deque<std::shared_ptr<TakeRead>> ahead;
  Gone gone = std::make_shared<std::atomic<bool>>(false);
  size_t most_ahead = 0;  // 0: as many as the idle cores allow
  bool busy = false;      // waiting for its next take
};

size_t ahead_limit(const Reading& r) { return r.most_ahead ? r.most_ahead : takes_ahead(); }

// Starts the reads of the takes after those already started, as many as the
// idle cores allow.
void read_ahead(Reading& r, size_t most) {
  while (r.ahead.size() < most && r.next_take + r.ahead.size() < r.pending.size()) {
    const auto& [index, id] = r.pending[r.next_take + r.ahead.size()];
    r.ahead.push_back(start_take_read(r.storage, index, id, r.gone, r.handle));
  }
}

void let_go(Reading& r) { r.gone->store(true); }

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

namespace {

void read_more(const std::string& handle) {
  auto& h = held();
  std::lock_guard guard(h.lock);
  const auto it =
      std::find_if(h.readings.begin(), h.readings.end(), [&](const Reading& r) { return r.handle == handle; });
  if (it != h.readings.end()) read_ahead(*it, ahead_limit(*it));
}

}  // namespace

BundlePieces& BundlePieces::shared() {
  static BundlePieces pieces;
  return pieces;
}

void BundlePieces::settle() { under_way().wait_for_none(); }

std::string BundlePieces::hold(const Storage& storage, std::vector<std::pair<size_t, std::string>> pending,
                              size_t most_ahead) {
  auto& h = held();
  std::lock_guard guard(h.lock);
  Reading r;
  r.handle = "bundle-" + std::to_string(++h.made);
  r.storage = storage;
  r.pending = std::move(pending);
  // The first take is read at once: the page asks for it as soon as it has
  // drawn the first look. The others follow once it is read.
  r.most_ahead = most_ahead;
  read_ahead(r, 1);
  h.readings.push_back(std::move(r));
  while (h.readings.size() > kHeldReadings) {
    let_go(h.readings.front());
    h.readings.pop_front();
  }
  h.turn.notify_all();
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
    read_ahead(*it, 1);
    const auto read = std::move(it->ahead.front());
    it->ahead.pop_front();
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
      let_go(*it);
      h.readings.erase(it);
      return std::unexpected(pieces.error());
    }
    it->pieces = std::move(*pieces);
    // The next takes are read while this one's pieces are handed out.
    read_ahead(*it, ahead_limit(*it));
  }
  if (it->pieces.empty()) {
    let_go(*it);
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
