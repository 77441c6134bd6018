#include "storage/session_queries.h"

#include "storage/row_columns.h"

#include "base/text.h"
#include "platform/cpu_share.h"
#include "platform/large_memory.h"
#include "storage/sql_util.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>

namespace tarrow {
namespace {

// The columns of a take's record both queries share, up to its latest
// activity: the projects table must be joined as `projects`.
constexpr std::string_view kTakeRecordColumns =
    "SELECT sessions.id, sessions.project_id, sessions.capture_name, "
    "COALESCE(sessions.capture_status, CASE WHEN sessions.ended_at_ms IS NULL THEN 'active' ELSE "
    "'complete' END) AS capture_status, "
    "COALESCE(sessions.project_name, projects.ableton_name) AS project_name, "
    "COALESCE(sessions.project_path, projects.ableton_path) AS project_path, "
    "sessions.als_path, COALESCE(sessions.take_origin, 'recorded') AS take_origin, sessions.display_name, "
    "sessions.started_at_ms, sessions.ended_at_ms, ";

// One take's record without its counts: a timeline counts its events as it
// reads them, and counting them first would read every row twice. Its
// latest activity is then the latest event's store time, when it has one.
std::string session_head_sql() {
  return std::string(kTakeRecordColumns) +
         "COALESCE(sessions.ended_at_ms, sessions.started_at_ms, sessions.created_at_ms) AS last_updated_at_ms, "
         "0 AS event_count, NULL, NULL "
         "FROM sessions LEFT JOIN projects ON projects.id = sessions.project_id WHERE sessions.id = ?1";
}

// The events of each take are counted in one grouped pass over the events
// table, then joined to the takes: grouping the joined rows by every session
// column instead would sort every event row of the library on each poll.
std::string saved_sessions_sql(bool filtered) {
  const std::string filter = filtered ? "WHERE sessions.id = ?1 " : "";
  return std::string(kTakeRecordColumns) +
         "COALESCE(counts.last_created_at_ms, sessions.ended_at_ms, sessions.started_at_ms, "
         "sessions.created_at_ms) AS last_updated_at_ms, "
         "COALESCE(counts.event_count, 0) AS event_count, "
         "counts.creative_event_count, counts.heartbeat_count "
         "FROM sessions LEFT JOIN ("
         "SELECT session_id, MAX(created_at_ms) AS last_created_at_ms, COUNT(id) AS event_count, "
         "SUM(CASE WHEN action_id = id AND action_cause = 'unknown' THEN 1 ELSE 0 END) AS creative_event_count, "
         "SUM(CASE WHEN event_type = 'heartbeat' THEN 1 ELSE 0 END) AS heartbeat_count "
         "FROM events " +
         std::string(filtered ? "WHERE session_id = ?1 " : "WHERE session_id IS NOT NULL ") +
         "GROUP BY session_id) AS counts ON counts.session_id = sessions.id "
         "LEFT JOIN projects ON projects.id = sessions.project_id " +
         filter + "ORDER BY last_updated_at_ms DESC";
}

// Checked column reads: a required column that is NULL or of another kind
// fails the whole read with a clear text instead of a made-up value.
std::expected<std::string, std::string> req_text(const Statement& st, int col, const char* name) {
  if (st.column_type(col) != SQLITE_TEXT)
    return std::unexpected(std::string("Invalid column type for ") + name + " at index " + std::to_string(col));
  return st.text(col);
}

std::expected<int64_t, std::string> req_int(const Statement& st, int col, const char* name) {
  if (st.column_type(col) != SQLITE_INTEGER)
    return std::unexpected(std::string("Invalid column type for ") + name + " at index " + std::to_string(col));
  return st.int64(col);
}

std::optional<uint64_t> integer_u64(const Statement& st, int col) {
  if (st.column_type(col) != SQLITE_INTEGER) return std::nullopt;
  const int64_t v = st.int64(col);
  if (v < 0) return std::nullopt;
  return static_cast<uint64_t>(v);
}

std::expected<SavedSession, std::string> read_session_row(const Statement& st) {
  SavedSession s;
  auto id = req_text(st, 0, "id");
  auto status = req_text(st, 3, "capture_status");
  auto origin = req_text(st, 7, "take_origin");
  auto started = req_int(st, 9, "started_at_ms");
  auto updated = req_int(st, 11, "last_updated_at_ms");
  auto count = req_int(st, 12, "event_count");
  if (!id) return std::unexpected(id.error());
  if (!status) return std::unexpected(status.error());
  if (!origin) return std::unexpected(origin.error());
  for (const auto* r : {&started, &updated, &count})
    if (!*r) return std::unexpected(r->error());

  s.id = std::move(*id);
  s.project_id = st.opt_text(1);
  s.capture_name = st.opt_text(2);
  s.capture_status = std::move(*status);
  s.project_name = st.opt_text(4);
  s.project_path = st.opt_text(5);
  s.als_path = st.opt_text(6);
  s.take_origin = std::move(*origin);
  s.display_name = st.opt_text(8);
  s.started_at_ms = clamped_u64(*started);
  s.ended_at_ms = integer_u64(st, 10);
  s.last_updated_at_ms = clamped_u64(*updated);
  s.event_count = clamped_u64(*count);
  s.creative_event_count = clamped_u64(st.opt_int64(13).value_or(0));
  s.heartbeat_count = clamped_u64(st.opt_int64(14).value_or(0));
  const bool named = s.capture_name && !trim_text(*s.capture_name).empty();
  s.name = named ? *s.capture_name : session_display_name(s.id, *started);
  return s;
}

std::string events_sql() {
  return std::string(
             "SELECT id, source, event_type, timestamp_ms, title, description, "
             "CASE WHEN event_type IN (") +
         std::string(kSnapshotEventTypes) +
         ") THEN NULL ELSE payload END AS payload, "
         "session_id, track_name, track_type, device_id, device_name, device_chain, parameter_name, "
         "parameter_value, previous_parameter_value, parameter_value_percent, previous_parameter_value_percent, "
         "clip_name, sample_name, file_path, bpm, playing, parameter_display_value, "
         "previous_parameter_display_value, parameter_is_quantized, "
         "(action_id = id AND action_cause = 'unknown') AS creative, action_id, action_cause, created_at_ms "
         "FROM events WHERE session_id = ?1 ORDER BY timestamp_ms ASC, id ASC";
}

// One result row of the events statement, each column looked up once: a
// timeline asks some thirty columns of every row, several of them twice.
// The values and their texts last until the statement steps on.
class EventRow {
 public:
  static constexpr int kColumns = 30;

