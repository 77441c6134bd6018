#include "sets/xml_reader.h"

#include <array>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tarrow {

struct XmlReaderAccess {
  static XmlTag make(std::string_view name, const XmlAttribute* attributes, size_t count, uint64_t start,
                     uint64_t end, std::string_view markup, const ElementStack& open) {
    XmlTag tag;
    tag.open_ = &open;
    tag.name_ = name;
    tag.attributes_ = attributes;
    tag.attribute_count_ = count;
    tag.start_ = start;
    tag.end_ = end;
    tag.markup_ = markup;
    return tag;
  }
};

namespace {

constexpr std::string_view kDoctypeRefused = "document type declarations are not allowed";
constexpr std::string_view kInvalidToken = "not well-formed (invalid token)";
constexpr std::string_view kSyntaxError = "syntax error";
constexpr std::string_view kNoElement = "no element found";
constexpr std::string_view kUnclosedToken = "unclosed token";
constexpr std::string_view kPartialCharacter = "partial character";
constexpr std::string_view kMismatchedTag = "mismatched tag";
constexpr std::string_view kDuplicateAttribute = "duplicate attribute";
constexpr std::string_view kJunkAfterRoot = "junk after document element";
constexpr std::string_view kUndefinedEntity = "undefined entity";
constexpr std::string_view kBadCharacterNumber = "reference to invalid character number";
constexpr std::string_view kUnclosedCdata = "unclosed CDATA section";
constexpr std::string_view kMisplacedDeclaration = "XML or text declaration not at start of entity";

// Byte tables, built once at compile time. A scan runs over plain bytes with
// one table look-up each and stops only where something needs a closer look.
enum ByteClass : uint8_t {
  kPlain = 0,
  kLess,       // "<"
  kAmpersand,  // "&"
  kReturn,     // CR, which XML reads as a line end
  kBracket,    // "]", which may start the forbidden "]]>"
  kHigh,       // the first byte of a multi-byte sequence (or a stray one)
  kForbidden,  // a control character XML does not allow
  kQuote,      // '"' or "'"
  kWhite,      // tab and line feed, which attribute values read as spaces
};

constexpr bool is_forbidden_control(unsigned c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

constexpr std::array<uint8_t, 256> text_classes() {
  std::array<uint8_t, 256> t{};
  for (unsigned c = 0; c < 256; ++c) {
    if (c >= 0x80) t[c] = kHigh;
    else if (is_forbidden_control(c)) t[c] = kForbidden;
  }
  t['<'] = kLess;
  t['&'] = kAmpersand;
  t['\r'] = kReturn;
  t[']'] = kBracket;
  return t;
}

constexpr std::array<uint8_t, 256> value_classes() {
  std::array<uint8_t, 256> t{};
  for (unsigned c = 0; c < 256; ++c) {
    if (c >= 0x80) t[c] = kHigh;
    else if (is_forbidden_control(c)) t[c] = kForbidden;
  }
  t['<'] = kLess;
  t['&'] = kAmpersand;
  t['\r'] = kReturn;
  t['\t'] = kWhite;
  t['\n'] = kWhite;
  t['"'] = kQuote;
  t['\''] = kQuote;
  return t;
}

// 1: may start a name, 2: may continue one; bytes from 0x80 up are checked
// as UTF-8 by the caller.
constexpr std::array<uint8_t, 256> name_classes() {
  std::array<uint8_t, 256> t{};
  for (unsigned c = 'a'; c <= 'z'; ++c) t[c] = 1;
  for (unsigned c = 'A'; c <= 'Z'; ++c) t[c] = 1;
  t['_'] = 1;
  t[':'] = 1;
  for (unsigned c = '0'; c <= '9'; ++c) t[c] = 2;
  t['-'] = 2;
  t['.'] = 2;
  return t;
}

constexpr std::array<uint8_t, 256> kTextClass = text_classes();
constexpr std::array<uint8_t, 256> kValueClass = value_classes();
constexpr std::array<uint8_t, 256> kNameClass = name_classes();

constexpr bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether `n` bytes at `a` and `b` are the same, for names of a few bytes:
// eight at a time in place, where a call to memcmp would cost more than the
// comparison.
inline bool name_bytes_equal(const char* a, const char* b, size_t n) {
  for (; n >= 8; a += 8, b += 8, n -= 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) return false;
  }
  for (; n > 0; ++a, ++b, --n) {
    if (*a != *b) return false;
  }
  return true;
}

// The first byte from `i` on that a text run cannot pass without a closer
// look (kTextClass not kPlain), sixteen bytes at a time where the processor
// allows: the indentation between tags is about half of a Live set's bytes.
size_t next_text_stop(std::string_view s, size_t i) {
#ifdef __SSE2__
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i feed = _mm_set1_epi8('\n');
  const __m128i less = _mm_set1_epi8('<');
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i bracket = _mm_set1_epi8(']');
  while (i + 16 <= s.size()) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    // Signed: bytes from 0x80 up count as below 0x20 as well.
    const __m128i control = _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, feed)),
                                             _mm_cmplt_epi8(v, space));
    const __m128i stop = _mm_or_si128(
        control, _mm_or_si128(_mm_cmpeq_epi8(v, less), _mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, bracket))));
    if (const int mask = _mm_movemask_epi8(stop)) return i + static_cast<size_t>(__builtin_ctz(mask));
    i += 16;
  }
