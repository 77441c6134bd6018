/*
 * Turns a set's XML text into FileRefValues in one parse. read and for_each get the text from
 * text_of, which inflates into buffers kept between calls or falls back to read_set_text, then run
 * read_xml with a RefValuesHandler. The handler fills one record between a FileRef's start and end
 * tags and hands it to a callback at the end tag; the callback in values_of copies it into a
 * vector. The parsed text is a view of either text_ or the caller's repaired string, so neither
 * may change until parsing ends.
 */
#include "sets/set_refs_reader.h"

#include "base/text.h"
#include "sets/als_text.h"

#include <optional>

namespace tarrow {
namespace {

// SetFileRefReader's values without the positions: the same FileRef elements
// in the same order, the last Path, RelativePath and RelativePathType child
// of each winning, and a Path counted only when its markup holds a
// double-quoted Value (where a rewrite would find it). One FileRefValues is
// filled again for every reference, so its strings keep their capacity.
class RefValuesHandler : public XmlHandler {
 public:
  explicit RefValuesHandler(const std::function<void(const FileRefValues&)>& each) : each_(each) {}

  void on_start(const XmlTag& tag) override {
    if (tag.name() != kRefFileRef) {
      if (open_) on_start_inside(tag);
      return;
    }
    // A FileRef inside an unfinished one replaces it.
    open_ = true;
    // current_ still holds the previous reference here, so a field not reset would carry its old
    // value into this one.
    has_path_ = false;
    current_.relative_path.clear();
    current_.path.clear();
    current_.relative_path_type.reset();
    const ElementStack& open = tag.open_elements();
    current_.in_default_preset_ref = open.contains(kRefDefaultPresetRef);
    current_.in_last_preset_ref = open.contains(kRefLastPresetRef);
    current_.in_source_context = open.contains(kRefSourceContext);
    current_.no_path = false;
    current_.old_form = false;
    // The stack doesn't hold this FileRef yet: with 5 elements open its index is 5, and a direct
    // child is met at size 6, which is what on_empty tests.
    ref_index_ = open.size();
    old_form_.clear();
  }

  void on_start_inside(const XmlTag& tag) { old_form_.on_start(tag, ref_index_); }

  void on_empty(const XmlTag& tag) override {
    if (!open_) return;
    const std::string_view name = tag.name();
    // Deeper empty elements, and Name at any depth, matter only to the old form.
    if (tag.open_elements().size() != ref_index_ + 1 || xml_name_is(name, kRefName)) {
      old_form_.on_empty(tag, ref_index_);
      return;
    }
    const bool is_path = name == kRefPath;
    const bool is_relative = name == kRefRelativePath;
    const bool is_type = name == kRefRelativePathType;
    if (!is_path && !is_relative && !is_type) return;
    const ElementStack& open = tag.open_elements();
    if (open.empty() || open.top() != kRefFileRef) return;
    const std::string_view value = tag.attribute("Value").value_or(std::string_view{});
    if (is_path) {
      current_.path.assign(value);
      // Set anew by each Path, so a later one without a quoted Value undoes an earlier good one.
      has_path_ = has_quoted_value(tag.markup());
    } else if (is_relative) {
      current_.relative_path.assign(value);
    } else {
      current_.relative_path_type = parse_relative_path_type(value);
    }
  }

  void on_end(const XmlTag& tag) override {
    // Once an inner FileRef has ended, open_ is false, so the outer one's end tag is passed over
    // and the outer one is never reported.
    if (!open_ || tag.name() != kRefFileRef) return;
    // finish must run before no_path is worked out, since that reads the old_form flag it may set.
    if (!has_path_) old_form_.finish(current_);
    current_.no_path = !has_path_ && !current_.old_form;
    open_ = false;
    each_(current_);
  }

 private:
  static constexpr std::string_view kRefFileRef = "FileRef";
  static constexpr std::string_view kRefDefaultPresetRef = "AbletonDefaultPresetRef";
  static constexpr std::string_view kRefLastPresetRef = "LastPresetRef";
  static constexpr std::string_view kRefSourceContext = "SourceContext";
  static constexpr std::string_view kRefPath = "Path";
  static constexpr std::string_view kRefRelativePath = "RelativePath";
  static constexpr std::string_view kRefRelativePathType = "RelativePathType";
  static constexpr std::string_view kRefName = "Name";

  // A ` Value="` with a closing quote after it, as a rewrite looks for it.
  static bool has_quoted_value(std::string_view markup) {
    // The leading space keeps a longer attribute name ending in Value from matching; a
    // single-quoted Value doesn't match either.
    constexpr std::string_view kOpening = " Value=\"";
    const size_t opening = markup.find(kOpening);
    return opening != std::string_view::npos && markup.find('"', opening + kOpening.size()) != std::string_view::npos;
  }

  const std::function<void(const FileRefValues&)>& each_;
  FileRefValues current_;
  bool open_ = false;
  bool has_path_ = false;
  size_t ref_index_ = 0;  // the open FileRef's place on the element stack
  OldFormRefParts old_form_;
};

}  // namespace

std::expected<std::string_view, std::string> SetRefsReader::text_of(const std::filesystem::path& set,
                                                                   std::string& repaired) {
  // The returned view lies in text_, so the next call on this reader overwrites it.
  if (inflate_gzip_whole(set, kMaxSetTextBytes, scratch_, text_) && is_valid_utf8(text_)) return std::string_view(text_);
  auto text = read_set_text(set.native());
  if (!text) return std::unexpected(std::move(text.error()));
  repaired = std::move(*text);
  return std::string_view(repaired);
}

std::expected<std::vector<FileRefValues>, std::string> SetRefsReader::values_of(std::string_view text) {
  std::vector<FileRefValues> refs;
  // A named std::function, because the handler only refers to it: a lambda passed directly would
  // become a temporary that dies before read_xml runs.
  const std::function<void(const FileRefValues&)> keep = [&](const FileRefValues& ref) { refs.push_back(ref); };
  RefValuesHandler handler(keep);
  if (auto r = read_xml(text, handler); !r) return std::unexpected(unreadable_set_text(r.error()));
  return refs;
}

std::expected<std::vector<FileRefValues>, std::string> SetRefsReader::read(const std::filesystem::path& set) {
  std::string repaired;
  auto text = text_of(set, repaired);
  if (!text) return std::unexpected(std::move(text.error()));
  return values_of(*text);
}

std::expected<void, std::string> SetRefsReader::for_each(const std::filesystem::path& set,
                                                         const std::function<void(const FileRefValues&)>& each) {
  std::string repaired;
  auto text = text_of(set, repaired);
  if (!text) return std::unexpected(std::move(text.error()));
  RefValuesHandler handler(each);
  if (auto r = read_xml(*text, handler); !r) return std::unexpected(unreadable_set_text(r.error()));
  return {};
}

}  // namespace tarrow