  explicit EventRow(const Statement& st) {
    for (int i = 0; i < kColumns; ++i) values_[i] = sqlite3_column_value(st.get(), i);
  }

  int type(int col) const { return sqlite3_value_type(values_[col]); }
  int64_t int64(int col) const { return sqlite3_value_int64(values_[col]); }
  std::string_view text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(values_[col]));
    if (!p) return {};
    return {p, static_cast<size_t>(sqlite3_value_bytes(values_[col]))};
  }
  std::optional<std::string_view> opt_text(int col) const {
    if (type(col) == SQLITE_NULL) return std::nullopt;
    return text(col);
  }
  std::optional<double> opt_real(int col) const {
    if (type(col) == SQLITE_NULL) return std::nullopt;
    return sqlite3_value_double(values_[col]);
  }
  std::optional<int64_t> opt_int64(int col) const {
    if (type(col) == SQLITE_NULL) return std::nullopt;
    return int64(col);
  }
  std::optional<bool> opt_flag(int col) const {
    if (type(col) == SQLITE_NULL) return std::nullopt;
    return int64(col) != 0;
  }

  std::expected<int64_t, std::string> required_int(int col, const char* name) const {
    if (type(col) != SQLITE_INTEGER) return std::unexpected(invalid(col, name));
    return int64(col);
  }
  std::expected<std::string_view, std::string> required_text(int col, const char* name) const {
    if (type(col) != SQLITE_TEXT) return std::unexpected(invalid(col, name));
    return text(col);
  }

 private:
  static std::string invalid(int col, const char* name) {
    return std::string("Invalid column type for ") + name + " at index " + std::to_string(col);
  }

  sqlite3_value* values_[kColumns];
};

// The names of a JSON object's top-level keys, found in one pass over its
// text without building anything, or nothing when the text is not an object
// this pass can read with certainty (a key spelled with an escape, or text
// that is not well formed): the caller then falls back to searching the text.
class TopLevelKeys {
 public:
  explicit TopLevelKeys(std::string_view text) : text_(text) { known_ = scan(); }

  bool known() const { return known_; }
  bool has(std::string_view key) const {
    if (!(mask_ & bit(key))) return false;
    for (size_t i = 0; i < count_; ++i)
      if (keys_[i] == key) return true;
    return false;
  }

 private:
  static constexpr size_t kMaxKeys = 24;

  // A key's mark among 64, from its length and its ends: most keys asked
  // of a payload are not in it, and their mark alone says so.
  static uint64_t bit(std::string_view key) {
    if (key.empty()) return 1;
    const auto first = static_cast<unsigned char>(key.front());
    const auto last = static_cast<unsigned char>(key.back());
    return uint64_t{1} << ((key.size() * 7 + first * 3 + last) & 63);
  }

  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }
  // Past the closing quote of the string whose opening quote is at `at_`.
  bool skip_string() {
    for (++at_; at_ < text_.size(); ++at_) {
      if (text_[at_] == '\\') {
        ++at_;
      } else if (text_[at_] == '"') {
        ++at_;
        return true;
      }
    }
    return false;
  }
  // Past one value: a string, a nested object or array (strings inside
  // skipped whole, so their brackets do not count), or a bare word.
  bool skip_value() {
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '"') return skip_string();
    if (c == '{' || c == '[') {
      int depth = 0;
      while (at_ < text_.size()) {
        const char d = text_[at_];
        if (d == '"') {
          if (!skip_string()) return false;
          continue;
        }
        if (d == '{' || d == '[') ++depth;
        if (d == '}' || d == ']') {
          if (--depth == 0) {
            ++at_;
            return true;
          }
        }
        ++at_;
      }
      return false;
    }
    const size_t start = at_;
    while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '}' && text_[at_] != ' ' && text_[at_] != '\t' &&
           text_[at_] != '\n' && text_[at_] != '\r')
      ++at_;
    return at_ > start;
  }
  bool scan() {
    skip_space();
    if (at_ >= text_.size() || text_[at_] != '{') return false;
    ++at_;
    skip_space();
    if (at_ < text_.size() && text_[at_] == '}') return true;
    while (true) {
      skip_space();
      if (at_ >= text_.size() || text_[at_] != '"') return false;
      const size_t start = ++at_;
      while (at_ < text_.size() && text_[at_] != '"' && text_[at_] != '\\') ++at_;
      if (at_ >= text_.size() || text_[at_] != '"') return false;
      if (count_ == kMaxKeys) return false;
      keys_[count_] = text_.substr(start, at_ - start);
      mask_ |= bit(keys_[count_++]);
      ++at_;
      skip_space();
      if (at_ >= text_.size() || text_[at_] != ':') return false;
      ++at_;
      skip_space();
      if (!skip_value()) return false;
      skip_space();
      if (at_ >= text_.size()) return false;
      if (text_[at_] == '}') return true;
      if (text_[at_] != ',') return false;
      ++at_;
    }
  }

  std::string_view text_;
  size_t at_ = 0;
  std::array<std::string_view, kMaxKeys> keys_;
  size_t count_ = 0;
  uint64_t mask_ = 0;
  bool known_ = false;
};

// A row's payload, parsed at most once and only when a field needs it: a
// field whose column holds a value never looks, and a key the payload does
// not hold at its top level needs no parse either. The top-level keys are
// found in one pass per row, as a timeline asks some twenty fields of each of
// a hundred thousand payloads; a payload that pass cannot read is searched
// for the key's text instead (a key it does not hold literally, in a text
// without a \u escape that could spell it, is not there).
class LazyPayload {
 public:
  explicit LazyPayload(std::optional<std::string_view> text) : text_(text) {
    if (text_) keys_.emplace(*text_);
  }

