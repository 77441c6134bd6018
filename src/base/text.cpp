/*
 * Checks, repairs, lower-cases, trims, splits and escapes text held as bytes. The UTF-8 functions
 * share one decoder, utf8_sequence, which answers either the length of a good sequence or how many
 * bad bytes to step over; their loops stop or move on by one of those two numbers, so they never
 * stall. The validity and size checks pass runs of ASCII through skip_ascii first and leave the
 * decoder the rest. Nothing is remembered between calls. Functions that answer views point into
 * the caller's text, which must outlive them.
 */
#include "base/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tarrow {
namespace {

// Length of the well-formed UTF-8 sequence at `i`, or 0 when the bytes there
// do not start one. `bad` receives the length of the maximal ill-formed
// subpart to skip when the answer is 0.
size_t utf8_sequence(std::string_view s, size_t i, size_t& bad) {
  // Where char is signed, a byte such as 0xC3 would be negative without this cast and pass for
  // ASCII below.
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms of ASCII characters.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    // After four lead bytes the first continuation byte has a narrower range: E0 and F0 raise the
    // floor against overlong forms, ED lowers the ceiling against surrogates, and F4 lowers it to
    // stop at U+10FFFF. So ED A0 80 fails at k = 1 with `bad` 1, and its other two bytes are then
    // judged on their own.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    // At the end of the text `bad` covers the bytes that fitted so far: a final E2 82 gives 2, so
    // one replacement stands for both. append_valid_utf8 recognises a cut sequence by i + bad
    // reaching the size.
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    const unsigned char t = b(i + k);
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    if (t < min || t > max) {
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

// The end of the run of ASCII bytes from `i`, many bytes at a time: texts
// of hundreds of megabytes (Live sets) are almost all ASCII.
size_t skip_ascii(std::string_view s, size_t i) {
#ifdef __SSE2__
  // Sixty-four bytes a step while all are ASCII: one test of the four loads
  // together; the first high byte is then found sixteen at a time.
  const auto at = [&](size_t k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + k)); };
  while (i + 64 <= s.size() &&
         _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(at(i), at(i + 16)), _mm_or_si128(at(i + 32), at(i + 48)))) == 0)
    i += 64;
  while (i + 16 <= s.size()) {
    // Each bit of the mask is the top bit of one byte, the lowest bit for the first byte: a mask
    // of binary 1000 puts the first non-ASCII byte at i + 3.
    if (const int high = _mm_movemask_epi8(at(i))) return i + static_cast<size_t>(__builtin_ctz(high));
    i += 16;
  }
#endif
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  while (i + 8 <= s.size()) {
    uint64_t word;
    // memcpy allows a read at any alignment. A word with a high bit only ends this loop; the byte
    // loop after it finds the exact place, so byte order doesn't matter.
    std::memcpy(&word, s.data() + i, 8);
    if (word & kHighBits) break;
    i += 8;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  size_t bad = 0;
  for (size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      i = skip_ascii(bytes, i);
      continue;
    }
    const size_t n = utf8_sequence(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  size_t bad = 0;
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = utf8_sequence(bytes, i, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

size_t valid_utf8_size(std::string_view bytes) {
  size_t size = 0;
  size_t bad = 0;
  for (size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      const size_t end = skip_ascii(bytes, i);
      size += end - i;
      i = end;
      continue;
    }
    const size_t n = utf8_sequence(bytes, i, bad);
    // This has to agree with to_valid_utf8: U+FFFD takes three bytes however many bad ones it
    // replaces, so "a" followed by FF counts 1 + 3 = 4.
    size += n == 0 ? 3 : n;
    i += n == 0 ? bad : n;
  }
  return size;
}

size_t valid_utf8_prefix(std::string_view bytes) {
  size_t bad = 0;
  for (size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      i = skip_ascii(bytes, i);
      continue;
    }
    const size_t n = utf8_sequence(bytes, i, bad);
    if (n == 0) return i;
    i += n;
  }
  return bytes.size();
}

// The caller must put the unused bytes in front of the next piece: "a" E2 82 with `more_follows`
// answers 1, and E2 82 has to come again with what follows it. A last byte that can start no
// sequence is held back in the same way. Without `more_follows` all input is used.
size_t append_valid_utf8(std::string& out, std::string_view bytes, bool more_follows) {
  size_t bad = 0;
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t n = utf8_sequence(bytes, i, bad);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
      continue;
    }
    // Ran out of bytes inside the sequence: the next piece decides.
    if (more_follows && i + bad >= bytes.size()) break;
    out += "\xEF\xBF\xBD";
    i += bad;
  }
  return i;
}

