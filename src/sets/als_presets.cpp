#include "sets/als_presets.h"

#include "base/json_read.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/file_stamps.h"
#include "sets/als_identity.h"
#include "sets/als_text.h"
#include "sets/set_paths.h"
#include "sets/set_stream.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace tarrow {
namespace {

constexpr size_t kTrackNameWindow = 8'192;
constexpr size_t kPresetRefWindow = 4'096;
constexpr size_t kMaxMassiveUnits = 128;
constexpr int kMaxHeaderDepth = 128;

constexpr std::array<std::string_view, 6> kTrackTags = {"<MidiTrack ",   "<AudioTrack ",  "<ReturnTrack ",
                                                        "<GroupTrack ",  "<MasterTrack>", "<PreHearTrack "};

struct LiveDevice {
  std::string_view element;
  std::string_view label;
};

constexpr std::array<LiveDevice, 10> kPresetDevices = {{
    {"InstrumentGroupDevice", "Instrument Rack"},
    {"DrumGroupDevice", "Drum Rack"},
    {"Operator", "Operator"},
    {"InstrumentVector", "Wavetable"},
    {"UltraAnalog", "Analog"},
    {"Collision", "Collision"},
    {"StringStudio", "Tension"},
    {"InstrumentImpulse", "Impulse"},
    {"OriginalSimpler", "Simpler"},
    {"MultiSampler", "Sampler"},
}};

// Substring search inside short spans (a plug-in block, a preset window):
// glibc's memmem skips ahead by the needle where string_view::find stops at
// every "<" of the XML.
size_t find_in(std::string_view text, std::string_view needle, size_t from = 0) {
  if (from > text.size() || needle.size() > text.size() - from) return std::string_view::npos;
  const void* at = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return at ? static_cast<size_t>(static_cast<const char*>(at) - text.data()) : std::string_view::npos;
}

// The needles of the scan, by number. Every needle starts with "<" and holds
// no other, so the occurrences of one needle never overlap, and one look at
// each "<" of the text finds all of them, in order.
enum Needle : size_t { kVst3Open = kTrackTags.size(), kVst3Close, kPresetRefOpen, kDeviceNeedles };
size_t device_id_needle(size_t k) { return kDeviceNeedles + 3 * k; }
size_t device_open_needle(size_t k) { return kDeviceNeedles + 3 * k + 1; }
size_t device_close_needle(size_t k) { return kDeviceNeedles + 3 * k + 2; }
bool is_device_id_needle(size_t n) { return n >= kDeviceNeedles && (n - kDeviceNeedles) % 3 == 0; }

constexpr std::string_view kPresetRefTag = "<LastPresetRef>";

// The needles, grouped by the byte after "<", or after "</" for closing tags
// (most tags close).
struct NeedleTable {
  std::vector<std::string> needles;
  std::vector<uint64_t> heads;  // each needle's first eight bytes, compared in one step
  std::array<std::vector<size_t>, 512> buckets;
  size_t longest = 0;

  NeedleTable() {
    needles.assign(kTrackTags.begin(), kTrackTags.end());
    needles.push_back("<Vst3PluginInfo");
    needles.push_back("</Vst3PluginInfo>");
    needles.push_back(std::string(kPresetRefTag));
    for (const LiveDevice& d : kPresetDevices) {
      needles.push_back("<" + std::string(d.element) + " Id=\"");
      needles.push_back("<" + std::string(d.element) + " ");
      needles.push_back("</" + std::string(d.element) + ">");
    }
    for (size_t k = 0; k < needles.size(); ++k) {
      buckets[bucket(needles[k])].push_back(k);
      longest = std::max(longest, needles[k].size());
      heads.push_back(head(needles[k]));
      const size_t slot = filter_slot(needles[k].data());
      filter[slot / 64] |= uint64_t{1} << (slot % 64);
    }
  }

  // Nearly every tag of a set starts as no needle does: the four bytes after
  // its "<", hashed into a bit set of the needles' own, turn most away
  // before any needle is compared.
  std::array<uint64_t, 64> filter{};
  static size_t filter_slot(const char* at) {
    uint32_t four;
    std::memcpy(&four, at + 1, sizeof four);
    return (four * 0x9E3779B1u) >> 20;
  }
  // False when no needle starts at `rest` (at least five bytes long).
  bool may_start(std::string_view rest) const {
    const size_t slot = filter_slot(rest.data());
    return (filter[slot / 64] >> (slot % 64)) & 1;
  }

