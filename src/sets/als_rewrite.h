// Pointing a set's file references at new locations after its project's
// files moved (the folder organizer) or were packed (song export). The XML is
// never re-serialised: only the raw Value texts of the references whose files
// moved are replaced, at the positions read_set_file_refs found, so every
// other byte stays as Live wrote it; check_set_rewrite proves exactly that.
// A failed rewrite answers no text, and a written set only ever appears whole
// under its final name.
#pragma once

#include "sets/als_references.h"
#include "sets/als_text.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarrow {

// Rewriting reads sets up to the same 512 MiB as every other set reader.
inline constexpr uint64_t kMaxRewriteTextBytes = kMaxSetTextBytes;

// Where one file of a project went.
struct MovedFile {
  std::filesystem::path new_path;  // new absolute location, cleaned
  std::string new_relative;        // the same relative to the project folder, "/"-joined
};

// moved_file_key of a file's old location (cleaned first) to where it went.
using MovedFileMap = std::unordered_map<std::string, MovedFile>;

// The key of a file in a MovedFileMap: its text with "/" separators and no
// trailing separator, lower-cased only where the file system ignores letter
// case. So on this system Kick.wav and kick.wav, two files, are two keys
// and each reference is pointed at the place of its own file.
std::string moved_file_key(const std::filesystem::path& path);

// What the map needs of one planned file of an organize plan; the plan's
// action (copy or move) and size do not matter here.
struct PlannedFileMove {
  std::string from;
  std::string to;
};

struct RewrittenRef {
  size_t index = 0;  // position in the set's SetFileRef list
  std::filesystem::path new_path;
};

struct SetRewrite {
  std::string text;
  std::vector<RewrittenRef> rewritten;  // in reference order
};

// The set's text exactly as stored. Unlike read_set_text it refuses, rather
// than repairs, text that is not valid UTF-8: a rewrite must give Live back
// every byte it wrote.
std::expected<std::string, std::string> read_set_for_rewrite(const std::filesystem::path& path);

// The map for one project of a plan: `project_folder` is the project's new
// folder as the plan stores it; every planned destination must lie inside it.
std::expected<MovedFileMap, std::string> moved_reference_map(std::string_view project_folder,
                                                             std::span<const PlannedFileMove> files);

// The set text with every reference whose file (resolved against
// `set_folder`, the folder of the set the text was read from) is in `moved`
// pointed at its new place. Unchanged byte for byte when nothing matched.
// The absolute path written is named as Live names it: through a drive of
// the compatibility layer when one reaches it.
std::expected<SetRewrite, std::string> rewrite_set_references(std::string_view text,
                                                              const std::filesystem::path& set_folder,
                                                              const MovedFileMap& moved);

// Writes the text as a new gzip set at `destination`, creating missing
// folders. An existing file there is never opened or replaced. The set is
// written under a temporary name beside the destination, forced to disk,
// read back and compared, and only then given its name; on failure nothing
// is left behind.
std::expected<void, std::string> write_set_gzip(const std::filesystem::path& destination, std::string_view text);

// Nothing when the new text is the old one with exactly the `rewritten`
// references changed (each now resolving, from `new_folder`, to its new
// path); otherwise every problem found, one message each.
std::expected<void, std::vector<std::string>> check_set_rewrite(std::string_view old_text, std::string_view new_text,
                                                                 const std::filesystem::path& new_folder,
                                                                 std::span<const RewrittenRef> rewritten);

// The pieces of `text` outside the given disjoint spans, in text order; one
// more piece than spans (pieces may be empty).
std::vector<std::string_view> text_outside_spans(std::string_view text, std::vector<ValueSpan> spans);

// The five XML special characters as their predefined entities.
std::string escape_xml_value(std::string_view value);

}  // namespace tarrow