#endif
  while (i < s.size() && kTextClass[static_cast<unsigned char>(s[i])] == kPlain) ++i;
  return i;
}

// The end of the run of ASCII name characters from `i` (letters, digits and
// "_:.-"); a byte from 0x80 up also ends it, for the caller to check.
size_t ascii_name_end(std::string_view s, size_t i) {
#ifdef __SSE2__
  const __m128i to_lower = _mm_set1_epi8(0x20);
  const __m128i a = _mm_set1_epi8('a');
  const __m128i letters = _mm_set1_epi8(25);
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i digits = _mm_set1_epi8(9);
  while (i + 16 <= s.size()) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    // Unsigned "x <= n" as min(x, n) == x.
    const __m128i l = _mm_sub_epi8(_mm_or_si128(v, to_lower), a);
    const __m128i d = _mm_sub_epi8(v, zero);
    const __m128i letter = _mm_cmpeq_epi8(_mm_min_epu8(l, letters), l);
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(d, digits), d);
    const __m128i punctuation =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('_')), _mm_cmpeq_epi8(v, _mm_set1_epi8(':'))),
                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('.')), _mm_cmpeq_epi8(v, _mm_set1_epi8('-'))));
    const int in_name = _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, digit), punctuation));
    if (in_name != 0xFFFF) return i + static_cast<size_t>(__builtin_ctz(~in_name));
    i += 16;
  }
#endif
  while (i < s.size() && kNameClass[static_cast<unsigned char>(s[i])] != 0) ++i;
  return i;
}

// The end of a tag's or attribute's ASCII name that starts at `i` (its
// first byte checked by the caller): letters, digits and "_:.-", sixteen
// bytes at a time where the processor allows. The hot twin of
// ascii_name_end, for the tags nearly every Live set is made of.
inline size_t plain_name_end(std::string_view s, size_t i) {
#ifdef __SSE2__
  while (i + 16 <= s.size()) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    // Unsigned "x <= n" as min(x, n) == x. "-", ".", digits and ":" are the
    // bytes 0x2D to 0x3A but for "/".
    const __m128i l = _mm_sub_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i letter = _mm_cmpeq_epi8(_mm_min_epu8(l, _mm_set1_epi8(25)), l);
    const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('-'));
    const __m128i digitish = _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('/')),
                                              _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(':' - '-')), d));
    const __m128i in_name = _mm_or_si128(_mm_or_si128(letter, digitish), _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
    const int mask = _mm_movemask_epi8(in_name);
    if (mask != 0xFFFF) return i + static_cast<size_t>(__builtin_ctz(~mask));
    i += 16;
  }
#endif
  while (i < s.size() && kNameClass[static_cast<unsigned char>(s[i])] != 0) ++i;
  return i;
}

// The end of the run of tabs, line feeds and spaces from `i`: the
// indentation between two tags.
inline size_t indentation_end(std::string_view s, size_t i) {
#ifdef __SSE2__
  while (i + 16 <= s.size()) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const __m128i white = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                                       _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
    const int mask = _mm_movemask_epi8(white);
    if (mask != 0xFFFF) return i + static_cast<size_t>(__builtin_ctz(~mask));
    i += 16;
  }
#endif
  while (i < s.size() && (s[i] == '\t' || s[i] == '\n' || s[i] == ' ')) ++i;
  return i;
}

// The same for an attribute value (kValueClass).
size_t next_value_stop(std::string_view s, size_t i) {
#ifdef __SSE2__
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i apostrophe = _mm_set1_epi8('\'');
  const __m128i less = _mm_set1_epi8('<');
  const __m128i amp = _mm_set1_epi8('&');
  while (i + 16 <= s.size()) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const __m128i stop = _mm_or_si128(
        _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, apostrophe))),
        _mm_or_si128(_mm_cmpeq_epi8(v, less), _mm_cmpeq_epi8(v, amp)));
    if (const int mask = _mm_movemask_epi8(stop)) return i + static_cast<size_t>(__builtin_ctz(mask));
    i += 16;
  }