  // Every needle is longer than eight bytes.
  static uint64_t head(std::string_view at) {
    uint64_t h = 0;
    std::memcpy(&h, at.data(), sizeof h);
    return h;
  }

  bool starts_with(std::string_view rest, size_t k) const {
    if (rest.size() < needles[k].size() || head(rest) != heads[k]) return false;
    return rest.substr(8, needles[k].size() - 8) == std::string_view(needles[k]).substr(8);
  }

  static size_t bucket(std::string_view at) {
    const auto byte = [&](size_t i) { return i < at.size() ? static_cast<unsigned char>(at[i]) : 0u; };
    return byte(1) == '/' ? 256 + byte(2) : byte(1);
  }
};

const NeedleTable& needle_table() {
  static const NeedleTable table;
  return table;
}

// The first of the (sorted) positions at or after `from`.
uint64_t next_hit(const std::vector<uint64_t>& hits, uint64_t from) {
  const auto it = std::lower_bound(hits.begin(), hits.end(), from);
  return it == hits.end() ? UINT64_MAX : *it;
}

struct TrackMarker {
  uint64_t position;
  std::string name;
};

std::optional<std::string> non_empty(std::optional<std::string> value) {
  if (value && value->empty()) return std::nullopt;
  return value;
}

// The five predefined references, each replaced once: "&amp;lt;" gives "&lt;".
std::string decode_references(std::string_view raw) {
  static constexpr std::array<std::pair<std::string_view, char>, 5> kRefs = {
      {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}}};
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) {
    if (raw[i] == '&') {
      bool replaced = false;
      for (const auto& [ref, c] : kRefs) {
        if (raw.substr(i).starts_with(ref)) {
          out += c;
          i += ref.size();
          replaced = true;
          break;
        }
      }
      if (replaced) continue;
    }
    out += raw[i++];
  }
  return out;
}

// Skips Unicode white space from `i`; stops at anything that is not a
// well-formed white-space code point.
size_t skip_white(std::string_view text, size_t i) {
  while (i < text.size()) {
    int32_t at = static_cast<int32_t>(i);
    UChar32 cp = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), at, static_cast<int32_t>(text.size()), cp);
    if (cp < 0 || !u_isUWhiteSpace(cp)) break;
    i = static_cast<size_t>(at);
  }
  return i;
}

// The name of the last track that starts strictly before `x`.
std::optional<std::string> track_at(const std::vector<TrackMarker>& markers, uint64_t x) {
  auto it = std::lower_bound(markers.begin(), markers.end(), x,
                             [](const TrackMarker& m, uint64_t pos) { return m.position < pos; });
  if (it == markers.begin()) return std::nullopt;
  return std::prev(it)->name;
}

// The text between <name> and the first </name> after it.
std::optional<std::string_view> state_content(std::string_view block, std::string_view name) {
  const std::string open = "<" + std::string(name) + ">";
  const std::string close = "</" + std::string(name) + ">";
  const size_t o = find_in(block, open);
  if (o == std::string_view::npos) return std::nullopt;
  const size_t begin = o + open.size();
  const size_t c = find_in(block, close, begin);
  if (c == std::string_view::npos) return std::nullopt;
  return block.substr(begin, c - begin);
}

// The preset of one VST3 plug-in from its block (the text from
// "<Vst3PluginInfo" up to its closing tag); the track is added later.
std::optional<AlsPreset> plugin_preset(std::string_view block, uint64_t position) {
  const std::string plugin = find_value_attribute(block, 0, "Name", block.size()).value_or("");
  const bool vital = ascii_iequal(plugin, "vital");
  const bool massive = ascii_iequal(plugin, "massive");
  for (std::string_view state : {std::string_view("ControllerState"), std::string_view("ProcessorState")}) {
    const auto content = state_content(block, state);
    if (!content) continue;
    const auto bytes = decode_state_hex(*content);
    if (!bytes) continue;
    std::optional<StatePreset> found = serum_preset_from_state(*bytes);
    if (!found && vital) found = vital_preset_from_state(*bytes);
    if (!found && massive) found = massive_preset_from_state(*bytes);
    if (!found) continue;
    return AlsPreset{std::nullopt,
                     plugin,
                     std::move(found->preset_name),
                     std::move(found->preset_author),
                     std::move(found->preset_bank),
                     std::move(found->state_hash),
                     std::move(found->plugin_version),
                     static_cast<size_t>(position)};
  }
  return std::nullopt;
}

