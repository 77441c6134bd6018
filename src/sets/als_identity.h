// Linking the ids Live gives tracks and devices while a set is open (live
// pointers, as the control surface reports them) to the Ids saved in the set
// file, per take. A pass lines the newest snapshot up with the saved set
// track by track and stores links only when the two agree exactly; anything
// else is logged and left for a later save. Links are never deleted.
#pragma once

#include "base/json_read.h"
#include "sets/xml_reader.h"
#include "storage/storage.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

enum class LogLevel;

inline constexpr std::string_view kAlsIdentityTarget = "tarrow_studio_lib::als_identity";

// What triggered a pass: a save of the set, or a snapshot of the open set.
enum class AlsLinkSource { Saved, Snapshot };

struct IdentityDevice {
  std::string id;                         // live pointer, or the saved Id ("" when none)
  std::optional<std::string> class_name;  // snapshot class, or the saved element name
};

struct IdentityTrack {
  std::string id;    // live pointer, or the saved Id ("" when none)
  std::string name;  // "" when none is known
  std::vector<IdentityDevice> devices;  // the track's own chain only, in order
  std::optional<std::string> kind;      // "midi", "audio", "group" or "return"
};

// Where a pass writes its log records; tests pass their own.
using IdentityLog = std::function<void(LogLevel, std::string_view)>;

// One pass for the take: answers how many links were written new or changed.
std::expected<int64_t, std::string> link_saved_set_ids(const Storage& storage, std::string_view session_id,
                                                       const std::string& set_path, AlsLinkSource source,
                                                       int64_t now_ms, const IdentityLog& log = {});

// The live side: the snapshot's "tracks" then "return_tracks". Values of the
// wrong kind count as missing; elements without an id are left out.
std::vector<IdentityTrack> read_live_tracks(const Json& snapshot);
std::optional<IdentityDevice> read_live_device(const Json& device);

// The handler behind read_saved_tracks, for callers that read tracks in the
// same pass as something else (see XmlFanOut).
class SavedTrackReader : public XmlHandler {
 public:
  void on_start(const XmlTag& tag) override;
  void on_empty(const XmlTag& tag) override;
  void on_end(const XmlTag& tag) override;
  std::vector<IdentityTrack> take_tracks() { return std::move(tracks_); }

 private:
  void add_device_here(const XmlTag& tag);
  bool in_track_ = false;
  size_t track_index_ = 0;
  std::string user_name_;  // the open track's UserName, for a set without EffectiveName
  size_t regular_tracks_ = 0;
  size_t return_tracks_ = 0;
  std::vector<IdentityTrack> tracks_;
};

// The saved side: the tracks under Tracks with their top-level devices, in
// one pass over the set text. Malformed XML: "at byte {}: {}".
std::expected<std::vector<IdentityTrack>, std::string> read_saved_tracks(std::string_view set_text);

// The kind of a track element directly under Tracks ("midi", "audio",
// "group" or "return"); nothing for any other element.
std::optional<std::string_view> kind_of_track_element(std::string_view name);

// What Live shows for a track no one named, by its kind ("midi", "audio",
// "group", "return" or "main") and its place among the set's tracks of its
// row, counted from 0: "3-Audio", "1-MIDI" and "2-Group" among the regular
// tracks, "A-Return" among the returns, "Master" for the main track.
std::string unnamed_track_name(std::string_view kind, size_t place);

// A track's name as the set holds it: EffectiveName (Live 9 and later),
// else UserName when it is not blank (all Live 8 writes), else what Live
// shows for it unnamed; all trimmed.
std::string saved_track_name(std::string_view effective_name, std::string_view user_name, std::string_view kind,
                             size_t place);

// True when the element being read (not yet on the stack) sits directly in
// the DeviceChain/DeviceChain/Devices of the track opened at `track_index`.
bool is_track_device_element(const ElementStack& stack, size_t track_index);

// The name two sides are compared by: trimmed, without one leading "12-"
// track number ("1-Audio" and " Audio " give "Audio"; "A-Reverb" stays).
std::string identity_name_key(std::string_view name);

}  // namespace tarrow
