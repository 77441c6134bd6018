#include "sets/xml_reader.h"

#include <expat.h>

#include <cstring>

namespace tarrow {

struct XmlReaderAccess {
  static XmlTag make(std::string_view name, const char* const* attributes, uint64_t start, uint64_t end,
                     std::string_view markup) {
    XmlTag tag;
    tag.name_ = name;
    tag.attributes_ = attributes;
    tag.start_ = start;
    tag.end_ = end;
    tag.markup_ = markup;
    return tag;
  }
};

namespace {

// Slices handed to expat at once: big enough to keep call overhead low, small
// enough that expat's own buffer stays small for documents of any size.
constexpr size_t kFeedSlice = 256 * 1024;

constexpr std::string_view kDoctypeRefused = "document type declarations are not allowed";
constexpr std::string_view kEntityRefused = "entity declarations are not allowed";

}  // namespace

std::string XmlError::describe() const { return message + " (at byte " + std::to_string(position) + ")"; }
std::string XmlError::at_byte_text() const { return "at byte " + std::to_string(position) + ": " + message; }

std::optional<std::string_view> XmlTag::attribute(std::string_view name) const {
  if (!attributes_) return std::nullopt;
  for (const char* const* a = attributes_; a[0]; a += 2) {
    if (name == a[0]) return std::string_view(a[1]);
  }
  return std::nullopt;
}

struct XmlReader::State {
  State(XmlHandler& h, XmlOptions o) : handler(h), options(o) {}
  ~State() {
    if (parser) XML_ParserFree(parser);
  }

  XML_Parser parser = nullptr;
  XmlHandler& handler;
  XmlOptions options;
  size_t depth = 0;
  bool pending_empty_end = false;
  bool stopped = false;
  std::optional<XmlError> own_error;
  uint64_t fed = 0;

  bool halted() const { return stopped || own_error.has_value(); }

  uint64_t index() const {
    const XML_Index i = XML_GetCurrentByteIndex(parser);
    return i < 0 ? fed : static_cast<uint64_t>(i);
  }

  std::string_view current_markup() const {
    int offset = 0;
    int size = 0;
    const char* context = XML_GetInputContext(parser, &offset, &size);
    const int count = XML_GetCurrentByteCount(parser);
    if (!context || count <= 0 || offset < 0 || offset + count > size) return {};
    return std::string_view(context + offset, static_cast<size_t>(count));
  }

  void refuse(std::string_view why) {
    if (halted()) return;
    own_error = XmlError{index(), std::string(why)};
    XML_StopParser(parser, XML_FALSE);
  }

  void after_callback() {
    if (handler.stop_requested() && !halted()) {
      stopped = true;
      XML_StopParser(parser, XML_FALSE);
    }
  }

  static void on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& s = *static_cast<State*>(data);
    if (s.halted()) return;
    if (s.depth + 1 > s.options.max_depth) {
      s.refuse("elements nested deeper than " + std::to_string(s.options.max_depth));
      return;
    }
    const std::string_view markup = s.current_markup();
    const uint64_t start = s.index();
    const uint64_t count = static_cast<uint64_t>(std::max(0, XML_GetCurrentByteCount(s.parser)));
    const XmlTag tag = XmlReaderAccess::make(name, attributes, start, start + count, markup);
    const bool self_closing = markup.size() >= 2 && markup[markup.size() - 2] == '/';
    if (self_closing) {
      s.pending_empty_end = true;
      s.handler.on_empty(tag);
    } else {
      ++s.depth;
      s.handler.on_start(tag);
    }
    s.after_callback();
  }

  static void on_end(void* data, const XML_Char* name) {
    auto& s = *static_cast<State*>(data);
    if (s.pending_empty_end) {
      s.pending_empty_end = false;
      return;
    }
    if (s.halted()) return;
    if (s.depth > 0) --s.depth;
    const uint64_t start = s.index();
    const uint64_t count = static_cast<uint64_t>(std::max(0, XML_GetCurrentByteCount(s.parser)));
    s.handler.on_end(XmlReaderAccess::make(name, nullptr, start, start + count, s.current_markup()));
    s.after_callback();
  }

  static void on_text(void* data, const XML_Char* text, int length) {
    auto& s = *static_cast<State*>(data);
    if (s.halted() || length <= 0) return;
    s.handler.on_text(std::string_view(text, static_cast<size_t>(length)));
    s.after_callback();
  }