// Where the device element opened at `m` ends, by counting nested elements
// of the same name; the end of the text when it never closes.
uint64_t element_end(const std::vector<std::vector<uint64_t>>& hits, size_t k, uint64_t m, uint64_t text_size) {
  const size_t open_size = kPresetDevices[k].element.size() + 2;   // "<E "
  const size_t close_size = kPresetDevices[k].element.size() + 3;  // "</E>"
  size_t depth = 0;
  uint64_t at = m;
  for (;;) {
    const uint64_t close = next_hit(hits[device_close_needle(k)], at);
    if (close == UINT64_MAX) return text_size;
    const uint64_t open = next_hit(hits[device_open_needle(k)], at);
    if (open < close) {
      ++depth;
      at = open + open_size;
      continue;
    }
    if (depth <= 1) return close;
    --depth;
    at = close + close_size;
  }
}

// The preset file's name: last component, without its extension, trimmed.
std::string preset_file_name(std::string_view path) {
  std::string_view name = last_path_piece(path);
  if (const size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  return std::string(trim_text(name));
}

// The preset of the Live device of row `k` opened at `m`, from the window of
// its first preset reference; the track is added later.
std::optional<AlsPreset> device_preset(size_t k, uint64_t m, std::string_view window) {
  if (const size_t ref_end = find_in(window, "</LastPresetRef>"); ref_end != std::string_view::npos)
    window = window.substr(0, ref_end);
  if (find_in(window, "<AbletonDefaultPresetRef") != std::string_view::npos) return std::nullopt;
  auto path = find_value_attribute(window, 0, "RelativePath", kPresetRefWindow);
  if (!path) path = find_value_attribute(window, 0, "Path", kPresetRefWindow);
  // Live 10 and older name the preset file apart from its folders.
  if (!path) path = find_value_attribute(window, 0, "Name", kPresetRefWindow);
  if (!path) return std::nullopt;
  std::string name = preset_file_name(*path);
  const LiveDevice& device = kPresetDevices[k];
  if (name.empty() || is_default_preset_name(device.label, name)) return std::nullopt;
  return AlsPreset{std::nullopt, std::string(device.label), std::move(name), std::nullopt, std::nullopt,
                   std::nullopt, std::nullopt, static_cast<size_t>(m)};
}

// One Massive string at `at`: a 32-bit count of UTF-16 units, then the units;
// printable characters only. Answers the text and where the next one starts.
std::optional<std::pair<std::string, size_t>> massive_string(std::string_view bytes, size_t at) {
  if (bytes.size() - at < 4) return std::nullopt;
  const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])); };
  const uint32_t count = byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 | byte(at + 3) << 24;
  if (count > kMaxMassiveUnits) return std::nullopt;
  const size_t begin = at + 4;
  if (bytes.size() - begin < 2 * size_t{count}) return std::nullopt;
  const std::vector<uint16_t> units = utf16le_units(bytes.substr(begin, 2 * size_t{count}));
  std::string text;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return std::nullopt;
    }
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return std::nullopt;
    char buffer[4];
    int32_t length = 0;
    U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buffer), length, static_cast<UChar32>(cp));
    text.append(buffer, static_cast<size_t>(length));
  }
  return std::pair{std::move(text), begin + 2 * size_t{count}};
}

struct HeaderRefused {};

// Text copied out of the set as it passes: one of the few windows the scan
// reads, so that the set's text itself never needs to be held.
struct Capture {
  uint64_t start = 0;
  uint64_t wanted = UINT64_MAX;  // bytes wanted; a plug-in block runs until its closing tag
  std::string text;