#endif
  while (i < s.size() && kValueClass[static_cast<unsigned char>(s[i])] == kPlain) ++i;
  return i;
}

// Length of the well-formed UTF-8 sequence at `i` (its first byte is 0x80 or
// more), 0 when it is ill-formed, -1 when the text ends inside a sequence
// that may still be well-formed. U+FFFE and U+FFFF are no XML characters.
int utf8_length(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (int k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return -1;
    const unsigned char t = b(i + k);
    if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF)) return 0;
  }
  if (c == 0xEF && b(i + 1) == 0xBF && b(i + 2) >= 0xBE) return 0;
  return need + 1;
}

bool is_xml_character(uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// What one step of the scan came to.
enum class Step {
  Done,  // the construct was read; the scan goes on after it
  More,  // the construct is not whole in the text yet
  Fail,  // the document is refused; the error is set
};

// The scan itself. Its state lasts across the pieces of an incremental read;
// each run looks at one text whose first byte lies at document offset `base`.
class XmlScanner {
 public:
  XmlScanner(XmlHandler& handler, XmlOptions options) : handler_(handler), options_(options) {}

  struct Outcome {
    size_t consumed = 0;  // bytes of the text fully scanned
    std::optional<XmlError> error;
  };

  Outcome run(std::string_view text, uint64_t base, bool final) {
    text_ = text;
    base_ = base;
    final_ = final;
    size_t p = 0;
    if (!start_checked_) {
      // A UTF-8 byte order mark is no part of the document.
      constexpr std::string_view kMark = "\xEF\xBB\xBF";
      const size_t have = std::min(text.size(), kMark.size());
      if (text.substr(0, have) == kMark.substr(0, have)) {
        if (have < kMark.size() && !final) return {};
        if (have == kMark.size()) p = kMark.size();
      }
      start_checked_ = true;
      document_start_ = base + p;
    }
    while (p < text.size() && !stopped_) {
      if (text[p] != '<' && !options_.want_text) {
        // Indentation before a tag is skipped in any phase: read as text
        // it would say nothing, and no phase refuses it.
        const size_t q = indentation_end(text, p);
        if (q < text.size() && text[q] == '<') p = q;
      }
      size_t next = p;
      const Step step = text[p] == '<' ? markup(p, next) : characters(p, next);
      if (step == Step::More) return {p, std::nullopt};
      if (step == Step::Fail) return {p, error_};
      p = next;
    }
    if (final && !stopped_ && phase_ == Phase::Prolog) {
      fail(p, kNoElement);
      return {p, error_};
    }
    return {p, std::nullopt};
  }

  bool stopped() const { return stopped_; }

 private:
  enum class Phase { Prolog, Content, Epilog };

  // A scratch attribute: its value is either a view of the text or a piece
  // of the decoding buffer, which may still grow while the tag is read.
  struct PendingAttribute {
    std::string_view name;
    std::string_view raw;  // the value as stored, when it needed no decoding
    size_t decoded_at = 0;
    size_t decoded_size = 0;
    bool decoded = false;
  };

  Step fail(size_t at, std::string_view message) {
    error_ = XmlError{base_ + at, std::string(message)};
    return Step::Fail;
  }
  Step fail(size_t at, std::string message) {
    error_ = XmlError{base_ + at, std::move(message)};
    return Step::Fail;
  }
  // The text ends inside the construct that began at `start`.
  Step cut_short(size_t start, std::string_view message = kUnclosedToken) {
    if (!final_) return Step::More;
    return fail(start, message);
  }
  void after_callback() {
    if (handler_.stop_requested()) stopped_ = true;
  }
  void emit_text(std::string_view piece) {
    if (!piece.empty()) {
      handler_.on_text(piece);
      after_callback();
    }
  }

  // --- Character data -------------------------------------------------------

  Step characters(size_t p, size_t& next) {
    if (phase_ != Phase::Content) return between_elements(p, next);
    const std::string_view s = text_;
    const bool want = options_.want_text;
    size_t piece = p;  // start of the text not yet handed on
    size_t i = p;
    for (;;) {
      i = next_text_stop(s, i);
      if (i == s.size() || s[i] == '<') break;
      switch (kTextClass[static_cast<unsigned char>(s[i])]) {
        case kAmpersand: {
          std::string decoded;
          size_t end = i;
          const Step r = reference(i, end, decoded, i);
          if (r == Step::Fail) return r;
          if (r == Step::More) return progress(p, piece, i, next);
          if (want) {
            emit_text(s.substr(piece, i - piece));
            emit_text(decoded);
          }
          i = piece = end;
          break;
        }
        case kReturn: {
          if (i + 1 == s.size() && !final_) return progress(p, piece, i, next);
          const size_t end = i + 1 < s.size() && s[i + 1] == '\n' ? i + 2 : i + 1;
          if (want) {
            emit_text(s.substr(piece, i - piece));
            emit_text("\n");
          }
          i = piece = end;
          break;
        }
        case kBracket: {
          if (i + 2 >= s.size() && !final_ && s.substr(i, s.size() - i) == std::string_view("]]").substr(0, s.size() - i))
            return progress(p, piece, i, next);
          if (s.substr(i, 3) == "]]>") return fail(i, kInvalidToken);
          ++i;
          break;
        }
        case kHigh: {
          const int n = utf8_length(s, i);
          if (n < 0) {
            if (!final_) return progress(p, piece, i, next);
            return fail(i, kPartialCharacter);
          }
          if (n == 0) return fail(i, kInvalidToken);
          i += static_cast<size_t>(n);
          break;
        }
        default:
          return fail(i, kInvalidToken);
      }
      if (stopped_) {
        next = i;
        return Step::Done;
      }
    }
    if (want) emit_text(s.substr(piece, i - piece));
    next = i;
    return Step::Done;
  }

  // Text read up to `i` where the rest must wait for more input: what was
  // read is handed on, and the scan resumes at `i`.
  Step progress(size_t p, size_t piece, size_t i, size_t& next) {
    if (i == p) return Step::More;
    if (options_.want_text) emit_text(text_.substr(piece, i - piece));
    next = i;
    return Step::Done;
  }

  // Before and after the root element only white space may stand as text.
  Step between_elements(size_t p, size_t& next) {
    const std::string_view s = text_;
    size_t i = p;
    while (i < s.size() && is_white(s[i])) ++i;
    if (i < s.size() && s[i] != '<') {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (is_forbidden_control(c) || (c >= 0x80 && utf8_length(s, i) == 0)) return fail(i, kInvalidToken);
      return fail(i, phase_ == Phase::Prolog ? kSyntaxError : kJunkAfterRoot);
    }
    next = i;
    return Step::Done;
  }

  // A reference at `i` ("&" is there): its characters in `out`, `end` just
  // past its ";". Errors of meaning (an unknown entity, a number that is no
  // character) are placed at `meaning_at`; errors of form where they are.
  Step reference(size_t i, size_t& end, std::string& out, size_t meaning_at) {
    const std::string_view s = text_;
    size_t j = i + 1;
    if (j == s.size()) return cut_short(i);
    if (s[j] == '#') {
      ++j;
      bool hex = false;
      if (j < s.size() && s[j] == 'x') {
        hex = true;
        ++j;
      }
      const size_t digits = j;
      uint32_t cp = 0;
      for (; j < s.size(); ++j) {
        const char c = s[j];
        uint32_t d;
        if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
        else if (hex && c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
        else break;
        cp = cp * (hex ? 16 : 10) + d;
        if (cp > 0x10FFFF) cp = 0x110000;  // stays out of range, never wraps
      }
      if (j == s.size()) return cut_short(i);
      if (j == digits || s[j] != ';') return fail(j, kInvalidToken);
      if (!is_xml_character(cp)) return fail(meaning_at, kBadCharacterNumber);
      append_utf8(out, cp);
      end = j + 1;
      return Step::Done;
    }
    if (kNameClass[static_cast<unsigned char>(s[j])] != 1) return fail(j, kInvalidToken);
    const size_t name_start = j;
    while (j < s.size() && kNameClass[static_cast<unsigned char>(s[j])] != 0) ++j;
    if (j == s.size()) return cut_short(i);
    if (s[j] != ';') return fail(j, kInvalidToken);
    const std::string_view name = s.substr(name_start, j - name_start);
    char c;
    if (name == "amp") c = '&';
    else if (name == "lt") c = '<';
    else if (name == "gt") c = '>';
    else if (name == "quot") c = '"';
    else if (name == "apos") c = '\'';
    else return fail(meaning_at, kUndefinedEntity);
    out += c;
    end = j + 1;
    return Step::Done;
  }

  // --- Markup ---------------------------------------------------------------

  Step markup(size_t p, size_t& next) {
    const std::string_view s = text_;
    if (p + 1 == s.size()) return cut_short(p);
    switch (s[p + 1]) {
      case '/': return end_tag(p, next);
      case '?': return instruction(p, next);
      case '!': return declaration(p, next);
      default: return start_tag(p, next);
    }
  }

  // A name at `i`: its end in `end`.
  Step name_at(size_t i, size_t& end, size_t construct) {
    const std::string_view s = text_;
    if (i == s.size()) return cut_short(construct);
    const unsigned char first = static_cast<unsigned char>(s[i]);
    if (first < 0x80 && kNameClass[first] != 1) return fail(i, kInvalidToken);
    for (;;) {
      i = ascii_name_end(s, i);
      if (i == s.size()) return cut_short(construct);
      if (static_cast<unsigned char>(s[i]) < 0x80) break;
      const int n = utf8_length(s, i);
      if (n < 0) return cut_short(construct);
      if (n == 0) return fail(i, kInvalidToken);
      i += static_cast<size_t>(n);
    }
    end = i;
    return Step::Done;
  }

  // Where the name at `i` ends when it is `known`, a name read before and so
  // already checked, and the text holds the byte after it: most closing tags
  // close the innermost element, and most attributes are named "Value" or
  // "Id". 0 when the name at `i` is another, for name_at to read.
  size_t known_name_end(size_t i, std::string_view known) const {
    const size_t end = i + known.size();
    if (known.empty() || end >= text_.size() || !name_bytes_equal(text_.data() + i, known.data(), known.size())) return 0;
    const unsigned char after = static_cast<unsigned char>(text_[end]);
    return after < 0x80 && kNameClass[after] == 0 ? end : 0;
  }

  size_t skip_white(size_t i) const {
    while (i < text_.size() && is_white(text_[i])) ++i;
    return i;
  }

  // The tag as Live writes nearly all of them, read in one go: an ASCII
  // name, then attributes separated by spaces, each an ASCII name, "=" and a
  // double-quoted value that reads as stored. Anything else, every fault
  // included, is left to general_start_tag, which reads the tag again from
  // its start: false then, and the attributes found so far are dropped.
  bool plain_start_tag(size_t p, size_t& name_end, size_t& tag_end, bool& empty) {
    const std::string_view s = text_;
    const size_t n = s.size();
    const auto cls = [&](size_t k) { return kNameClass[static_cast<unsigned char>(s[k])]; };
    size_t i = p + 1;  // the caller saw a byte after "<"
    if (cls(i) != 1) return false;
    i = plain_name_end(s, i + 1);
    if (i >= n) return false;
    name_end = i;
    plain_count_ = 0;
    for (;;) {
      char c = s[i];
      if (c == '>') {
        tag_end = i + 1;
        empty = false;
        return true;
      }
      if (c == '/') {
        if (i + 1 >= n || s[i + 1] != '>') return false;
        tag_end = i + 2;
        empty = true;
        return true;
      }
      if (c != ' ') return false;
      do ++i;
      while (i < n && s[i] == ' ');
      if (i >= n) return false;
      c = s[i];
      if (c == '>' || c == '/') continue;
      const size_t attribute_start = i;
      // Nearly every attribute Live writes is a Value or an Id: their names
      // are told by their bytes up to the quote, without scanning for an end.
      if (i + 7 <= n && std::memcmp(s.data() + i, "Value=\"", 7) == 0) {
        i += 5;
      } else if (i + 4 <= n && std::memcmp(s.data() + i, "Id=\"", 4) == 0) {
        i += 2;
      } else {
        if (cls(i) != 1) return false;
        i = plain_name_end(s, i + 1);
        if (i + 1 >= n || s[i] != '=' || s[i + 1] != '"') return false;
      }
      const std::string_view attribute_name = s.substr(attribute_start, i - attribute_start);
      const size_t value_start = i + 2;
      i = next_value_stop(s, value_start);
      if (i >= n || s[i] != '"') return false;
      if (plain_count_ == plain_attributes_.size()) return false;
      for (size_t k = 0; k < plain_count_; ++k) {
        if (plain_attributes_[k].name == attribute_name) return false;
      }
      plain_attributes_[plain_count_++] = {attribute_name, s.substr(value_start, i - value_start)};
      if (++i >= n) return false;
    }
  }

  // Any start or empty-element tag, with every check and decoding; its
  // attributes go to attributes_.
  Step general_start_tag(size_t p, size_t& name_end, size_t& tag_end, bool& empty) {
    const std::string_view s = text_;
    size_t i;
    if (const Step r = name_at(p + 1, i, p); r != Step::Done) return r;
    name_end = i;

    pending_.clear();
    decoded_.clear();
    empty = false;
    for (;;) {
      const size_t before = i;
      i = skip_white(i);
      if (i == s.size()) return cut_short(p);
      if (s[i] == '>') {
        ++i;
        break;
      }
      if (s[i] == '/') {
        if (i + 1 == s.size()) return cut_short(p);
        if (s[i + 1] != '>') return fail(i + 1, kInvalidToken);
        i += 2;
        empty = true;
        break;
      }
      if (i == before) return fail(i, kInvalidToken);  // attributes stand apart
      if (const Step r = attribute(p, i); r != Step::Done) return r;
    }
    tag_end = i;
    attributes_.clear();
    for (const PendingAttribute& a : pending_)
      attributes_.push_back(
          {a.name, a.decoded ? std::string_view(decoded_).substr(a.decoded_at, a.decoded_size) : a.raw});
    return Step::Done;
  }

  Step start_tag(size_t p, size_t& next) {
    const std::string_view s = text_;
    if (phase_ == Phase::Epilog) return fail(p, kJunkAfterRoot);
    size_t name_end = 0, i = 0;
    bool empty = false;
    const XmlAttribute* attributes = plain_attributes_.data();
    size_t attribute_count = 0;
    if (plain_start_tag(p, name_end, i, empty)) {
      attribute_count = plain_count_;
    } else {
      if (const Step r = general_start_tag(p, name_end, i, empty); r != Step::Done) return r;
      attributes = attributes_.data();
      attribute_count = attributes_.size();
    }
    const std::string_view name = s.substr(p + 1, name_end - p - 1);

    if (depth_ + 1 > options_.max_depth)
      return fail(p, "elements nested deeper than " + std::to_string(options_.max_depth));

    if (options_.markup) options_.markup->on_tag_markup(s, base_, p);
    const XmlTag tag = XmlReaderAccess::make(name, attributes, attribute_count, base_ + p, base_ + i,
                                             s.substr(p, i - p), open_);
    phase_ = Phase::Content;
    if (empty) {
      if (depth_ == 0) phase_ = Phase::Epilog;
      handler_.on_empty(tag);
    } else {
      // Pushed after the handler saw its parents.
      handler_.on_start(tag);
      open_.push(name);
      ++depth_;
    }
    after_callback();
    next = i;
    return Step::Done;
  }

  // One attribute at `i` of the tag that began at `p`; `i` ends past its
  // closing quote.
  Step attribute(size_t p, size_t& i) {
    const std::string_view s = text_;
    size_t name_end = known_name_end(i, "Value");
    if (name_end == 0) name_end = known_name_end(i, "Id");
    if (name_end == 0) {
      if (const Step r = name_at(i, name_end, p); r != Step::Done) return r;
    }
    PendingAttribute a;
    a.name = s.substr(i, name_end - i);
    i = skip_white(name_end);
    if (i == s.size()) return cut_short(p);
    if (s[i] != '=') return fail(i, kInvalidToken);
    i = skip_white(i + 1);
    if (i == s.size()) return cut_short(p);
    const char quote = s[i];
    if (quote != '"' && quote != '\'') return fail(i, kInvalidToken);
    const size_t value_start = ++i;
    size_t piece = value_start;  // start of the stored text not yet decoded
    for (;;) {
      i = next_value_stop(s, i);
      if (i == s.size()) return cut_short(p);
      const char c = s[i];
      if (c == quote) break;
      switch (kValueClass[static_cast<unsigned char>(c)]) {
        case kQuote:  // the other quote is a plain character here
          ++i;
          continue;
        case kHigh: {
          const int n = utf8_length(s, i);
          if (n < 0) return cut_short(p);
          if (n == 0) return fail(i, kInvalidToken);
          i += static_cast<size_t>(n);
          continue;
        }
        case kLess:
        case kForbidden:
          return fail(i, kInvalidToken);
        default:
          break;
      }
      // Something that reads as other than it is stored: decode from here.
      if (!a.decoded) {
        a.decoded = true;
        a.decoded_at = decoded_.size();
      }
      decoded_.append(s.substr(piece, i - piece));
      if (c == '&') {
        size_t end = i;
        if (const Step r = reference(i, end, decoded_, p); r != Step::Done) return r;
        i = end;
      } else if (c == '\r') {
        decoded_ += ' ';
        i += i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
      } else {
        decoded_ += ' ';
        ++i;
      }
      piece = i;
    }
    if (a.decoded) {
      decoded_.append(s.substr(piece, i - piece));
      a.decoded_size = decoded_.size() - a.decoded_at;
    } else {
      a.raw = s.substr(value_start, i - value_start);
    }
    ++i;  // the closing quote
    for (const PendingAttribute& other : pending_) {
      if (other.name == a.name) return fail(p, kDuplicateAttribute);
    }
    pending_.push_back(a);
    return Step::Done;
  }

  Step end_tag(size_t p, size_t& next) {
    const std::string_view s = text_;
    if (phase_ != Phase::Content) return fail(p + 1, kInvalidToken);
    size_t i;
    // Known to close the innermost element when its name was found as that
    // one's, which spares comparing them again.
    bool closes_top = false;
    if (const size_t known = known_name_end(p + 2, open_.empty() ? std::string_view() : open_.top()); known != 0) {
      i = known;
      closes_top = true;
    } else if (const Step r = name_at(p + 2, i, p); r != Step::Done) {
      return r;
    }
    const std::string_view name = s.substr(p + 2, i - p - 2);
    i = skip_white(i);
    if (i == s.size()) return cut_short(p);
    if (s[i] != '>') return fail(i, kInvalidToken);
    ++i;
    if (!closes_top && (open_.empty() || open_.top() != name)) return fail(p + 2, kMismatchedTag);
    if (options_.markup) options_.markup->on_tag_markup(s, base_, p);
    open_.pop();
    --depth_;
    if (depth_ == 0) phase_ = Phase::Epilog;
    handler_.on_end(XmlReaderAccess::make(name, nullptr, 0, base_ + p, base_ + i, s.substr(p, i - p), open_));
    after_callback();
    next = i;
    return Step::Done;
  }

  // Characters of a comment, instruction or CDATA section: XML characters only.
  Step check_characters(size_t from, size_t to) {
    const std::string_view s = text_;
    for (size_t i = from; i < to;) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c < 0x80) {
        if (is_forbidden_control(c)) return fail(i, kInvalidToken);
        ++i;
        continue;
      }
      const int n = utf8_length(s.substr(0, to), i);
      if (n <= 0) return fail(i, kInvalidToken);
      i += static_cast<size_t>(n);
    }
    return Step::Done;
  }

  size_t find(std::string_view needle, size_t from) const {
    if (from > text_.size()) return std::string_view::npos;
    const void* at = ::memmem(text_.data() + from, text_.size() - from, needle.data(), needle.size());
    return at ? static_cast<size_t>(static_cast<const char*>(at) - text_.data()) : std::string_view::npos;
  }

  // True when the text at `p` starts with `word`; `whole` false when the
  // text ends before that can be told.
  bool starts(size_t p, std::string_view word, bool& whole) const {
    const std::string_view rest = text_.substr(p);
    whole = rest.size() >= word.size();
    return rest.substr(0, word.size()) == word.substr(0, std::min(word.size(), rest.size()));
  }

  Step declaration(size_t p, size_t& next) {
    bool whole = false;
    if (starts(p, "<!--", whole)) {
      if (!whole) return cut_short(p);
      const size_t dashes = find("--", p + 4);
      if (dashes == std::string_view::npos || dashes + 2 >= text_.size()) return cut_short(p);
      if (text_[dashes + 2] != '>') return fail(dashes, kInvalidToken);
      if (const Step r = check_characters(p + 4, dashes); r != Step::Done) return r;
      next = dashes + 3;
      if (options_.markup) options_.markup->on_other_markup(text_, base_, p, next);
      return Step::Done;
    }
    if (starts(p, "<![CDATA[", whole)) {
      if (!whole) return cut_short(p);
      if (phase_ != Phase::Content) return fail(p, kInvalidToken);
      const size_t close = find("]]>", p + 9);
      if (close == std::string_view::npos) return cut_short(p, kUnclosedCdata);
      if (const Step r = check_characters(p + 9, close); r != Step::Done) return r;
      if (options_.want_text) cdata_text(p + 9, close);
      next = close + 3;
      if (options_.markup) options_.markup->on_other_markup(text_, base_, p, next);
      return Step::Done;
    }
    if (starts(p, "<!DOCTYPE", whole)) {
      if (!whole) return cut_short(p);
      return fail(p, kDoctypeRefused);
    }
    return fail(p + 2, kInvalidToken);
  }

  // A CDATA section's text as it stands, line ends read as line feeds.
  void cdata_text(size_t from, size_t to) {
    size_t piece = from;
    for (size_t i = from; i < to && !stopped_; ++i) {
      if (text_[i] != '\r') continue;
      emit_text(text_.substr(piece, i - piece));
      emit_text("\n");
      if (i + 1 < to && text_[i + 1] == '\n') ++i;
      piece = i + 1;
    }
    if (!stopped_) emit_text(text_.substr(piece, to - piece));
  }

  Step instruction(size_t p, size_t& next) {
    size_t target_end;
    if (const Step r = name_at(p + 2, target_end, p); r != Step::Done) return r;
    const std::string_view target = text_.substr(p + 2, target_end - p - 2);
    const size_t close = find("?>", target_end);
    if (close == std::string_view::npos) return cut_short(p);
    if (close != target_end && !is_white(text_[target_end])) return fail(target_end, kInvalidToken);
    if (target == "xml" && (base_ + p != document_start_ || declaration_seen_)) return fail(p, kMisplacedDeclaration);
    if (const Step r = check_characters(target_end, close); r != Step::Done) return r;
    if (target == "xml") declaration_seen_ = true;
    next = close + 2;
    if (options_.markup) options_.markup->on_other_markup(text_, base_, p, next);
    return Step::Done;
  }

  XmlHandler& handler_;
  XmlOptions options_;
  std::string_view text_;
  uint64_t base_ = 0;
  bool final_ = false;
  bool start_checked_ = false;
  uint64_t document_start_ = 0;
  bool declaration_seen_ = false;
  Phase phase_ = Phase::Prolog;
  size_t depth_ = 0;
  bool stopped_ = false;
  std::optional<XmlError> error_;
  ElementStack open_;
  std::vector<PendingAttribute> pending_;
  std::vector<XmlAttribute> attributes_;
  // The attributes of a tag read by plain_start_tag; one with more is read
  // by general_start_tag.
  std::array<XmlAttribute, 16> plain_attributes_;
  size_t plain_count_ = 0;
  std::string decoded_;
};

}  // namespace

