/*
 * Saves, loads and deletes releases, whose rows live in SQLite and whose covers, waveforms and own
 * audio are files in folders under the organizer folder. The functions at the end open a
 * connection, find that folder and hand both to the work above them. A save reads the old file
 * names, writes new cache files, replaces the tracks in one transaction and deletes orphaned audio
 * after the commit; a delete likewise removes files after its commit. Loading goes release, track,
 * mix, comment. A bad column type fails the whole load, while an unreadable cache file just leaves
 * its value out.
 */
#include "release/release_store.h"

#include "base/text.h"
#include "release/cache_files.h"

#include <map>
#include <set>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

// The three texts of one query: it cannot be compiled, it cannot start (its
// parameters do not bind), or its rows cannot be stepped through or read.
struct QueryTexts {
  std::string_view prepare;
  std::string_view read;
  std::string_view collect;
};

std::string failed(std::string_view prefix, std::string_view detail) {
  return std::string(prefix) + std::string(detail);
}

// Reads the columns of one row strictly: a value of another type than the
// column's rule asks is the row's first fault, and the whole read fails.
class RowReader {
 public:
  // Holds a reference to the statement, so a reader is good just for the row the statement stands
  // on and mustn't outlive it.
  explicit RowReader(const Statement& st) : st_(st) {}

  // A wrong type gives an empty string and sets the fault, so a row callback can read on without
  // checking each column; its results count only if fault() is empty afterwards.
  std::string text(int col) { return expect(col, SQLITE_TEXT) ? st_.text(col) : std::string(); }
  // NULL means absent and is no fault; a value of another type is a fault and also comes back as
  // absent, so the result alone doesn't tell the two apart.
  std::optional<std::string> opt_text(int col) {
    if (st_.is_null(col)) return std::nullopt;
    return expect(col, SQLITE_TEXT) ? std::optional<std::string>(st_.text(col)) : std::nullopt;
  }
  int64_t integer(int col) { return expect(col, SQLITE_INTEGER) ? st_.int64(col) : 0; }
  std::optional<int64_t> opt_integer(int col) {
    if (st_.is_null(col)) return std::nullopt;
    return integer(col);
  }
  // SQLite may hold a whole number as an integer, so 3 is accepted and read as 3.0; text is still
  // a fault.
  double number(int col) {
    const int type = st_.column_type(col);
    if (type == SQLITE_INTEGER) return static_cast<double>(st_.int64(col));
    return expect(col, SQLITE_FLOAT) ? st_.real(col) : 0.0;
  }
  std::optional<double> opt_number(int col) {
    if (st_.is_null(col)) return std::nullopt;
    return number(col);
  }
  bool flag(int col) { return integer(col) != 0; }

  const std::optional<std::string>& fault() const { return fault_; }

 private:
  // Keeps the first fault, because later ones in the same row would hide where the trouble began.
  // A wrong type in the third column reads "Invalid column type at index 2" followed by the
  // column's name.
  bool expect(int col, int type) {
    if (st_.column_type(col) == type) return true;
    if (!fault_) {
      const char* name = sqlite3_column_name(st_.get(), col);
      fault_ = "Invalid column type at index " + std::to_string(col) + ", name " + (name ? name : "?");
    }
    return false;
  }
  const Statement& st_;
  std::optional<std::string> fault_;
};

// Prepares `sql`, binds `bind`, and hands every row to `row` (which answers
// the row's fault, if any). Errors come out under the query's three texts.
template <class Bind, class Row>
std::expected<void, std::string> for_each_row(Connection& conn, std::string_view sql, const QueryTexts& texts,
                                              Bind bind, Row row) {
  auto st = conn.prepare(sql);
  if (!st) return std::unexpected(failed(texts.prepare, st.error()));
  // Bind errors are kept by the statement, so one check after the whole chain of binds is enough.
  bind(*st);
  if (st->bind_error()) return std::unexpected(failed(texts.read, *st->bind_error()));
  while (true) {
    auto more = st->step();
    if (!more) return std::unexpected(failed(texts.collect, more.error()));
    if (!*more) return {};
    RowReader reader(*st);
    // The row callback has already run when its fault is looked at, so a faulty row may have been
    // appended to the caller's list. Callers return the error and drop what they gathered.
    row(reader);
    if (reader.fault()) return std::unexpected(failed(texts.collect, *reader.fault()));
  }
}

