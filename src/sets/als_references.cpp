/*
 * Collects a set's file references from one XML pass, then tries to find the file each one names
 * on disk. The reader keeps a single reference under construction: a start tag opens it, the
 * empty-element tags inside fill it, and its end tag moves it to the result list. The older form
 * is gathered alongside and joined in only at the end tag, when no Path value was located.
 * Resolving is a separate step that needs just the values and the set's folder, and it touches the
 * disk.
 */
#include "sets/als_references.h"

#include "base/text.h"
#include "platform/live_paths.h"
#include "sets/set_paths.h"
#include "sets/xml_reader.h"

namespace tarrow {
namespace {

constexpr std::string_view kFileRef = "FileRef";
constexpr std::string_view kDefaultPresetRef = "AbletonDefaultPresetRef";
constexpr std::string_view kLastPresetRef = "LastPresetRef";
constexpr std::string_view kSourceContext = "SourceContext";
constexpr std::string_view kPath = "Path";
constexpr std::string_view kRelativePath = "RelativePath";
constexpr std::string_view kRelativePathType = "RelativePathType";
// The leading space keeps an attribute whose name merely ends in Value from matching.
constexpr std::string_view kValueOpening = " Value=\"";
constexpr std::string_view kName = "Name";
constexpr std::string_view kFolderElement = "RelativePathElement";
constexpr std::string_view kSearchHint = "SearchHint";
constexpr std::string_view kPathHint = "PathHint";


// Where the Value attribute's raw text lies, found in the tag's own markup
// only: after the first ` Value="`, up to the next double quote.
std::optional<ValueSpan> locate_value(const XmlTag& tag) {
  const std::string_view markup = tag.markup();
  const size_t opening = markup.find(kValueOpening);
  if (opening == std::string_view::npos) return std::nullopt;
  const size_t begin = opening + kValueOpening.size();
  const size_t close = markup.find('"', begin);
  if (close == std::string_view::npos) return std::nullopt;
  // Adding the tag's start turns positions in the markup into positions in the set text. In <Path
  // Value="a/b" /> the opening is found at 5 and is 8 long, so a tag starting at 100 gives 113 to
  // 116. An empty value gives a span whose start equals its end.
  return ValueSpan{tag.start() + begin, tag.start() + close};
}

bool is_existing_folder(const std::filesystem::path& path) {
  std::error_code ec;
  // The error code overload makes a failed lookup count as no folder instead of throwing.
  return std::filesystem::is_directory(path, ec);
}

// A relative path as a set stores it, in the host's notation. Sets saved on
// Windows may separate with "\", which on this system would be part of a name.
std::filesystem::path host_relative(std::string_view relative) {
  if constexpr (kHostPathStyle == PathStyle::Windows) {
    return std::filesystem::path(std::string(relative));
  } else {
    return std::filesystem::path(replace_all(relative, "\\", "/"));
  }
}

}  // namespace

std::optional<uint8_t> parse_relative_path_type(std::string_view value) {
  std::string_view t = trim_text(value);
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  unsigned number = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so the number cannot overflow however long the text is: "256"
    // passes 25 and is refused at 256. Leading zeros do no harm.
    if (number > 255) return std::nullopt;
  }
  return static_cast<uint8_t>(number);
}

void OldFormRefParts::clear() {
  seen_ = false;
  name_.clear();
  folders_.clear();
  hint_folders_.clear();
}

void OldFormRefParts::on_start(const XmlTag& tag, size_t ref_index) {
  // <RelativePath> as an element of its own, not a Value, is the older form.
  if (tag.open_elements().size() == ref_index + 1 && xml_name_is(tag.name(), kRelativePath)) seen_ = true;
}

void OldFormRefParts::on_empty(const XmlTag& tag, size_t ref_index) {
  const ElementStack& open = tag.open_elements();
  const size_t n = open.size();
  const std::string_view name = tag.name();
  // One more open element than the reference's own index means a direct child of the FileRef;
  // deeper Name elements are ignored.
  if (n == ref_index + 1) {
    if (xml_name_is(name, kName)) {
      seen_ = true;
      name_.assign(trim_text(tag.attribute("Value").value_or(std::string_view{})));
    }
    return;
  }
  if (!xml_name_is(name, kFolderElement)) return;
  const std::string_view folder = tag.attribute("Dir").value_or(std::string_view{});
  if (n == ref_index + 2 && xml_name_is(open.top(), kRelativePath)) {
    // An empty folder name is a step up, out of the folder the path starts in.
    if (!folders_.empty()) folders_ += '/';
    // Folders with Dir "" and then "Samples" become "../Samples".
    folders_ += folder.empty() ? std::string_view("..") : folder;
  } else if (!folder.empty() && n == ref_index + 3 && xml_name_is(open.top(), kPathHint) &&
             xml_name_is(open.at(n - 2), kSearchHint)) {
    // The hint's folders start below the root (Windows drops the drive).
    hint_folders_ += '/';
    hint_folders_ += folder;
  }
}

// Folders "Samples/Imported" and name "kick.wav" give the relative path
// "Samples/Imported/kick.wav". Without hint folders the path stays empty, which leaves only the
// relative path to resolve by. The relative path type is not touched here, as the reader takes it
// from its own element.
void OldFormRefParts::finish(FileRefValues& values) const {
  if (!seen_) return;
  values.old_form = true;
  values.relative_path = folders_;
  if (!name_.empty()) {
    if (!values.relative_path.empty()) values.relative_path += '/';
    values.relative_path += name_;
  }
  values.path.clear();
  if (!hint_folders_.empty()) {
    values.path = hint_folders_;
    if (!name_.empty()) values.path += '/' + name_;
  }
}