std::string XmlError::describe() const { return message + " (at byte " + std::to_string(position) + ")"; }
std::string XmlError::at_byte_text() const { return "at byte " + std::to_string(position) + ": " + message; }


struct XmlReader::State {
  State(XmlHandler& handler, XmlOptions options) : scanner(handler, options) {}
  XmlScanner scanner;
  std::string pending;  // fed bytes not scanned yet
  uint64_t base = 0;    // document offset of pending's first byte
  std::optional<XmlError> failure;

  std::expected<void, XmlError> scan(bool final) {
    const XmlScanner::Outcome outcome = scanner.run(pending, base, final);
    if (outcome.error) {
      failure = outcome.error;
      return std::unexpected(*failure);
    }
    pending.erase(0, outcome.consumed);
    base += outcome.consumed;
    return {};
  }
};

XmlReader::XmlReader(XmlHandler& handler, XmlOptions options)
    : state_(std::make_unique<State>(handler, options)) {}

XmlReader::~XmlReader() = default;

bool XmlReader::stopped() const { return state_->scanner.stopped(); }

std::expected<void, XmlError> XmlReader::feed(std::string_view piece) {
  State& s = *state_;
  if (s.failure) return std::unexpected(*s.failure);
  if (s.scanner.stopped() || piece.empty()) return {};
  s.pending.append(piece);
  return s.scan(false);
}

