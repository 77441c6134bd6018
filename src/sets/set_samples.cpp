/*
 * Lists the audio files a set refers to, one entry per distinct file, and writes such a list as
 * JSON. read_set_samples checks the path against the project folder, reads the set in one
 * streaming pass that collects its references, then gives them to resolve_sample_paths, which
 * filters by ending, looks each file up on disk and drops repeats.
 */
#include "sets/set_samples.h"

#include "base/json_write.h"
#include "base/text.h"
#include "sets/set_paths.h"
#include "sets/set_stream.h"

#include <array>
#include <unordered_set>

namespace tarrow {
namespace {

// Live also plays the sound of a video file: an .mp4's audio is a sample too.
constexpr std::array<std::string_view, 10> kAudioEndings = {"wav", "wave", "aif", "aiff", "flac",
                                                            "mp3", "m4a",  "aac", "ogg",  "mp4"};

bool is_audio_ending(std::string_view ending) {
  // Expects the ending without its dot: WAV matches, .wav would not.
  const std::string lower = ascii_lower(ending);
  for (std::string_view e : kAudioEndings) {
    if (lower == e) return true;
  }
  return false;
}

}  // namespace

std::string set_samples_json(const std::vector<SetSample>& samples) {
  JsonWriter w;
  w.begin_array();
  for (const SetSample& s : samples) {
    w.begin_object();
    w.field("name", s.name);
    w.field("path", s.path);
    w.field("written_path", s.written_path);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

std::vector<SetSample> resolve_sample_paths(const std::vector<FileRefValues>& refs,
                                            const std::filesystem::path& set_folder) {
  std::vector<SetSample> out;
  std::unordered_set<std::string> listed;
  for (const FileRefValues& ref : refs) {
    if (ref.in_default_preset_ref || ref.in_source_context || ref.relative_path_type == 7 || ref.no_path) continue;
    const std::string& written = trim_text(ref.path).empty() ? ref.relative_path : ref.path;
    // Both separators count, so C:\Loops\Kick.WAV gives Kick.WAV, and a text ending in a separator
    // gives no name and is skipped.
    const std::string name(trim_text(last_path_piece(written)));
    if (name.empty()) continue;
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || !is_audio_ending(std::string_view(name).substr(dot + 1))) continue;

    const std::optional<std::filesystem::path> found = resolve_file_ref(ref, set_folder);
    std::optional<std::string> found_text;
    if (found) found_text = path_text(*found);
    // A missing file is keyed by its written text, so D:\Loops\Kick.wav and d:/loops/kick.wav
    // count as one; the first spelling met is the one listed.
    const std::string key = lower_text(found_text ? *found_text : replace_all(written, "\\", "/"));
    if (!listed.insert(key).second) continue;
    out.push_back(SetSample{name, std::move(found_text), written});
  }
  return out;
}

std::expected<std::vector<SetSample>, std::string> read_set_samples(const std::filesystem::path& project_folder,
                                                                    const std::string& set_path) {
  const std::filesystem::path set(set_path);
  if (ascii_lower(set.extension().string()) != ".als") return std::unexpected(std::string(kNotAnAbletonSet));

  std::error_code ec;
  // Both paths are resolved before they are compared, so a link or .. inside the project that
  // leads outside it fails the prefix test. canonical also fails for a path that doesn't exist,
  // hence the two not-on-disk errors.
  const std::filesystem::path canonical_set = std::filesystem::canonical(set, ec);
  if (ec) return std::unexpected(std::string(kSetNotOnDisk));
  const std::filesystem::path canonical_folder = std::filesystem::canonical(project_folder, ec);
  if (ec) return std::unexpected(std::string(kProjectFolderNotOnDisk));
  if (!path_starts_with(canonical_set.native(), canonical_folder.native(), kHostPathStyle) ||
      !is_existing_file(canonical_set))
    return std::unexpected(std::string(kSetNotInProject));

  SetFileRefReader reader;
  if (auto r = read_set_pass(set_path, &reader, nullptr); !r) {
    // A read error already carries its full text; an XML error is worded here.
    if (!r.error().in_xml) return std::unexpected(std::move(r.error().read_error));
    return std::unexpected(unreadable_set_text(r.error().xml_error));
  }
  std::vector<FileRefValues> refs;
  for (SetFileRef& ref : reader.take_refs()) refs.push_back(std::move(ref.values));
  return resolve_sample_paths(refs, set.parent_path());
}

}  // namespace tarrow
