// The file references of a Live set (samples, presets, other sets, plug-in
// states) and how they are found on disk. Besides the values, the reader
// keeps the exact byte range of each raw value in the set text, so a rewrite
// can replace values in place and leave every other byte alone. Sets saved by
// Live 10 and older write a reference another way: a RelativePath element
// holding one RelativePathElement per folder, the file's Name, and the
// absolute folders as SearchHint's PathHint. Those are read into the same
// values (marked old_form) so that readers find the files; there is no value
// a rewrite could replace in place.
#pragma once

#include "sets/xml_reader.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

// The raw characters of one Value attribute between its double quotes, still
// escaped: [start, end) as byte offsets into the set text.
struct ValueSpan {
  uint64_t start = 0;
  uint64_t end = 0;
  bool operator==(const ValueSpan&) const = default;
};

struct FileRefValues {
  std::string relative_path;                 // last RelativePath child's Value, unescaped
  std::string path;                          // last Path child's Value, unescaped
  std::optional<uint8_t> relative_path_type; // 1: set folder, 3: project folder
  bool in_default_preset_ref = false;        // inside an AbletonDefaultPresetRef
  bool in_last_preset_ref = false;           // inside a LastPresetRef
  // Inside a SourceContext: where Live's browser first took the file from
  // (a pack or a user folder, often on another machine), not a file the set
  // plays, which has a reference of its own.
  bool in_source_context = false;
  bool no_path = false;                      // no Path value position was found, nor the older form
  bool old_form = false;                     // written the Live 10 way: paths pieced together from folders
  bool operator==(const FileRefValues&) const = default;
};

struct SetFileRef {
  std::optional<ValueSpan> relative_path_type_span;
  std::optional<ValueSpan> relative_path_span;
  std::optional<ValueSpan> path_span;
  FileRefValues values;
};

inline constexpr std::string_view kProjectInfoFolder = "Ableton Project Info";

// A reference that tells its set was saved by Live 10 or older (or is of no
// form Tarrow knows), outside Live's default-preset references, which are
// harmless: such a set can be read but not rewritten in place.
inline bool marks_old_live_set(const FileRefValues& ref) {
  return (ref.no_path || ref.old_form) && !ref.in_default_preset_ref;
}

// The pieces of a reference in the older form, gathered while its FileRef is
// open and joined when it closes. Shared by every reader of references, so
// they all piece the paths together alike.
class OldFormRefParts {
 public:
  void clear();
  // A start tag inside the open FileRef at stack index `ref_index`.
  void on_start(const XmlTag& tag, size_t ref_index);
  // An empty-element tag inside it.
  void on_empty(const XmlTag& tag, size_t ref_index);
  // Fills relative_path, path and old_form of a reference whose Path value
  // was not found, when the older form was seen.
  void finish(FileRefValues& values) const;

 private:
  bool seen_ = false;
  std::string name_;
  std::string folders_;       // "Samples/Imported"
  std::string hint_folders_;  // "/Users/me/Music/Project/Samples/Imported"
};

// The handler behind read_set_file_refs, for callers that read file
// references in the same pass as something else (see XmlFanOut). The
// positions it records are offsets into the text the reader was fed.
class SetFileRefReader : public XmlHandler {
 public:
  void on_start(const XmlTag& tag) override;
  void on_empty(const XmlTag& tag) override;
  void on_end(const XmlTag& tag) override;
  // The finished references, in the order of their closing tags.
  std::vector<SetFileRef> take_refs() { return std::move(refs_); }

 private:
  std::optional<SetFileRef> current_;
  size_t current_index_ = 0;  // the open FileRef's place on the element stack
  OldFormRefParts old_form_;
  std::vector<SetFileRef> refs_;
};

// A RelativePathType value as a number: "3", " 3 " and "+3" are 3; empty,
// signs alone, other characters and numbers above 255 are no number.
std::optional<uint8_t> parse_relative_path_type(std::string_view value);

// "not a readable set: {}" for a failed read.
std::string unreadable_set_text(const XmlError& error);

// Every FileRef of the set text, in the order of their closing tags; index
// numbers into this list are how a rewrite names references. Malformed XML:
// "not a readable set: {}" with the reader's description, and no list.
std::expected<std::vector<SetFileRef>, std::string> read_set_file_refs(std::string_view text);

// The same without positions.
std::expected<std::vector<FileRefValues>, std::string> collect_set_file_refs(std::string_view text);

// The nearest folder, from `path` itself upwards, holding an "Ableton Project
// Info" folder; `path` unchanged when none does.
std::filesystem::path project_root_of(const std::filesystem::path& path);

// The existing file (not a folder) a reference points at, cleaned; or nothing.
// Tried in order: the relative path against the set's folder (type 1) or the
// project folder (type 3), then the absolute path when it is absolute here,
// a drive path of the compatibility layer read as the path it maps to.
std::optional<std::filesystem::path> resolve_file_ref(const FileRefValues& ref,
                                                      const std::filesystem::path& set_folder);

// The same, with `is_file` answering in place of is_existing_file, so that a
// caller resolving many references can remember what the disk said.
std::optional<std::filesystem::path> resolve_file_ref(
    const FileRefValues& ref, const std::filesystem::path& set_folder,
    const std::function<bool(const std::filesystem::path&)>& is_file);

}  // namespace tarrow