template <class Bind>
std::expected<void, std::string> run_statement(Connection& conn, std::string_view sql, std::string_view prefix,
                                               Bind bind) {
  auto st = conn.prepare(sql);
  if (!st) return std::unexpected(failed(prefix, st.error()));
  bind(*st);
  if (auto r = st->run(); !r) return std::unexpected(failed(prefix, r.error()));
  return {};
}

// A mix row knows its track, not its release, hence the join. Mixes that don't own their audio are
// left out, so their paths don't become candidates for deletion.
constexpr std::string_view kOwnedAudioSql =
    "SELECT b.id, b.source_path FROM organizer_bounces b JOIN organizer_tracks t ON t.id = b.track_id "
    "WHERE t.project_id = ?1 AND b.owns_audio_file = 1 AND b.source_path IS NOT NULL";
constexpr std::string_view kWaveformsSql =
    "SELECT b.id, b.waveform_path FROM organizer_bounces b JOIN organizer_tracks t ON t.id = b.track_id "
    "WHERE t.project_id = ?1 AND b.waveform_path IS NOT NULL";
// A conflict updates the row in place instead of replacing it. created_at_ms, origin,
// source_producer, share_id and origin_manifest_json are not in the update list, so they keep what
// the first save wrote; cover_path is in it, so a save without a cover sets it to NULL.
constexpr std::string_view kUpsertReleaseSql =
    "INSERT INTO organizer_projects (id, name, artist, release_date, notes, release_type, cover_path, "
    "created_at_ms, updated_at_ms, origin, source_producer, share_id, origin_manifest_json, share_show_time) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14) ON CONFLICT(id) DO UPDATE SET "
    "name = excluded.name, share_show_time = excluded.share_show_time, artist = excluded.artist, "
    "release_date = excluded.release_date, notes = excluded.notes, release_type = excluded.release_type, "
    "cover_path = excluded.cover_path, updated_at_ms = excluded.updated_at_ms";
constexpr std::string_view kInsertTrackSql =
    "INSERT INTO organizer_tracks (id, project_id, position, title, comment, include_in_export, als_id, "
    "als_path, als_name, final_bounce_id, source_track_id, share_alternate_bounce_id) VALUES (?1, ?2, ?3, ?4, "
    "?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
// The 35 placeholders follow the column list, and insert_tree binds them by number: a column added
// in the middle shifts the numbers after it in both places.
constexpr std::string_view kInsertBounceSql =
    "INSERT INTO organizer_bounces (id, track_id, position, file_name, source_path, file_size_bytes, "
    "duration_sec, sample_rate, channel_count, integrated_lufs, dynamic_range_lu, max_momentary_lufs, "
    "max_momentary_time_sec, max_short_term_lufs, max_short_term_time_sec, peak_db, sample_peak_db, "
    "clipped_sample_count, dc_offset_db, stereo_correlation, stereo_balance_db, bit_depth, "
    "leading_silence_sec, trailing_silence_sec, peak_kind, analysis_version, volume, peaks, waveform_path, "
    "waveform_points, waveform_cache_version, added_at_ms, source_bounce_id, owns_audio_file, file_modified_ms) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, "
    "?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, ?33, ?34, ?35)";
constexpr std::string_view kInsertCommentSql =
    "INSERT INTO organizer_comments (id, bounce_id, time_sec, text, created_at_ms) VALUES (?1, ?2, ?3, ?4, ?5)";

// load_releases reads by column index, so index 6 is cover_path because of this order. The release
// updated last comes first, and ties go to the one created later.
constexpr std::string_view kReleasesSql =
    "SELECT id, name, artist, release_date, notes, release_type, cover_path, created_at_ms, updated_at_ms, "
    "origin, source_producer, share_id, origin_manifest_json, share_show_time FROM organizer_projects "
    "ORDER BY updated_at_ms DESC, created_at_ms DESC";
constexpr std::string_view kTracksSql =
    "SELECT id, title, comment, include_in_export, als_id, als_path, als_name, final_bounce_id, "
    "source_track_id, share_alternate_bounce_id FROM organizer_tracks WHERE project_id = ?1 ORDER BY position ASC";
