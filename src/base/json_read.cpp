#include "base/json_read.h"

#include "base/json_write.h"
#include "base/text.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tarrow {
namespace {

struct DepthExceeded {};

}  // namespace

// Whether some container of the text opens with `limit` or more open around
// it. Up to the first fault in the text its strings and brackets are read as
// the parser reads them, and the parser stops at that fault, so a text this
// calls shallow never meets the depth guard.
bool nests_as_deep_as(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (depth >= limit) return true;
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return false;
}

std::string_view as_parse_error(std::string& what) {
  // Drop the library's "[json.exception.parse_error.101] " prefix.
  if (const auto close = what.find("] "); what.starts_with("[json.exception.") && close != std::string::npos)
    return std::string_view(what).substr(close + 2);
  return what;
}

template <class Watch>
std::expected<Json, std::string> parse_guarded(std::string_view text, int max_depth, Watch watch) {
  // A valid text (nearly every one) is parsed where it stands.
  std::string repaired;
  std::string_view valid = text;
  if (!is_valid_utf8(text)) {
    repaired = to_valid_utf8(text);
    valid = repaired;
  }
  if constexpr (std::is_same_v<Watch, std::nullptr_t>) {
    // Without a watcher and well within the depth, the parser needs no
    // callback, which it runs markedly faster without.
    if (!nests_as_deep_as(valid, max_depth)) {
      try {
        return Json::parse(valid, nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
      } catch (const Json::exception& e) {
        std::string what = e.what();
        return std::unexpected(std::string(as_parse_error(what)));
      }
    }
  }
  // The callback sees the number of open containers before each new one; the
  // parser itself is iterative, so refusing here bounds every later walk.
  auto guard = [max_depth, &watch](int depth, Json::parse_event_t event, Json& parsed) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= max_depth) {
      throw DepthExceeded{};
    }
    if constexpr (!std::is_same_v<Watch, std::nullptr_t>) watch(event, parsed);
    return true;
  };
  try {
    return Json::parse(valid, guard, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const DepthExceeded&) {
    return std::unexpected("JSON nested deeper than " + std::to_string(max_depth) + " levels");
  } catch (const Json::exception& e) {
    std::string what = e.what();
    return std::unexpected(std::string(as_parse_error(what)));
  }
}

std::expected<Json, std::string> parse_json(std::string_view text, int max_depth) {
  return parse_guarded(text, max_depth, nullptr);
}

std::expected<Json, std::string> parse_json_marking_repeats(std::string_view text, int max_depth) {
  // One entry per open container: the keys an object has named so far and
  // those it named again; nothing for an array.
  struct Open {
    bool object = false;
    std::vector<std::string> keys;
    std::vector<std::string> repeated;
  };
  std::vector<Open> open;
  return parse_guarded(text, max_depth, [&open](Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: open.push_back({true, {}, {}}); break;
      case Json::parse_event_t::array_start: open.push_back({}); break;
      case Json::parse_event_t::key: {
        if (open.empty() || !open.back().object || !parsed.is_string()) break;
        Open& o = open.back();
        const std::string& key = parsed.get_ref<const std::string&>();
        if (std::find(o.keys.begin(), o.keys.end(), key) == o.keys.end()) {
          o.keys.push_back(key);
        } else if (std::find(o.repeated.begin(), o.repeated.end(), key) == o.repeated.end()) {
          o.repeated.push_back(key);
        }
        break;
      }
      case Json::parse_event_t::object_end:
        if (!open.empty()) {
          if (!open.back().repeated.empty() && parsed.is_object())
            parsed[std::string(kRepeatedKeysMember)] = open.back().repeated;
          open.pop_back();
        }
        break;
      case Json::parse_event_t::array_end:
        if (!open.empty()) open.pop_back();
        break;
      default: break;
    }
  });
}

std::vector<std::string> repeated_keys(const Json& value) {
  std::vector<std::string> keys;
  const Json* marked = json_member(value, kRepeatedKeysMember);
  if (!marked || !marked->is_array()) return keys;
  for (const Json& k : *marked) {
    if (k.is_string()) keys.push_back(k.get<std::string>());
  }
  return keys;
}

std::string describe_json_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + format_double(v.get<double>()) + "`";
    case Json::value_t::string: return "string " + debug_quoted(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: return "unit";
  }
  return "unit";
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& found, std::string_view expected) {
  return "invalid value: " + describe_json_value(found) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::expected<std::string, std::string> json_as_string(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

std::expected<uint64_t, std::string> json_as_u64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) {
    const int64_t n = v.get<int64_t>();
    if (n < 0) return std::unexpected(invalid_value(v, "u64"));
    return static_cast<uint64_t>(n);
  }
  return std::unexpected(invalid_type(v, "u64"));
}

