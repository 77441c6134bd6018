// The program's one XML reader: a pull scanner of its own that hands each tag
// to a handler as it is read, over a text held whole (read_xml) or handed
// over a window at a time (XmlReader::scan), so documents of hundreds of
// megabytes (Live sets) are walked in one forward pass, in place, without a
// tree and without copying the text. Every reader of XML in the program (set
// files, presets, sound summaries, exports) goes through it.
//
// What a handler sees:
//  - on_start for an opening tag, on_empty for a self-closing tag (one event,
//    never a start plus an end), on_end for a closing tag; on_text only when
//    XmlOptions::want_text is set, possibly in several pieces per text run;
//  - element names compared byte for byte; attribute values with the five
//    predefined entities and numeric character references resolved, and
//    literal tabs and line ends in them read as spaces (as XML prescribes);
//  - byte offsets into the input of each tag's markup, and the raw markup
//    itself, so callers can edit values in place.
//
// What it refuses, so hostile files cannot do harm:
//  - any document type declaration (and with it every entity declaration and
//    external entity: nothing is ever expanded beyond the five predefined
//    entities, nothing is ever fetched);
//  - nesting deeper than XmlOptions::max_depth elements;
//  - ill-formed XML (mismatched end tag, bad markup, invalid UTF-8). The
//    input is always read as UTF-8 whatever its declaration says.
// Error messages use the wording of the common XML parsers ("mismatched
// tag", "not well-formed (invalid token)", "unclosed token" ...).
// A document that ends between tags while elements are still open is not an
// error (the walk simply ends); one that ends inside a tag, or holds no
// element at all, is.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

// Deep enough for any set Live writes (real sets stay well under 64), shallow
// enough that later recursive walks of what was read stay bounded.
inline constexpr size_t kMaxXmlDepth = 1024;

struct XmlError {
  uint64_t position = 0;  // byte offset where the reader stopped
  std::string message;    // the reader's own wording, e.g. "mismatched tag"

  // "mismatched tag (at byte 123)": the message with its position.
  std::string describe() const;
  // "at byte 123: mismatched tag": the position first.
  std::string at_byte_text() const;
};

// The names of the open elements, innermost last, kept in one buffer so that
// pushing and popping allocate nothing once the walk is under way.
class ElementStack {
 public:
  void push(std::string_view name) {
    if (used_ + name.size() > names_.size()) names_.resize(std::max(2 * names_.size(), used_ + name.size() + 256));
    std::memcpy(names_.data() + used_, name.data(), name.size());
    starts_.push_back(used_);
    used_ += name.size();
  }
  void pop() {  // nothing when empty
    if (starts_.empty()) return;
    used_ = starts_.back();
    starts_.pop_back();
  }
  size_t size() const { return starts_.size(); }
  bool empty() const { return starts_.empty(); }
  std::string_view at(size_t index) const {
    const size_t begin = starts_[index];
    const size_t end = index + 1 < starts_.size() ? starts_[index + 1] : used_;
    return std::string_view(names_.data() + begin, end - begin);
  }
  std::string_view top() const { return at(size() - 1); }  // only when not empty
  bool contains(std::string_view name) const;

 private:
  std::string names_;  // a buffer: the names side by side, used_ bytes of it
  size_t used_ = 0;
  std::vector<size_t> starts_;
};

// One attribute of a tag: its name and resolved value.
struct XmlAttribute {
  std::string_view name;
  std::string_view value;
};

// One tag as the handler sees it. Valid only during the callback.
class XmlTag {
 public:
  std::string_view name() const { return name_; }
  // The attribute's resolved value, or nothing when the tag has none of that
  // name. Always empty for closing tags.
  std::optional<std::string_view> attribute(std::string_view name) const {
    // Lengths first, then bytes: callers ask for names they spell out, so the
    // comparison of a few bytes is made in place.
    for (size_t i = 0; i < attribute_count_; ++i) {
      const std::string_view have = attributes_[i].name;
      if (have.size() == name.size() && std::memcmp(have.data(), name.data(), name.size()) == 0)
        return attributes_[i].value;
    }
    return std::nullopt;
  }
  // Byte range of the tag's markup in the input: `start` at its "<",
  // `end` just past its ">".
  uint64_t start() const { return start_; }
  uint64_t end() const { return end_; }
  // The markup bytes exactly as stored (still escaped).
  std::string_view markup() const { return markup_; }
  // The elements open around the tag, outermost first: for an opening or
  // self-closing tag its parents, for a closing tag the parents of the
  // element it closes. The reader keeps this one stack for every handler of
  // the pass, so none needs its own.
  const ElementStack& open_elements() const { return *open_; }