  const Json* object_with_any(std::initializer_list<std::string_view> keys) {
    if (!text_) return nullptr;
    if (!may_hold(keys)) return nullptr;
    if (!tried_) {
      tried_ = true;
      parsed_ = parse_payload(*text_);
    }
    return parsed_ && parsed_->is_object() ? &*parsed_ : nullptr;
  }

 private:
  bool may_hold(std::initializer_list<std::string_view> keys) const {
    if (keys_->known()) {
      for (auto key : keys)
        if (keys_->has(key)) return true;
      return false;
    }
    if (text_->find("\\u") != std::string_view::npos) return true;
    for (auto key : keys) {
      std::string quoted = "\"";
      quoted += key;
      quoted += '"';
      if (text_->find(quoted) != std::string_view::npos) return true;
    }
    return false;
  }

  std::optional<std::string_view> text_;
  std::optional<TopLevelKeys> keys_;
  std::optional<Json> parsed_;
  bool tried_ = false;
};

// The first key holding a string with a non-blank character, as it stands
// in the parsed payload.
std::optional<std::string_view> payload_text_view(const Json& payload, std::initializer_list<std::string_view> keys) {
  if (!payload.is_object()) return std::nullopt;
  for (auto key : keys) {
    const auto it = payload.find(key);
    if (it == payload.end() || !it->is_string()) continue;
    const auto& s = it->get_ref<const std::string&>();
    if (!trim_text(s).empty()) return std::string_view(s);
  }
  return std::nullopt;
}

// Fills `e` where it already stands (in the list being read, or the one
// record a written timeline reuses) rather than moving a record of some
// thirty fields into place, and answers whether the event counts as
// creative. A view's texts point into the row and into `p`, so they last
// until the statement steps on.
template <class Text>
std::expected<bool, std::string> read_timeline_row(const EventRow& st, LazyPayload& p, BasicTimelineEvent<Text>& e) {
  auto id = st.required_int(0, "id");
  if (!id) return std::unexpected(id.error());
  auto ts = st.required_int(3, "timestamp_ms");
  if (!ts) return std::unexpected(ts.error());
  auto source = st.required_text(1, "source");
  if (!source) return std::unexpected(source.error());
  auto type = st.required_text(2, "event_type");
  if (!type) return std::unexpected(type.error());
  auto title = st.required_text(4, "title");
  if (!title) return std::unexpected(title.error());
  auto description = st.required_text(5, "description");
  if (!description) return std::unexpected(description.error());

  char digits[24];
  e.id.assign(digits, std::to_chars(digits, digits + sizeof digits, *id).ptr);
  e.type = *type;
  e.timestamp_ms = clamped_u64(*ts);
  e.summary = *title;
  e.title = *title;
  e.description = *description;
  e.source = *source;
  e.payload = st.opt_text(6);
  e.session_id = st.opt_text(7);
  using Keys = std::initializer_list<std::string_view>;
  auto text = [&](int col, Keys keys) -> std::optional<std::string_view> {
    if (auto v = st.opt_text(col)) return v;
    const Json* j = p.object_with_any(keys);
    return j ? payload_text_view(*j, keys) : std::nullopt;
  };
  auto number = [&](int col, Keys keys) -> std::optional<double> {
    if (auto v = st.opt_real(col)) return v;
    const Json* j = p.object_with_any(keys);
    return j ? payload_number(*j, keys) : std::nullopt;
  };
  auto flag = [&](int col, Keys keys) -> std::optional<bool> {
    if (auto v = st.opt_flag(col)) return v;
    const Json* j = p.object_with_any(keys);
    return j ? payload_flag(*j, keys) : std::nullopt;
  };
  auto only_payload_text = [&](Keys keys) -> std::optional<std::string_view> {
    const Json* j = p.object_with_any(keys);
    return j ? payload_text_view(*j, keys) : std::nullopt;
  };
  auto only_payload_number = [&](Keys keys) -> std::optional<double> {
    const Json* j = p.object_with_any(keys);
    return j ? payload_number(*j, keys) : std::nullopt;
  };

  e.track = text(8, {"track", "track_name"});
  e.track_type = text(9, {"track_type"});
  e.device_id = text(10, {"device_id", "deviceId"});
  e.device = text(11, {"device", "device_name"});
  e.device_chain = text(12, {"device_chain", "chain"});
  e.parameter = text(13, {"parameter", "parameter_name"});
  e.parameter_value = number(14, {"parameter_value", "value"});
  e.previous_parameter_value = number(15, {"previous_parameter_value", "previous_value", "before_value"});
  e.parameter_value_percent =
      number(16, {"parameter_value_percent", "value_percent", "parameter_percent", "normalized_percent"});
  e.previous_parameter_value_percent =
      number(17, {"previous_parameter_value_percent", "previous_value_percent", "before_value_percent"});
  e.clip_name = text(18, {"clip_name", "clip"});
  e.sample_name = text(19, {"sample_name", "sample"});
  e.file_path = text(20, {"file_path", "path"});
  e.bpm = number(21, {"bpm", "tempo"});
  e.playing = flag(22, {"playing", "is_playing"});
  e.parameter_display_value = text(23, {"parameter_display_value", "display_value"});
  e.previous_parameter_display_value = text(24, {"previous_parameter_display_value", "previous_display_value"});
  e.parameter_is_quantized = flag(25, {"parameter_is_quantized", "is_quantized"});
  e.observed_arrangement_position = only_payload_text({"observed_arrangement_position"});
  e.observed_arrangement_beats = only_payload_number({"observed_arrangement_beats"});
  e.arrangement_start_beats = only_payload_number({"arrangement_start_beats"});
  e.arrangement_end_beats = only_payload_number({"arrangement_end_beats"});
  e.is_heartbeat = e.type == "heartbeat";
  e.action_id = st.opt_int64(27);
  e.action_cause = st.opt_text(28);
  return st.opt_int64(26).value_or(0) != 0;
}

