/*
 * Carries a mix from one release to another, from the JSON request to the committed change. A
 * field table reads the request; then its ids are checked against the database, the destination
 * track is found or added, the mix is pointed at it, and final mixes and release stamps follow.
 * The statements share one transaction and their order matters: checks guard the writes, and the
 * final-mix repairs read the tables as the move left them.
 */
#include "release/mix_move.h"

#include "base/text.h"
#include "release/record_fields.h"

namespace tarrow {
namespace {

using namespace release_fields;
using R = MoveBounceRequest;

const std::array<Field<R>, 8> kRequestFields = {{
    {"sourceProjectId", true, &text<&R::source_project_id>},
    {"sourceTrackId", true, &text<&R::source_track_id>},
    {"bounceId", true, &text<&R::bounce_id>},
    {"targetProjectId", true, &text<&R::target_project_id>},
    {"targetTrackId", false, &opt_text<&R::target_track_id>},
    {"newTrackId", true, &text<&R::new_track_id>},
    {"newTrackTitle", true, &text<&R::new_track_title>},
    {"updatedAtMs", true, &integer<&R::updated_at_ms>},
}};

// The answer of one "SELECT EXISTS(…)" with its text parameters.
std::expected<bool, std::string> exists(Connection& conn, std::string_view sql,
                                        std::initializer_list<std::string_view> params) {
  auto st = conn.prepare(sql);
  if (!st) return std::unexpected(st.error());
  int i = 1;
  for (auto p : params) st->bind(i++, p);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  return *row && st->int64(0) != 0;
}

template <class Bind>
std::expected<void, std::string> run(Connection& conn, std::string_view sql, Bind bind) {
  // No row count comes back: an UPDATE that matches nothing still succeeds, which the two
  // final-mix statements below rely on.
  auto st = conn.prepare(sql);
  if (!st) return std::unexpected(st.error());
  bind(*st);
  return st->run();
}

}  // namespace

std::expected<MoveBounceRequest, std::string> read_move_bounce_request(const Json& value) {
  return read_record(value, kMoveRequestStruct, kRequestFields);
}

std::expected<void, std::string> move_bounce(Connection& conn, const MoveBounceRequest& r) {
  if (r.source_project_id == r.target_project_id) return std::unexpected(std::string(kMoveSameRelease));

  // Rolls back on every early return below.
  auto tx = Transaction::begin(conn, TxMode::Deferred);
  if (!tx) return std::unexpected(tx.error());

  // The mix must still sit on the named track, and that track in the named release, so a request
  // from a page that has fallen behind is refused.
  const auto source = exists(conn,
                             "SELECT EXISTS(SELECT 1 FROM organizer_bounces b JOIN organizer_tracks t ON t.id = "
                             "b.track_id WHERE b.id = ?1 AND t.id = ?2 AND t.project_id = ?3)",
                             {r.bounce_id, r.source_track_id, r.source_project_id});
  const auto target = exists(conn, "SELECT EXISTS(SELECT 1 FROM organizer_projects WHERE id = ?1)",
                             {r.target_project_id});
  if (!source) return std::unexpected(source.error());
  if (!target) return std::unexpected(target.error());
  if (!*source || !*target) return std::unexpected(std::string(kMoveSourceGone));

  std::string destination;
  if (r.target_track_id) {
    // The track must belong to the target release; an id from another release counts as gone.
    auto found = exists(conn, "SELECT EXISTS(SELECT 1 FROM organizer_tracks WHERE id = ?1 AND project_id = ?2)",
                        {*r.target_track_id, r.target_project_id});
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(std::string(kMoveTargetTrackGone));
    destination = *r.target_track_id;
  } else {
    if (trim_text(r.new_track_id).empty()) return std::unexpected(std::string(kMoveNoNewTrackId));
    // Positions start at 0: a release without tracks gives -1 + 1 = 0, one whose highest position
    // is 4 gives 5.
    auto added = run(conn,
                     "INSERT INTO organizer_tracks (id, project_id, position, title, comment) VALUES (?1, ?2, "
                     "(SELECT COALESCE(MAX(position), -1) + 1 FROM organizer_tracks WHERE project_id = ?2), ?3, '')",
                     [&](Statement& st) { st.bind(1, r.new_track_id).bind(2, r.target_project_id).bind(3, r.new_track_title); });
    if (!added) return added;
    destination = r.new_track_id;
  }

  // The mix goes behind those already on the destination track; its old track keeps a gap where it
  // was.
  auto moved = run(conn,
                   "UPDATE organizer_bounces SET track_id = ?1, position = (SELECT COALESCE(MAX(position), -1) + 1 "
                   "FROM organizer_bounces WHERE track_id = ?1) WHERE id = ?2",
                   [&](Statement& st) { st.bind(1, destination).bind(2, r.bounce_id); });
  if (!moved) return moved;
  // Must follow the move, or the subquery could pick the mix that is leaving. The remaining mix
  // with the lowest position becomes final, or NULL when none remains. A track whose final mix was
  // a different one is left alone.
  auto source_final = run(conn,
                          "UPDATE organizer_tracks SET final_bounce_id = (SELECT id FROM organizer_bounces WHERE "
                          "track_id = ?1 ORDER BY position LIMIT 1) WHERE id = ?1 AND final_bounce_id = ?2",
                          [&](Statement& st) { st.bind(1, r.source_track_id).bind(2, r.bounce_id); });
  if (!source_final) return source_final;
  // A final mix already chosen on the destination track stays chosen.
  auto target_final = run(conn, "UPDATE organizer_tracks SET final_bounce_id = ?2 WHERE id = ?1 AND final_bounce_id IS NULL",
                          [&](Statement& st) { st.bind(1, destination).bind(2, r.bounce_id); });
  if (!target_final) return target_final;
  // Each stamp grows by at least 1 even when the page's clock lags: a stored 1000 becomes 1001
  // with ?3 = 900, and 5000 with ?3 = 5000.
  auto touched = run(conn, "UPDATE organizer_projects SET updated_at_ms = MAX(updated_at_ms + 1, ?3) WHERE id IN (?1, ?2)",
                     [&](Statement& st) {
                       st.bind(1, r.source_project_id).bind(2, r.target_project_id).bind(3, r.updated_at_ms);
                     });
  if (!touched) return touched;

  if (auto c = tx->commit(); !c) return std::unexpected("Move was not saved: " + c.error());
  return {};
}

}  // namespace tarrow
