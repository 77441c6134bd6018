/*
 * Points file references in a set's XML at new places by replacing value texts at known positions,
 * and stores the result as a new gzip file. moved_reference_map turns planned moves into a lookup
 * by moved_file_key; rewrite_set_references resolves the references, looks each result up under
 * the same key and splices the new values in. check_set_rewrite parses both texts afresh and
 * compares them, using the list of changed indices the rewrite returned. write_set_gzip goes
 * through a temporary file that is read back before it gets the real name. Failures are returned
 * as messages ready to show, not thrown.
 */
#include "sets/als_rewrite.h"

#include "base/small_files.h"
#include "base/text.h"
#include "platform/live_paths.h"
#include "platform/os_error.h"
#include "sets/gzip_stream.h"
#include "sets/set_paths.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <random>

namespace tarrow {
namespace {

constexpr std::string_view kLiveTenSet = "this set was saved in Live 10 or older, so Tarrow left it alone. Open it in Live 11 or later and save it once, then try again.";
constexpr std::string_view kSomethingElseChanged = "something other than a file path changed in the set";

// A replacement for the bytes from span.start up to, but not including, span.end. Positions refer
// to the old text, so edits can be collected in any order, and `text` must already be escaped.
struct Edit {
  ValueSpan span;
  std::string text;
};

std::string display(const std::filesystem::path& path) { return path_text(path); }

std::string forward_slashed(const std::filesystem::path& path) { return replace_all(path_text(path), "\\", "/"); }

// The absolute path a set stores, as Live will read it: under the
// compatibility layer through the drive that reaches it ("Z:/home/…"), which
// the sets Live saves there write with forward slashes too.
std::filesystem::path path_for_live(const std::filesystem::path& path) {
  if (auto named = system_live_paths()->live_path(path)) return std::filesystem::path(*named);
  return path;
}

// A name beside `destination` that nobody else picks: the set is written
// there first, so a failed or interrupted write never leaves a partial set
// under the real name.
std::filesystem::path temporary_sibling(const std::filesystem::path& destination) {
  // One generator per thread, seeded on first use, so concurrent writers need no lock.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
  // For "Song.als" this gives ".Song.als.tarrow-" plus 16 hex digits plus ".tmp"; those digits and
  // the closing zero fill the 17 bytes of `suffix` exactly. Staying in the same folder lets the
  // later rename or link work without copying.
  return destination.parent_path() / ("." + destination.filename().string() + ".tarrow-" + suffix + ".tmp");
}

// Gives the finished file its name unless that name is taken meanwhile.
int move_into_place(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Testing for the name and taking it are one step here, so a file that appears at the last
  // moment is reported as EEXIST and not overwritten.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These two codes lead to the fallback below; all others, EEXIST included, are the final answer.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without no-replace renames: a hard link is just as atomic.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  // link() also fails with EEXIST on a taken name, so both routes report that case alike. After it
  // both names lead to the same file, and dropping the temporary one leaves the final one.
  return 0;
}

}  // namespace

// The map must be filled and searched through this same function, or equal files would miss each
// other: "/a/Samples/" and "/a/Samples" both give "/a/Samples".
std::string moved_file_key(const std::filesystem::path& path) {
  if constexpr (kHostPathStyle == PathStyle::Windows) return slash_path_text(path);
  std::string text = forward_slashed(path);
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// Expects raw text, since an entity already present would have its ampersand escaped again.
// Working byte by byte is fine for UTF-8: the bytes of a multi-byte character are never equal to
// one of these five.
std::string escape_xml_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// The stage recorded in the GzipError picks the wording; for Open and for the stages not named
// here the error's own text is appended as the cause.
std::expected<std::string, std::string> read_set_for_rewrite(const std::filesystem::path& path) {
  const std::string shown = display(path);
  auto bytes = read_gzip_file(path, kMaxRewriteTextBytes);
  if (!bytes) {
    const GzipError& e = bytes.error();
    if (e.stage == GzipError::Stage::Open) return std::unexpected("can't open " + shown + ": " + e.text);
    if (e.stage == GzipError::Stage::TooLarge) return std::unexpected(shown + " is larger than Tarrow will rewrite");
    if (e.stage == GzipError::Stage::NotGzip)
      return std::unexpected("can't read " + shown + ": " + std::string(kNotCompressedSet));
    if (e.stage == GzipError::Stage::Damaged)
      return std::unexpected("can't read " + shown + ": " + std::string(kSetCutShortOrDamaged));
    return std::unexpected("can't read " + shown + ": " + e.text);
  }
  if (!is_valid_utf8(*bytes))
    return std::unexpected(shown + " has text Tarrow can't safely rewrite, so it was left alone");
  // Moved explicitly, because returning *bytes as it stands would copy what may be hundreds of
  // megabytes.
  return std::move(*bytes);
}

// Paths are compared component by component, not as text: "/p/Song2/a.wav" starts with the letters
// of "/p/Song" but doesn't lie inside it. One destination outside the folder fails the whole map.
std::expected<MovedFileMap, std::string> moved_reference_map(std::string_view project_folder,
                                                             std::span<const PlannedFileMove> files) {
  const std::vector<std::string> folder = path_components(project_folder, kHostPathStyle);
  MovedFileMap map;
  for (const PlannedFileMove& file : files) {
    const std::filesystem::path dest = clean_path(file.to);
    const std::vector<std::string> parts = path_components(dest.native(), kHostPathStyle);
    // The size test comes first because std::equal reads as many parts as `folder` has.
    if (parts.size() < folder.size() || !std::equal(folder.begin(), folder.end(), parts.begin()))
      return std::unexpected(file.to + " is outside its project folder " + std::string(project_folder));
    // With the folder "/p/Song" and the destination "/p/Song/Samples/Kick.wav" the loop starts at
    // the first part after the folder and gives "Samples/Kick.wav".
    std::string relative;
    for (size_t i = folder.size(); i < parts.size(); ++i) {
      if (!relative.empty()) relative += '/';
      relative += to_valid_utf8(parts[i]);
    }
    // When two entries share an old location, the later one wins.
    map.insert_or_assign(moved_file_key(clean_path(file.from)), MovedFile{dest, std::move(relative)});
  }
  return map;
}

// First decides on all edits against the old text, then builds the new text in one forward pass.
// Each error returns before that pass begins.
std::expected<SetRewrite, std::string> rewrite_set_references(std::string_view text,
                                                              const std::filesystem::path& set_folder,
                                                              const MovedFileMap& moved) {
  auto refs = read_set_file_refs(text);
  if (!refs) return std::unexpected(refs.error());
  // A single old-style reference refuses the whole set, even when none of its files moved.
  for (const SetFileRef& ref : *refs) {
    if (marks_old_live_set(ref.values)) return std::unexpected(std::string(kLiveTenSet));
  }

  SetRewrite out;
  std::vector<Edit> edits;
  // Without moved files nothing can match: no need to look at the disk.
  for (size_t index = 0; index < refs->size() && !moved.empty(); ++index) {
    const SetFileRef& ref = (*refs)[index];
    // These references keep their values even if their file is in `moved`. They aren't listed in
    // `rewritten`, so check_set_rewrite will expect them unchanged.
    if (ref.values.in_default_preset_ref || ref.values.relative_path_type == 7) continue;
    const std::optional<std::filesystem::path> found = resolve_file_ref(ref.values, set_folder);
    if (!found) continue;
    const auto entry = moved.find(moved_file_key(*found));
    if (entry == moved.end()) continue;
    // The three values are replaced together or not at all. Giving up on the whole set avoids a
    // reference whose relative and absolute path disagree.
    if (!ref.relative_path_type_span || !ref.relative_path_span || !ref.path_span)
      return std::unexpected("a reference to " + display(*found) +
                             " isn't in the shape Tarrow expects, so the set was left alone");
    const MovedFile& to = entry->second;
    edits.push_back({*ref.relative_path_type_span, "3"});
    edits.push_back({*ref.relative_path_span, escape_xml_value(to.new_relative)});
    edits.push_back({*ref.path_span, escape_xml_value(forward_slashed(path_for_live(to.new_path)))});
    // The index is the place in read_set_file_refs' list; check_set_rewrite relies on finding the
    // same reference there in both texts.
    out.rewritten.push_back({index, to.new_path});
  }

  // The three values of a reference may stand in any order in the XML, while the splice below can
  // only move forward.
  std::stable_sort(edits.begin(), edits.end(),
                   [](const Edit& a, const Edit& b) { return a.span.start < b.span.start; });
  out.text.reserve(text.size() + 1024);
  size_t position = 0;
  for (const Edit& edit : edits) {
    // Copies the untouched text up to the edit, adds the new value and skips the old one. With an
    // edit on bytes 3 to 5, bytes 0 to 2 are copied and the next copy starts at 5.
    out.text.append(text.substr(position, edit.span.start - position));
    out.text.append(edit.text);
    position = edit.span.end;
  }
  out.text.append(text.substr(position));
  return out;
}

std::expected<void, std::string> write_set_gzip(const std::filesystem::path& destination, std::string_view text) {
  const std::string shown = display(destination);
  const std::filesystem::path parent = destination.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected("can't create " + display(parent) + ": " + os_error_text(ec.value()));
  }
  std::error_code ec;
  // symlink_status looks at the link itself, so even a link to nothing counts as a taken name.
  // This check spares useless work; move_into_place settles the case where the name is taken
  // later.
  if (std::filesystem::exists(std::filesystem::symlink_status(destination, ec)))
    return std::unexpected("can't create " + shown + ": " + os_error_text(EEXIST));

  std::filesystem::path temporary;
  std::expected<void, GzipError> written;
  // A new random name is tried only when the last one was already taken; success or another error
  // ends the loop at once.
  for (int attempt = 0; attempt < 8; ++attempt) {
    temporary = temporary_sibling(destination);
    written = write_gzip_file_new(temporary, text, true);
    if (written || written.error().stage != GzipError::Stage::Open || written.error().text != os_error_text(EEXIST))
      break;
  }
  // Removes the temporary file on each early return below. The error code overload is used because
  // an exception leaving a destructor would end the program.
  struct RemoveUnlessKept {
    std::filesystem::path path;
    bool keep = false;
    ~RemoveUnlessKept() {
      std::error_code ignored;
      if (!keep) std::filesystem::remove(path, ignored);
    }
  } cleanup{temporary};
  if (!written) {
    // The temporary was never created when opening failed: nothing to remove.
    if (written.error().stage == GzipError::Stage::Open) {
      // If all eight names were taken, the file under the last one belongs to somebody else and
      // must stay.
      cleanup.keep = true;
      return std::unexpected("can't create " + shown + ": " + written.error().text);
    }
    return std::unexpected("can't write " + shown + ": " + written.error().text);
  }

  // Reads the finished file back before it gets its name, with the size just written as the limit.
  auto back = read_gzip_file(temporary, text.size());
  if (!back) return std::unexpected("can't write " + shown + ": " + back.error().text);
  if (*back != text) return std::unexpected("can't write " + shown + ": the set read back differs from what was written");

  if (const int e = move_into_place(temporary, destination); e != 0) {
    if (e == EEXIST) return std::unexpected("can't create " + shown + ": " + os_error_text(e));
    return std::unexpected("can't write " + shown + ": " + os_error_text(e));
  }
  cleanup.keep = true;
  sync_folder(parent);
  return {};
}

// The pieces are views into `text`, which must outlive them. Clamping keeps overlapping or
// overlong spans from breaking substr: in 10 bytes, spans 2 to 4 and 6 to 12 give bytes 0 to 1,
// bytes 4 to 5 and an empty piece.
std::vector<std::string_view> text_outside_spans(std::string_view text, std::vector<ValueSpan> spans) {
  std::stable_sort(spans.begin(), spans.end(), [](const ValueSpan& a, const ValueSpan& b) { return a.start < b.start; });
  std::vector<std::string_view> pieces;
  pieces.reserve(spans.size() + 1);
  size_t position = 0;
  for (const ValueSpan& span : spans) {
    const size_t start = std::min<size_t>(std::max<size_t>(span.start, position), text.size());
    pieces.push_back(text.substr(position, start - position));
    position = std::min<size_t>(std::max<size_t>(span.end, start), text.size());
  }
  pieces.push_back(text.substr(position));
  return pieces;
}

std::expected<void, std::vector<std::string>> check_set_rewrite(std::string_view old_text, std::string_view new_text,
                                                                 const std::filesystem::path& new_folder,
                                                                 std::span<const RewrittenRef> rewritten) {
  auto old_refs = read_set_file_refs(old_text);
  if (!old_refs) return std::unexpected(std::vector<std::string>{old_refs.error()});
  auto new_refs = read_set_file_refs(new_text);
  if (!new_refs) return std::unexpected(std::vector<std::string>{new_refs.error()});
  // References are paired by index from here on, which makes sense only when both lists are
  // equally long.
  if (old_refs->size() != new_refs->size())
    return std::unexpected(std::vector<std::string>{"the set had " + std::to_string(old_refs->size()) +
                                                    " file references and now has " +
                                                    std::to_string(new_refs->size())});

  std::map<size_t, std::filesystem::path> expected;
  for (const RewrittenRef& r : rewritten) expected.insert_or_assign(r.index, r.new_path);

  std::vector<std::string> problems;
  for (size_t i = 0; i < old_refs->size(); ++i) {
    const FileRefValues& was = (*old_refs)[i].values;
    const FileRefValues& now = (*new_refs)[i].values;
    // A rewritten reference is judged by the file it leads to, not by its text, so this also tests
    // that the new values resolve from the new folder.
    if (auto e = expected.find(i); e != expected.end()) {
      const auto found = resolve_file_ref(now, new_folder);
      if (!found) {
        problems.push_back(display(e->second) + " can't be found from the new set");
      } else if (moved_file_key(*found) != moved_file_key(clean_path(e->second))) {
        problems.push_back(display(e->second) + " points at " + display(*found) + " instead");
      }
      continue;
    }
    if (was != now) problems.push_back("a reference Tarrow didn't collect changed (" + was.path + ")");
  }

  // Each text is cut at its own positions, since the new values may differ in length and shift all
  // that follows.
  auto value_spans = [&](const std::vector<SetFileRef>& refs) {
    std::vector<ValueSpan> spans;
    for (const auto& entry : expected) {
      if (entry.first >= refs.size()) continue;
      const SetFileRef& ref = refs[entry.first];
      for (const auto& span : {ref.relative_path_type_span, ref.relative_path_span, ref.path_span}) {
        if (span) spans.push_back(*span);
      }
    }
    return spans;
  };
  // The loop above sees only file references. Comparing the text between the replaced values
  // catches a change anywhere else, such as in a device setting.
  if (text_outside_spans(old_text, value_spans(*old_refs)) != text_outside_spans(new_text, value_spans(*new_refs)))
    problems.emplace_back(kSomethingElseChanged);

  if (problems.empty()) return {};
  return std::unexpected(std::move(problems));
}

}  // namespace tarrow
