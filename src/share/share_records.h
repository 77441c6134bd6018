// The records of the share service's interface: what the service answers
// (read strictly: a key given twice, a missing required key or a value of
// the wrong type makes the whole answer unreadable; a record may also come
// as an array of its values in order) and the JSON the program writes,
// to the service and to the page, with its keys in their fixed order.
#pragma once

#include "base/json_read.h"
#include "records/json_tree.h"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarrow {

struct Issued {
  std::string token;
};

struct ShareInfo {
  std::string id;
  std::string url;
  std::optional<int64_t> current_version;
  bool revoked = false;
};

struct CreatedShare {
  std::string id;
  std::string url;
};

struct HaveBlob {
  std::string sha256;
  std::string media_url;
};

struct UploadTarget {
  std::string sha256;
  std::string media_url;
  std::string method;
  std::string url;
  std::map<std::string, std::string> headers;
};

struct UploadPlan {
  std::vector<HaveBlob> have;
  std::vector<UploadTarget> upload;
};

struct Committed {
  std::string url;
  int64_t version = 0;
  int64_t updated_at = 0;
};

struct Phone {
  std::string id;
  std::optional<std::string> label;
  int64_t created_at = 0;
  std::optional<int64_t> last_seen_at;
};

struct Listed {
  std::vector<Phone> phones;
};

struct PairedPhone {
  std::string id;
  std::string code;
  std::string pair_url;
};

std::expected<Issued, std::string> read_issued(const JsonNode& node);
std::expected<ShareInfo, std::string> read_share_info(const JsonNode& node);
std::expected<CreatedShare, std::string> read_created_share(const JsonNode& node);
std::expected<UploadPlan, std::string> read_upload_plan(const JsonNode& node);
std::expected<Committed, std::string> read_committed(const JsonNode& node);
std::expected<Listed, std::string> read_listed(const JsonNode& node);
std::expected<PairedPhone, std::string> read_paired_phone(const JsonNode& node);

// One file offered to the service in an upload plan request.
struct BlobDescriptor {
  std::string sha256;
  uint64_t size = 0;
  std::string content_type;
};

// {"blobs":[{"sha256","size","contentType"},…]}.
std::string upload_plan_request_json(const std::vector<BlobDescriptor>& blobs);

struct CommitBlob {
  std::string sha256;
  std::string content_type;
};

// {"html","manifest","blobs","baseVersion"}: the manifest as a JSON value
// (its objects' members in ascending key order), baseVersion always present.
std::string commit_request_json(std::string_view html, const Json& manifest, const std::vector<CommitBlob>& blobs,
                                std::optional<int64_t> base_version);

// {"label": text or null}.
std::string phone_pairing_request_json(const std::optional<std::string>& label);

// The phones as the page reads them: [{"id","label","createdAt","lastSeenAt"},…],
// absent values as null.
std::string phone_list_json(const std::vector<Phone>& phones);

}  // namespace tarrow