// What the rows read tell the take's record: its counts and its latest
// activity (the latest store time of its events).
struct RowTally {
  uint64_t events = 0;
  uint64_t creative = 0;
  uint64_t heartbeats = 0;
  std::optional<int64_t> last_stored;

  void add(const RowTally& other) {
    events += other.events;
    creative += other.creative;
    heartbeats += other.heartbeats;
    if (other.last_stored && (!last_stored || *other.last_stored > *last_stored)) last_stored = other.last_stored;
  }
  void apply_to(SavedSession& session) const {
    if (last_stored) session.last_updated_at_ms = clamped_u64(*last_stored);
    session.event_count = events;
    session.creative_event_count = creative;
    session.heartbeat_count = heartbeats;
  }
};

// Steps `st` (the events statement) to its end: `sink.next()` gives the
// record each row fills and `sink.add` takes it filled.
template <class Sink>
std::expected<RowTally, std::string> read_event_rows(Statement& st, Sink& sink) {
  RowTally tally;
  while (true) {
    auto row = st.step();
    if (!row) return std::unexpected("Failed to collect saved session events: " + row.error());
    if (!*row) break;
    const EventRow columns(st);
    LazyPayload payload(columns.opt_text(6));
    auto& e = sink.next();
    const auto counts = read_timeline_row(columns, payload, e);
    if (!counts) return std::unexpected("Failed to collect saved session events: " + counts.error());
    // Looked at from the first row on: a range of a take split across
    // threads may hold fewer rows than lie between two looks.
    if constexpr (requires { sink.stopped(); }) {
      if (tally.events % ReadStop::kRowsBetweenLooks == 0 && sink.stopped()) return std::unexpected(kReadGivenUp);
    }
    ++tally.events;
    tally.creative += *counts;
    tally.heartbeats += e.is_heartbeat;
    if (columns.type(29) == SQLITE_INTEGER && (!tally.last_stored || columns.int64(29) > *tally.last_stored))
      tally.last_stored = columns.int64(29);
    sink.add(e);
  }
  return tally;
}

// The take's record as the timeline tells it, its counts not yet known.
std::expected<SavedSession, std::string> read_take_head(Connection& conn, std::string_view session_id) {
  auto head = conn.prepare(session_head_sql());
  if (!head) return std::unexpected("Failed to prepare saved sessions query: " + head.error());
  head->bind(1, session_id);
  if (head->bind_error()) return std::unexpected("Failed to read saved sessions: " + *head->bind_error());
  auto row = head->step();
  if (!row) return std::unexpected("Failed to collect saved sessions: " + row.error());
  if (!*row) return std::unexpected("Saved session not found: " + std::string(session_id));
  auto s = read_session_row(*head);
  if (!s) return std::unexpected("Failed to collect saved sessions: " + s.error());
  return std::move(*s);
}

// How many rows the take holds, counted by the index alone: room to make
// for them, not a count the answer states.
size_t count_take_rows(Connection& conn, std::string_view session_id) {
  auto count = conn.prepare("SELECT COUNT(*) FROM events WHERE session_id = ?1");
  if (!count) return 0;
  count->bind(1, session_id);
  if (auto row = count->step(); row && *row) return clamped_u64(count->int64(0));
  return 0;
}

// Reads a take's record, then its events one row at a time: `sink.start`
// hears the record (its counts not yet known) and about how many rows to
// make room for, then the rows go to the sink as read_event_rows hands them.
// Answers the record with its counts taken from the rows read.
template <class Sink>
std::expected<SavedSession, std::string> read_timeline(Connection& conn, std::string_view session_id, Sink& sink,
                                                       size_t expected) {
  auto session = read_take_head(conn, session_id);
  if (!session) return session;
  auto st = conn.prepare(events_sql());
  if (!st) return std::unexpected("Failed to prepare session events query: " + st.error());
  st->bind(1, session_id);
  if (st->bind_error()) return std::unexpected("Failed to read saved session events: " + *st->bind_error());
  sink.start(*session, expected);
  auto tally = read_event_rows(*st, sink);
  if (!tally) return std::unexpected(tally.error());
  tally->apply_to(*session);
  return session;
}

// The events kept as records, each filled where it stands in the list.
struct EventList {
  std::vector<TimelineEvent>& events;
  ReadStop stop;

  bool stopped() const { return stop.asked(); }
  void start(const SavedSession&, size_t expected) { reserve_large(events, expected); }
  TimelineEvent& next() { return events.emplace_back(); }
  void add(const TimelineEvent&) {}
};

// A detail's opening, up to the key of its events: `{`, the take's sixteen
// keys, then `"events":`.
std::string detail_opening(const SavedSession& session) {
  JsonWriter w;
  w.begin_object();
  write_session_fields(w, session);
  w.key("events");
  return w.take();
}

// Event objects written one after another into a text, comma between, one
// reused record holding each row's texts where they lie; `room` bytes are
// left in front of them. For a large text read alone, a thread puts memory
// under it ahead of the writing (`ahead`); when the take is read in ranges
// at once the cores are already at work on the rows, and a memory thread
// for each range would only crowd them.
class EventsText {
 public:
  EventsText(std::string& out, size_t room, size_t expected_rows, bool ahead) : out_(out) {
    // A timeline event's object runs to some 700 bytes with short texts;
    // room asked for and never written costs no memory.
    out_.reserve(room + 2 + expected_rows * 1024);
    advise_large_pages(out_.data(), out_.capacity());
    out_.assign(room, ' ');
    base_ = out_.data();
    if (ahead) ahead_.emplace(out_.data(), out_.capacity());
  }
  ~EventsText() { done(); }
  EventsText(const EventsText&) = delete;
  EventsText& operator=(const EventsText&) = delete;