  static void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<State*>(data)->refuse(kDoctypeRefused);
  }

  static void on_entity_decl(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                             const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<State*>(data)->refuse(kEntityRefused);
  }

  // Turns the outcome of one XML_Parse call into ours.
  std::expected<void, XmlError> outcome(XML_Status status, bool final_call) {
    if (status != XML_STATUS_ERROR) return {};
    if (own_error) return std::unexpected(*own_error);
    if (stopped) return {};
    const XML_Error code = XML_GetErrorCode(parser);
    // Ending between tags with elements still open ends the walk quietly:
    // readers keep what they finished and drop what was left open.
    if (final_call && code == XML_ERROR_NO_ELEMENTS && depth > 0) return {};
    const XML_LChar* text = XML_ErrorString(code);
    return std::unexpected(XmlError{index(), text ? text : "unknown XML error"});
  }
};

XmlReader::XmlReader(XmlHandler& handler, XmlOptions options)
    : state_(std::make_unique<State>(handler, options)) {
  // The document's own encoding declaration is overridden: set text is UTF-8.
  XML_Parser p = XML_ParserCreate("UTF-8");
  state_->parser = p;
  if (!p) return;
  XML_SetUserData(p, state_.get());
  XML_SetElementHandler(p, &State::on_start, &State::on_end);
  if (options.want_text) XML_SetCharacterDataHandler(p, &State::on_text);
  XML_SetStartDoctypeDeclHandler(p, &State::on_doctype);
  XML_SetEntityDeclHandler(p, &State::on_entity_decl);
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
}

XmlReader::~XmlReader() = default;

bool XmlReader::stopped() const { return state_->stopped; }

std::expected<void, XmlError> XmlReader::feed(std::string_view piece) {
  State& s = *state_;
  if (!s.parser) return std::unexpected(XmlError{0, "out of memory"});
  if (s.own_error) return std::unexpected(*s.own_error);
  while (!piece.empty() && !s.stopped) {
    const size_t n = std::min(piece.size(), kFeedSlice);
    const XML_Status status = XML_Parse(s.parser, piece.data(), static_cast<int>(n), XML_FALSE);
    s.fed += n;
    if (auto r = s.outcome(status, false); !r) return r;
    piece.remove_prefix(n);
  }
  return {};
}

std::expected<void, XmlError> XmlReader::finish() {
  State& s = *state_;
  if (!s.parser) return std::unexpected(XmlError{0, "out of memory"});
  if (s.own_error) return std::unexpected(*s.own_error);
  if (s.stopped) return {};
  return s.outcome(XML_Parse(s.parser, "", 0, XML_TRUE), true);
}

std::expected<void, XmlError> read_xml(std::string_view text, XmlHandler& handler, XmlOptions options) {
  XmlReader reader(handler, options);
  if (auto r = reader.feed(text); !r) return r;
  return reader.finish();
}

void XmlFanOut::on_start(const XmlTag& tag) {
  for (XmlHandler* h : handlers_) {
    if (!h->stop_requested()) h->on_start(tag);
  }
  check_stop();
}

void XmlFanOut::on_empty(const XmlTag& tag) {
  for (XmlHandler* h : handlers_) {
    if (!h->stop_requested()) h->on_empty(tag);
  }
  check_stop();
}

void XmlFanOut::on_end(const XmlTag& tag) {
  for (XmlHandler* h : handlers_) {
    if (!h->stop_requested()) h->on_end(tag);
  }
  check_stop();
}

void XmlFanOut::on_text(std::string_view text) {
  for (XmlHandler* h : handlers_) {
    if (!h->stop_requested()) h->on_text(text);
  }
  check_stop();
}

void XmlFanOut::check_stop() {
  for (XmlHandler* h : handlers_) {
    if (!h->stop_requested()) return;
  }
  stop_reading();
}

void ElementStack::push(std::string_view name) {
  starts_.push_back(names_.size());
  names_.append(name);
}

void ElementStack::pop() {
  if (starts_.empty()) return;
  names_.resize(starts_.back());
  starts_.pop_back();
}

std::string_view ElementStack::at(size_t index) const {
  const size_t begin = starts_[index];
  const size_t end = index + 1 < starts_.size() ? starts_[index + 1] : names_.size();
  return std::string_view(names_).substr(begin, end - begin);
}

bool ElementStack::contains(std::string_view name) const {
  for (size_t i = 0; i < starts_.size(); ++i) {
    if (at(i) == name) return true;
  }
  return false;
}

}  // namespace tarrow