std::expected<int64_t, std::string> json_as_i64(const Json& v) {
  if (v.is_number_unsigned()) {
    const uint64_t n = v.get<uint64_t>();
    if (n > static_cast<uint64_t>(INT64_MAX)) return std::unexpected(invalid_value(v, "i64"));
    return static_cast<int64_t>(n);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::unexpected(invalid_type(v, "i64"));
}

std::expected<double, std::string> json_as_f64(const Json& v) {
  if (v.is_number_float()) return v.get<double>();
  if (v.is_number_unsigned()) return static_cast<double>(v.get<uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<int64_t>());
  return std::unexpected(invalid_type(v, "f64"));
}

std::expected<bool, std::string> json_as_bool(const Json& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

namespace {

template <class T, class F>
std::expected<std::optional<T>, std::string> optional_of(const Json& v, F read) {
  if (v.is_null()) return std::optional<T>{};
  auto r = read(v);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<T>{std::move(*r)};
}

}  // namespace

std::expected<std::optional<std::string>, std::string> json_as_opt_string(const Json& v) {
  return optional_of<std::string>(v, json_as_string);
}
std::expected<std::optional<uint64_t>, std::string> json_as_opt_u64(const Json& v) {
  return optional_of<uint64_t>(v, json_as_u64);
}
std::expected<std::optional<int64_t>, std::string> json_as_opt_i64(const Json& v) {
  return optional_of<int64_t>(v, json_as_i64);
}
std::expected<std::optional<double>, std::string> json_as_opt_f64(const Json& v) {
  return optional_of<double>(v, json_as_f64);
}
std::expected<std::optional<bool>, std::string> json_as_opt_bool(const Json& v) {
  return optional_of<bool>(v, json_as_bool);
}

std::string json_compact(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

namespace {

// Writes the text the library's compact dump writes, for every value but a
// text that is not valid UTF-8 (which the dump mends in its own way) and the
// kinds no parsed text holds; false for those, with `out` then unfinished.
// Every console line of a flood is written here, at a fraction of the
// library's cost: a text without escapes goes in whole rather than a
// character at a time.
bool append_compact(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: out += "null"; return true;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return true;
    case Json::value_t::number_integer: append_json_number(out, v.get<int64_t>()); return true;
    case Json::value_t::number_unsigned: append_json_number(out, v.get<uint64_t>()); return true;
    case Json::value_t::number_float: {
      const double x = v.get<double>();
      if (!std::isfinite(x)) {
        out += "null";
        return true;
      }
      // The library's own shortest form, as its dump writes it.
      std::array<char, 64> digits{};
      const char* end = nlohmann::detail::to_chars(digits.data(), digits.data() + digits.size(), x);
      out.append(digits.data(), static_cast<size_t>(end - digits.data()));
      return true;
    }
    case Json::value_t::string: {
      const auto& text = v.get_ref<const std::string&>();
      if (!is_valid_utf8(text)) return false;
      append_json_string(out, text);
      return true;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (!is_valid_utf8(it.key())) return false;
        append_json_string(out, it.key());
        out += ':';
        if (!append_compact(out, *it)) return false;
      }
      out += '}';
      return true;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        if (!append_compact(out, item)) return false;
      }
      out += ']';
      return true;
    }
    default: return false;
  }
}

// An object's text with the keys it lacks of `null_keys` written as null, in
// their places among its own.
bool append_compact_with_nulls(std::string& out, const Json& v, const std::vector<std::string_view>& null_keys) {
  out += '{';
  bool first = true;
  auto put_key = [&](std::string_view key) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, key);
    out += ':';
  };
  size_t next = 0;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string_view key = it.key();
    if (!is_valid_utf8(key)) return false;
    for (; next < null_keys.size() && null_keys[next] < key; ++next) {
      put_key(null_keys[next]);
      out += "null";
    }
    if (next < null_keys.size() && null_keys[next] == key) ++next;
    put_key(key);
    if (!append_compact(out, *it)) return false;
  }
  for (; next < null_keys.size(); ++next) {
    put_key(null_keys[next]);
    out += "null";
  }
  out += '}';
  return true;
}

}  // namespace

void append_json_compact(std::string& out, const Json& v, const std::vector<std::string_view>& null_keys) {
  if (!v.is_object()) return append_json_compact(out, v);
  const size_t used = out.size();
  if (append_compact_with_nulls(out, v, null_keys)) return;
  out.resize(used);
  Json whole = v;
  for (const std::string_view key : null_keys) {
    if (!whole.contains(key)) whole[std::string(key)] = nullptr;
  }
  append_json_compact(out, whole);
}

void append_json_compact(std::string& out, const Json& v) {
  const size_t used = out.size();
  if (append_compact(out, v)) return;
  out.resize(used);
  // The library's own writer, as json_compact uses it, onto the caller's text.
  nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                            Json::error_handler_t::replace);
  writer.dump(v, /*pretty_print=*/false, /*ensure_ascii=*/false, /*indent_step=*/0);
}

void release_json(Json& v) {
  // The library frees a container by moving every member onto a stack of its
  // own first, so that deep nesting can't exhaust the call stack. Freed in
  // place, each member still frees what it holds that way, at one level more.
  if (v.is_object()) v.get_ref<Json::object_t&>().clear();
  if (v.is_array()) v.get_ref<Json::array_t&>().clear();
}

const Json* json_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace tarrow