 private:
  friend struct XmlReaderAccess;
  std::string_view name_;
  const XmlAttribute* attributes_ = nullptr;
  size_t attribute_count_ = 0;
  uint64_t start_ = 0;
  uint64_t end_ = 0;
  std::string_view markup_;
  const ElementStack* open_ = nullptr;
};

class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void on_start(const XmlTag&) {}
  virtual void on_empty(const XmlTag&) {}
  virtual void on_end(const XmlTag&) {}
  virtual void on_text(std::string_view) {}

  // Ends the walk after the current callback; the read then answers success.
  void stop_reading() { stop_requested_ = true; }
  bool stop_requested() const { return stop_requested_; }

 private:
  bool stop_requested_ = false;
};

// Hands every event to several handlers in turn, so that readers of
// different things (file references, tracks, a sound summary) share one
// pass over a large document. The walk stops once every handler asked.
class XmlFanOut : public XmlHandler {
 public:
  explicit XmlFanOut(std::vector<XmlHandler*> handlers) : handlers_(std::move(handlers)) {}
  void on_start(const XmlTag& tag) override;
  void on_empty(const XmlTag& tag) override;
  void on_end(const XmlTag& tag) override;
  void on_text(std::string_view text) override;

 private:
  void check_stop();
  std::vector<XmlHandler*> handlers_;
};

// Told where each "<" of the document stands as the reader passes it, so
// that a plain substring search for tags (the preset scan) rides on the
// reader's pass rather than making one of its own. Only whole constructs
// are told, once each and in document order: a tag once read, and for a
// comment, instruction or CDATA section its whole span, whose own "<"s
// are the observer's to find. Nothing is told of a document the reader
// refuses beyond the point where it failed.
class XmlMarkupObserver {
 public:
  virtual ~XmlMarkupObserver() = default;
  // `text` is what the reader is scanning, its first byte at document
  // offset `offset`; text[at] is the "<" of a start, empty or end tag.
  virtual void on_tag_markup(std::string_view text, uint64_t offset, size_t at) = 0;
  // text[from, to) is a comment, instruction or CDATA section, whole.
  virtual void on_other_markup(std::string_view text, uint64_t offset, size_t from, size_t to) = 0;
};

struct XmlOptions {
  bool want_text = false;
  size_t max_depth = kMaxXmlDepth;
  XmlMarkupObserver* markup = nullptr;  // not owned; may be null
};

// An incremental read: feed the document in pieces of any size, then finish.
// Offsets reported to the handler count from the first byte fed. The reader
// keeps only what it has not scanned yet (an unfinished tag, say); read_xml
// over the whole text copies nothing and is the fast road.
class XmlReader {
 public:
  explicit XmlReader(XmlHandler& handler, XmlOptions options = {});
  ~XmlReader();
  XmlReader(const XmlReader&) = delete;
  XmlReader& operator=(const XmlReader&) = delete;

  std::expected<void, XmlError> feed(std::string_view piece);
  std::expected<void, XmlError> finish();

  // The same without copying: `text` holds the document from offset
  // `offset` on, which must be where the previous call said to resume (0 at
  // first). Answers the offset to resume from: the bytes from there on were
  // not scanned yet (an unfinished tag) and are handed again, with what
  // follows them, next time. With `final` the text runs to the document's
  // end. Not to be mixed with feed().
  std::expected<uint64_t, XmlError> scan(std::string_view text, uint64_t offset, bool final);
  // True once the handler asked to stop; later feeds are ignored.
  bool stopped() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Reads a whole document held in memory, in place.
std::expected<void, XmlError> read_xml(std::string_view text, XmlHandler& handler, XmlOptions options = {});

}  // namespace tarrow