  TimelineEventView& next() { return event_; }
  void add(const TimelineEventView& e) {
    append_timeline_event(out_, e, written_++ > 0);
    if (out_.size() < reported_ + kReportEvery) return;
    reported_ = out_.size();
    if (!ahead_) return;
    // A text that outgrew its room has moved; the old block is not followed.
    if (out_.data() != base_) {
      ahead_->stop();
    } else {
      ahead_->written(reported_);
    }
  }
  // No more events: the memory thread stops.
  void done() {
    if (ahead_) ahead_->stop();
  }
  size_t written() const { return written_; }

 private:
  static constexpr size_t kReportEvery = size_t{1} << 20;

  std::string& out_;
  size_t written_ = 0;
  TimelineEventView event_;
  const char* base_ = nullptr;
  size_t reported_ = 0;
  std::optional<MemoryAhead> ahead_;
};

// The whole answer written as the rows are read. The take's counts come
// only after the rows, so the answer starts with room for the longest
// opening its counts could give; the real one is put at the end of that
// room and the room left in front of it dropped (the one move of the text).
// Events read elsewhere (later ranges of the take) join it at the end.
class AnswerWriter {
 public:
  explicit AnswerWriter(std::string& out) : out_(out) {}

  // `expected_rows`: every row of the take, those joined later included,
  // so that joining them finds the room already made.
  void start(const SavedSession& session, size_t expected_rows) { start(session, expected_rows, true); }
  void start(const SavedSession& session, size_t expected_rows, bool ahead) {
    SavedSession widest = session;
    widest.last_updated_at_ms = widest.event_count = widest.creative_event_count = widest.heartbeat_count =
        std::numeric_limits<uint64_t>::max();
    room_ = detail_opening(widest).size() + 1;
    events_.emplace(out_, room_, expected_rows, ahead);
    out_.back() = '[';
  }
  TimelineEventView& next() { return events_->next(); }
  void add(const TimelineEventView& e) { events_->add(e); }
  // Rows read: the memory thread is no longer needed.
  void done() { events_->done(); }

  // `later`: the events of the following ranges, in order, each as a run of
  // event objects with commas between (empty when a range held none).
  void finish(const SavedSession& session, const std::vector<std::string>& later = {}) {
    done();
    const std::string opening = detail_opening(session);
    const size_t spare = room_ - 1 - opening.size();
    out_.replace(spare, opening.size(), opening);
    if (spare) out_.erase(0, spare);
    bool any = events_->written() > 0;
    for (const auto& part : later) {
      if (part.empty()) continue;
      if (any) out_ += ',';
      out_ += part;
      any = true;
    }
    out_ += "]}";
  }

 private:
  std::string& out_;
  size_t room_ = 0;
  std::optional<EventsText> events_;
};

// A take's rows are read in ranges of the order they are given in (time,
// then id), each on a connection and thread of its own, when the take is
// long enough for that to pay and cores are idle to do it.
constexpr size_t kSplitFromRows = 5000;
constexpr size_t kMostRanges = 4;
// Room made for a take's answer at the start, in rows: past it the text
// grows as it goes (a take whose ids span far more rows than it holds).
constexpr size_t kRoomForRowsAtMost = 1'000'000;

// Where a range starts in the read order: the time and id of its first row.
struct RangeStart {
  int64_t timestamp = 0;
  int64_t id = 0;
  auto operator<=>(const RangeStart&) const = default;
};

// The events statement limited to one range: from `from` on (when given)
// and before `to` (when given). A time shared by many rows may hold a
// range's bound, so the id decides within it.
std::string range_events_sql(bool from, bool to) {
  std::string where;
  if (from) where += " AND timestamp_ms >= ?2 AND (timestamp_ms > ?2 OR id >= ?3)";
  if (to) where += " AND timestamp_ms <= ?4 AND (timestamp_ms < ?4 OR id < ?5)";
  std::string sql = events_sql();
  sql.insert(sql.find(" ORDER BY"), where);
  return sql;
}

// Connections that all read one state of the library. While one connection
// holds the write lock no change can land, so reads begun on the others
// before it lets go all see the same state. Nothing when the lock is not
// had soon (a write under way) or a connection cannot be opened: the caller
// then reads on one connection, as it always could.
// `first` (open, outside a transaction) is the first of them; `count` in all.
std::optional<std::vector<Connection*>> connections_in_one_state(const Storage& storage, Connection& first,
                                                                  size_t count, std::vector<Connection>& opened) {
  constexpr int kLockWaitMs = 20;
  auto fence = open_connection(storage);
  if (!fence) return std::nullopt;
  sqlite3_busy_timeout(fence->get(), kLockWaitMs);
  if (!fence->exec("BEGIN IMMEDIATE")) return std::nullopt;
  opened.clear();
  opened.reserve(count - 1);
  std::vector<Connection*> readers{&first};
  // A read inside a transaction keeps the state it first saw until the
  // transaction ends.
  constexpr std::string_view kBeginRead = "BEGIN; SELECT 1 FROM events LIMIT 1";
  bool ok = first.exec(kBeginRead).has_value();
  for (size_t i = 1; ok && i < count; ++i) {
    auto conn = open_connection(storage);
    ok = conn && conn->exec(kBeginRead);
    if (ok) readers.push_back(&opened.emplace_back(std::move(*conn)));
  }
  (void)fence->exec("ROLLBACK");
  if (!ok) {
    (void)first.exec("ROLLBACK");
    return std::nullopt;
  }
  return readers;
}

// The lowest and highest id of the take's rows, each found in one step of
// the index: every row lies between them, so their span bounds how many
// rows there are without counting them (exactly, for a take whose rows
// were stored one after another, as a capture stores them).
struct IdSpan {
  int64_t low = 0;
  int64_t high = -1;
  size_t rows() const { return high >= low ? static_cast<size_t>(high - low) + 1 : 0; }
};