  bool complete() const { return text.size() >= wanted; }
  // Copies what `piece` (its first byte at `offset`) holds of the window, up
  // to the document offset `until`.
  void fill(std::string_view piece, uint64_t offset, uint64_t until = UINT64_MAX) {
    const uint64_t have = start + text.size();
    const uint64_t stop = std::min({until, wanted == UINT64_MAX ? UINT64_MAX : start + wanted, offset + piece.size()});
    if (stop > have && have >= offset) text.append(piece.substr(have - offset, stop - have));
  }
};

// The captures of one kind still filling are the last ones started.
void fill_open(std::vector<Capture>& captures, std::string_view piece, uint64_t offset) {
  for (auto it = captures.rbegin(); it != captures.rend() && !it->complete(); ++it) it->fill(piece, offset);
}

}  // namespace

struct SetPresetScanner::State {
  std::vector<std::vector<uint64_t>> hits = std::vector<std::vector<uint64_t>>(needle_table().needles.size());
  uint64_t resume = 0;  // where the look for "<" goes on
  uint64_t size = 0;    // bytes of text seen
  std::vector<size_t> track_tags;   // which of kTrackTags opened each of `tracks`
  std::vector<Capture> tracks;      // a track tag's first 8 KiB, where its name is
  std::vector<Capture> references;  // a preset reference's 4 KiB window
  std::optional<Capture> block;     // the plug-in block being read
  uint64_t next_block = 0;          // plug-in blocks start at or after this
  bool device_since_reference = false;
  std::vector<AlsPreset> plugin_presets;
  const NeedleTable* needles = &needle_table();

  void look_at(const char* at, std::string_view text, uint64_t offset);
  void keep(std::string_view text, uint64_t offset);

  void found(size_t needle, uint64_t at, std::string_view piece, uint64_t offset) {
    hits[needle].push_back(at);
    if (needle < kTrackTags.size()) {
      tracks.push_back(Capture{at, kTrackNameWindow, {}});
      track_tags.push_back(needle);
    } else if (needle == kVst3Open) {
      if (!block && at >= next_block) block = Capture{at, UINT64_MAX, {}};
    } else if (needle == kVst3Close) {
      if (!block) return;
      block->fill(piece, offset, at);
      if (auto preset = plugin_preset(block->text, block->start)) plugin_presets.push_back(std::move(*preset));
      next_block = at;
      block.reset();
    } else if (needle == kPresetRefOpen) {
      // Only the first reference after a device is ever read.
      if (device_since_reference) references.push_back(Capture{at, kPresetRefWindow, {}});
      device_since_reference = false;
    } else if (is_device_id_needle(needle)) {
      device_since_reference = true;
    }
  }
};

SetPresetScanner::SetPresetScanner() : state_(std::make_unique<State>()) {}
SetPresetScanner::~SetPresetScanner() = default;

// The needles that start at `at`, a "<" of `text` (its first byte at
// document offset `offset`). Every needle but the closing tags' holds no ">",
// and those end with it, so a needle at a tag's "<" either fails inside the
// tag or lies whole in it: a whole tag is enough to tell.
void SetPresetScanner::State::look_at(const char* at, std::string_view text, uint64_t offset) {
  const NeedleTable& table = *needles;
  const std::string_view rest(at, static_cast<size_t>(text.data() + text.size() - at));
  if (rest.size() >= 5 && !table.may_start(rest)) return;
  for (const size_t k : table.buckets[NeedleTable::bucket(rest)]) {
    if (table.starts_with(rest, k)) found(k, offset + static_cast<uint64_t>(at - text.data()), text, offset);
  }
}

// What the captures still filling need of the piece.
void SetPresetScanner::State::keep(std::string_view text, uint64_t offset) {
  fill_open(tracks, text, offset);
  fill_open(references, text, offset);
  if (block) block->fill(text, offset);
  size = std::max(size, offset + text.size());
}

