/*
 * Converts the release tree between JSON and structs. Reading is driven by the field tables:
 * read_record walks a table, and the small readers for tracks, mixes and the Live set call the
 * next level's reader, so an error text from deep in the tree comes out of read_organizer_project
 * unchanged. Writing mirrors the tables by hand in write_json, so a new field needs an entry in
 * both.
 */
#include "release/release_records.h"

#include "records/json_form.h"
#include "release/record_fields.h"

namespace tarrow {
namespace {

using namespace release_fields;
using P = OrganizerProject;
using T = OrganizerTrack;
using A = OrganizerAls;

// assign moves the finished list into the project only when every track was read; one refused
// track leaves p.tracks as it was.
std::optional<std::string> read_tracks(P& p, const Json& v) {
  return assign(p.tracks, read_list<OrganizerTrack>(v, read_organizer_track));
}

// Keeps the manifest as the parsed JSON value without checking its shape, so keys unknown here
// aren't lost; null clears it.
std::optional<std::string> read_manifest(P& p, const Json& v) {
  if (v.is_null()) p.origin_manifest.reset();
  else p.origin_manifest = v;
  return std::nullopt;
}

std::optional<std::string> read_als(T& t, const Json& v) {
  return assign(t.als_file, read_optional<OrganizerAls>(v, read_organizer_als));
}

std::optional<std::string> read_bounces(T& t, const Json& v) {
  return assign(t.bounces, read_list<OrganizerBounce>(v, read_organizer_bounce));
}

// Position matters as well as key: a project sent as an array is read in this order. An optional
// row whose key is absent leaves the struct's default, so a project without "releaseType" becomes
// an "album", while one without "id" is refused.
const std::array<Field<P>, 15> kProjectFields = {{
    {"id", true, &text<&P::id>},
    {"name", false, &text<&P::name>},
    {"artist", false, &text<&P::artist>},
    {"releaseDate", false, &text<&P::release_date>},
    {"notes", false, &text<&P::notes>},
    {"releaseType", false, &text<&P::release_type>},
    {"coverImageDataUrl", false, &opt_text<&P::cover_image_data_url>},
    {"tracks", false, &read_tracks},
    {"created_at_ms", true, &integer<&P::created_at_ms>},
    {"updated_at_ms", true, &integer<&P::updated_at_ms>},
    {"origin", false, &text<&P::origin>},
    {"sourceProducer", false, &opt_text<&P::source_producer>},
    {"shareId", false, &opt_text<&P::share_id>},
    {"originManifest", false, &read_manifest},
    {"shareShowTime", false, &boolean<&P::share_show_time>},
}};

const std::array<Field<T>, 9> kTrackFields = {{
    {"id", true, &text<&T::id>},
    {"title", false, &text<&T::title>},
    {"comment", false, &text<&T::comment>},
    {"includeInExport", false, &boolean<&T::include_in_export>},
    {"alsFile", false, &read_als},
    {"bounces", false, &read_bounces},
    {"finalBounceId", false, &opt_text<&T::final_bounce_id>},
    {"sourceTrackId", false, &opt_text<&T::source_track_id>},
    {"shareAlternateBounceId", false, &opt_text<&T::share_alternate_bounce_id>},
}};

const std::array<Field<A>, 3> kAlsFields = {{
    {"id", true, &text<&A::id>},
    {"path", true, &text<&A::path>},
    {"name", true, &text<&A::name>},
}};

}  // namespace

// Called by a default member initializer of OrganizerProject, so changing the text changes what a
// missing "origin" reads as.
std::string default_origin() { return "native"; }
std::string default_release_type() { return "album"; }

std::expected<OrganizerProject, std::string> read_organizer_project(const Json& value) {
  return read_record(value, kProjectStruct, kProjectFields);
}

std::expected<OrganizerTrack, std::string> read_organizer_track(const Json& value) {
  return read_record(value, kTrackStruct, kTrackFields);
}

std::expected<OrganizerAls, std::string> read_organizer_als(const Json& value) {
  return read_record(value, kAlsStruct, kAlsFields);
}

void write_json(JsonWriter& w, const OrganizerAls& a) {
  w.begin_object().field("id", a.id).field("path", a.path).field("name", a.name).end_object();
}

void write_json(JsonWriter& w, const OrganizerTrack& t) {
  w.begin_object()
      .field("id", t.id)
      .field("title", t.title)
      .field("comment", t.comment)
      .field("includeInExport", t.include_in_export)
      .key("alsFile");
  // Written as null when no Live set is linked, so the key is present either way; read_als reads
  // that null back as absent.
  if (t.als_file) write_json(w, *t.als_file);
  else w.null();
  w.key("bounces");
  write_json_list(w, t.bounces);
  w.field("finalBounceId", t.final_bounce_id);
  // These two keys are left out when empty, unlike "finalBounceId", which is passed to the writer
  // in both cases.
  if (t.source_track_id) w.field("sourceTrackId", *t.source_track_id);
  if (t.share_alternate_bounce_id) w.field("shareAlternateBounceId", *t.share_alternate_bounce_id);
  w.end_object();
}

void write_json(JsonWriter& w, const OrganizerProject& p) {
  w.begin_object()
      .field("id", p.id)
      .field("name", p.name)
      .field("artist", p.artist)
      .field("releaseDate", p.release_date)
      .field("notes", p.notes)
      .field("releaseType", p.release_type);
  if (p.cover_image_data_url) w.field("coverImageDataUrl", *p.cover_image_data_url);
  w.key("tracks");
  write_json_list(w, p.tracks);
  w.field("created_at_ms", p.created_at_ms).field("updated_at_ms", p.updated_at_ms).field("origin", p.origin);
  if (p.source_producer) w.field("sourceProducer", *p.source_producer);
  if (p.share_id) w.field("shareId", *p.share_id);
  if (p.origin_manifest) w.field("originManifest", *p.origin_manifest);
  w.field("shareShowTime", p.share_show_time).end_object();
}

std::string release_list_json(const std::vector<OrganizerProject>& releases) { return to_json(releases); }

}  // namespace tarrow