std::expected<IdSpan, std::string> take_id_span(Connection& conn, std::string_view session_id) {
  // Two statements: SQLite finds a lone MIN or MAX in the index at once,
  // both in one statement by reading every row.
  auto end = [&](const char* sql) -> std::expected<std::optional<int64_t>, std::string> {
    auto st = conn.prepare(sql);
    if (!st) return std::unexpected("Failed to prepare session events query: " + st.error());
    st->bind(1, session_id);
    auto row = st->step();
    if (!row) return std::unexpected("Failed to collect saved session events: " + row.error());
    if (!*row || st->column_type(0) != SQLITE_INTEGER) return std::nullopt;
    return st->int64(0);
  };
  auto low = end("SELECT MIN(id) FROM events WHERE session_id = ?1");
  if (!low) return std::unexpected(low.error());
  auto high = end("SELECT MAX(id) FROM events WHERE session_id = ?1");
  if (!high) return std::unexpected(high.error());
  if (!*low || !*high) return IdSpan{};
  return IdSpan{**low, **high};
}

// The starts of ranges 1..parts-1: the take's first row at or after each
// even step through its ids. Stored in time order, the rows then fall about
// evenly into the ranges; in any order the ranges still hold every row once,
// as their starts are put in the read order and kept only once each. A
// start whose time is not an integer is not used.
std::expected<std::vector<RangeStart>, std::string> range_starts(Connection& conn, std::string_view session_id,
                                                                 const IdSpan& span, size_t parts) {
  auto st = conn.prepare(
      "SELECT timestamp_ms, id FROM events WHERE session_id = ?1 AND id >= ?2 ORDER BY id ASC LIMIT 1");
  if (!st) return std::unexpected("Failed to prepare session events query: " + st.error());
  std::vector<RangeStart> starts;
  const auto rows = static_cast<int64_t>(span.rows());
  for (size_t k = 1; k < parts; ++k) {
    st->reset();
    st->bind(1, session_id).bind(2, span.low + rows * static_cast<int64_t>(k) / static_cast<int64_t>(parts));
    auto row = st->step();
    if (!row) return std::unexpected("Failed to collect saved session events: " + row.error());
    if (*row && st->column_type(0) == SQLITE_INTEGER) starts.push_back({st->int64(0), st->int64(1)});
  }
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  return starts;
}

// Reads one range of the take's rows on `conn` into `sink`.
template <class Sink>
std::expected<RowTally, std::string> read_range(Connection& conn, std::string_view session_id,
                                                const RangeStart* from, const RangeStart* to, Sink& sink) {
  auto st = conn.prepare(range_events_sql(from != nullptr, to != nullptr));
  if (!st) return std::unexpected("Failed to prepare session events query: " + st.error());
  st->bind(1, session_id);
  if (from) st->bind(2, from->timestamp).bind(3, from->id);
  if (to) st->bind(4, to->timestamp).bind(5, to->id);
  if (st->bind_error()) return std::unexpected("Failed to read saved session events: " + *st->bind_error());
  return read_event_rows(*st, sink);
}

