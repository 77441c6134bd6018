// What a Live set sounds like (its sound summary): the tracks with their
// device chains and racks, the plug-ins, kick and snare sounds, samples and
// presets, read in one streaming pass over the set's XML. Beside it the rules
// that turn Live's element names into words a producer knows, and the
// signature of the library: one row per project with the summary of its
// newest set, each unchanged set read only once while the program runs.
// Building and writing the rack tree use explicit stacks, never recursion,
// and a set nested deeper than the XML reader's cap (1,024 elements, some 170
// racks) is refused with "at byte {}: elements nested deeper than 1024", so a
// damaged or crafted set cannot exhaust the stack.
#pragma once

#include "base/json_write.h"
#include "command/locks.h"
#include "records/change_records.h"
#include "sets/als_presets.h"
#include "sets/xml_reader.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarrow {

// --- The summary records -------------------------------------------------

// A device; racks hold their chains in `branches`, left to right.
struct SoundNode {
  std::string name;
  std::string kind;  // "plugin", "native", "rack" or "max"
  std::string role;  // "midi", "instrument" or "effect"
  std::optional<std::string> preset;
  std::vector<std::vector<SoundNode>> branches;

  bool operator==(const SoundNode&) const = default;
};

struct SoundTrack {
  std::optional<std::string> track_name;
  std::string track_kind;  // "midi", "audio", "return", "group" or "main"
  std::vector<SoundNode> devices;

  bool operator==(const SoundTrack&) const = default;
};

struct SoundPlugin {
  std::string name;
  std::string format;  // "AU", "VST2" or "VST3"
  std::optional<std::string> track_name;

  bool operator==(const SoundPlugin&) const = default;
};

// A kick or snare sound.
struct SampleUse {
  std::string name;
  std::string source;  // the pass that found it: "sample", "pad" or "track"
  std::optional<std::string> track_name;
  std::optional<std::string> sample_path;
  std::string played_by;

  bool operator==(const SampleUse&) const = default;
};

struct SoundSample {
  std::string name;
  std::string sample_path;
  std::optional<std::string> track_name;
  uint64_t uses = 0;
  std::string played_by;

  bool operator==(const SoundSample&) const = default;
};

struct SoundSummary {
  std::vector<SoundTrack> tracks;
  std::vector<SoundPlugin> plugins;
  std::vector<SampleUse> kicks;
  std::vector<SampleUse> snares;
  std::vector<SoundSample> samples;
  std::vector<AlsPreset> presets;

  bool operator==(const SoundSummary&) const = default;
};

// Built once, then shared read-only by the cache and every row showing it.
using SoundHandle = std::shared_ptr<const SoundSummary>;

// JSON forms: every key every time, null for absent values, lists as arrays.
void write_json(JsonWriter& w, const SoundSummary& summary);
void write_json(JsonWriter& w, const SoundTrack& track);
void write_json(JsonWriter& w, const SoundPlugin& plugin);
void write_json(JsonWriter& w, const SampleUse& use);
void write_json(JsonWriter& w, const SoundSample& sample);
// A device list with its racks to any depth, written without recursion.
void write_json(JsonWriter& w, const std::vector<SoundNode>& nodes);
std::string sound_summary_json(const SoundSummary& summary);

// --- Device classification -------------------------------------------------

// One device element the walk found inside a track.
struct DeviceEntry {
  std::string element;                         // its XML element name
  std::vector<std::vector<size_t>> branches;   // rack chains: indices into the device table
  std::optional<std::string> user_name;
  std::optional<std::string> plugin_name;
  std::optional<std::string> preset;      // file stem of the last loaded preset
  std::optional<std::string> patch_name;  // file stem of a Max for Live patch
  size_t track = 0;
  std::optional<std::string> format;  // "AU", "VST2" or "VST3"
};

enum class DrumKind { Kick, Snare };
enum class InstrumentClass { Instrument, DrumRack, Other };

// "EQ Eight" for Eq8, "Auto Filter" for AutoFilter2, and so on.
std::string device_display_name(std::string_view element);
// The node of one device with its chains built; its own role is left empty
// (the chain it sits in decides it).
SoundNode build_sound_node(const DeviceEntry& device, const std::vector<DeviceEntry>& table);
// The nodes of one chain, in order, with their roles; `instrument_seen` is
// read and left as the chain ends.
std::vector<SoundNode> build_chain_nodes(const std::vector<size_t>& chain, const std::vector<DeviceEntry>& table,
                                         bool& instrument_seen);
std::string clean_plugin_name(std::string_view name);
InstrumentClass instrument_class(std::string_view element);
// What a drum found by its track's name is played by.
std::string drum_instrument_label(const SoundNode& node, std::string_view element);
bool matches_drum_word(DrumKind kind, std::string_view text);
bool is_excluded_drum_name(DrumKind kind, std::string_view text);
// Live's own recording, freeze and bounce folders inside a project.
bool is_ignored_sample_path(std::string_view path);
std::string file_stem(std::string_view path);
// A name without the " [YYYY-MM-DD HHMMSS]" stamp Live gives recordings.
std::string clean_sample_name(std::string_view name);
// Sets an absent field to the trimmed value when that is not empty.
void set_once_trimmed(std::optional<std::string>& field, std::string_view value);

// --- The walk over a set ---------------------------------------------------

struct TrackEntry {
  std::vector<size_t> devices;  // top-level devices, in order
  std::optional<std::string> name;
  std::string kind;
  std::optional<std::string> user_name;  // the name Live 8 writes in place of EffectiveName
};

struct PadEntry {  // one Drum Rack pad
  std::optional<std::string> name;
  size_t track = 0;
};

