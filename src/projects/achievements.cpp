/*
 * Gathers figures about past work from the database and writes them as JSON.
 * compute_achievement_facts runs one reader after another on a single connection, each filling its
 * part of the same AchievementFacts, and the first failure ends the run with an error instead of
 * partial facts. The readers pass their rows through each_row, which turns database errors and
 * wrongly typed columns into one form of message. Those that build sessions compare a row only
 * with the last entry made, so they depend on the ORDER BY in their SQL.
 */
#include "projects/achievements.h"

#include "storage/row_columns.h"

#include "base/text.h"

#include <map>
#include <set>
#include <unordered_set>
#include <utility>

namespace tarrow {
namespace {

// An action the producer took: labelled by the action rule and not part of
// loading a set.
constexpr std::string_view kWorkPredicate = "events.action_id IS NOT NULL AND events.action_cause = 'unknown'";
// The quotes and comma are part of the text because it is pasted into an SQL IN list.
constexpr std::string_view kParameterEventTypes = "'parameter_changed','device_parameter_changed'";

// Non-empty after trimming and not the placeholder "0".
bool meaningful(std::string_view text) {
  // So "  " and " 0 " are both rejected, while "0.5" passes.
  const std::string_view t = trim_text(text);
  return !t.empty() && t != "0";
}

std::unexpected<std::string> read_failure(std::string_view label, const std::string& detail) {
  return std::unexpected("Failed to read " + std::string(label) + ": " + detail);
}

constexpr std::string_view kBadColumn = "invalid column type";

// Runs `sql` and hands each row to `row`, which answers false for a column of
// the wrong kind.
template <class RowFn>
std::expected<void, std::string> each_row(Connection& conn, std::string_view sql, std::string_view label, RowFn row) {
  // Rows are handed over as they arrive, so a failure halfway leaves what earlier rows did in
  // place; the caller has to discard it.
  auto st = conn.prepare(sql);
  if (!st) return read_failure(label, st.error());
  while (true) {
    auto more = st->step();
    if (!more) return read_failure(label, more.error());
    if (!*more) return {};
    if (!row(*st)) return read_failure(label, std::string(kBadColumn));
  }
}

// Meant for queries that yield one row: no row gives 0, and with several the last would win.
std::expected<int64_t, std::string> single_integer(Connection& conn, std::string_view sql, std::string_view label) {
  int64_t value = 0;
  auto r = each_row(conn, sql, label, [&](const Statement& st) {
    if (!column_is_integer(st, 0)) return false;
    value = st.int64(0);
    return true;
  });
  if (!r) return std::unexpected(r.error());
  return value;
}

std::expected<void, std::string> read_work(Connection& conn, AchievementFacts& f) {
  // Events of one action share an action_id, and the one whose own id equals it is the head.
  // Counting heads makes an action of three events one change, while all three still mark time as
  // worked. A session without a take_origin is treated as recorded.
  const std::string sql =
      "SELECT events.session_id, events.timestamp_ms, events.track_type,\n"
      "  events.event_type IN (" + std::string(kParameterEventTypes) + ") AS is_parameter,\n"
      "  events.action_id = events.id AS is_head\n"
      "FROM events\n"
      "JOIN sessions ON sessions.id = events.session_id\n"
      "WHERE " + std::string(kWorkPredicate) + "\n"
      "  AND COALESCE(sessions.take_origin, 'recorded') != 'scanned'\n"
      "ORDER BY events.session_id, events.timestamp_ms";
  return each_row(conn, sql, "work events", [&](const Statement& st) {
    // Kinds are checked before any value is read; only the track type may be null.
    if (!column_is_text(st, 0) || !column_is_integer(st, 1) || !(st.is_null(2) || column_is_text(st, 2)) ||
        !column_is_integer(st, 3) || !column_is_integer(st, 4))
      return false;
    const std::string session = st.text(0);
    const int64_t at = st.int64(1);
    const int64_t head = st.int64(4) != 0 ? 1 : 0;
    // Rows come sorted by session, so a differing id means a new capture. Unsorted rows would
    // split one session over several entries.
    if (f.captures.empty() || f.captures.back().session_id != session) f.captures.push_back(CaptureWork{session});
    CaptureWork& work = f.captures.back();
    // The quiet is measured from the latest event, not from the start of the stretch, and a gap of
    // exactly the limit still joins. With limit G, events at 0, G and 2G+1 give one stretch from 0
    // to G and a new one at 2G+1.
    if (work.stretches.empty() || at - work.stretches.back().end_ms > kWorkStretchGapMs) {
      work.stretches.push_back(WorkStretch{at, at, head});
    } else {
      work.stretches.back().end_ms = at;
      work.stretches.back().changes += head;
    }
    // Work without a track type, or with a blank or "0" one, still counts in its stretch but in
    // neither track total.
    if (!st.is_null(2)) {
      const std::string type = st.text(2);
      if (type == "main" || type == "master")
        work.main_changes += head;
      else if (meaningful(type))
        work.other_track_changes += head;
    }
    // Summed over all captures, and only when the head itself is a parameter event.
    if (st.int64(3) != 0) f.parameter_changes += head;
    return true;
  });
}

std::expected<void, std::string> read_presence(Connection& conn, AchievementFacts& f) {
  // The session's start is merged with its events, so a session without events still gets a span.
  // Unlike read_work, this takes events of any kind, not only the producer's actions.
  constexpr std::string_view sql =
      "SELECT id, started_at_ms FROM sessions\n"
      "WHERE COALESCE(take_origin, 'recorded') != 'scanned'\n"
      "UNION ALL\n"
      "SELECT events.session_id, events.timestamp_ms\n"
      "FROM events\n"
      "JOIN sessions ON sessions.id = events.session_id\n"
      "WHERE COALESCE(sessions.take_origin, 'recorded') != 'scanned'\n"
      "ORDER BY 1, 2";
  return each_row(conn, sql, "presence", [&](const Statement& st) {
    if (!column_is_text(st, 0) || !column_is_integer(st, 1)) return false;
    const std::string session = st.text(0);
    const int64_t at = st.int64(1);
    if (f.presence.empty() || f.presence.back().session_id != session) f.presence.push_back(CapturePresence{session});
    auto& spans = f.presence.back().spans;
    // A longer quiet closes the span, which is first stretched by the limit. With limit G, rows at
    // 0 and G+5 give a span from 0 to G and one starting at G+5, so spans can't overlap. The last
    // span ends at its last row, as nothing later was heard.
    if (spans.empty() || at - spans.back().end_ms > kPresenceGapMs) {
      // Live was open and heard through the quiet: its first half hour counts.
      if (!spans.empty()) spans.back().end_ms += kPresenceGapMs;
      spans.push_back(PresenceSpan{at, at});
    } else
      spans.back().end_ms = std::max(spans.back().end_ms, at);
    return true;
  });
}

std::expected<void, std::string> read_longest_chain(Connection& conn, AchievementFacts& f) {
  // DISTINCT spares counting a repeated chain again. Sessions are not looked at, so chains from
  // scanned ones count too.
  return each_row(conn, "SELECT DISTINCT device_chain FROM events WHERE device_chain IS NOT NULL", "device chains",
                  [&](const Statement& st) {
                    if (!column_is_text(st, 0)) return false;
                    f.longest_chain = std::max(f.longest_chain, count_chain_devices(st.text(0)));
                    return true;
                  });
}

std::expected<void, std::string> read_most_shared_device(Connection& conn, AchievementFacts& f) {
  // The project key is the first of id, project path and set path that is present. Time order
  // matters: later rows overwrite earlier names in latest_name, with the event id settling ties.
  const std::string sql =
      "SELECT events.device_name,\n"
      "  COALESCE(sessions.project_id, sessions.project_path, sessions.als_path),\n"
      "  events.device_id\n"
      "FROM events\n"
      "JOIN sessions ON sessions.id = events.session_id\n"
      "WHERE events.device_name IS NOT NULL\n"
      "  AND " + std::string(kWorkPredicate) + "\n"
      "ORDER BY events.timestamp_ms, events.id";
  // A device renamed after it was added goes by its latest name: its events
  // in one project are one device whatever name each was stamped with.
  std::map<std::pair<std::string, std::string>, std::string> latest_name;
  // Without an id a rename can't be followed, so each name stands on its own within its project.
  std::set<std::pair<std::string, std::string>> without_id;  // name, project
  auto r = each_row(conn, sql, "devices", [&](const Statement& st) {
    if (!column_is_text(st, 0) || !(st.is_null(1) || column_is_text(st, 1)) || !(st.is_null(2) || column_is_text(st, 2)))
      return false;
    // A session with no project key can't show sharing between projects, so its row is skipped,
    // not treated as an error.
    if (st.is_null(1)) return true;
    const std::string name = st.text(0);
    if (!meaningful(name)) return true;
    std::string trimmed(trim_text(name));
    // If device 7 in project P is "Bass" and later "Sub", its one entry ends as "Sub", and P
    // counts for "Sub" only.
    if (!st.is_null(2) && meaningful(st.text(2)))
      latest_name[{st.text(1), st.text(2)}] = std::move(trimmed);
    else
      without_id.emplace(std::move(trimmed), st.text(1));
    return true;
  });
  if (!r) return r;
  // Ordered by name, so equal counts go to the name first in byte order.
  std::map<std::string, std::unordered_set<std::string>> projects;
  // The map key's first half is the project. Sets make a project count once per name, even when
  // the name occurs there both with and without an id.
  for (const auto& [device, name] : latest_name) projects[name].insert(device.first);
  for (const auto& [name, project] : without_id) projects[name].insert(project);
  for (const auto& [name, keys] : projects) {
    const auto n = static_cast<int64_t>(keys.size());
    // Strictly greater keeps the earlier name on a tie: "Amp" and "Bass" in two projects each
    // gives "Amp". With no named device the fact stays unset.
    if (!f.most_shared_device || n > f.most_shared_device->projects) f.most_shared_device = SharedDevice{name, n};
  }
  return {};
}

std::expected<void, std::string> read_bounces(Connection& conn, AchievementFacts& f) {
  // Equal times are kept, so the list has one entry per mix, oldest first.
  return each_row(conn, "SELECT added_at_ms FROM organizer_bounces ORDER BY added_at_ms", "mixes",
                  [&](const Statement& st) {
                    if (!column_is_integer(st, 0)) return false;
                    f.bounce_added_ms.push_back(st.int64(0));
                    return true;
                  });
}

}  // namespace

// Splits at a colon with a space on both sides, so "A:B" is one name. "EQ : 0 : Reverb" gives
// three pieces, of which "0" is not counted, so the result is 2; an empty chain gives 0.
int64_t count_chain_devices(std::string_view chain) {
  constexpr std::string_view kSeparator = " : ";
  int64_t n = 0;
  size_t start = 0;
  while (true) {
    const size_t at = chain.find(kSeparator, start);
    // After the last separator the piece runs to the end of the text, and the loop returns once it
    // is counted.
    const std::string_view piece = chain.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (meaningful(piece)) ++n;
    if (at == std::string_view::npos) return n;
    start = at + kSeparator.size();
  }
}

std::expected<int64_t, std::string> max_mixes_per_release(Connection& conn) {
  // Mixes are summed over the tracks of a release: tracks with 3 and 1 give 4. With no mixes MAX
  // yields null, which COALESCE turns into 0.
  return single_integer(conn,
                        "SELECT COALESCE(MAX(mixes), 0) FROM (\n"
                        "  SELECT COUNT(organizer_bounces.id) AS mixes\n"
                        "  FROM organizer_tracks\n"
                        "  JOIN organizer_bounces ON organizer_bounces.track_id = organizer_tracks.id\n"
                        "  GROUP BY organizer_tracks.project_id\n"
                        ")",
                        "releases");
}

std::expected<int64_t, std::string> count_open_projects(Connection& conn) {
  return single_integer(conn, "SELECT COUNT(*) FROM projects WHERE archived_at_ms IS NULL", "projects");
}

std::expected<AchievementFacts, std::string> compute_achievement_facts(Connection& conn) {
  // The readers append to lists and compare with earlier values, so they need to start from empty
  // facts.
  AchievementFacts f;
  if (auto r = read_work(conn, f); !r) return std::unexpected(r.error());
  if (auto r = read_presence(conn, f); !r) return std::unexpected(r.error());
  if (auto r = read_longest_chain(conn, f); !r) return std::unexpected(r.error());
  if (auto r = read_most_shared_device(conn, f); !r) return std::unexpected(r.error());
  if (auto r = read_bounces(conn, f); !r) return std::unexpected(r.error());
  auto mixes = max_mixes_per_release(conn);
  if (!mixes) return std::unexpected(mixes.error());
  f.most_bounces_in_release = *mixes;
  auto open = count_open_projects(conn);
  if (!open) return std::unexpected(open.error());
  // Archived projects are left out of this count.
  f.project_count = *open;
  return f;
}

void write_json(JsonWriter& w, const AchievementFacts& f) {
  w.begin_object();
  w.key("captures").begin_array();
  for (const auto& c : f.captures) {
    w.begin_object().field("session_id", c.session_id).key("stretches").begin_array();
    for (const auto& s : c.stretches)
      w.begin_object().field("start_ms", s.start_ms).field("end_ms", s.end_ms).field("changes", s.changes).end_object();
    w.end_array().field("main_changes", c.main_changes).field("other_track_changes", c.other_track_changes).end_object();
  }
  w.end_array();
  w.key("presence").begin_array();
  for (const auto& p : f.presence) {
    w.begin_object().field("session_id", p.session_id).key("spans").begin_array();
    for (const auto& s : p.spans) w.begin_object().field("start_ms", s.start_ms).field("end_ms", s.end_ms).end_object();
    w.end_array().end_object();
  }
  w.end_array();
  w.field("parameter_changes", f.parameter_changes).field("longest_chain", f.longest_chain);
  w.key("most_shared_device");
  // The key is written even without a device, with null as its value, so a reader of the JSON
  // finds it either way.
  if (f.most_shared_device)
    w.begin_object().field("name", f.most_shared_device->name).field("projects", f.most_shared_device->projects).end_object();
  else
    w.null();
  w.field("bounce_added_ms", f.bounce_added_ms)
      .field("most_bounces_in_release", f.most_bounces_in_release)
      .field("project_count", f.project_count)
      .end_object();
}

}  // namespace tarrow