// Reads range 0 here with `first` and every later range k with `later(k)`,
// each on a thread of its own (or here, after range 0, when no thread can
// be had: a range's connection still holds the same state), and adds up
// their tallies. The first range to fail, in the read order, answers for
// the whole; what a range threw is thrown again here, as a read in one go
// would have thrown it.
template <class First, class Later>
std::expected<RowTally, std::string> read_ranges_side_by_side(size_t ranges, First first, Later later) {
  std::vector<std::expected<RowTally, std::string>> tallies(ranges, RowTally{});
  std::vector<std::exception_ptr> thrown(ranges);
  auto read = [&](size_t k) {
    try {
      tallies[k] = k == 0 ? first() : later(k);
    } catch (...) {
      thrown[k] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(ranges - 1);
  std::vector<size_t> inline_ranges;
  for (size_t k = 1; k < ranges; ++k) {
    try {
      threads.emplace_back(read, k);
    } catch (const std::system_error&) {
      inline_ranges.push_back(k);
    }
  }
  read(0);
  for (const size_t k : inline_ranges) read(k);
  for (auto& t : threads) t.join();
  RowTally tally;
  for (size_t k = 0; k < ranges; ++k) {
    if (thrown[k]) std::rethrow_exception(thrown[k]);
    if (!tallies[k]) return std::unexpected(tallies[k].error());
    tally.add(*tallies[k]);
  }
  return tally;
}

// The answer read in `parts` ranges at once, the first on `conn`. Nothing
// when the connections for it cannot be had; the caller then reads the take
// in one go on `conn`.
std::optional<std::expected<TimelineAnswer, std::string>> read_timeline_in_ranges(const Storage& storage,
                                                                                  Connection& conn,
                                                                                  std::string_view session_id,
                                                                                  size_t parts) {
  std::vector<Connection> opened;
  auto conns = connections_in_one_state(storage, conn, parts, opened);
  if (!conns) return std::nullopt;
  using Result = std::expected<TimelineAnswer, std::string>;
  auto session = read_take_head(conn, session_id);
  if (!session) return Result(std::unexpected(session.error()));
  // The span again, in the state now read.
  auto span = take_id_span(conn, session_id);
  if (!span) return Result(std::unexpected(span.error()));
  auto starts = range_starts(conn, session_id, *span, parts);
  if (!starts) return Result(std::unexpected(starts.error()));
  const size_t ranges = starts->size() + 1;
  const size_t rows = std::min(span->rows(), kRoomForRowsAtMost);

  // Ranges after the first, each into its own text.
  std::vector<std::string> texts(ranges - 1);
  TimelineAnswer answer;
  AnswerWriter writer(answer.json);
  using Tally = std::expected<RowTally, std::string>;
  const auto tally = read_ranges_side_by_side(
      ranges,
      [&]() -> Tally {
        writer.start(*session, rows, false);
        return read_range(conn, session_id, nullptr, ranges > 1 ? &(*starts)[0] : nullptr, writer);
      },
      [&](size_t k) -> Tally {
        EventsText text(texts[k - 1], 0, rows / ranges + 1, false);
        const RangeStart* to = k + 1 < ranges ? &(*starts)[k] : nullptr;
        return read_range(*(*conns)[k], session_id, &(*starts)[k - 1], to, text);
      });
  if (!tally) return Result(std::unexpected(tally.error()));
  tally->apply_to(*session);
  writer.finish(*session, texts);
  answer.event_count = session->event_count;
  return Result(std::move(answer));
}

// The take's records read in `parts` ranges at once, the first on `conn` into
// `detail`, the others on threads of their own into lists of their own that
// join it at the end. Nothing when the connections for it cannot be had; the
// caller then reads the take in one go on `conn`.
std::optional<std::expected<SessionDetail, std::string>> read_records_in_ranges(const Storage& storage,
                                                                                Connection& conn,
                                                                                std::string_view session_id,
                                                                                size_t parts, ReadStop stop) {
  std::vector<Connection> opened;
  auto conns = connections_in_one_state(storage, conn, parts, opened);
  if (!conns) return std::nullopt;
  using Result = std::expected<SessionDetail, std::string>;
  auto session = read_take_head(conn, session_id);
  if (!session) return Result(std::unexpected(session.error()));
  auto span = take_id_span(conn, session_id);
  if (!span) return Result(std::unexpected(span.error()));
  auto starts = range_starts(conn, session_id, *span, parts);
  if (!starts) return Result(std::unexpected(starts.error()));
  const size_t ranges = starts->size() + 1;
  // Counted, not taken from the span: a record is a kilobyte, and room made
  // for rows the take does not hold would be a great deal of it.
  const size_t rows = count_take_rows(conn, session_id);

  std::vector<std::vector<TimelineEvent>> later(ranges - 1);
  SessionDetail detail;
  using Tally = std::expected<RowTally, std::string>;
  const auto tally = read_ranges_side_by_side(
      ranges,
      [&]() -> Tally {
        EventList list{detail.events, stop};
        // Room for every row, so that the later ranges join without a move
        // of the first's.
        list.start(*session, rows);
        return read_range(conn, session_id, nullptr, ranges > 1 ? &(*starts)[0] : nullptr, list);
      },
      [&](size_t k) -> Tally {
        EventList list{later[k - 1], stop};
        list.start(*session, rows / ranges + 1);
        const RangeStart* to = k + 1 < ranges ? &(*starts)[k] : nullptr;
        return read_range(*(*conns)[k], session_id, &(*starts)[k - 1], to, list);
      });
  if (!tally) return Result(std::unexpected(tally.error()));
  size_t total = detail.events.size();
  for (const auto& list : later) total += list.size();
  detail.events.reserve(total);
  for (auto& list : later) {
    detail.events.insert(detail.events.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    std::vector<TimelineEvent>().swap(list);
  }
  tally->apply_to(*session);
  detail.session = std::move(*session);
  return Result(std::move(detail));
}

}  // namespace

std::optional<Json> parse_payload(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::optional<std::string> payload_text(const Json& payload, std::initializer_list<std::string_view> keys) {
  if (auto text = payload_text_view(payload, keys)) return std::string(*text);
  return std::nullopt;
}

std::optional<double> payload_number(const Json& payload, std::initializer_list<std::string_view> keys) {
  if (!payload.is_object()) return std::nullopt;
  for (auto key : keys) {
    const auto it = payload.find(key);
    if (it != payload.end() && it->is_number()) return it->get<double>();
  }
  return std::nullopt;
}

std::optional<bool> payload_flag(const Json& payload, std::initializer_list<std::string_view> keys) {
  if (!payload.is_object()) return std::nullopt;
  for (auto key : keys) {
    const auto it = payload.find(key);
    if (it == payload.end()) continue;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<int64_t>() == 1;
    if (it->is_number_unsigned() && it->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX))
      return it->get<uint64_t>() == 1;
  }
  return std::nullopt;
}

std::string session_display_name(std::string_view session_id, int64_t started_at_ms) {
  std::string_view rest = session_id;
  if (rest.size() >= 8 && rest.substr(0, 8) == "session-") rest.remove_prefix(8);
  const std::string digits = std::to_string(started_at_ms < 0 ? -started_at_ms : started_at_ms);
  if (rest == digits) return "Session " + std::string(rest);
  return std::string(rest);
}

size_t count_heartbeats(const std::vector<TimelineEvent>& events) {
  size_t n = 0;
  for (const auto& e : events) n += e.type == "heartbeat";
  return n;
}

std::expected<std::vector<SavedSession>, std::string> read_saved_sessions(const Storage& storage,
                                                                         const std::optional<std::string>& session_id) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  auto st = conn->prepare(saved_sessions_sql(session_id.has_value()));
  if (!st) return std::unexpected("Failed to prepare saved sessions query: " + st.error());
  if (session_id) st->bind(1, *session_id);
  if (st->bind_error()) return std::unexpected("Failed to read saved sessions: " + *st->bind_error());
  std::vector<SavedSession> out;
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected("Failed to collect saved sessions: " + row.error());
    if (!*row) break;
    auto s = read_session_row(*st);
    if (!s) return std::unexpected("Failed to collect saved sessions: " + s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

std::expected<std::vector<std::string>, std::string> read_saved_session_set_paths(const Storage& storage) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  auto st = conn->prepare("SELECT DISTINCT als_path FROM sessions WHERE als_path IS NOT NULL");
  if (!st) return std::unexpected("Failed to prepare saved sessions query: " + st.error());
  std::vector<std::string> out;
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected("Failed to collect saved sessions: " + row.error());
    if (!*row) break;
    out.push_back(st->text(0));
  }
  return out;
}

std::expected<std::optional<SavedSession>, std::string> read_saved_session(const Storage& storage,
                                                                          std::string_view session_id) {
  auto list = read_saved_sessions(storage, std::string(session_id));
  if (!list) return std::unexpected(list.error());
  if (list->empty()) return std::optional<SavedSession>{};
  return std::optional<SavedSession>(std::move(list->front()));
}

std::expected<std::optional<SavedSession>, std::string> read_saved_session_head(const Storage& storage,
                                                                               std::string_view session_id) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  auto head = conn->prepare(session_head_sql());
  if (!head) return std::unexpected("Failed to prepare saved sessions query: " + head.error());
  head->bind(1, session_id);
  if (head->bind_error()) return std::unexpected("Failed to read saved sessions: " + *head->bind_error());
  auto row = head->step();
  if (!row) return std::unexpected("Failed to collect saved sessions: " + row.error());
  if (!*row) return std::optional<SavedSession>{};
  auto s = read_session_row(*head);
  if (!s) return std::unexpected("Failed to collect saved sessions: " + s.error());
  return std::optional<SavedSession>(std::move(*s));
}