std::string lower_text(std::string_view text) {
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  // For pure ASCII the plain mapping gives the same result, without the conversions to UTF-16 and
  // back.
  if (ascii) return ascii_lower(text);

  const std::string valid = to_valid_utf8(text);
  UErrorCode status = U_ZERO_ERROR;
  int32_t wide_len = 0;
  // Each ICU step runs twice: first without a buffer to learn the length, then into one of that
  // size. The first run reports a buffer overflow as its status, which must be cleared, since ICU
  // functions do nothing when handed a failed status.
  u_strFromUTF8(nullptr, 0, &wide_len, valid.data(), static_cast<int32_t>(valid.size()), &status);
  status = U_ZERO_ERROR;
  std::u16string wide(static_cast<size_t>(wide_len), u'\0');
  u_strFromUTF8(wide.data(), wide_len, nullptr, valid.data(), static_cast<int32_t>(valid.size()), &status);
  if (U_FAILURE(status)) return valid;

  status = U_ZERO_ERROR;
  // The length is asked for again because lower-casing can change it: U+0130 is one UTF-16 unit
  // and becomes two, "i" and a combining dot. Should a conversion fail, the repaired text is
  // answered with its case unchanged.
  int32_t lower_len = u_strToLower(nullptr, 0, wide.data(), wide_len, "", &status);
  status = U_ZERO_ERROR;
  std::u16string lower(static_cast<size_t>(lower_len), u'\0');
  u_strToLower(lower.data(), lower_len, wide.data(), wide_len, "", &status);
  if (U_FAILURE(status)) return valid;

  status = U_ZERO_ERROR;
  int32_t out_len = 0;
  u_strToUTF8(nullptr, 0, &out_len, lower.data(), lower_len, &status);
  status = U_ZERO_ERROR;
  std::string out(static_cast<size_t>(out_len), '\0');
  u_strToUTF8(out.data(), out_len, nullptr, lower.data(), lower_len, &status);
  if (U_FAILURE(status)) return valid;
  return out;
}

std::string_view trim_text(std::string_view text) {
  // Walk code points from both ends; only well-formed sequences can be white.
  auto is_space_at = [&](size_t pos, size_t len) {
    UChar32 cp = 0;
    int32_t i = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data() + pos), i, static_cast<int32_t>(len), cp);
    return cp >= 0 && u_isUWhiteSpace(cp);
  };
  size_t begin = 0;
  while (begin < text.size()) {
    size_t bad = 0;
    const size_t n = utf8_sequence(text, begin, bad);
    if (n == 0 || !is_space_at(begin, n)) break;
    begin += n;
  }
  size_t end = text.size();
  while (end > begin) {
    // Find the start of the last code point before `end`.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    size_t bad = 0;
    const size_t n = utf8_sequence(text, start, bad);
    // The sequence must fill exactly the bytes from `start` to `end`. A stray continuation byte or
    // a cut sequence doesn't, so trimming stops there and leaves it in the text.
    if (n != end - start || !is_space_at(start, n)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  // Comparing sizes first also keeps b[i] within bounds in the loop.
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }
bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // An empty `from` would be found at `pos` again and again without moving it, and the loop would
  // never end.
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (true) {
    const size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    // The search goes on behind the match in the source, so inserted text is never searched: "aaa"
    // with "aa" replaced by "a" gives "aa".
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::vector<std::string_view> split_any(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (separators.find(text[i]) != std::string_view::npos) {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // The rest after the last separator is always a piece, even when empty: "a,,b" gives three
  // pieces, "a," gives two and an empty text one.
  pieces.push_back(text.substr(start));
  return pieces;
}

std::string format_double(double value) {
  // NaN and the infinities are answered first, as their text has neither "." nor "e" in the needed
  // sense and "inf" would come out as "inf.0".
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  std::string out(buf, res.ptr);
  // to_chars writes 120 as "120"; the added ".0" keeps it readable as a double. Forms with an
  // exponent, such as "1e+21", stay as they are.
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

std::string percent_encode(std::string_view text, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The byte is taken unsigned so that c >> 4 stays within 0 to 15. A two-byte "é" becomes
  // "%C3%A9". "%" itself is encoded unless `keep` has it, so encoding twice turns "%20" into
  // "%2520".
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved || keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static const char* hex = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 0xF];
          out += "}";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\"";
  return out;
}

// The marker comes on top of `max_bytes`, so a cut text can be three bytes longer than the limit.
// With a limit of 4, "abcé" (five bytes) has its cut inside "é", backs up to 3 and gives "abc…".
std::string cut_for_quote(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  size_t end = max_bytes;
  // Never split a sequence: back up (at most the three continuation bytes
  // a sequence has) to the byte that starts one.
  for (int i = 0; i < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++i) --end;
  std::string out(text.substr(0, end));
  out += kCutMarker;
  return out;
}

std::string join_texts(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (const auto& t : texts) {
    if (!out.empty()) out += separator;
    out += t;
  }
  return out;
}

bool all_ascii_digits(std::string_view text) {
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace tarrow
