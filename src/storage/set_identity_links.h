// Which Live pointer stands for which permanent Id of the saved set, per
// take. The set linker decides what to link; this module stores and reads
// it, and reads the newest set snapshots the linker starts from.
#pragma once

#include "base/json_read.h"
#include "storage/storage.h"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

struct AlsIdentityLink {
  std::string live_ptr;
  std::string als_key;
  bool is_device = false;
};

struct AlsLinkMaps {
  std::map<std::string, std::string> track_links;
  std::map<std::string, std::string> device_links;
};

// Stores the links in one transaction; answers how many were inserted or
// changed, and marks the take's projection stale when any was.
std::expected<int64_t, std::string> write_als_links(const Storage& storage, std::string_view session_id,
                                                    const std::vector<AlsIdentityLink>& links, int64_t linked_at_ms);
std::expected<AlsLinkMaps, std::string> load_als_links(Connection& conn, std::string_view session_id);
std::expected<std::set<std::string>, std::string> read_als_links(const Storage& storage, std::string_view session_id);

// The newest snapshot payload of one take, or of the whole library; none when
// there is none or it is not JSON.
std::expected<std::optional<Json>, std::string> read_latest_snapshot(const Storage& storage,
                                                                    std::string_view session_id);
std::expected<std::optional<Json>, std::string> read_newest_snapshot(const Storage& storage);

}  // namespace tarrow
