/*
 * Matches the tracks and devices of the open set, read from a JSON snapshot, with those in a saved
 * set file, and stores which live id belongs to which saved id. SavedTrackReader collects the
 * saved side while the XML streams past, and read_live_tracks builds the same IdentityTrack list
 * from the snapshot. link_saved_set_ids brings the two together: the lists are compared place by
 * place, and nothing is written unless every track lines up. Devices are then judged track by
 * track, so a difference there costs only that track's device links.
 */
#include "sets/als_identity.h"

#include "base/log.h"
#include "base/text.h"
#include "sets/set_stream.h"
#include "sets/xml_reader.h"
#include "storage/set_identity_links.h"

namespace tarrow {
namespace {

// A live id: a non-empty text, or a number as the JSON writer prints it.
std::optional<std::string> live_id(const Json& object) {
  // No usable id means no link can be made, so the callers below leave such a track or device out.
  const auto it = object.find("id");
  if (it == object.end()) return std::nullopt;
  if (it->is_string()) {
    const auto& text = it->get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    return text;
  }
  if (it->is_number()) return json_compact(*it);
  return std::nullopt;
}

// Keeps a missing or non-boolean value apart from false, so a track's kind can stay unknown
// instead of being guessed.
std::optional<bool> flag(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// Strict by position: one missing saved id, different name key or different kind rejects the whole
// set, because a track added or moved would shift the ones after it. A live kind that is unknown
// is not held against the match.
bool tracks_line_up(const std::vector<IdentityTrack>& live, const std::vector<IdentityTrack>& saved) {
  if (live.empty() || live.size() != saved.size()) return false;
  for (size_t i = 0; i < live.size(); ++i) {
    if (saved[i].id.empty()) return false;
    if (identity_name_key(live[i].name) != identity_name_key(saved[i].name)) return false;
    if (live[i].kind && live[i].kind != saved[i].kind) return false;
  }
  return true;
}

// Compares the device chains in order by class name. A live device without a class name fails the
// whole track, since there is nothing to compare it by.
bool devices_line_up(const IdentityTrack& live, const IdentityTrack& saved) {
  if (live.devices.size() != saved.devices.size()) return false;
  for (size_t j = 0; j < live.devices.size(); ++j) {
    if (saved.devices[j].id.empty() || !live.devices[j].class_name) return false;
    if (live.devices[j].class_name != saved.devices[j].class_name) return false;
  }
  return true;
}

// Needs lists that passed tracks_line_up, as it indexes both by the same place. A saved track 12
// holding device 3 gives the keys "als:12" and "als:12/3"; the last field is false for the track
// and true for the device.
std::vector<AlsIdentityLink> build_links(const std::vector<IdentityTrack>& live, const std::vector<IdentityTrack>& saved) {
  std::vector<AlsIdentityLink> links;
  for (size_t i = 0; i < live.size(); ++i) {
    const std::string track_key = "als:" + saved[i].id;
    links.push_back(AlsIdentityLink{live[i].id, track_key, false});
    if (!devices_line_up(live[i], saved[i])) continue;
    for (size_t j = 0; j < live[i].devices.size(); ++j)
      links.push_back(AlsIdentityLink{live[i].devices[j].id, track_key + "/" + saved[i].devices[j].id, true});
  }
  return links;
}

}  // namespace

// The open elements are the ancestors, without the tag itself, so track_index_ is the place the
// track takes on the stack. If Tracks is the third open element, that is 3, and the track's direct
// children sit at 4. Inside a track no further track is begun.
void SavedTrackReader::on_start(const XmlTag& tag) {
  const ElementStack& open = tag.open_elements();
  if (in_track_) {
    add_device_here(tag);
  } else if (!open.empty() && xml_name_is(open.top(), "Tracks")) {
    if (const auto kind = kind_of_track_element(tag.name())) {
      tracks_.push_back(IdentityTrack{std::string(tag.attribute("Id").value_or("")), {}, {}, std::string(*kind)});
      in_track_ = true;
      track_index_ = open.size();
      user_name_.clear();
    }
  }
}

// Picks up names only from the track's own Name element, two levels below track_index_, so names
// deeper down, such as those of devices, are passed over.
void SavedTrackReader::on_empty(const XmlTag& tag) {
  if (!in_track_) return;
  const ElementStack& open = tag.open_elements();
  if (open.size() == track_index_ + 2 && xml_name_is(tag.name(), "EffectiveName") &&
      xml_name_is(open.at(track_index_ + 1), "Name")) {
    // The first non-empty name wins; later ones only fill an empty name.
    const auto value = tag.attribute("Value");
    if (value && !tracks_.empty() && tracks_.back().name.empty()) tracks_.back().name = std::string(*value);
  } else if (open.size() == track_index_ + 2 && xml_name_is(tag.name(), "UserName") &&
             xml_name_is(open.at(track_index_ + 1), "Name") && user_name_.empty()) {
    // Kept apart from the track's name, because an EffectiveName may still follow; on_end uses it
    // only if none did.
    user_name_ = std::string(tag.attribute("Value").value_or(""));
  }
  add_device_here(tag);
}

void SavedTrackReader::on_end(const XmlTag& tag) {
  // The stack is back at the depth where the track began only when the track itself ends; inner
  // elements end deeper.
  if (!in_track_ || tag.open_elements().size() != track_index_) return;
  in_track_ = false;
  IdentityTrack& track = tracks_.back();
  const bool is_return = track.kind == "return";
  // Returns and other tracks are counted separately, and named tracks count too, so a default name
  // shows the track's real place: an unnamed MIDI track after two others becomes "3-MIDI".
  const size_t place = is_return ? return_tracks_++ : regular_tracks_++;
  // Sets that carry EffectiveName keep it as they wrote it.
  if (track.name.empty()) track.name = saved_track_name("", user_name_, track.kind.value_or(""), place);
}

// place counts from 0. Returns take letters, 0 giving "A-Return" and 25 "Z-Return"; from 26 on
// they take numbers, starting at "27-Return". An unknown kind is named like an audio track.
std::string unnamed_track_name(std::string_view kind, size_t place) {
  if (kind == "main") return "Master";
  if (kind == "return") {
    const std::string letter = place < 26 ? std::string(1, static_cast<char>('A' + place)) : std::to_string(place + 1);
    return letter + "-Return";
  }
  const std::string number = std::to_string(place + 1);
  if (kind == "midi") return number + "-MIDI";
  if (kind == "group") return number + "-Group";
  return number + "-Audio";
}

// A name of nothing but whitespace counts as missing and falls through to the next choice.
std::string saved_track_name(std::string_view effective_name, std::string_view user_name, std::string_view kind,
                             size_t place) {
  if (const std::string_view effective = trim_text(effective_name); !effective.empty()) return std::string(effective);
  if (const std::string_view user = trim_text(user_name); !user.empty()) return std::string(user);
  return unnamed_track_name(kind, place);
}

void SavedTrackReader::add_device_here(const XmlTag& tag) {
  // Depth first: most tags of a track are at another depth than its devices.
  const ElementStack& open = tag.open_elements();
  // Four levels below the track's place are the track, two nested DeviceChain elements and
  // Devices, so the tag is a device directly in the track's chain and not one nested inside
  // another device.
  if (open.size() != track_index_ + 4 || tracks_.empty() || !is_track_device_element(open, track_index_)) return;
  tracks_.back().devices.push_back(IdentityDevice{std::string(tag.attribute("Id").value_or("")), std::string(tag.name())});
}

std::optional<std::string_view> kind_of_track_element(std::string_view name) {
  if (xml_name_is(name, "MidiTrack")) return "midi";
  if (xml_name_is(name, "AudioTrack")) return "audio";
  if (xml_name_is(name, "GroupTrack")) return "group";
  if (xml_name_is(name, "ReturnTrack")) return "return";
  return std::nullopt;
}

// Drops a leading number and dash so that a different track number does not spoil the match:
// "3-MIDI" and "5-MIDI" both give "MIDI". "808" and "2nd Bass" stay whole, as no dash follows
// their digits.
std::string identity_name_key(std::string_view name) {
  std::string_view key = trim_text(name);
  size_t digits = 0;
  while (digits < key.size() && key[digits] >= '0' && key[digits] <= '9') ++digits;
  if (digits > 0 && digits < key.size() && key[digits] == '-') key.remove_prefix(digits + 1);
  return std::string(key);
}

bool is_track_device_element(const ElementStack& stack, size_t track_index) {
  return stack.size() == track_index + 4 && xml_name_is(stack.at(track_index + 1), "DeviceChain") &&
         xml_name_is(stack.at(track_index + 2), "DeviceChain") && xml_name_is(stack.at(track_index + 3), "Devices");
}

// A device without a class name is kept on purpose: dropping it would shorten the list and could
// make the wrong devices line up.
std::optional<IdentityDevice> read_live_device(const Json& device) {
  if (!device.is_object()) return std::nullopt;
  auto id = live_id(device);
  if (!id) return std::nullopt;
  IdentityDevice out{std::move(*id), std::nullopt};
  const auto it = device.find("class_name");
  if (it != device.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
    out.class_name = it->get<std::string>();
  return out;
}

std::vector<IdentityTrack> read_live_tracks(const Json& snapshot) {
  std::vector<IdentityTrack> tracks;
  if (!snapshot.is_object()) return tracks;
  // Returns are appended after the other tracks, so the lists line up only when the saved set has
  // its tracks in that order too.
  for (const char* key : {"tracks", "return_tracks"}) {
    const auto list = snapshot.find(key);
    if (list == snapshot.end() || !list->is_array()) continue;
    const bool returns = std::string_view(key) == "return_tracks";
    for (const Json& element : *list) {
      if (!element.is_object()) continue;
      auto id = live_id(element);
      if (!id) continue;
      IdentityTrack track;
      track.id = std::move(*id);
      if (returns) {
        track.kind = "return";
      } else if (flag(element, "is_foldable") == true) {
        track.kind = "group";
      } else if (auto midi = flag(element, "has_midi_input")) {
        track.kind = *midi ? "midi" : "audio";
      }
      if (const auto devices = element.find("devices"); devices != element.end() && devices->is_array()) {
        for (const Json& d : *devices) {
          if (auto device = read_live_device(d)) track.devices.push_back(std::move(*device));
        }
      }
      if (const auto name = element.find("name"); name != element.end() && name->is_string())
        track.name = name->get<std::string>();
      tracks.push_back(std::move(track));
    }
  }
  return tracks;
}

// Reads the tracks with the same reader as link_saved_set_ids, but from text already in memory; an
// XML error is answered with its byte position.
std::expected<std::vector<IdentityTrack>, std::string> read_saved_tracks(std::string_view set_text) {
  SavedTrackReader reader;
  if (auto r = read_xml(set_text, reader); !r) return std::unexpected(r.error().at_byte_text());
  return reader.take_tracks();
}

// Answers 0 without an error when there is nothing to link yet or the set does not line up, so a
// caller can simply try again later. Failures of storage, the file or its XML come back as errors.
std::expected<int64_t, std::string> link_saved_set_ids(const Storage& storage, std::string_view session_id,
                                                       const std::string& set_path, AlsLinkSource source,
                                                       int64_t now_ms, const IdentityLog& log) {
  const auto write_log = [&](LogLevel level, const std::string& text) {
    if (log) log(level, text);
    else log_line(level, kAlsIdentityTarget, text);
  };

  auto snapshot = read_latest_snapshot(storage, session_id);
  if (!snapshot) return std::unexpected(snapshot.error());
  if (!*snapshot) {
    // This may be the snapshot of another session. It still has to line up with the set before
    // anything is written.
    snapshot = read_newest_snapshot(storage);
    if (!snapshot) return std::unexpected(snapshot.error());
  }
  if (!*snapshot) {
    write_log(LogLevel::Info, "ALS-LINK: no snapshot of the open set yet; " + set_path + " not linked");
    return 0;
  }

  const std::vector<IdentityTrack> live = read_live_tracks(**snapshot);
  if (live.empty()) return 0;

  // After a save the shortcut is skipped, so the links are worked out again from the file just
  // written.
  if (source == AlsLinkSource::Snapshot) {
    // Snapshots arrive often: when every open track is linked already, the
    // set is not read at all.
    auto linked = read_als_links(storage, session_id);
    if (!linked) return std::unexpected(linked.error());
    const bool all_linked = !linked->empty() && std::all_of(live.begin(), live.end(), [&](const IdentityTrack& t) {
      return linked->contains(t.id);
    });
    if (all_linked) return 0;
  }

  SavedTrackReader reader;
  if (auto r = read_set_pass(set_path, &reader, nullptr); !r) {
    // An error outside the XML carries its own text, while one inside it is told with its byte
    // position.
    if (!r.error().in_xml) return std::unexpected(std::move(r.error().read_error));
    return std::unexpected(r.error().xml_error.at_byte_text());
  }
  const std::vector<IdentityTrack> saved = reader.take_tracks();

  // The same mismatch is a warning right after a save, when file and open set should agree, but
  // only information otherwise, when unsaved changes explain it.
  if (!tracks_line_up(live, saved)) {
    const std::string counts =
        " (" + std::to_string(saved.size()) + " tracks saved, " + std::to_string(live.size()) + " open)";
    if (source == AlsLinkSource::Saved) {
      write_log(LogLevel::Warn, "ALS-LINK: " + set_path + " doesn't line up with the open set right after a save" +
                                    counts + "; nothing linked");
    } else {
      write_log(LogLevel::Info,
                "ALS-LINK: " + set_path + " has changed since the last save" + counts + "; linking at the next save");
    }
    return 0;
  }

  return write_als_links(storage, session_id, build_links(live, saved), now_ms);
}

}  // namespace tarrow
