/*
 * Gives the devices and parameters of a chosen track list the values they had when first seen in a
 * series of snapshots. One walk builds an identity key for each element, and both noting and
 * applying use it, so the two sides always agree on what counts as the same element. All snapshots
 * must be noted, earliest first, before the values are applied.
 */
#include "changes/initial_values.h"

#include "base/text.h"

namespace tarrow {
namespace {

// A non-blank id alone identifies the element, so it survives a rename or a move among its
// siblings. Otherwise the trimmed, lowercased name and the position do: a track " Bass " without
// an id at index 2 gives track:name:bass:idx:2.
void append_element_key(std::string& out, std::string_view kind, const std::optional<std::string>& id,
                        const std::optional<std::string>& name, size_t position) {
  out += kind;
  if (id && !trim_text(*id).empty()) {
    out += ":id:";
    out += *id;
    return;
  }
  out += ":name:";
  if (name) out += lower_text(trim_text(*name));
  out += ":idx:";
  out += std::to_string(position);
}

// Walks every device and top-level parameter with its identity key. The
// keys are built in buffers reused from one element to the next: a take's
// snapshots hold tens of thousands of parameters each.
template <class Tracks, class OnDevice, class OnParameter>
void walk(Tracks& tracks, OnDevice on_device, OnParameter on_parameter) {
  std::string track_key;
  std::string device_key;
  std::string parameter_key;
  for (size_t i = 0; i < tracks.size(); ++i) {
    auto& t = tracks[i];
    track_key.clear();
    append_element_key(track_key, "track", t.ableton_id, t.name, i);
    for (size_t j = 0; j < t.devices.size(); ++j) {
      auto& d = t.devices[j];
      // Each key starts again from its parent's, so a parameter's key holds its whole path, such
      // as track:id:5::device:id:8::parameter:id:9. The same device under another track is
      // therefore a different element.
      device_key.assign(track_key);
      device_key += "::";
      append_element_key(device_key, "device", d.ableton_id, d.name, j);
      on_device(device_key, d);
      for (size_t k = 0; k < d.parameters.size(); ++k) {
        auto& p = d.parameters[k];
        parameter_key.assign(device_key);
        parameter_key += "::";
        append_element_key(parameter_key, "parameter", p.ableton_id, p.name, k);
        on_parameter(parameter_key, p);
      }
    }
  }
}

}  // namespace

std::string element_key(std::string_view kind, const std::optional<std::string>& id,
                        const std::optional<std::string>& name, size_t position) {
  std::string out;
  append_element_key(out, kind, id, name, position);
  return out;
}

// try_emplace leaves an existing entry alone, which is what makes the earliest noted value the one
// that lasts.
void FirstSeenValues::note(const std::vector<ParsedTrack>& tracks) {
  walk(
      tracks, [this](const std::string& key, const ParsedDevice& d) { devices_.try_emplace(key, d.enabled); },
      [this](const std::string& key, const ParsedParameter& p) {
        parameters_.try_emplace(key, FirstParameter{p.value, p.display_value});
      });
}

// An element that was never noted keeps its initial fields as they were.
void FirstSeenValues::apply(std::vector<ParsedTrack>& tracks) const {
  walk(
      tracks,
      [this](const std::string& key, ParsedDevice& d) {
        if (const auto it = devices_.find(key); it != devices_.end()) d.initial_enabled = it->second;
      },
      [this](const std::string& key, ParsedParameter& p) {
        if (const auto it = parameters_.find(key); it != parameters_.end()) {
          p.initial_value = it->second.value;
          p.initial_display_value = it->second.display_value;
        }
      });
}

// The order of the snapshots decides what first means here; nothing in this function sorts them.
void fill_initial_values(std::vector<ParsedTrack>& chosen, const std::vector<std::vector<ParsedTrack>>& snapshots) {
  FirstSeenValues first;
  for (const auto& s : snapshots) first.note(s);
  first.apply(chosen);
}

}  // namespace tarrow