uint64_t SetPresetScanner::scan(std::string_view text, uint64_t offset, bool final) {
  State& s = *state_;
  const NeedleTable& table = needle_table();
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* at = begin + (s.resume > offset ? std::min<uint64_t>(s.resume - offset, text.size()) : 0);
  for (;;) {
    at = static_cast<const char*>(std::memchr(at, '<', static_cast<size_t>(end - at)));
    if (!at) {
      at = end;
      break;
    }
    // A needle must be whole before it is looked for.
    if (!final && static_cast<size_t>(end - at) < table.longest) break;
    s.look_at(at, text, offset);
    ++at;
  }
  s.keep(text, offset);
  s.resume = offset + static_cast<uint64_t>(at - begin);
  return s.resume;
}

uint64_t SetPresetScanner::follow(std::string_view text, uint64_t offset, uint64_t resume) {
  State& s = *state_;
  s.keep(text, offset);
  s.resume = std::max(s.resume, resume);
  return resume;
}

void SetPresetScanner::on_tag_markup(std::string_view text, uint64_t offset, size_t at) {
  State& s = *state_;
  // The filter first, here: it turns nearly every tag away, and the full
  // look costs a call that saves and restores half the registers.
  const char* const tag = text.data() + at;
  if (text.size() - at < 5 || s.needles->may_start(std::string_view(tag, 5))) s.look_at(tag, text, offset);
  s.resume = offset + at + 1;
}

// A comment, instruction or CDATA section ends in "-->", "?>" or "]]>",
// bytes no needle holds: a needle starting inside it fails inside it.
void SetPresetScanner::on_other_markup(std::string_view text, uint64_t offset, size_t from, size_t to) {
  State& s = *state_;
  const char* at = text.data() + from;
  const char* const end = text.data() + to;
  for (;;) {
    at = static_cast<const char*>(std::memchr(at, '<', static_cast<size_t>(end - at)));
    if (!at) break;
    s.look_at(at, text, offset);
    ++at;
  }
  s.resume = offset + to;
}

std::vector<AlsPreset> SetPresetScanner::take_presets() {
  State& s = *state_;
  std::vector<TrackMarker> markers;
  size_t regular = 0;
  size_t returns = 0;
  for (size_t i = 0; i < s.tracks.size(); ++i) {
    const Capture& track = s.tracks[i];
    const std::string_view tag = kTrackTags[s.track_tags[i]];
    const bool is_return = tag == "<ReturnTrack ";
    const bool is_main = tag == "<MasterTrack>";
    const bool is_prehear = tag == "<PreHearTrack ";
    const size_t place = is_return ? returns++ : (is_main || is_prehear) ? 0 : regular++;
    if (auto name = find_value_attribute(track.text, 0, "EffectiveName", kTrackNameWindow)) {
      markers.push_back({track.start, std::move(*name)});
      continue;
    }
    // Live 8 writes no EffectiveName: the track's own Name element holds a
    // UserName, blank for a track Live names itself.
    if (is_prehear) continue;
    const std::string_view kind = is_return  ? "return"
                                  : is_main  ? "main"
                                  : tag == "<MidiTrack " ? "midi"
                                  : tag == "<GroupTrack " ? "group"
                                                          : "audio";
    std::string_view own_name;
    if (const size_t open = find_in(track.text, "<Name>"); open != std::string_view::npos) {
      const size_t close = find_in(track.text, "</Name>", open);
      own_name = std::string_view(track.text).substr(open, close == std::string_view::npos ? std::string_view::npos
                                                                                             : close - open);
    }
    const std::string user = find_value_attribute(own_name, 0, "UserName", own_name.size()).value_or("");
    markers.push_back({track.start, saved_track_name("", user, kind, place)});
  }

  // A plug-in block never closed ends the plug-in pass; the ones before it count.
  std::vector<AlsPreset> presets = std::move(s.plugin_presets);
  for (size_t k = 0; k < kPresetDevices.size(); ++k) {
    for (const uint64_t m : s.hits[device_id_needle(k)]) {
      const uint64_t end = element_end(s.hits, k, m, s.size);
      const uint64_t ref = next_hit(s.hits[kPresetRefOpen], m);
      if (ref == UINT64_MAX || ref + kPresetRefTag.size() > end) continue;
      const auto window = std::lower_bound(s.references.begin(), s.references.end(), ref,
                                           [](const Capture& c, uint64_t at) { return c.start < at; });
      if (window == s.references.end() || window->start != ref) continue;
      const std::string_view text = std::string_view(window->text).substr(0, static_cast<size_t>(end - ref));
      if (auto preset = device_preset(k, m, text)) presets.push_back(std::move(*preset));
    }
  }
  for (AlsPreset& p : presets) p.track_name = track_at(markers, p.position);
  std::stable_sort(presets.begin(), presets.end(),
                   [](const AlsPreset& a, const AlsPreset& b) { return a.position < b.position; });
  return presets;
}