void SetFileRefReader::on_start(const XmlTag& tag) {
  if (tag.name() == kFileRef) {
    // A FileRef inside an unfinished one replaces it.
    current_.emplace();
    old_form_.clear();
    const ElementStack& open = tag.open_elements();
    // The stack does not hold the new FileRef yet, so its size is the index the FileRef will get.
    current_index_ = open.size();
    current_->values.in_default_preset_ref = open.contains(kDefaultPresetRef);
    current_->values.in_last_preset_ref = open.contains(kLastPresetRef);
    current_->values.in_source_context = open.contains(kSourceContext);
  } else if (current_) {
    old_form_.on_start(tag, current_index_);
  }
}

void SetFileRefReader::on_end(const XmlTag& tag) {
  if (tag.name() != kFileRef || !current_) return;
  // Must run before no_path is worked out, because it sets old_form. A located Path value, even an
  // empty one, keeps the older form's pieces out.
  if (!current_->path_span) old_form_.finish(current_->values);
  current_->values.no_path = !current_->path_span.has_value() && !current_->values.old_form;
  refs_.push_back(std::move(*current_));
  // After an inner FileRef has closed, the end tag of the one around it finds nothing open and
  // adds no entry.
  current_.reset();
}

void SetFileRefReader::on_empty(const XmlTag& tag) {
  if (!current_) return;
  const ElementStack& open = tag.open_elements();
  if (open.empty()) return;
  // Below a direct child only the older form has anything to read, so a Path nested deeper cannot
  // overwrite the reference's own.
  if (open.top() != kFileRef) {
    old_form_.on_empty(tag, current_index_);
    return;
  }
  if (tag.name() == kName) {
    old_form_.on_empty(tag, current_index_);
    return;
  }
  const std::string_view name = tag.name();
  const bool is_path = name == kPath;
  const bool is_relative = name == kRelativePath;
  const bool is_type = name == kRelativePathType;
  if (!is_path && !is_relative && !is_type) return;

  const std::string value(tag.attribute("Value").value_or(std::string_view{}));
  const std::optional<ValueSpan> span = locate_value(tag);
  FileRefValues& v = current_->values;
  if (is_path) {
    v.path = value;
    // Value and span are set together, so when a child is repeated both come from the last one.
    current_->path_span = span;
  } else if (is_relative) {
    v.relative_path = value;
    current_->relative_path_span = span;
  } else {
    v.relative_path_type = parse_relative_path_type(value);
    current_->relative_path_type_span = span;
  }
}

std::string unreadable_set_text(const XmlError& error) { return "not a readable set: " + error.describe(); }

std::expected<std::vector<SetFileRef>, std::string> read_set_file_refs(std::string_view text) {
  SetFileRefReader reader;
  if (auto r = read_xml(text, reader); !r) return std::unexpected(unreadable_set_text(r.error()));
  return reader.take_refs();
}

std::expected<std::vector<FileRefValues>, std::string> collect_set_file_refs(std::string_view text) {
  auto refs = read_set_file_refs(text);
  if (!refs) return std::unexpected(refs.error());
  std::vector<FileRefValues> out;
  out.reserve(refs->size());
  // Order and count stay as they were, so an index means the same reference in both lists.
  for (auto& ref : *refs) out.push_back(std::move(ref.values));
  return out;
}

std::filesystem::path project_root_of(const std::filesystem::path& path) {
  std::filesystem::path folder = path;
  for (;;) {
    if (!folder.empty() && is_existing_folder(folder / std::string(kProjectInfoFolder))) return folder;
    std::filesystem::path parent = folder.parent_path();
    // The top has been reached: a root is its own parent, and a relative path runs out of parents.
    if (parent.empty() || parent == folder) return path;
    folder = std::move(parent);
  }
}

std::optional<std::filesystem::path> resolve_file_ref(const FileRefValues& ref,
                                                      const std::filesystem::path& set_folder) {
  return resolve_file_ref(ref, set_folder, [](const std::filesystem::path& p) { return is_existing_file(p); });
}

std::optional<std::filesystem::path> resolve_file_ref(
    const FileRefValues& ref, const std::filesystem::path& set_folder,
    const std::function<bool(const std::filesystem::path&)>& is_file) {
  std::vector<std::filesystem::path> candidates;
  // A relative path with no type, or a type other than 1 and 3, gives no candidate, since its base
  // folder is unknown.
  if (!trim_text(ref.relative_path).empty() && ref.relative_path_type) {
    if (*ref.relative_path_type == 1) {
      candidates.push_back(set_folder / host_relative(ref.relative_path));
    } else if (*ref.relative_path_type == 3) {
      // Without a project folder above, the base is the set's folder, just as for type 1. This
      // search asks the disk itself and does not go through is_file.
      candidates.push_back(project_root_of(set_folder) / host_relative(ref.relative_path));
    }
  }
  // Live under the compatibility layer writes drive paths (C:/Users/…).
  if (std::string absolute = machine_path_text(ref.path);
      !trim_text(absolute).empty() && is_absolute_path_text(absolute, kHostPathStyle))
    candidates.push_back(std::filesystem::path(std::move(absolute)));

  for (const auto& candidate : candidates) {
    // Cleaned before the test, so the path returned is exactly the one that was checked.
    std::filesystem::path cleaned = clean_path(candidate);
    if (is_file(cleaned)) return cleaned;
  }
  return std::nullopt;
}

}  // namespace tarrow