// load_bounces reads these 32 columns by index, 0 for id up to 31 for file_modified_ms, so a new
// column belongs at the end or shifts the indexes.
constexpr std::string_view kBouncesSql =
    "SELECT id, file_name, source_path, file_size_bytes, duration_sec, sample_rate, channel_count, "
    "integrated_lufs, dynamic_range_lu, max_momentary_lufs, max_momentary_time_sec, max_short_term_lufs, "
    "max_short_term_time_sec, peak_db, sample_peak_db, clipped_sample_count, dc_offset_db, stereo_correlation, "
    "stereo_balance_db, bit_depth, leading_silence_sec, trailing_silence_sec, peak_kind, analysis_version, "
    "volume, peaks, waveform_path, waveform_points, added_at_ms, source_bounce_id, owns_audio_file, "
    "file_modified_ms "
    "FROM organizer_bounces WHERE track_id = ?1 ORDER BY position ASC";
// Comments have no stored position: they come back by their time in the mix, and two at the same
// time by creation.
constexpr std::string_view kCommentsSql =
    "SELECT id, time_sec, text, created_at_ms FROM organizer_comments WHERE bounce_id = ?1 "
    "ORDER BY time_sec ASC, created_at_ms ASC";

constexpr QueryTexts kOwnedAudioTexts = {"Failed to prepare existing owned-audio query: ",
                                         "Failed to read existing owned audio: ",
                                         "Failed to collect existing owned audio: "};
constexpr QueryTexts kWaveformTexts = {"Failed to prepare existing waveform query: ",
                                       "Failed to read existing waveforms: ", "Failed to collect existing waveforms: "};
constexpr QueryTexts kReleaseTexts = {"Failed to prepare organizer projects query: ",
                                      "Failed to read organizer projects: ", "Failed to collect organizer projects: "};
constexpr QueryTexts kTrackTexts = {"Failed to prepare organizer tracks query: ", "Failed to read organizer tracks: ",
                                    "Failed to collect organizer tracks: "};
constexpr QueryTexts kBounceTexts = {"Failed to prepare organizer bounces query: ",
                                     "Failed to read organizer bounces: ", "Failed to collect organizer bounces: "};
constexpr QueryTexts kCommentTexts = {"Failed to prepare organizer comments query: ",
                                      "Failed to read organizer comments: ", "Failed to collect organizer comments: "};
constexpr QueryTexts kCleanupWaveformTexts = {"Failed to prepare waveform cleanup query: ",
                                              "Failed to read waveform paths: ", "Failed to collect waveform paths: "};
constexpr QueryTexts kCleanupAudioTexts = {"Failed to prepare owned-audio cleanup query: ",
                                           "Failed to read owned audio paths: ",
                                           "Failed to collect owned audio paths: "};

std::string compact_json(const Json& value) {
  JsonWriter w;
  w.value(value);
  return w.take();
}

// Deletes a mix's own audio file, but only one inside the organizer's
// imports folder once links are resolved: anything else the stored path may
// name (the producer's own bounce, a file elsewhere) stays.
void delete_owned_audio(const fs::path& organizer_folder, const std::string& stored_path) {
  // The error-code overloads report a failed lookup or removal without throwing. In both callers
  // this runs after the commit, when the database change can no longer be undone, so a failure
  // just leaves the file.
  std::error_code ec;
  const fs::path imports = fs::weakly_canonical(organizer_folder / kImportsFolder, ec);
  if (ec) return;
  const fs::path path = fs::path(stored_path);
  if (!path.is_absolute() || !path.has_filename()) return;
  // Resolves the folder and not the file itself: if the file is a link, the link is what gets
  // removed, not its target. weakly_canonical also accepts a path whose tail doesn't exist.
  const fs::path folder = fs::weakly_canonical(path.parent_path(), ec);
  if (ec) return;
  const fs::path relative = folder.lexically_relative(imports);
  // With imports at /o/imports, a folder /o/imports/a gives "a" and passes, as does the imports
  // folder itself with "."; /o/other gives "../other" and stops here. An empty result means no
  // relative path exists.
  if (relative.empty() || *relative.begin() == "..") return;
  const std::string name = path.filename().string();
  if (name == "." || name == "..") return;
  // Built from the resolved folder, so the path removed is the one that was checked. A file
  // already gone is no error.
  fs::remove(folder / name, ec);
}