std::vector<AlsPreset> scan_set_presets(std::string_view text) {
  SetPresetScanner scanner;
  scanner.scan(text, 0, true);
  return scanner.take_presets();
}

// "Operator", "operator" and "Operator-12" are what Live calls an unsaved
// device; they name no preset of the user's.
bool is_default_preset_name(std::string_view display_name, std::string_view preset) {
  if (preset.size() < display_name.size() || !ascii_iequal(preset.substr(0, display_name.size()), display_name))
    return false;
  const std::string_view rest = preset.substr(display_name.size());
  return rest.empty() || (rest.front() == '-' && rest.size() > 1 && all_ascii_digits(rest.substr(1)));
}

void write_json(JsonWriter& w, const AlsPreset& p) {
  w.begin_object();
  w.field("track_name", p.track_name);
  w.field("plugin_name", p.plugin_name);
  w.field("preset_name", p.preset_name);
  w.field("preset_author", p.preset_author);
  w.field("preset_bank", p.preset_bank);
  w.field("state_hash", p.state_hash);
  w.field("plugin_version", p.plugin_version);
  w.end_object();
}

std::optional<std::string> find_value_attribute(std::string_view text, size_t start, std::string_view element,
                                                size_t window) {
  if (start > text.size()) return std::nullopt;
  const std::string_view region = text.substr(start, window);
  const std::string needle = "<" + std::string(element) + " Value=\"";
  for (size_t from = 0;;) {
    const size_t at = find_in(region, needle, from);
    if (at == std::string_view::npos) return std::nullopt;
    const size_t begin = at + needle.size();
    const size_t quote = region.find('"', begin);
    if (quote == std::string_view::npos) return std::nullopt;
    if (quote > begin) return decode_references(region.substr(begin, quote - begin));
    from = quote + 1;
  }
}

std::optional<std::string> find_json_string(std::string_view text, std::string_view key) {
  const std::string quoted = "\"" + std::string(key) + "\"";
  const size_t at = text.find(quoted);
  if (at == std::string_view::npos) return std::nullopt;
  size_t i = skip_white(text, at + quoted.size());
  if (i >= text.size() || text[i] != ':') return std::nullopt;
  i = skip_white(text, i + 1);
  if (i >= text.size() || text[i] != '"') return std::nullopt;
  std::string out;
  for (++i; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') return out;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= text.size()) return std::nullopt;
    const char e = text[i];
    out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
  }
  return std::nullopt;
}

