// Everything the page needs about a list of takes in one call: per take its
// record and events, projected set, parameter changes, note edits, clip
// events and moments (after bringing its projection up to date), and the
// saves of all of them. Forgiving per take: one whose parts cannot be read is
// left out with a warning. A take that exists but whose projection could not
// be rebuilt, and the saves read, fail the whole bundle.
#pragma once

#include "records/change_records.h"
#include "storage/storage.h"

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

inline constexpr std::string_view kBundleLogTarget = "tarrow_studio_lib::storage";

std::expected<VersionBundle, std::string> read_version_bundle(const Storage& storage,
                                                              const std::vector<std::string>& session_ids);

// The same, handing each capture to `visit` as soon as it is read instead of
// holding them all (a long take's records run to a hundred megabytes), and
// answering the saves. The captures a failed saves read already handed over
// are to be dropped by the caller.
std::expected<std::vector<ObservedSave>, std::string> visit_version_bundle(
    const Storage& storage, const std::vector<std::string>& session_ids,
    const std::function<void(VersionCapture&)>& visit);

}  // namespace tarrow