// Maps a mix id to one stored path column. Both columns are read as text, so the query has to
// filter out NULL, which would otherwise be a fault.
std::expected<std::map<std::string, std::string>, std::string> id_map(Connection& conn, std::string_view sql,
                                                                      const QueryTexts& texts,
                                                                      const std::string& release_id) {
  std::map<std::string, std::string> out;
  auto r = for_each_row(
      conn, sql, texts, [&](Statement& st) { st.bind(1, release_id); },
      [&](RowReader& row) {
        std::string id = row.text(0);
        out[std::move(id)] = row.text(1);
      });
  if (!r) return std::unexpected(r.error());
  return out;
}

// Expects an open transaction and no track rows left for this release; it doesn't begin or commit
// anything itself. The first failed insert ends it, and store_release then returns without
// committing.
std::expected<void, std::string> insert_tree(Connection& conn, const OrganizerProject& release,
                                             const std::map<std::string, std::string>& waveforms) {
  for (size_t ti = 0; ti < release.tracks.size(); ++ti) {
    const auto& t = release.tracks[ti];
    std::optional<std::string> als_id, als_path, als_name;
    if (t.als_file) {
      als_id = t.als_file->id;
      als_path = t.als_file->path;
      als_name = t.als_file->name;
    }
    auto track = run_statement(conn, kInsertTrackSql, "Failed to save organizer track: ", [&](Statement& st) {
      st.bind(1, t.id).bind(2, release.id).bind(3, static_cast<int64_t>(ti)).bind(4, t.title).bind(5, t.comment);
      st.bind(6, t.include_in_export).bind(7, als_id).bind(8, als_path).bind(9, als_name);
      st.bind(10, t.final_bounce_id).bind(11, t.source_track_id).bind(12, t.share_alternate_bounce_id);
    });
    if (!track) return track;

    for (size_t bi = 0; bi < t.bounces.size(); ++bi) {
      const auto& b = t.bounces[bi];
      JsonWriter peaks;
      peaks.value(b.peaks);
      std::optional<std::string> waveform_path;
      // The path comes from the map, not from the mix: a release listed without waveforms is saved
      // back without them, and the old file name must survive the rewriting of its rows.
      if (const auto it = waveforms.find(b.id); it != waveforms.end()) waveform_path = it->second;
      const std::optional<int64_t> cache_version = waveform_path ? std::optional<int64_t>(1) : std::nullopt;
      auto bounce = run_statement(conn, kInsertBounceSql, "Failed to save organizer bounce: ", [&](Statement& st) {
        st.bind(1, b.id).bind(2, t.id).bind(3, static_cast<int64_t>(bi)).bind(4, b.file_name).bind(5, b.source_path);
        st.bind(6, b.file_size_bytes).bind(7, b.duration_sec).bind(8, b.sample_rate).bind(9, b.channel_count);
        st.bind(10, b.integrated_lufs).bind(11, b.dynamic_range_lu).bind(12, b.max_momentary_lufs);
        st.bind(13, b.max_momentary_time_sec).bind(14, b.max_short_term_lufs).bind(15, b.max_short_term_time_sec);
        st.bind(16, b.peak_db).bind(17, b.sample_peak_db).bind(18, b.clipped_sample_count).bind(19, b.dc_offset_db);
        st.bind(20, b.stereo_correlation).bind(21, b.stereo_balance_db).bind(22, b.bit_depth);
        st.bind(23, b.leading_silence_sec).bind(24, b.trailing_silence_sec).bind(25, b.peak_kind);
        st.bind(26, b.analysis_version).bind(27, b.volume).bind(28, peaks.text()).bind(29, waveform_path);
        st.bind(30, b.waveform_points).bind(31, cache_version).bind(32, b.added_at_ms).bind(33, b.source_bounce_id);
        st.bind(34, b.owns_audio_file).bind(35, b.file_modified_ms);
      });
      if (!bounce) return bounce;

      for (const auto& c : b.timed_comments) {
        auto comment = run_statement(conn, kInsertCommentSql, "Failed to save organizer comment: ", [&](Statement& st) {
          st.bind(1, c.id).bind(2, b.id).bind(3, c.time_sec).bind(4, c.text).bind(5, c.created_at_ms);
        });
        if (!comment) return comment;
      }
    }
  }
  return {};
}