struct SampleRefEntry {
  bool in_pad = false;
  size_t pad = 0;  // meaningful only in a pad
  std::string path;
  std::string played_by;
  size_t track = 0;
};

struct SoundTables {
  std::vector<TrackEntry> tracks;
  std::vector<DeviceEntry> devices;
  std::vector<PadEntry> pads;
  std::vector<SampleRefEntry> samples;
};

// The handler behind read_set_sound, for callers that read the sound
// summary in the same pass as something else (see XmlFanOut); the presets
// come from the preset scan of the same text.
class SoundReader : public XmlHandler {
 public:
  void on_start(const XmlTag& tag) override;
  void on_end(const XmlTag& tag) override;
  void on_empty(const XmlTag& tag) override;
  // The summary of what was read, with the set's presets.
  SoundSummary take_summary(std::vector<AlsPreset> presets);

 private:
  struct DepthIndex {
    size_t depth;
    size_t index;
  };
  void open_in_track(std::string_view name, const ElementStack& open);
  void end_sample_ref();
  void device_field(std::string_view name, std::string_view value, const ElementStack& open);

  SoundTables tables_;
  bool in_track_ = false;
  size_t current_track_ = 0;
  size_t track_depth_ = 0;
  size_t regular_tracks_ = 0;  // tracks closed so far, for the names of unnamed ones
  size_t return_tracks_ = 0;
  std::vector<DepthIndex> device_stack_;
  std::vector<DepthIndex> chain_stack_;
  std::vector<DepthIndex> pad_stack_;
  std::optional<std::string> pending_path_;
  std::optional<std::string> pending_relative_path_;
  // A sample reference in the older form: its folders and file name.
  std::string pending_folders_;
  std::optional<std::string> pending_name_;
  // How many MultiSamplePart and AudioClip elements are open, so the sample
  // test needs no walk over the stack.
  size_t open_sample_parts_ = 0;
  size_t open_audio_clips_ = 0;
};

// The summary of one set's text, or "at byte {}: {}" when the XML is
// malformed (no partial summary then).
std::expected<SoundSummary, std::string> read_set_sound(std::string_view text);

// The summary of the set at `path`, read in one pass without holding its
// text (see set_stream): read_set_text's texts when the file cannot be read,
// "cannot parse {path}: at byte {}: {}" when its XML is malformed.
std::expected<SoundSummary, std::string> read_set_sound_file(const std::string& path);

// The kicks or snares of a walked set: sample references first, then named
// pads, then tracks named for the drum; the first sound of a name wins.
std::vector<SampleUse> collect_drum_sounds(DrumKind kind, const SoundTables& tables,
                                           const std::vector<AlsPreset>& presets);
void push_unique_sample_use(std::vector<SampleUse>& list, SampleUse use);

// --- The cache and the signature ---------------------------------------------

using SetTextReader = std::function<std::expected<std::string, std::string>(const std::string& path)>;

inline constexpr std::string_view kSoundCacheLockFailed = "sound cache";
inline constexpr std::string_view kSignatureSlotLockFailed = "signature slot";
inline constexpr std::string_view kWorkerPanicked = "a scoped thread panicked";
inline constexpr size_t kMaxSignatureWorkers = 4;

struct SoundCacheEntry {
  uint64_t modified_ms = 0;
  uint64_t size_bytes = 0;
  SoundHandle sound;
};

// Summaries by set path (exact text), kept for the life of the program and
// checked against the file's time and size on every use. One per process,
// owned by whoever registers the commands.
struct SoundCache {
  Shared<std::unordered_map<std::string, SoundCacheEntry>> entries;
  // Empty: each set is read in one pass (read_set_sound_file). A test puts a
  // reader of texts here to make reading fail on purpose.
  SetTextReader read_text;
  std::atomic<uint64_t> sets_read{0};  // set files read so far, hits excluded
};

// The summary of the set at `path` as it was at the given stamps: from the
// cache when both match, else read, walked and stored. Failures are the
// reader's texts or "cannot parse {}: {}", and are not stored.
std::expected<SoundHandle, std::string> cached_set_sound(SoundCache& cache, const std::string& path,
                                                         uint64_t modified_ms, uint64_t size_bytes);

// One project of the signature.
struct SignatureRow {
  std::string project_id;
  std::string project_name;
  bool archived = false;
  std::optional<std::string> als_path;  // newest set that could be examined
  std::optional<uint64_t> modified_ms;
  uint64_t version_count = 0;  // distinct set paths of the captures
  std::string status;          // "missing", "read" or "unreadable"
  SoundHandle sound;           // null until analysed, or when that failed
  uint64_t als_size_bytes = 0;  // not written to JSON
};

void write_json(JsonWriter& w, const SignatureRow& row);
std::string signature_rows_json(const std::vector<SignatureRow>& rows);

// The row of a project before analysis: its newest set by last-write time
// (the later path on equal times), or status "missing".
SignatureRow build_signature_row(const ProjectSummary& project);

// Fills rows handed out by `next` until none are left. A set that cannot be
// read or analysed, for any reason, marks only its row "unreadable"; only a
// poisoned lock leaves the worker.
void signature_worker(std::atomic<size_t>& next, std::vector<Shared<SignatureRow>>& slots, SoundCache& cache);

// min(processors, 4), or 2 when the system cannot tell.
size_t signature_worker_count();

// Builds and analyses the rows of `projects`, in their order, on
// signature_worker_count() threads that are all joined before it returns.
// A worker that failed, or a thread that could not be started, is thrown as
// std::runtime_error once every started worker has ended.
std::vector<SignatureRow> signature_rows(const std::vector<ProjectSummary>& projects, SoundCache& cache);

}  // namespace tarrow