std::expected<SessionDetail, std::string> read_session_events(const Storage& storage, std::string_view session_id,
                                                              ReadStop stop, size_t parts) {
  // The calling thread's own core, and as many more as are idle.
  if (parts == 0) parts = std::min(kMostRanges, 1 + idle_cores());
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  if (parts > 1) {
    // A span not found leaves the take to the read in one go, which tells
    // what is wrong as it always did.
    const auto span = take_id_span(*conn, session_id).value_or(IdSpan{});
    if (span.rows() >= kSplitFromRows)
      if (auto read = read_records_in_ranges(storage, *conn, session_id, parts, stop)) return std::move(*read);
  }
  SessionDetail detail;
  EventList list{detail.events, stop};
  auto session = read_timeline(*conn, session_id, list, count_take_rows(*conn, session_id));
  if (!session) return std::unexpected(session.error());
  detail.session = std::move(*session);
  return detail;
}

std::expected<TimelineAnswer, std::string> read_session_events_json(const Storage& storage,
                                                                   std::string_view session_id, size_t parts) {
  // The calling thread's own core, and as many more as are idle.
  if (parts == 0) parts = std::min(kMostRanges, 1 + idle_cores());
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  // A span not found only leaves the room to be made unknown: the read
  // itself then tells what is wrong, as it always did.
  const auto span = take_id_span(*conn, session_id).value_or(IdSpan{});
  if (parts > 1 && span.rows() >= kSplitFromRows)
    if (auto read = read_timeline_in_ranges(storage, *conn, session_id, parts)) return std::move(*read);
  TimelineAnswer answer;
  AnswerWriter writer(answer.json);
  auto session = read_timeline(*conn, session_id, writer, std::min(span.rows(), kRoomForRowsAtMost));
  if (!session) return std::unexpected(session.error());
  writer.finish(*session);
  answer.event_count = session->event_count;
  return answer;
}

std::expected<SessionDetail, std::string> read_session_tail(const Storage& storage, std::string_view session_id,
                                                           size_t rows) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  SessionDetail detail;
  // The record as the take list tells it, counts included: the tail holds
  // too few events to count them from.
  auto record = read_saved_session(storage, session_id);
  if (!record) return std::unexpected(record.error());
  if (!*record) return std::unexpected("Saved session not found: " + std::string(session_id));
  detail.session = std::move(**record);
  // The time of the `rows`-th latest event bounds the tail; the events of
  // that same millisecond come along with it.
  int64_t from = 0;
  {
    auto bound = conn->prepare(
        "SELECT timestamp_ms FROM events WHERE session_id = ?1 ORDER BY timestamp_ms DESC, id DESC LIMIT 1 OFFSET ?2");
    if (!bound) return std::unexpected("Failed to prepare session events query: " + bound.error());
    bound->bind(1, session_id).bind(2, static_cast<int64_t>(rows > 0 ? rows - 1 : 0));
    if (bound->bind_error()) return std::unexpected("Failed to read saved session events: " + *bound->bind_error());
    auto row = bound->step();
    if (!row) return std::unexpected("Failed to collect saved session events: " + row.error());
    if (*row) from = bound->int64(0);
  }
  std::string sql = events_sql();
  sql.insert(sql.find(" ORDER BY"), " AND timestamp_ms >= ?2");
  auto st = conn->prepare(sql);
  if (!st) return std::unexpected("Failed to prepare session events query: " + st.error());
  st->bind(1, session_id).bind(2, from);
  if (st->bind_error()) return std::unexpected("Failed to read saved session events: " + *st->bind_error());
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected("Failed to collect saved session events: " + row.error());
    if (!*row) break;
    const EventRow columns(*st);
    LazyPayload payload(columns.opt_text(6));
    const auto counts = read_timeline_row(columns, payload, detail.events.emplace_back());
    if (!counts) return std::unexpected("Failed to collect saved session events: " + counts.error());
  }
  return detail;
}

std::expected<std::optional<std::string>, std::string> read_session_als_path(const Storage& storage,
                                                                            std::string_view session_id) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  auto st = conn->prepare("SELECT als_path FROM sessions WHERE id = ?1");
  if (!st) return std::unexpected("Failed to read session anchor: " + st.error());
  st->bind(1, session_id);
  auto row = st->step();
  if (!row) return std::unexpected("Failed to read session anchor: " + row.error());
  if (!*row) return std::optional<std::string>{};
  return st->opt_text(0);
}

std::expected<std::optional<std::string>, std::string> latest_capture_id(const Storage& storage) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  auto st = conn->prepare("SELECT id FROM sessions ORDER BY started_at_ms DESC LIMIT 1");
  if (!st) return std::unexpected("Failed to find the latest capture: " + st.error());
  auto row = st->step();
  if (!row) return std::unexpected("Failed to find the latest capture: " + row.error());
  if (!*row) return std::optional<std::string>{};
  return st->opt_text(0);
}

std::expected<std::vector<std::string>, std::string> read_captured_set_paths(const Storage& storage) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  auto st = conn->prepare("SELECT DISTINCT als_path FROM sessions WHERE als_path IS NOT NULL AND TRIM(als_path) != ''");
  if (!st) return std::unexpected("Failed to read captured sets: " + st.error());
  std::vector<std::string> paths;
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected("Failed to read captured sets: " + row.error());
    if (!*row) break;
    paths.push_back(st->text(0));
  }
  return paths;
}

}  // namespace tarrow