std::expected<void, std::string> load_comments(Connection& conn, OrganizerBounce& bounce) {
  return for_each_row(
      conn, kCommentsSql, kCommentTexts, [&](Statement& st) { st.bind(1, bounce.id); },
      [&](RowReader& row) {
        OrganizerComment c;
        c.id = row.text(0);
        c.time_sec = row.number(1);
        c.text = row.text(2);
        c.created_at_ms = row.integer(3);
        bounce.timed_comments.push_back(std::move(c));
      });
}

// Returns no value for a missing name, an unreadable file, text that isn't UTF-8 or JSON that
// isn't an array: the waveform is a cache, and its loss mustn't make a release unloadable. An
// empty array gives an empty list.
std::optional<std::vector<std::string>> stored_waveform(const fs::path& folder, const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  auto bytes = load_cache_file(folder, *name);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  auto parsed = parse_json(*bytes);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<std::string> channels;
  for (const auto& v : *parsed) {
    // One element of another type discards the whole waveform, because a shorter list would
    // misnumber the channels.
    if (!v.is_string()) return std::nullopt;
    channels.push_back(v.get<std::string>());
  }
  return channels;
}

// Peaks that are NULL, not JSON or not an array of numbers come back empty. One bad element clears
// them all, since a list with gaps would shift the later values.
std::vector<double> stored_peaks(const std::optional<std::string>& text) {
  if (!text) return {};
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<double> peaks;
  for (const auto& v : *parsed) {
    auto n = json_as_f64(v);
    if (!n) return {};
    peaks.push_back(*n);
  }
  return peaks;
}

// A null waveforms pointer means the files aren't opened and waveform_channels is not filled.
std::expected<void, std::string> load_bounces(Connection& conn, OrganizerTrack& track, const fs::path* waveforms) {
  auto rows = for_each_row(
      conn, kBouncesSql, kBounceTexts, [&](Statement& st) { st.bind(1, track.id); },
      [&](RowReader& row) {
        OrganizerBounce b;
        b.id = row.text(0);
        b.file_name = row.text(1);
        b.source_path = row.opt_text(2);
        b.file_size_bytes = row.integer(3);
        b.duration_sec = row.number(4);
        b.sample_rate = row.integer(5);
        b.channel_count = row.integer(6);
        b.integrated_lufs = row.opt_number(7);
        b.dynamic_range_lu = row.opt_number(8);
        b.max_momentary_lufs = row.opt_number(9);
        b.max_momentary_time_sec = row.opt_number(10);
        b.max_short_term_lufs = row.opt_number(11);
        b.max_short_term_time_sec = row.opt_number(12);
        b.peak_db = row.number(13);
        b.sample_peak_db = row.opt_number(14);
        b.clipped_sample_count = row.opt_integer(15);
        b.dc_offset_db = row.opt_number(16);
        b.stereo_correlation = row.opt_number(17);
        b.stereo_balance_db = row.opt_number(18);
        b.bit_depth = row.opt_integer(19);
        b.leading_silence_sec = row.opt_number(20);
        b.trailing_silence_sec = row.opt_number(21);
        b.peak_kind = row.opt_text(22);
        b.analysis_version = row.opt_integer(23);
        b.volume = row.number(24);
        b.peaks = stored_peaks(row.opt_text(25));
        if (waveforms) b.waveform_channels = stored_waveform(*waveforms, row.opt_text(26));
        b.waveform_points = row.opt_integer(27);
        b.added_at_ms = row.integer(28);
        b.source_bounce_id = row.opt_text(29);
        b.owns_audio_file = row.flag(30);
        b.file_modified_ms = row.opt_integer(31);
        track.bounces.push_back(std::move(b));
      });
  if (!rows) return rows;
  // Comments are loaded after the mix query has finished, so no second statement runs inside its
  // row loop. The list no longer grows by then, so references into it stay valid.
  for (auto& b : track.bounces) {
    if (auto r = load_comments(conn, b); !r) return r;
  }
  return {};
}

