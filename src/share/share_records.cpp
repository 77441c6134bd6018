/*
 * Translates between the share service's JSON and the program's records, and writes the phone list
 * for the page. Each answer's reader makes an empty record, gives read_node_record a list of rows
 * whose readers point at that record's members, and passes record and error to finish. Elements of
 * lists have readers of another shape, which fill a record they are given, as node_list_of
 * expects. The writers at the end build their text with a JsonWriter and need no error path.
 */
#include "share/share_records.h"

#include "base/json_write.h"

namespace tarrow {
namespace {

using Node = JsonNode;
using Error = NodeError;

// The returned reader keeps a reference to the member, so it may only run while the record exists.
// The readers below build it and use it within one read_node_record call. The helpers after it
// work the same way for other types.
auto text(std::string& into) {
  return [&into](const Node& n) { return store_node_value(into, json_as_string(n.scalar)); };
}
// Unlike text, this accepts a value that stands for "none" and stores it as an empty optional.
auto opt_text(std::optional<std::string>& into) {
  return [&into](const Node& n) { return store_node_value(into, json_as_opt_string(n.scalar)); };
}
auto integer(int64_t& into) {
  return [&into](const Node& n) { return store_node_value(into, json_as_i64(n.scalar)); };
}
auto opt_integer(std::optional<int64_t>& into) {
  return [&into](const Node& n) { return store_node_value(into, json_as_opt_i64(n.scalar)); };
}
auto boolean(bool& into) {
  return [&into](const Node& n) { return store_node_value(into, json_as_bool(n.scalar)); };
}

// Header names map to text values; a name given twice keeps its last value.
auto header_map(std::map<std::string, std::string>& into) {
  return [&into](const Node& n) -> Error {
    // Checked first so that a plain value is reported as a wrong type and not taken for an empty
    // set of headers.
    if (!n.is_object()) return invalid_type(n.scalar, "a map");
    into.clear();
    for (const auto& [name, value] : n.members) {
      auto v = json_as_string(value.scalar);
      if (!v) return std::move(v.error());
      // Assignment through the index is what lets the last value win; emplace would keep the
      // first.
      into[name] = std::move(*v);
    }
    return std::nullopt;
  };
}

// An element reader: it fills the record it is handed and answers only the error, so node_list_of
// can use it for the "have" list.
Error read_have(const Node& node, HaveBlob& b) {
  return read_node_record(node, "struct HaveBlob", {{"sha256", true, text(b.sha256)}, {"mediaUrl", true, text(b.media_url)}});
}

// The headers are required, so an upload target that needs none still has to send an empty object.
Error read_target(const Node& node, UploadTarget& t) {
  return read_node_record(node, "struct UploadTarget",
                          {{"sha256", true, text(t.sha256)},
                           {"mediaUrl", true, text(t.media_url)},
                           {"method", true, text(t.method)},
                           {"url", true, text(t.url)},
                           {"headers", true, header_map(t.headers)}});
}

// A phone may lack a label and a last-seen time, and both then stay empty; the id and the creation
// time have to be there.
Error read_phone(const Node& node, Phone& p) {
  return read_node_record(node, "struct Phone",
                          {{"id", true, text(p.id)},
                           {"label", false, opt_text(p.label)},
                           {"createdAt", true, integer(p.created_at)},
                           {"lastSeenAt", false, opt_integer(p.last_seen_at)}});
}

// Turns the filled record and the error into one result. If there is an error, the record, which
// may be only partly filled, is dropped and does not reach the caller.
template <class T>
std::expected<T, std::string> finish(T record, Error err) {
  if (err) return std::unexpected(std::move(*err));
  return record;
}

}  // namespace

std::expected<Issued, std::string> read_issued(const JsonNode& node) {
  Issued r;
  // Reading is a statement of its own, ahead of finish, and has to stay so: C++ does not fix the
  // order in which arguments are evaluated, so within one call the record could be moved away
  // before its members are filled. The readers below follow the same pattern.
  Error err = read_node_record(node, "struct Issued", {{"token", true, text(r.token)}});
  return finish(std::move(r), std::move(err));
}

// The current version may be missing and then stays empty; settle_share passes it on as it is. The
// revoked flag is required, so a missing one is an error and not taken as false.
std::expected<ShareInfo, std::string> read_share_info(const JsonNode& node) {
  ShareInfo r;
  Error err = read_node_record(node, "struct ShareInfo",
                               {{"id", true, text(r.id)},
                                {"url", true, text(r.url)},
                                {"currentVersion", false, opt_integer(r.current_version)},
                                {"revoked", true, boolean(r.revoked)}});
  return finish(std::move(r), std::move(err));
}

std::expected<CreatedShare, std::string> read_created_share(const JsonNode& node) {
  CreatedShare r;
  Error err = read_node_record(node, "struct CreatedShare", {{"id", true, text(r.id)}, {"url", true, text(r.url)}});
  return finish(std::move(r), std::move(err));
}

// Both lists have to be present, even if one is empty. Files in "have" come with just an address,
// those in "upload" also with the method, url and headers for sending them.
std::expected<UploadPlan, std::string> read_upload_plan(const JsonNode& node) {
  UploadPlan r;
  Error err = read_node_record(node, "struct UploadPlan",
                               {{"have", true, node_list_of(r.have, read_have)},
                                {"upload", true, node_list_of(r.upload, read_target)}});
  return finish(std::move(r), std::move(err));
}

std::expected<Committed, std::string> read_committed(const JsonNode& node) {
  Committed r;
  Error err = read_node_record(node, "struct Committed",
                               {{"url", true, text(r.url)},
                                {"version", true, integer(r.version)},
                                {"updatedAt", true, integer(r.updated_at)}});
  return finish(std::move(r), std::move(err));
}

std::expected<Listed, std::string> read_listed(const JsonNode& node) {
  Listed r;
  Error err = read_node_record(node, "struct Listed", {{"phones", true, node_list_of(r.phones, read_phone)}});
  return finish(std::move(r), std::move(err));
}

std::expected<PairedPhone, std::string> read_paired_phone(const JsonNode& node) {
  PairedPhone r;
  Error err = read_node_record(node, "struct PairedPhone",
                               {{"id", true, text(r.id)}, {"code", true, text(r.code)}, {"pairUrl", true, text(r.pair_url)}});
  return finish(std::move(r), std::move(err));
}

std::string upload_plan_request_json(const std::vector<BlobDescriptor>& blobs) {
  JsonWriter w;
  w.begin_object().key("blobs").begin_array();
  for (const auto& b : blobs)
    w.begin_object().field("sha256", b.sha256).field("size", b.size).field("contentType", b.content_type).end_object();
  w.end_array().end_object();
  return w.take();
}

// The manifest goes in as a parsed Json value, while the html goes in as text. The blobs are named
// by hash and type only; their sizes belong to the upload plan request.
std::string commit_request_json(std::string_view html, const Json& manifest, const std::vector<CommitBlob>& blobs,
                                std::optional<int64_t> base_version) {
  JsonWriter w;
  w.begin_object().field("html", html).field("manifest", manifest).key("blobs").begin_array();
  for (const auto& b : blobs) w.begin_object().field("sha256", b.sha256).field("contentType", b.content_type).end_object();
  w.end_array().field("baseVersion", base_version).end_object();
  return w.take();
}

std::string phone_pairing_request_json(const std::optional<std::string>& label) {
  JsonWriter w;
  w.begin_object().field("label", label).end_object();
  return w.take();
}

// No phones gives an empty array, the same answer phone_list gives without a token.
std::string phone_list_json(const std::vector<Phone>& phones) {
  JsonWriter w;
  w.begin_array();
  for (const auto& p : phones) {
    w.begin_object()
        .field("id", p.id)
        .field("label", p.label)
        .field("createdAt", p.created_at)
        .field("lastSeenAt", p.last_seen_at)
        .end_object();
  }
  w.end_array();
  return w.take();
}

}  // namespace tarrow
