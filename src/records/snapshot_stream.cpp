/*
 * Turns JSON parser events into track records as the text is read, so no document tree is held. A
 * stack of frames mirrors the open containers: each frame knows what it is building and remembers
 * its latest key. Values go to the frame on top, which stores them in its record at once or keeps
 * them until the container closes, because some fields depend on several keys whose order is not
 * fixed. Child records are built in place inside their parent's list. Plain tracks, returns and
 * the master are gathered separately and joined once the whole text has parsed.
 */
#include "records/snapshot_stream.h"

#include "base/json_read.h"
#include "base/text.h"

#include <cstdint>
#include <limits>
#include <string>

namespace tarrow {
namespace {

// One scalar as the parser hands it over; `container` stands for an object
// or array met where a scalar is read, which every rule takes as absent.
struct StreamScalar {
  // Says which one of the value fields below is meaningful; the rest keep their defaults. Null and
  // Container carry no value.
  enum class Kind { Null, Boolean, Integer, Unsigned, Float, Text, Container } kind = Kind::Null;
  bool boolean = false;
  int64_t integer = 0;
  uint64_t unsigned_integer = 0;
  double real = 0;
  // Borrowed from the parser for the length of one callback, so a rule that keeps the text has to
  // copy it. Set only when the kind is Text.
  const std::string* text = nullptr;
};

// Handlers get this same value for an object and for an array; their `opens` or `array` argument
// tells the two apart. Running it through a scalar rule clears the field, so `"name": {}` leaves
// no name.
constexpr StreamScalar kContainerValue{StreamScalar::Kind::Container};

// The reader's rules, over a streamed scalar instead of a parsed value.
std::optional<std::string> stream_text_rule(const StreamScalar& v) {
  // Trimming only decides whether the text is blank. The text returned keeps its outer spaces: "
  // Bass " stays " Bass ", while "  " counts as absent.
  if (v.kind != StreamScalar::Kind::Text || trim_text(*v.text).empty()) return std::nullopt;
  return *v.text;
}

// Numeric text is not converted: "0.5" in quotes is absent, not 0.5. Integers above 2^53 may lose
// their low digits in the double.
std::optional<double> stream_number_rule(const StreamScalar& v) {
  switch (v.kind) {
    case StreamScalar::Kind::Integer: return static_cast<double>(v.integer);
    case StreamScalar::Kind::Unsigned: return static_cast<double>(v.unsigned_integer);
    case StreamScalar::Kind::Float: return v.real;
    default: return std::nullopt;
  }
}

// The parser reports non-negative integers as Unsigned and negative ones as Integer, so both kinds
// must be handled. 9223372036854775807 is kept, 9223372036854775808 is absent instead of wrapping
// to a negative. Floats are refused even when whole, so 3.0 is absent.
std::optional<int64_t> stream_integer_rule(const StreamScalar& v) {
  if (v.kind == StreamScalar::Kind::Unsigned) {
    if (v.unsigned_integer > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(v.unsigned_integer);
  }
  if (v.kind == StreamScalar::Kind::Integer) return v.integer;
  return std::nullopt;
}

// Accepts 0 and 1 as well as true and false, and any other integer in range except 0 counts as
// true. Absent stays distinct from false, which the track and slot decisions rely on.
std::optional<bool> stream_flag_rule(const StreamScalar& v) {
  if (v.kind == StreamScalar::Kind::Boolean) return v.boolean;
  if (const auto n = stream_integer_rule(v)) return *n != 0;
  return std::nullopt;
}

// Ids may come as numbers or text and are compared as text later, so 7 and "7" both become "7".
// Blank text, null, booleans and containers give no id.
std::optional<std::string> stream_id_rule(const StreamScalar& v) {
  switch (v.kind) {
    case StreamScalar::Kind::Unsigned: return std::to_string(v.unsigned_integer);
    case StreamScalar::Kind::Integer: return std::to_string(v.integer);
    case StreamScalar::Kind::Float: return format_double(v.real);
    default: return stream_text_rule(v);
  }
}

// The role of one open container, which decides how its keys or elements are read. Names ending in
// List, and ValueItems, stand for arrays; Skipped covers any container whose content is ignored. A
// new array kind must also be added to is_list, or its elements would be handled as object
// members.
enum class StreamFrame {
  Root,
  TrackList,
  Track,
  DeviceList,
  Device,
  ParameterList,
  Parameter,
  ValueItems,
  ChainList,
  Chain,
  ChainDeviceList,
  ChainDevice,
  PadList,
  Pad,
  SlotList,
  Slot,
  SlotClip,
  Skipped,
};

// What one open object or array is building. The target points into the
// element its parent frame is building; a parent's list never grows while a
// child is open, so the pointer stays valid until the child closes.
struct OpenFrame {
  StreamFrame kind = StreamFrame::Skipped;
  void* target = nullptr;
  // The latest key seen in this object. It must outlast the callback that delivered it, since the
  // value arrives in a later one.
  std::string key;
  bool is_return = false;
  bool is_master = false;
  // A track's keys that decide its kind and group, read when it closes.
  std::optional<bool> foldable;
  std::optional<bool> midi_input;
  bool plays_midi_clip = false;
  std::optional<std::string> group_track_id;
  std::optional<std::string> group_track;
  // A device's keys that decide its role, state and counts.
  std::optional<std::string> role_text;
  std::optional<int64_t> type_number;
  std::optional<bool> active;
  std::optional<uint64_t> host_count;
  std::optional<std::string> class_display_name;
  std::optional<std::string> class_name;
  // A chain's own index and its position; a clip slot's deciding flags.
  std::optional<int64_t> chain_index;
  int64_t position = 0;
  // Records that the key was present, apart from whether its value could be read: a slot whose own
  // flag is null still does not fall back to its clip.
  bool slot_has_flag = false;
  std::optional<bool> slot_flag;
  bool slot_has_clip = false;
  std::optional<bool> clip_flag;
};

// Receives the parser's events in document order. Every open container has exactly one frame
// between callbacks, which is why open() adds a Skipped frame when no handler wants the content
// and close() can drop one frame without checking. Frames above depth_ are spent but stay in the
// vector for reuse, so their key buffers need not be allocated again.
class SnapshotStreamReader {
 public:
  // Room for the deepest document the cap lets through, so a frame never
  // moves while a handler holds it.
  SnapshotStreamReader() { frames_.reserve(static_cast<size_t>(kMaxJsonDepth) + 1); }

  bool null() { return scalar({}); }
  bool boolean(bool b) {
    StreamScalar v{StreamScalar::Kind::Boolean};
    v.boolean = b;
    return scalar(v);
  }
  bool number_integer(Json::number_integer_t n) {
    StreamScalar v{StreamScalar::Kind::Integer};
    v.integer = n;
    return scalar(v);
  }
  bool number_unsigned(Json::number_unsigned_t n) {
    StreamScalar v{StreamScalar::Kind::Unsigned};
    v.unsigned_integer = n;
    return scalar(v);
  }
  bool number_float(Json::number_float_t d, const std::string&) {
    StreamScalar v{StreamScalar::Kind::Float};
    v.real = d;
    return scalar(v);
  }
  bool string(std::string& s) {
    StreamScalar v{StreamScalar::Kind::Text};
    v.text = &s;
    return scalar(v);
  }
  bool binary(Json::binary_t&) { return scalar({}); }
  bool key(std::string& k) {
    // Keys occur only inside an object, so at least one frame is open here. In a Skipped object
    // the key is stored but never looked at.
    frames_[depth_ - 1].key.assign(k);
    return true;
  }
  bool start_object(std::size_t) { return open(false); }
  bool start_array(std::size_t) { return open(true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  // Returning false makes the parse report failure, and the caller then discards whatever was
  // built so far.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  // Joins the lists in a fixed order: tracks, returns, then the master, whatever order the keys
  // had in the text. Call it once, after a successful parse, because it moves the records out.
  std::vector<ParsedTrack> result() {
    std::vector<ParsedTrack> out = std::move(tracks_);
    out.reserve(out.size() + returns_.size() + 1);
    for (auto& t : returns_) out.push_back(std::move(t));
    // The master is dropped unless it had an "id" key; a null id is enough. Its type is set here
    // because finish_track has already classed it like an ordinary track.
    if (master_ && master_has_id_) {
      master_->track_type = TrackType::Master;
      if (!master_->name) master_->name = std::string(kMasterTrackName);
      out.push_back(std::move(*master_));
    }
    return out;
  }

 private:
  // Opens a frame on top of the stack, reusing a spent one where possible. Every field has to be
  // reset here: one left out would leak from an earlier sibling, for instance giving a track the
  // group of the track before it.
  OpenFrame& push(StreamFrame kind, void* target) {
    if (frames_.size() <= depth_) frames_.emplace_back();
    OpenFrame& f = frames_[depth_++];
    f.kind = kind;
    f.target = target;
    f.key.clear();
    f.is_return = f.is_master = false;
    f.foldable.reset();
    f.midi_input.reset();
    f.plays_midi_clip = false;
    f.group_track_id.reset();
    f.group_track.reset();
    f.role_text.reset();
    f.type_number.reset();
    f.active.reset();
    f.host_count.reset();
    f.class_display_name.reset();
    f.class_name.reset();
    f.chain_index.reset();
    f.position = 0;
    f.slot_has_flag = f.slot_has_clip = false;
    f.slot_flag.reset();
    f.clip_flag.reset();
    return f;
  }

  bool scalar(const StreamScalar& v) {
    if (depth_ == 0) return true;  // a document that is one scalar has no tracks
    OpenFrame& f = frames_[depth_ - 1];
    // Objects store the value under their latest key; lists take it as one more element.
    if (is_list(f.kind)) {
      element(f, v, false);
    } else {
      member(f, v, false);
    }
    return true;
  }

  // Returning false stops the parse, so a document nested too deeply yields no tracks at all, not
  // a partial list. A root that is an array is accepted but skipped, which gives an empty track
  // list.
  bool open(bool is_array) {
    // The same cap as every parsed document: the containers already open
    // before this one.
    if (depth_ >= static_cast<size_t>(kMaxJsonDepth)) return false;
    if (depth_ == 0) {
      push(is_array ? StreamFrame::Skipped : StreamFrame::Root, nullptr);
      return true;
    }
    // Kept as an index to compare with depth_ afterwards. A handler may push and close a frame for
    // a non-object element, which leaves the depth unchanged and still calls for the Skipped frame
    // below.
    const size_t parent = depth_ - 1;
    if (is_list(frames_[parent].kind)) {
      element(frames_[parent], kContainerValue, is_array ? 1 : 2);
    } else {
      member(frames_[parent], kContainerValue, is_array ? 1 : 2);
    }
    // The handlers above pushed the frame that reads the container, or none
    // when nothing in it matters.
    if (depth_ == parent + 1) push(StreamFrame::Skipped, nullptr);
    return true;
  }

  // Drops the top frame and settles the fields that needed all keys of the container. Children
  // close before their parent, so a track sees finished devices and a device its full parameter
  // list.
  bool close() {
    // The reference stays usable after the decrement, because spent frames are not removed from
    // the vector.
    OpenFrame& f = frames_[--depth_];
    switch (f.kind) {
      case StreamFrame::Track: finish_track(f); break;
      case StreamFrame::Device: finish_device(f); break;
      case StreamFrame::Parameter: finish_parameter(f); break;
      // Without a readable index the chain takes its place in the list, counted from 0: the third
      // chain gets 2.
      case StreamFrame::Chain: static_cast<ParsedRackChain*>(f.target)->index = f.chain_index.value_or(f.position); break;
      case StreamFrame::ChainDevice: {
        auto* d = static_cast<ParsedRackDevice*>(f.target);
        // The display name wins over the plain class name whichever came first in the text, so
        // both wait in the frame until now.
        d->class_name = f.class_display_name ? std::move(f.class_display_name) : std::move(f.class_name);
        break;
      }
      case StreamFrame::Slot: {
        const std::optional<bool> deciding =
            f.slot_has_flag ? f.slot_flag : (f.slot_has_clip ? f.clip_flag : std::nullopt);
        // depth_ is already lowered, so depth_ - 1 is the slot list and depth_ - 2 the track that
        // owns it. One MIDI clip is enough; later slots do not clear the flag.
        if (deciding == true) frames_[depth_ - 2].plays_midi_clip = true;
        break;
      }
      case StreamFrame::SlotClip: frames_[depth_ - 1].clip_flag = f.clip_flag; break;
      default: break;
    }
    return true;
  }

  // Skipped counts as a list so that everything inside it reaches element(), which ignores it.
  // Treating it as an object would do the same through member(), but list kinds need no key.
  static bool is_list(StreamFrame k) {
    switch (k) {
      case StreamFrame::TrackList:
      case StreamFrame::DeviceList:
      case StreamFrame::ParameterList:
      case StreamFrame::ValueItems:
      case StreamFrame::ChainList:
      case StreamFrame::ChainDeviceList:
      case StreamFrame::PadList:
      case StreamFrame::SlotList:
      case StreamFrame::Skipped: return true;
      default: return false;
    }
  }

  // `opens` is 0 for a scalar, 1 for an array and 2 for an object. Each
  // element of a list becomes one record whatever its type; a record made
  // from a value that is not an object has only its defaults.
  void element(OpenFrame& f, const StreamScalar& v, int opens) {
    const bool object = opens == 2;
    switch (f.kind) {
      case StreamFrame::TrackList: {
        auto* list = static_cast<std::vector<ParsedTrack>*>(f.target);
        list->emplace_back();
        const bool is_return = f.is_return;
        // A value that is not an object opens and closes the frame in one go, so finish_track
        // still runs on it. With the deepest allowed nesting already open, this is the one extra
        // frame the constructor reserves.
        OpenFrame& t = push(StreamFrame::Track, &list->back());
        t.is_return = is_return;
        if (!object) close();
        break;
      }
      case StreamFrame::DeviceList: {
        auto* list = static_cast<std::vector<ParsedDevice>*>(f.target);
        list->emplace_back();
        push(StreamFrame::Device, &list->back());
        if (!object) close();
        break;
      }
      case StreamFrame::ParameterList: {
        auto* list = static_cast<std::vector<ParsedParameter>*>(f.target);
        list->emplace_back();
        push(StreamFrame::Parameter, &list->back());
        if (!object) close();
        break;
      }
      case StreamFrame::ValueItems:
        // The exception among the lists: unusable items are left out, not stored as blanks, so
        // later items move up. ["Off", null, "On"] gives two entries.
        if (auto t = stream_text_rule(v)) static_cast<std::vector<std::string>*>(f.target)->push_back(std::move(*t));
        break;
      case StreamFrame::ChainList: {
        auto* list = static_cast<std::vector<ParsedRackChain>*>(f.target);
        list->emplace_back();
        OpenFrame& c = push(StreamFrame::Chain, &list->back());
        c.position = static_cast<int64_t>(list->size() - 1);
        if (!object) close();
        break;
      }
      case StreamFrame::ChainDeviceList: {
        auto* list = static_cast<std::vector<ParsedRackDevice>*>(f.target);
        list->emplace_back();
        // An entry that is not an object needs no frame, as nothing has to be settled when it
        // closes; the default record added above stands.
        if (object) push(StreamFrame::ChainDevice, &list->back());
        break;
      }
      case StreamFrame::PadList: {
        auto* list = static_cast<std::vector<ParsedDrumPad>*>(f.target);
        list->emplace_back();
        if (object) push(StreamFrame::Pad, &list->back());
        break;
      }
      case StreamFrame::SlotList:
        if (object) push(StreamFrame::Slot, nullptr);
        break;
      default: break;
    }
  }

  void member(OpenFrame& f, const StreamScalar& v, int opens) {
    const std::string& k = f.key;
    const bool array = opens == 1;
    const bool object = opens == 2;
    switch (f.kind) {
      case StreamFrame::Root:
        if (k == "tracks" || k == "return_tracks") {
          auto& list = k == "tracks" ? tracks_ : returns_;
          // Cleared before the type of the new value is known, so a repeated key replaces the
          // earlier list, and a later null empties it.
          list.clear();
          if (array) push(StreamFrame::TrackList, &list).is_return = &list == &returns_;
        } else if (k == "master_track") {
          // A repeated key starts over completely, including the note that an id was seen.
          master_.reset();
          master_has_id_ = false;
          if (object) {
            master_.emplace();
            push(StreamFrame::Track, &*master_).is_master = true;
          }
        }
        break;
      case StreamFrame::Track: track_member(f, k, v, array); break;
      case StreamFrame::Device: device_member(f, k, v, array); break;
      case StreamFrame::Parameter: parameter_member(f, k, v, array); break;
      case StreamFrame::Chain: {
        auto* c = static_cast<ParsedRackChain*>(f.target);
        // Assigning the rule's result directly also clears an earlier value when the key is
        // repeated with something unreadable.
        if (k == "id") c->ableton_id = stream_id_rule(v);
        else if (k == "name") c->name = stream_text_rule(v);
        else if (k == "index") f.chain_index = stream_integer_rule(v);
        else if (k == "devices") {
          c->devices.clear();
          if (array) push(StreamFrame::ChainDeviceList, &c->devices);
        }
        break;
      }
      case StreamFrame::ChainDevice: {
        auto* d = static_cast<ParsedRackDevice*>(f.target);
        if (k == "id") d->ableton_id = stream_id_rule(v);
        else if (k == "name") d->name = stream_text_rule(v);
        else if (k == "class_display_name") f.class_display_name = stream_text_rule(v);
        else if (k == "class_name") f.class_name = stream_text_rule(v);
        break;
      }
      case StreamFrame::Pad: {
        auto* p = static_cast<ParsedDrumPad*>(f.target);
        if (k == "id") p->ableton_id = stream_id_rule(v);
        else if (k == "name") p->name = stream_text_rule(v);
        else if (k == "note") p->note = stream_integer_rule(v);
        break;
      }
      case StreamFrame::Slot:
        if (k == "is_midi_clip") {
          f.slot_has_flag = true;
          f.slot_flag = stream_flag_rule(v);
        } else if (k == "clip") {
          f.slot_has_clip = true;
          // Forgets the flag of an earlier "clip" key, so a later `"clip": null` leaves nothing to
          // decide by.
          f.clip_flag.reset();
          if (object) push(StreamFrame::SlotClip, nullptr);
        }
        break;
      case StreamFrame::SlotClip:
        if (k == "is_midi_clip") f.clip_flag = stream_flag_rule(v);
        break;
      default: break;
    }
  }

  void track_member(OpenFrame& f, const std::string& k, const StreamScalar& v, bool array) {
    auto* t = static_cast<ParsedTrack*>(f.target);
    if (k == "id") {
      t->ableton_id = stream_id_rule(v);
      if (f.is_master) master_has_id_ = true;
    } else if (k == "name") {
      t->name = stream_text_rule(v);
    } else if (k == "index") {
      const auto index = stream_integer_rule(v);
      // Turns a 0-based index into a 1-based number: 0 becomes 1 and 4 becomes 5. The largest
      // int64 is kept as it is, since adding 1 would overflow, and an unreadable index gives 1.
      t->number = !index ? 1 : (*index == std::numeric_limits<int64_t>::max() ? *index : *index + 1);
    } else if (k == "color") {
      t->color = stream_id_rule(v);
    } else if (k == "group_track_id") {
      f.group_track_id = stream_id_rule(v);
    } else if (k == "group_track") {
      f.group_track = stream_id_rule(v);
    } else if (k == "devices") {
      t->devices.clear();
      if (array) push(StreamFrame::DeviceList, &t->devices);
    } else if (k == "is_foldable") {
      f.foldable = stream_flag_rule(v);
    } else if (k == "has_midi_input") {
      f.midi_input = stream_flag_rule(v);
    } else if (k == "clip_slots") {
      // The verdict belongs to the last "clip_slots" key, so an earlier array's result is dropped
      // before the new one is read.
      f.plays_midi_clip = false;
      if (array) push(StreamFrame::SlotList, nullptr);
    }
  }

  void device_member(OpenFrame& f, const std::string& k, const StreamScalar& v, bool array) {
    auto* d = static_cast<ParsedDevice*>(f.target);
    if (k == "parameters") {
      d->parameters.clear();
      if (array) push(StreamFrame::ParameterList, &d->parameters);
    } else if (k == "id") {
      d->ableton_id = stream_id_rule(v);
    } else if (k == "name") {
      d->name = stream_text_rule(v);
    } else if (k == "role") {
      f.role_text = stream_text_rule(v);
    } else if (k == "type") {
      f.type_number = stream_integer_rule(v);
    } else if (k == "is_active") {
      f.active = stream_flag_rule(v);
    } else if (k == "host_parameter_count") {
      // Reset first so that a repeated key with a negative or non-integer value does not keep the
      // earlier count. An absent count is replaced when the device closes.
      f.host_count.reset();
      if (v.kind == StreamScalar::Kind::Unsigned) f.host_count = v.unsigned_integer;
      else if (v.kind == StreamScalar::Kind::Integer && v.integer >= 0) f.host_count = static_cast<uint64_t>(v.integer);
    } else if (k == "class_display_name") {
      f.class_display_name = stream_text_rule(v);
    } else if (k == "class_name") {
      f.class_name = stream_text_rule(v);
    } else if (k == "preset_name") {
      d->preset_name = stream_text_rule(v);
    } else if (k == "chains" || k == "drum_pads") {
      // Either key makes the device a rack, whatever its value.
      if (!d->rack) d->rack.emplace();
      if (k == "chains") {
        // Only the list named by this key is emptied; the other one, and the rack itself, survive
        // a repeated key.
        d->rack->chains.clear();
        if (array) push(StreamFrame::ChainList, &d->rack->chains);
      } else {
        d->rack->drum_pads.clear();
        if (array) push(StreamFrame::PadList, &d->rack->drum_pads);
      }
    }
  }

  void parameter_member(OpenFrame& f, const std::string& k, const StreamScalar& v, bool array) {
    auto* p = static_cast<ParsedParameter*>(f.target);
    if (k == "children") {
      p->children.clear();
      // Children use the same list kind as a device's parameters, so the tree nests until the
      // depth cap stops it.
      if (array) push(StreamFrame::ParameterList, &p->children);
    } else if (k == "id") {
      p->ableton_id = stream_id_rule(v);
    } else if (k == "name") {
      p->name = stream_text_rule(v);
    } else if (k == "value") {
      p->value = stream_number_rule(v);
    } else if (k == "display_value") {
      p->display_value = stream_text_rule(v);
    } else if (k == "default_value") {
      p->default_value = stream_number_rule(v);
    } else if (k == "min") {
      p->min = stream_number_rule(v);
    } else if (k == "max") {
      p->max = stream_number_rule(v);
    } else if (k == "normalized_value") {
      p->normalized_value = stream_number_rule(v);
    } else if (k == "is_quantized") {
      p->is_quantized = stream_flag_rule(v);
    } else if (k == "value_items") {
      p->value_items.clear();
      if (array) push(StreamFrame::ValueItems, &p->value_items);
    } else if (k == "automation_state") {
      p->automation_state = stream_integer_rule(v);
    } else if (k == "state") {
      p->state = stream_integer_rule(v);
    } else if (k == "is_enabled") {
      p->is_enabled = stream_flag_rule(v);
    }
  }

  static void finish_track(OpenFrame& f) {
    auto* t = static_cast<ParsedTrack*>(f.target);
    // The id key takes precedence over "group_track", even when the latter came last.
    t->group_ableton_id = f.group_track_id ? std::move(f.group_track_id) : std::move(f.group_track);
    // The first match decides: a return by the list it came from, then a foldable track as a
    // group, then the MIDI input flag. Only without a readable flag is the type inferred from an
    // instrument among the devices or a MIDI clip in a slot. A track with has_midi_input false is
    // Audio even if it holds an instrument.
    if (f.is_return) {
      t->track_type = TrackType::Return;
    } else if (f.foldable == true) {
      t->track_type = TrackType::Group;
    } else if (f.midi_input) {
      t->track_type = *f.midi_input ? TrackType::Midi : TrackType::Audio;
    } else {
      bool instrument = false;
      for (const auto& d : t->devices) instrument = instrument || d.role == DeviceRole::Instrument;
      t->track_type = instrument || f.plays_midi_clip ? TrackType::Midi : TrackType::Audio;
    }
  }

  static void finish_device(OpenFrame& f) {
    auto* d = static_cast<ParsedDevice*>(f.target);
    // Text, when present, settles the role alone: an unknown word gives AudioEffect even if the
    // type number is 1. Without text, 1 is an instrument, 4 a MIDI effect, and any other or absent
    // number an audio effect.
    if (f.role_text) {
      d->role = *f.role_text == "instrument"    ? DeviceRole::Instrument
                : *f.role_text == "midi_effect" ? DeviceRole::MidiEffect
                                                : DeviceRole::AudioEffect;
    } else {
      d->role = f.type_number == 1 ? DeviceRole::Instrument
                : f.type_number == 4 ? DeviceRole::MidiEffect
                                     : DeviceRole::AudioEffect;
    }
    d->enabled = f.active.value_or(true);
    d->initial_enabled = d->enabled;
    // The fallback counts top-level parameters only, not their children. A reported 0 is kept and
    // does not trigger it.
    d->host_parameter_count = f.host_count ? *f.host_count : d->parameters.size();
    d->class_name = f.class_display_name ? std::move(f.class_display_name) : std::move(f.class_name);
  }

  static void finish_parameter(OpenFrame& f) {
    auto* p = static_cast<ParsedParameter*>(f.target);
    // A snapshot is taken as the starting point, so the initial values equal the current ones.
    // Done at closing because "value" and "display_value" may come in either order.
    p->initial_value = p->value;
    p->initial_display_value = p->display_value;
  }

  std::vector<OpenFrame> frames_;
  // Number of frames in use; the top one is at depth_ - 1. The size of the vector does not tell
  // this, as it never shrinks.
  size_t depth_ = 0;
  std::vector<ParsedTrack> tracks_;
  std::vector<ParsedTrack> returns_;
  std::optional<ParsedTrack> master_;
  // Set by the key's presence, not by a usable id.
  bool master_has_id_ = false;
};

}  // namespace

// An empty list and no result differ: valid JSON without tracks, even a lone number, gives an
// empty list, while a failed parse gives nothing.
std::optional<std::vector<ParsedTrack>> decode_snapshot_tracks(std::string_view text) {
  SnapshotStreamReader reader;
  bool parsed = false;
  // Text that is already valid is parsed in place; only broken text pays for a repaired copy,
  // which has to live until the parse returns.
  if (is_valid_utf8(text)) {
    parsed = Json::sax_parse(text, &reader);
  } else {
    const std::string valid = to_valid_utf8(text);
    parsed = Json::sax_parse(valid, &reader);
  }
  if (!parsed) return std::nullopt;
  return reader.result();
}

}  // namespace tarrow