std::expected<void, std::string> load_tracks(Connection& conn, OrganizerProject& release, const fs::path* waveforms) {
  auto rows = for_each_row(
      conn, kTracksSql, kTrackTexts, [&](Statement& st) { st.bind(1, release.id); },
      [&](RowReader& row) {
        OrganizerTrack t;
        t.id = row.text(0);
        t.title = row.text(1);
        t.comment = row.text(2);
        t.include_in_export = row.flag(3);
        const auto als_id = row.opt_text(4);
        const auto als_path = row.opt_text(5);
        const auto als_name = row.opt_text(6);
        // A Live set needs both id and path to count as linked; a row with just one of them loads
        // without a set, and a missing name falls back to the path.
        if (als_id && als_path) t.als_file = OrganizerAls{*als_id, *als_path, als_name.value_or(*als_path)};
        t.final_bounce_id = row.opt_text(7);
        t.source_track_id = row.opt_text(8);
        t.share_alternate_bounce_id = row.opt_text(9);
        release.tracks.push_back(std::move(t));
      });
  if (!rows) return rows;
  for (auto& t : release.tracks) {
    if (auto r = load_bounces(conn, t, waveforms); !r) return r;
  }
  return {};
}

}  // namespace

// Files are written before the transaction and deleted after its commit, so a cover or waveform
// saved here exists before a row names it, and a failed save deletes no audio.
std::expected<void, std::string> store_release(Connection& conn, const OrganizerProject& release,
                                               const fs::path& organizer_folder) {
  if (trim_text(release.id).empty()) return std::unexpected(std::string(kEmptyReleaseId));

  std::optional<std::string> cover_path;
  // A cover that doesn't start with "data:", or none at all, leaves cover_path empty, and the
  // update then clears the stored name.
  if (release.cover_image_data_url && release.cover_image_data_url->starts_with("data:")) {
    auto name = cache_file_name(release.id, "cover", "dataurl");
    if (!name) return std::unexpected(name.error());
    if (auto r = write_cache_file(organizer_folder / kCoversFolder, *name, *release.cover_image_data_url); !r)
      return std::unexpected(r.error());
    cover_path = std::move(*name);
  }

  // Read before the tracks are deleted, because the query finds the paths through those rows.
  auto owned = id_map(conn, kOwnedAudioSql, kOwnedAudioTexts, release.id);
  if (!owned) return std::unexpected(owned.error());
  std::set<std::string> kept_ids;
  // Ids are gathered over the whole release, so a mix moved from one track to another counts as
  // kept. With mixes 1, 2 and 3 stored and 1 and 3 sent, the path of 2 is orphaned.
  for (const auto& t : release.tracks) {
    for (const auto& b : t.bounces) kept_ids.insert(b.id);
  }
  std::vector<std::string> orphaned_audio;
  for (const auto& [id, path] : *owned) {
    if (!kept_ids.contains(id)) orphaned_audio.push_back(path);
  }

  // Starts with the stored names and replaces those of mixes that brought channels. insert_tree
  // takes its paths from the result.
  auto waveforms = id_map(conn, kWaveformsSql, kWaveformTexts, release.id);
  if (!waveforms) return std::unexpected(waveforms.error());
  for (const auto& t : release.tracks) {
    for (const auto& b : t.bounces) {
      // No channels leaves the stored name in the map, so a save can't erase a waveform by
      // omitting it.
      if (!b.waveform_channels || b.waveform_channels->empty()) continue;
      auto name = cache_file_name(b.id, "wave", "json");
      if (!name) return std::unexpected(name.error());
      JsonWriter channels;
      channels.value(*b.waveform_channels);
      if (auto r = write_cache_file(organizer_folder / kWaveformsFolder, *name, channels.text()); !r)
        return std::unexpected(r.error());
      (*waveforms)[b.id] = std::move(*name);
    }
  }

  std::optional<std::string> manifest_text;
  if (release.origin_manifest) manifest_text = compact_json(*release.origin_manifest);

  // Starts after the file writes, so a slow disk doesn't stretch it. A deferred transaction takes
  // its write lock at the first write, here the upsert.
  auto tx = Transaction::begin(conn, TxMode::Deferred);
  if (!tx) return std::unexpected(failed("Failed to start organizer save transaction: ", tx.error()));
  auto row = run_statement(conn, kUpsertReleaseSql, "Failed to save organizer project: ", [&](Statement& st) {
    st.bind(1, release.id).bind(2, release.name).bind(3, release.artist).bind(4, release.release_date);
    st.bind(5, release.notes).bind(6, release.release_type).bind(7, cover_path).bind(8, release.created_at_ms);
    st.bind(9, release.updated_at_ms).bind(10, release.origin).bind(11, release.source_producer);
    st.bind(12, release.share_id).bind(13, manifest_text).bind(14, release.share_show_time);
  });
  if (!row) return row;
  // The tracks are cleared and written anew rather than compared, so removed, added and reordered
  // ones need no separate handling. Sharing the transaction with the inserts keeps a half-written
  // tree from being committed.
  auto cleared = run_statement(conn, "DELETE FROM organizer_tracks WHERE project_id = ?1",
                               "Failed to clear organizer tracks: ", [&](Statement& st) { st.bind(1, release.id); });
  if (!cleared) return cleared;
  if (auto r = insert_tree(conn, release, *waveforms); !r) return r;
  if (auto r = tx->commit(); !r) return std::unexpected(failed("Failed to commit organizer save: ", r.error()));

  // After the commit, since a deleted file can't be rolled back.
  for (const auto& path : orphaned_audio) delete_owned_audio(organizer_folder, path);
  return {};
}

