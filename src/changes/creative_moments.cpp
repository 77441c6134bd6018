/*
 * Reads a take's moments in two passes over one connection. The first gathers the targets into a
 * map keyed by moment id; the second reads the moments in timeline order, and each takes its own
 * list out of the map. This needs two queries in all, however many moments there are. A database
 * or conversion error in either pass fails the whole read, while unusable tags or a negative span
 * time only leave that field empty.
 */
#include "changes/creative_moments.h"

#include "base/json_read.h"
#include "storage/row_columns.h"

#include <unordered_map>

namespace tarrow {
namespace {

// Targets carry no session of their own in this query, so the join to their moment is what limits
// them to the take. No order is asked for, so none should be relied on within a moment's list.
constexpr std::string_view kTargetsSql =
    "SELECT target.moment_id, target.target_type, target.target_id "
    "FROM creative_moment_targets AS target "
    "JOIN creative_moments AS moment ON moment.id = target.moment_id "
    "WHERE moment.session_id = ?1";
// A moment without a start is placed by its creation time: one created at 5000 falls between spans
// starting at 4000 and 6000. Creation time and then id settle ties.
constexpr std::string_view kMomentsSql =
    "SELECT id, title, type, timeline_start_ms, timeline_end_ms, note, tags, confidence, created_at_ms, "
    "updated_at_ms "
    "FROM creative_moments WHERE session_id = ?1 "
    "ORDER BY COALESCE(timeline_start_ms, created_at_ms) ASC, created_at_ms ASC, id ASC";

// All or nothing: absent text, invalid JSON, a value that is not an array, or a single item that
// is not a string gives an empty list. The text ["a", 3] yields no tags, not just a.
std::vector<std::string> tag_list(const std::optional<std::string>& text) {
  if (!text) return {};
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<std::string> out;
  for (const auto& item : *parsed) {
    if (!item.is_string()) return {};
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Zero is a valid time and is kept; a negative one becomes absent, since casting -1 to unsigned
// would give a huge time.
std::optional<uint64_t> opt_time(const std::optional<int64_t>& v) {
  if (!v || *v < 0) return std::nullopt;
  return static_cast<uint64_t>(*v);
}

}  // namespace

std::expected<std::vector<CreativeMoment>, std::string> read_creative_moments(Connection& conn,
                                                                              std::string_view session_id) {
  std::unordered_map<std::string, std::vector<CreativeMomentTarget>> targets;
  {
    auto st = conn.prepare(kTargetsSql);
    if (!st) return std::unexpected("Failed to prepare targets query: " + st.error());
    st->bind(1, session_id);
    if (st->bind_error()) return std::unexpected("Failed to read moment targets: " + *st->bind_error());
    while (true) {
      auto row = st->step();
      if (!row) return std::unexpected("Failed to read moment target: " + row.error());
      if (!*row) break;
      RowReader r(*st);
      std::string moment = r.text(0);
      CreativeMomentTarget t{r.text(1), r.text(2)};
      // Checked before the map is touched, so a row that failed to convert never creates an entry.
      if (r.error()) return std::unexpected("Failed to read moment target: " + *r.error());
      targets[std::move(moment)].push_back(std::move(t));
    }
  }

  auto st = conn.prepare(kMomentsSql);
  if (!st) return std::unexpected("Failed to prepare creative_moments query: " + st.error());
  st->bind(1, session_id);
  if (st->bind_error()) return std::unexpected("Failed to read creative_moments: " + *st->bind_error());
  std::vector<CreativeMoment> out;
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected("Failed to collect creative_moments: " + row.error());
    if (!*row) break;
    RowReader r(*st);
    CreativeMoment m;
    m.id = r.text(0);
    // The query filters on the session but does not select it, so the id comes from the argument.
    m.session_id = std::string(session_id);
    m.title = r.text(1);
    m.type = r.text(2);
    m.timeline_start_ms = opt_time(r.opt_integer(3));
    m.timeline_end_ms = opt_time(r.opt_integer(4));
    m.note = r.opt_text(5);
    m.tags = tag_list(r.opt_text(6));
    m.confidence = r.text(7);
    m.created_at_ms = clamped_u64(r.integer(8));
    m.updated_at_ms = clamped_u64(r.integer(9));
    if (r.error()) return std::unexpected("Failed to collect creative_moments: " + *r.error());
    // The list is moved, not copied, and its emptied entry is removed. A moment with no entry
    // keeps an empty target list.
    if (auto it = targets.find(m.id); it != targets.end()) {
      m.targets = std::move(it->second);
      targets.erase(it);
    }
    out.push_back(std::move(m));
  }
  return out;
}

std::expected<std::vector<CreativeMoment>, std::string> read_creative_moments(const Storage& storage,
                                                                              std::string_view session_id) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  return read_creative_moments(*conn, session_id);
}

}  // namespace tarrow
