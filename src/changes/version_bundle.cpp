#include "changes/version_bundle.h"

#include "base/json_write.h"
#include "base/log.h"
#include "changes/clip_queries.h"
#include "changes/creative_moments.h"
#include "changes/parameter_changes_query.h"
#include "changes/projection_rebuild.h"
#include "changes/schema_read.h"
#include "storage/saves_queries.h"
#include "storage/session_queries.h"
#include "storage/storage.h"

#include <unordered_set>

namespace tarrow {
namespace {

void skip_warning(std::string_view id, std::string_view error) {
  log_warn(kBundleLogTarget, "bundle: skipping " + std::string(id) + " -> " + std::string(error));
}

// The six reads of one take, the first failure ending them.
std::expected<VersionCapture, std::string> read_capture(const Storage& storage, std::string_view id) {
  VersionCapture c;
  auto session = read_session_events(storage, id);
  if (!session) return std::unexpected(session.error());
  c.session = std::move(*session);
  auto schema = read_project_schema(storage, id);
  if (!schema) return std::unexpected(schema.error());
  c.schema = std::move(*schema);
  auto changes = read_parameter_changes(storage, id);
  if (!changes) return std::unexpected(changes.error());
  c.changes = std::move(*changes);
  auto notes = read_note_edits(storage, id);
  if (!notes) return std::unexpected(notes.error());
  c.note_edits = std::move(*notes);
  auto clips = read_timeline_clip_events(storage, id);
  if (!clips) return std::unexpected(clips.error());
  c.clip_events = std::move(*clips);
  auto moments = read_creative_moments(storage, id);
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

}  // namespace

std::expected<std::vector<ObservedSave>, std::string> visit_version_bundle(
    const Storage& storage, const std::vector<std::string>& session_ids,
    const std::function<void(VersionCapture&)>& visit) {
  // An id the library does not know is skipped before anything is built for
  // it: a rebuild would only try (and fail) to write a projection of nothing.
  const auto known = known_takes(storage, session_ids);
  for (const auto& id : session_ids) {
    if (known && !known->contains(id)) {
      skip_warning(id, "Saved session not found: " + id);
      continue;
    }
    auto built = materialize_session_schema(storage, id);
    if (!built) log_warn(kBundleLogTarget, "bundle: materialize failed for " + id + " -> " + built.error());
    auto capture = read_capture(storage, id);
    if (!capture) {
      skip_warning(id, capture.error());
      continue;
    }
    // A take that exists but could not be brought up to date would answer
    // its last rows as if they were current: the caller would count and
    // show a stale record without knowing. Its failure fails the bundle.
    if (!built) return std::unexpected(built.error());
    visit(*capture);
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

}  // namespace tarrow
