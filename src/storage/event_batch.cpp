#include "storage/event_batch.h"

#include "actions/actions.h"

#include <chrono>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace tarrow {
namespace {

constexpr std::string_view kInsertColumns =
    "INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, payload, "
    "track_name, track_id, device_id, track_type, device_name, device_chain, parameter_name, parameter_value, "
    "previous_parameter_value, parameter_value_percent, previous_parameter_value_percent, parameter_display_value, "
    "previous_parameter_display_value, parameter_is_quantized, clip_name, sample_name, file_path, bpm, playing, "
    "created_at_ms, value_unreadable";
constexpr std::string_view kInsertValues =
    ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, "
    "?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29";
// The same row with its action label (?30 action id, ?31 cause) written in
// the one statement: a label written by a second UPDATE rewrites the row and
// its action index entry once more, which cost more than the insert itself.
const std::string& insert_sql(bool with_label) {
  static const std::string plain = std::string(kInsertColumns) + std::string(kInsertValues) + ")";
  static const std::string labelled =
      std::string(kInsertColumns) + ", action_id, action_cause" + std::string(kInsertValues) + ", ?30, ?31)";
  return with_label ? labelled : plain;
}

// A failure of the whole attempt: its text, and whether another attempt may
// succeed (the library was busy or locked).
struct Failure {
  std::string text;
  bool retry = false;
  // The batch met something the labelled insert does not cover (a row that
  // did not get the id its label was worked out for, a constraint that
  // turned an event away after its label moved the rule on): it is rolled
  // back and done again with each label written after its row.
  bool replay = false;
};

bool is_busy(int code) {
  const int primary = code & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

Failure fail(Connection& conn, std::string_view prefix, const std::string& message) {
  return Failure{std::string(prefix) + message, is_busy(conn.last_error_code())};
}

// Rebuilds a session's rule state from its stored labels: the newest bridge
// start and event, the last labelled event, and the labelled controls of the
// window an in-order event can still continue.
std::expected<ActionRuleState, std::string> load_rule_state(Connection& conn, const std::string& session_id) {
  ActionRuleState state;
  // "timestamp_ms + 0" keeps SQLite from answering MAX through the
  // (session, time) index, which walks every event of a session that has no
  // bridge start; the (session, type) index finds the few bridge starts.
  auto newest = conn.prepare(
      "SELECT (SELECT MAX(timestamp_ms + 0) FROM events WHERE session_id = ?1 AND event_type = 'bridge_started'), "
      "(SELECT MAX(timestamp_ms) FROM events WHERE session_id = ?1)");
  if (!newest) return std::unexpected(newest.error());
  newest->bind(1, session_id);
  auto row = newest->step();
  if (!row) return std::unexpected(row.error());
  if (*row) {
    state.last_bridge_start_ms = newest->opt_int64(0);
    state.newest_event_ms = newest->opt_int64(1);
  }

  auto last = conn.prepare("SELECT " + std::string(ACTION_ROW_COLUMNS) +
                           " FROM events WHERE session_id = ?1 AND action_id IS NOT NULL "
                           "ORDER BY timestamp_ms DESC, id DESC LIMIT 1");
  if (!last) return std::unexpected(last.error());
  last->bind(1, session_id);
  row = last->step();
  if (!row) return std::unexpected(row.error());
  if (*row) {
    auto r = action_event_from_row(*last);
    if (!r) return std::unexpected(r.error());
    state.current_action = ControlMark{stored_cause_mark(r->stored_cause), r->timestamp_ms, *r->stored_action_id};
  }

  if (state.newest_event_ms) {
    int64_t from = *state.newest_event_ms - CONTROL_CONTINUE_MS;
    if (state.last_bridge_start_ms && *state.last_bridge_start_ms > from) from = *state.last_bridge_start_ms;
    auto window = conn.prepare("SELECT " + std::string(ACTION_ROW_COLUMNS) +
                               " FROM events WHERE session_id = ?1 AND action_id IS NOT NULL AND timestamp_ms >= ?2 "
                               "ORDER BY timestamp_ms ASC, id ASC");
    if (!window) return std::unexpected(window.error());
    window->bind(1, session_id).bind(2, from);
    while (true) {
      auto more = window->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto r = action_event_from_row(*window);
      if (!r) return std::unexpected(r.error());
      if (!r->control_key) continue;
      state.controls[*r->control_key] = ControlMark{stored_cause_mark(r->stored_cause), r->timestamp_ms,
                                                    *r->stored_action_id};
    }
  }
  return state;
}

using Ids = std::vector<std::optional<int64_t>>;

// The session's newest row id (0 without events).
std::expected<int64_t, std::string> max_event_id(Connection& conn, const std::string& session_id) {
  static const std::string sql = "SELECT COALESCE(MAX(id), 0) FROM events WHERE session_id = ?1";
  auto lease = conn.prepare_cached(sql);
  if (!lease) return std::unexpected(lease.error());
  Statement* st = lease->get();
  st->bind(1, session_id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  return st->int64(0);
}

// The id the next row of the event log gets: one more than the largest id
// it ever held (AUTOINCREMENT keeps that in sqlite_sequence, so ids of
// deleted rows are never handed out again). Read under the batch's write
// lock, so no other writer takes it first.
std::expected<int64_t, std::string> next_event_id(Connection& conn) {
  static const std::string sql =
      "SELECT MAX(COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'events'), 0), "
      "COALESCE((SELECT MAX(id) FROM events), 0)) + 1";
  auto lease = conn.prepare_cached(sql);
  if (!lease) return std::unexpected(lease.error());
  Statement* st = lease->get();
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  return st->int64(0);
}

// Whether the event log carries a trigger. The program defines none; one put
// there by hand may watch each label being written to its row, so with one
// the batch writes labels by their own UPDATE, as the rule's steps read.
std::expected<bool, std::string> events_have_triggers(Connection& conn) {
  static const std::string sql =
      "SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'events' LIMIT 1";
  auto lease = conn.prepare_cached(sql);
  if (!lease) return std::unexpected(lease.error());
  Statement* st = lease->get();
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  return *row;
}

// Marks older than the continuation window can never be continued by an
// in-order event (and an older event relabels the session from the library),
// so dropping them keeps a cached state equal to one read back.
void prune_marks(ActionRuleState& state) {
  if (!state.newest_event_ms) return;
  const int64_t from = *state.newest_event_ms - CONTROL_CONTINUE_MS;
  std::erase_if(state.controls, [&](const auto& kv) { return kv.second.time < from; });
}

std::expected<Ids, Failure> attempt_batch(Connection& conn, const Storage& storage,
                                          const std::vector<TarrowEvent>& events, BatchInsertReport& report,
                                          ActionStateCache* cache, bool label_in_insert, const LibraryFact* fact) {
  // Immediate, not deferred: the batch reads before it writes, and SQLite
  // never waits (busy timeout or not) to upgrade a read transaction into a
  // write one while another connection writes; taking the write lock first
  // makes the busy timeout apply.
  auto tx = Transaction::begin(conn, TxMode::Immediate);
  if (!tx) return std::unexpected(fail(conn, "Failed to start event batch transaction: ", tx.error()));
  if (label_in_insert) {
    auto triggers = events_have_triggers(conn);
    if (!triggers) return std::unexpected(fail(conn, "Failed to prepare batch insert: ", triggers.error()));
    label_in_insert = !*triggers;
  }
  // The writer runs these batch after batch: compiled once per connection.
  static const std::string update_sql(ACTION_LABEL_UPDATE_SQL);
  static const std::string session_exists_sql = "SELECT 1 FROM sessions WHERE id = ?1";
  auto insert_lease = conn.prepare_cached(insert_sql(label_in_insert));
  if (!insert_lease) return std::unexpected(fail(conn, "Failed to prepare batch insert: ", insert_lease.error()));
  auto update_lease = conn.prepare_cached(update_sql);
  if (!update_lease) return std::unexpected(fail(conn, "Failed to prepare action update: ", update_lease.error()));
  auto exists_lease = conn.prepare_cached(session_exists_sql);
  if (!exists_lease) return std::unexpected(fail(conn, "Failed to read action state: ", exists_lease.error()));
  Statement* insert = insert_lease->get();
  Statement* update = update_lease->get();
  Statement* session_exists = exists_lease->get();

  // With the label in the insert, each row's id is known before it is
  // written: the rule needs it for an event that heads its own action.
  int64_t next_id = 0;
  if (label_in_insert) {
    auto next = next_event_id(conn);
    if (!next) return std::unexpected(fail(conn, "Failed to read action state: ", next.error()));
    next_id = *next;
  }

  std::unordered_map<std::string, ActionRuleState> states;
  std::unordered_set<std::string> missing_sessions;
  std::unordered_set<std::string> relabel;
  Ids ids;
  ids.reserve(events.size());
  report.unstored = 0;
  report.reasons.clear();

  auto skip = [&](std::string reason) {
    ids.push_back(std::nullopt);
    ++report.unstored;
    report.reasons.push_back(std::move(reason));
  };

  for (const auto& e : events) {
    if (!e.session_id) {
      ids.push_back(std::nullopt);
      continue;
    }
    const std::string& sid = *e.session_id;
    if (e.timestamp_ms > static_cast<uint64_t>(INT64_MAX)) {
      skip("Event time " + std::to_string(e.timestamp_ms) + " does not fit the event log");
      continue;
    }
    if (missing_sessions.contains(sid)) {
      skip("Take not found: " + sid);
      continue;
    }
    auto state_it = states.find(sid);
    if (state_it == states.end()) {
      // A take deleted or rotated away while its events waited in the queue
      // would fail the foreign key; answer none for its events instead.
      session_exists->reset();
      session_exists->bind(1, sid);
      auto exists = session_exists->step();
      if (!exists) return std::unexpected(fail(conn, "Failed to read action state: ", exists.error()));
      // A statement left on a row keeps its read open past the commit, and
      // a connection with a read open can't checkpoint: the log would never
      // be written back and would grow with all the writer stores.
      session_exists->reset();
      if (!*exists) {
        missing_sessions.insert(sid);
        skip("Take not found: " + sid);
        continue;
      }
      std::optional<ActionRuleState> cached;
      if (cache) {
        if (auto hit = cache->sessions.find(sid); hit != cache->sessions.end()) {
          auto newest = max_event_id(conn, sid);
          if (!newest) return std::unexpected(fail(conn, "Failed to read action state: ", newest.error()));
          if (*newest == hit->second.max_event_id) cached = hit->second.state;
        }
      }
      if (!cached) {
        auto loaded = load_rule_state(conn, sid);
        if (!loaded) return std::unexpected(fail(conn, "Failed to read action state: ", loaded.error()));
        cached = std::move(*loaded);
      }
      state_it = states.emplace(sid, std::move(*cached)).first;
    }
    ActionRuleState& state = state_it->second;

    auto created = now_ms(storage);
    if (!created) return std::unexpected(Failure{"Failed to save event in batch: " + created.error(), false});
    const bool unreadable = is_unreadable_payload(e.payload);
    const auto ts = static_cast<int64_t>(e.timestamp_ms);

    const bool out_of_order = state.newest_event_ms && ts < *state.newest_event_ms;
    ActionRuleInput input{change_target_key(e.event_type, e.track_name, e.device_name, e.parameter_name),
                          e.event_type,
                          next_id,
                          ts,
                          unreadable,
                          same_change_value(e.previous_parameter_display_value, e.parameter_display_value,
                                            e.previous_parameter_value, e.parameter_value)};
    std::optional<ActionLabel> label;
    if (label_in_insert) label = apply_action_rule(state, input);

    insert->reset();
    insert->bind(1, sid)
        .bind(2, e.protocol)
        .bind(3, e.source)
        .bind(4, e.event_type)
        .bind(5, ts)
        .bind(6, e.title)
        .bind(7, e.description)
        .bind(8, e.payload)
        .bind(9, e.track_name)
        .bind(10, e.track_id)
        .bind(11, e.device_id)
        .bind(12, e.track_type)
        .bind(13, e.device_name)
        .bind(14, e.device_chain)
        .bind(15, e.parameter_name)
        .bind(16, e.parameter_value)
        .bind(17, e.previous_parameter_value)
        .bind(18, e.parameter_value_percent)
        .bind(19, e.previous_parameter_value_percent)
        .bind(20, e.parameter_display_value)
        .bind(21, e.previous_parameter_display_value)
        .bind(22, e.parameter_is_quantized)
        .bind(23, e.clip_name)
        .bind(24, e.sample_name)
        .bind(25, e.file_path)
        .bind(26, e.bpm)
        .bind(27, e.playing)
        .bind(28, *created)
        .bind(29, static_cast<int64_t>(unreadable ? 1 : 0));
    if (label_in_insert) {
      if (label) {
        insert->bind(30, label->action_id).bind(31, label->cause);
      } else {
        insert->bind(30, std::nullopt).bind(31, std::nullopt);
      }
    }
    if (auto r = insert->run(); !r) {
      // A constraint aborts only this statement; the batch goes on without it.
      if ((conn.last_error_code() & 0xFF) == SQLITE_CONSTRAINT) {
        if (label_in_insert) return std::unexpected(Failure{r.error(), false, true});
        skip("Failed to save event in batch: " + r.error());
        continue;
      }
      return std::unexpected(fail(conn, "Failed to save event in batch: ", r.error()));
    }
    const int64_t row_id = conn.last_insert_rowid();
    if (label_in_insert && row_id != next_id) return std::unexpected(Failure{"unexpected event id", false, true});
    next_id = row_id + 1;
    ids.push_back(row_id);

    if (out_of_order) relabel.insert(sid);
    if (label_in_insert) continue;

    input.event_id = row_id;
    if (auto written = apply_action_rule(state, input)) {
      update->reset();
      update->bind(1, written->action_id).bind(2, written->cause).bind(3, row_id);
      if (auto r = update->run(); !r) return std::unexpected(fail(conn, "Failed to assign action: ", r.error()));
    }
  }

  for (const auto& sid : relabel) {
    if (auto r = relabel_session_actions(conn, sid); !r)
      return std::unexpected(fail(conn, "Failed to re-derive actions: ", r.error()));
  }
  if (fact) {
    static const std::string fact_sql = "INSERT OR REPLACE INTO library_facts (key, value) VALUES (?1, ?2)";
    auto lease = conn.prepare_cached(fact_sql);
    if (!lease) return std::unexpected(fail(conn, "Failed to record the batch: ", lease.error()));
    Statement* record = lease->get();
    record->bind(1, fact->key).bind(2, fact->value);
    if (auto r = record->run(); !r) return std::unexpected(fail(conn, "Failed to record the batch: ", r.error()));
  }
  if (auto r = tx->commit(); !r) return std::unexpected(fail(conn, "Failed to commit event batch: ", r.error()));
  if (cache) {
    // Only what this batch committed goes into the cache; a relabelled
    // session is read back next time.
    std::unordered_map<std::string, int64_t> newest_ids;
    for (size_t i = 0; i < events.size(); ++i) {
      if (ids[i] && events[i].session_id) newest_ids[*events[i].session_id] = *ids[i];
    }
    for (auto& [sid, state] : states) {
      const auto newest = newest_ids.find(sid);
      if (relabel.contains(sid) || newest == newest_ids.end()) {
        cache->sessions.erase(sid);
        continue;
      }
      prune_marks(state);
      cache->sessions[sid] = ActionStateCache::Entry{newest->second, std::move(state)};
    }
  }
  return ids;
}

// Whether the kept connection is one on the library this handle names.
bool writer_fits(const Storage& storage, const ActionStateCache::Writer& writer) {
  // A library under a test's write fault is opened afresh for every batch, so
  // the fault switched on or off takes effect at once.
  // Nor is one kept on a library found damaged since: it was opened for
  // writing.
  return storage.database_path && !storage.refuse_opens && !storage.write_fault && storage.anchor &&
         !(storage.guard && storage.guard->refused()) && writer.path == *storage.database_path &&
         writer.anchor.lock() == storage.anchor;
}

}  // namespace

std::expected<std::vector<std::optional<int64_t>>, std::string> insert_event_batch(
    const Storage& storage, const std::vector<TarrowEvent>& events, BatchInsertReport* report,
    ActionStateCache* cache, const BatchRetryPause& pause, const LibraryFact* fact) {
  BatchInsertReport local;
  BatchInsertReport& out = report ? *report : local;
  out = {};
  // A library found damaged takes no batch, whatever its takes' table reads
  // as: the batch waits whole, for a library that can be written.
  if (storage.guard && storage.guard->refused()) {
    if (cache) cache->writer.reset();
    return std::unexpected(std::string(kLibraryWritesRefused));
  }
  std::optional<Connection> opened;
  Connection* conn = nullptr;
  if (cache && cache->writer && writer_fits(storage, *cache->writer)) {
    conn = &cache->writer->connection;
  } else {
    if (cache) cache->writer.reset();
    auto fresh = open_connection(storage);
    if (!fresh) return std::unexpected(fresh.error());
    opened = std::move(*fresh);
    conn = &*opened;
  }

  std::string last_error;
  for (int attempt = 1; attempt <= kBatchAttempts; ++attempt) {
    out.attempts = attempt;
    auto r = attempt_batch(*conn, storage, events, out, cache, true, fact);
    if (!r && r.error().replay) r = attempt_batch(*conn, storage, events, out, cache, false, fact);
    if (r) {
      if (cache && opened && storage.database_path && storage.anchor && !storage.refuse_opens && !storage.write_fault)
        cache->writer = ActionStateCache::Writer{*storage.database_path, storage.anchor, std::move(*opened)};
      return std::move(*r);
    }
    last_error = std::move(r.error().text);
    if (!r.error().retry) break;
    if (attempt == kBatchAttempts) break;
    const std::chrono::milliseconds wait(50 * attempt);
    if (pause) {
      pause(wait);
    } else {
      std::this_thread::sleep_for(wait);
    }
  }
  // A connection that failed a batch is not kept for the next one.
  if (cache) cache->writer.reset();
  return std::unexpected(std::move(last_error));
}

std::expected<std::optional<std::string>, std::string> read_library_fact(const Storage& storage,
                                                                         std::string_view key) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  auto st = conn->prepare("SELECT value FROM library_facts WHERE key = ?1");
  if (!st) return std::unexpected("Failed to read a library fact: " + st.error());
  st->bind(1, key);
  auto row = st->step();
  if (!row) return std::unexpected("Failed to read a library fact: " + row.error());
  if (!*row) return std::optional<std::string>();
  return st->opt_text(0);
}

std::expected<bool, std::string> session_is_empty(const Storage& storage, std::string_view session_id) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  auto anchor = conn->prepare("SELECT als_path IS NOT NULL FROM sessions WHERE id = ?1");
  if (!anchor) return std::unexpected("Failed to check session anchor: " + anchor.error());
  anchor->bind(1, session_id);
  auto row = anchor->step();
  if (!row) return std::unexpected("Failed to check session anchor: " + row.error());
  if (!*row || anchor->int64(0) == 1) return false;

  auto count = conn->prepare("SELECT COUNT(*) FROM events WHERE session_id = ?1 AND event_type NOT IN (" +
                             non_work_event_types_sql() + ") AND value_unreadable = 0");
  if (!count) return std::unexpected("Failed to count session events: " + count.error());
  count->bind(1, session_id);
  row = count->step();
  if (!row) return std::unexpected("Failed to count session events: " + row.error());
  return count->int64(0) == 0;
}

}  // namespace tarrow