std::expected<void, XmlError> XmlReader::finish() {
  State& s = *state_;
  if (s.failure) return std::unexpected(*s.failure);
  if (s.scanner.stopped()) return {};
  return s.scan(true);
}

std::expected<uint64_t, XmlError> XmlReader::scan(std::string_view text, uint64_t offset, bool final) {
  State& s = *state_;
  if (s.failure) return std::unexpected(*s.failure);
  if (s.scanner.stopped()) return offset + text.size();
  const XmlScanner::Outcome outcome = s.scanner.run(text, offset, final);
  if (outcome.error) {
    s.failure = outcome.error;
    return std::unexpected(*s.failure);
  }
  // A stopped walk needs nothing more of the text.
  return s.scanner.stopped() ? offset + text.size() : offset + outcome.consumed;
}

std::expected<void, XmlError> read_xml(std::string_view text, XmlHandler& handler, XmlOptions options) {
  XmlScanner scanner(handler, options);
  const XmlScanner::Outcome outcome = scanner.run(text, 0, true);
  if (outcome.error) return std::unexpected(*outcome.error);
  return {};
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

bool ElementStack::contains(std::string_view name) const {
  for (size_t i = 0; i < starts_.size(); ++i) {
    if (at(i) == name) return true;
  }
  return false;
}

}  // namespace tarrow