std::optional<std::string> decode_state_hex(std::string_view content) {
  std::string out;
  int high = -1;
  for (const char c : content) {
    if (out.size() == kMaxStateBytes) return out;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') continue;
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>(high << 4 | v);
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return out;
}

std::vector<uint16_t> utf16le_units(std::string_view bytes) {
  std::vector<uint16_t> units;
  units.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    units.push_back(static_cast<uint16_t>(static_cast<unsigned char>(bytes[i]) |
                                          static_cast<unsigned char>(bytes[i + 1]) << 8));
  return units;
}

std::optional<StatePreset> serum_preset_from_state(std::string_view bytes) {
  constexpr std::string_view kMarker = "XferJson";
  if (bytes.size() < kMarker.size()) return std::nullopt;
  const size_t marker = bytes.find(kMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  const size_t open = bytes.find('{', marker);
  if (open == std::string_view::npos) return std::nullopt;

  size_t depth = 0;
  bool in_string = false;
  size_t close = std::string_view::npos;
  for (size_t i = open; i < bytes.size() && close == std::string_view::npos; ++i) {
    const char c = bytes[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      close = i;
    }
  }
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view object = bytes.substr(open, close - open + 1);
  if (!is_valid_utf8(object)) return std::nullopt;

  static constexpr std::array<std::string_view, 6> kKeys = {"product", "presetName",      "presetAuthor",
                                                            "presetDescription", "hash", "productVersion"};
  std::array<bool, kKeys.size()> seen{};
  // A header that names one of its own members twice is damaged, whichever
  // copy a reader would keep.
  auto guard = [&](int level, Json::parse_event_t event, Json& parsed) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        level >= kMaxHeaderDepth)
      throw HeaderRefused{};
    if (event == Json::parse_event_t::key && level == 1 && parsed.is_string()) {
      const auto& key = parsed.get_ref<const std::string&>();
      for (size_t k = 0; k < kKeys.size(); ++k) {
        if (key != kKeys[k]) continue;
        if (seen[k]) throw HeaderRefused{};
        seen[k] = true;
      }
    }
    return true;
  };
  Json header;
  try {
    header = Json::parse(object.begin(), object.end(), guard, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const HeaderRefused&) {
    return std::nullopt;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  if (!header.is_object()) return std::nullopt;

  std::array<std::optional<std::string>, kKeys.size()> values;
  for (size_t k = 0; k < kKeys.size(); ++k) {
    const auto it = header.find(std::string(kKeys[k]));
    if (it == header.end() || it->is_null()) continue;
    if (!it->is_string()) return std::nullopt;
    values[k] = non_empty(it->get<std::string>());
  }
  if (values[0] != "Serum2" || !values[1]) return std::nullopt;
  return StatePreset{std::move(*values[1]), std::move(values[2]), std::move(values[3]), std::move(values[4]),
                     std::move(values[5])};
}

std::optional<StatePreset> vital_preset_from_state(std::string_view bytes) {
  const std::string text = to_valid_utf8(bytes);
  auto name = non_empty(find_json_string(text, "preset_name"));
  if (!name) return std::nullopt;
  return StatePreset{std::move(*name), non_empty(find_json_string(text, "author")),
                     non_empty(find_json_string(text, "preset_style")), std::nullopt, std::nullopt};
}

std::optional<StatePreset> massive_preset_from_state(std::string_view bytes) {
  const size_t n = bytes.size();
  if (n <= 12) return std::nullopt;
  for (size_t s = 0; s < n - 12; ++s) {
    std::array<std::string, 3> strings;
    size_t read = 0;
    for (size_t at = s; read < strings.size(); ++read) {
      auto one = massive_string(bytes, at);
      if (!one) break;
      strings[read] = std::move(one->first);
      at = one->second;
    }
    if (read == strings.size() && !strings[0].empty() && !strings[2].empty())
      return StatePreset{std::move(strings[0]), non_empty(std::move(strings[1])), std::nullopt, std::nullopt,
                         std::nullopt};
  }
  return std::nullopt;
}

void write_json(JsonWriter& w, const SetPresets& entry) {
  w.begin_object();
  w.field("path", entry.path);
  w.key("presets").begin_array();
  for (const auto& p : entry.presets) write_json(w, p);
  w.end_array();
  w.field("readable", entry.readable);
  w.end_object();
}

void write_json(JsonWriter& w, const AlsFileTimes& entry) {
  w.begin_object();
  w.field("path", entry.path);
  w.field("created_ms", entry.created_ms);
  w.field("modified_ms", entry.modified_ms);
  w.end_object();
}

SetPresets presets_of_set(const std::string& path) {
  SetPresetScanner scanner;
  if (auto r = read_set_pass(path, nullptr, &scanner); !r) {
    log_warn(kLibTarget, "presets unreadable for " + path + ": " + r.error().read_error);
    return SetPresets{path, {}, false};
  }
  return SetPresets{path, scanner.take_presets(), true};
}

AlsFileTimes file_times_of_set(const std::string& path) {
  AlsFileTimes times{path, std::nullopt, std::nullopt};
  auto stamps = read_file_stamps(path);
  if (!stamps) return times;
  if (stamps->created) times.created_ms = unix_ms(*stamps->created);
  times.modified_ms = unix_ms(stamps->modified);
  return times;
}

}  // namespace tarrow