std::expected<std::vector<OrganizerProject>, std::string> load_releases(Connection& conn,
                                                                        const fs::path& organizer_folder,
                                                                        WaveformLoad waveforms) {
  std::vector<OrganizerProject> releases;
  // Runs parallel to releases: both get one entry per row, so covers[i] belongs to releases[i].
  // The files are opened later, once the query is done.
  std::vector<std::optional<std::string>> covers;
  auto rows = for_each_row(
      conn, kReleasesSql, kReleaseTexts, [](Statement&) {},
      [&](RowReader& row) {
        OrganizerProject p;
        p.id = row.text(0);
        p.name = row.text(1);
        p.artist = row.text(2);
        p.release_date = row.text(3);
        p.notes = row.text(4);
        p.release_type = row.text(5);
        covers.push_back(row.opt_text(6));
        p.created_at_ms = row.integer(7);
        p.updated_at_ms = row.integer(8);
        p.origin = row.text(9);
        p.source_producer = row.opt_text(10);
        p.share_id = row.opt_text(11);
        // A stored manifest that doesn't parse is dropped and the release still loads; a value
        // that is neither text nor NULL remains a fault.
        if (const auto manifest = row.opt_text(12)) {
          if (auto parsed = parse_json(*manifest)) p.origin_manifest = std::move(*parsed);
        }
        p.share_show_time = row.flag(13);
        releases.push_back(std::move(p));
      });
  if (!rows) return std::unexpected(rows.error());

  const fs::path cover_folder = organizer_folder / kCoversFolder;
  const fs::path waveform_folder = organizer_folder / kWaveformsFolder;
  for (size_t i = 0; i < releases.size(); ++i) {
    if (covers[i]) {
      auto bytes = load_cache_file(cover_folder, *covers[i]);
      if (bytes && is_valid_utf8(*bytes)) releases[i].cover_image_data_url = std::move(*bytes);
    }
    // The pointer refers to the local path above and is null for a load without waveforms, which
    // spares opening a file per mix.
    const fs::path* folder = waveforms == WaveformLoad::Full ? &waveform_folder : nullptr;
    if (auto r = load_tracks(conn, releases[i], folder); !r) return std::unexpected(r.error());
  }
  return releases;
}

std::expected<void, std::string> remove_release(Connection& conn, std::string_view release_id,
                                                const fs::path& organizer_folder) {
  const std::string id(release_id);
  std::optional<std::string> cover;
  {
    // The block ends this statement's life before the delete transaction starts.
    auto st = conn.prepare("SELECT cover_path FROM organizer_projects WHERE id = ?1");
    if (!st) return std::unexpected(failed("Failed to read project cover: ", st.error()));
    st->bind(1, id);
    auto found = st->step();
    if (!found) return std::unexpected(failed("Failed to read project cover: ", found.error()));
    // An unknown id is not an error: the delete matches no row and the call still succeeds, so a
    // second delete of the same release does too.
    if (*found) {
      RowReader row(*st);
      cover = row.opt_text(0);
      if (row.fault()) return std::unexpected(failed("Failed to read project cover: ", *row.fault()));
    }
  }

  // Names and paths are gathered before the delete, because afterwards the rows that lead to them
  // may be gone.
  std::vector<std::string> waveforms;
  auto wave_rows = for_each_row(
      conn,
      "SELECT b.waveform_path FROM organizer_bounces b JOIN organizer_tracks t ON t.id = b.track_id "
      "WHERE t.project_id = ?1 AND b.waveform_path IS NOT NULL",
      kCleanupWaveformTexts, [&](Statement& st) { st.bind(1, id); },
      [&](RowReader& row) { waveforms.push_back(row.text(0)); });
  if (!wave_rows) return wave_rows;

  std::vector<std::string> owned_audio;
  auto audio_rows = for_each_row(
      conn,
      "SELECT b.source_path FROM organizer_bounces b JOIN organizer_tracks t ON t.id = b.track_id "
      "WHERE t.project_id = ?1 AND b.owns_audio_file = 1 AND b.source_path IS NOT NULL",
      kCleanupAudioTexts, [&](Statement& st) { st.bind(1, id); },
      [&](RowReader& row) { owned_audio.push_back(row.text(0)); });
  if (!audio_rows) return audio_rows;

  auto tx = Transaction::begin(conn, TxMode::Deferred);
  if (!tx) return std::unexpected(failed("Failed to start organizer delete transaction: ", tx.error()));
  auto deleted = run_statement(conn, "DELETE FROM organizer_projects WHERE id = ?1",
                               "Failed to delete organizer project: ", [&](Statement& st) { st.bind(1, id); });
  if (!deleted) return deleted;
  if (auto r = tx->commit(); !r) return std::unexpected(failed("Failed to commit organizer delete: ", r.error()));

  // Files go last: had the delete failed before the commit, the release would still need them.
  // Waveforms and the cover are removed by name from their cache folders, while an audio path goes
  // through the folder check in delete_owned_audio.
  for (const auto& name : waveforms) remove_cache_file(organizer_folder / kWaveformsFolder, name);
  if (cover) remove_cache_file(organizer_folder / kCoversFolder, *cover);
  for (const auto& path : owned_audio) delete_owned_audio(organizer_folder, path);
  return {};
}

namespace {

// The return type is that of op, so one helper serves results of different kinds; they have to
// accept an unexpected error text, as the two early returns show. The connection lives until op
// returns, so op mustn't keep a reference to it.
template <class Op>
auto with_library(const Storage& storage, Op op) -> decltype(op(std::declval<Connection&>(), fs::path())) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  auto folder = organizer_dir(storage);
  if (!folder) return std::unexpected(folder.error());
  return op(*conn, *folder);
}

}  // namespace

std::expected<void, std::string> save_release(const Storage& storage, const OrganizerProject& release) {
  return with_library(storage, [&](Connection& conn, const fs::path& folder) {
    return store_release(conn, release, folder);
  });
}

std::expected<std::vector<OrganizerProject>, std::string> list_releases(const Storage& storage, WaveformLoad waveforms) {
  return with_library(storage,
                      [&](Connection& conn, const fs::path& folder) { return load_releases(conn, folder, waveforms); });
}

// Three outcomes: an error text, no value for an unknown mix or an unusable file, or the channels.
// One mix is read by id, which spares loading the tree.
std::expected<std::optional<std::vector<std::string>>, std::string> read_mix_waveform(const Storage& storage,
                                                                                      std::string_view bounce_id) {
  return with_library(
      storage, [&](Connection& conn, const fs::path& folder)
                   -> std::expected<std::optional<std::vector<std::string>>, std::string> {
        auto st = conn.prepare("SELECT waveform_path FROM organizer_bounces WHERE id = ?1");
        if (!st) return std::unexpected(failed("Failed to prepare waveform query: ", st.error()));
        st->bind(1, std::string(bounce_id));
        auto found = st->step();
        if (!found) return std::unexpected(failed("Failed to read waveform: ", found.error()));
        if (!*found) return std::optional<std::vector<std::string>>();
        RowReader row(*st);
        const auto name = row.opt_text(0);
        if (row.fault()) return std::unexpected(failed("Failed to read waveform: ", *row.fault()));
        return stored_waveform(folder / kWaveformsFolder, name);
      });
}

std::expected<void, std::string> delete_release(const Storage& storage, std::string_view release_id) {
  return with_library(storage, [&](Connection& conn, const fs::path& folder) {
    return remove_release(conn, release_id, folder);
  });
}

}  // namespace tarrow
