// Reading JSON from outside the program (telemetry, the page, stored payloads).
// Every document passes through `parse_json`, which repairs invalid UTF-8 and
// refuses nesting deeper than kMaxJsonDepth, so no later reader can be driven
// into unbounded recursion. The field readers give serde-style error texts:
// "invalid type: <found>, expected <what>" and "missing field `<key>`".
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

using Json = nlohmann::json;

inline constexpr int kMaxJsonDepth = 128;

// Parses one JSON document. Invalid UTF-8 becomes U+FFFD first; a document
// nested deeper than `max_depth` arrays and objects is an error.
std::expected<Json, std::string> parse_json(std::string_view text, int max_depth = kMaxJsonDepth);

// The same, for arguments that become records: an object that names a key
// more than once (the parse keeps the last value) also gets the member
// kRepeatedKeysMember, a list of the keys it repeats, so a record reader
// can refuse the ambiguous object as a strict reader would.
inline constexpr std::string_view kRepeatedKeysMember = "\u0001repeated keys";
std::expected<Json, std::string> parse_json_marking_repeats(std::string_view text, int max_depth = kMaxJsonDepth);

// The keys an object parsed by parse_json_marking_repeats names more than
// once; empty for every other value.
std::vector<std::string> repeated_keys(const Json& value);

// How a found value is named in errors: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const Json& value);

std::string invalid_type(const Json& found, std::string_view expected);
std::string invalid_value(const Json& found, std::string_view expected);
std::string missing_field(std::string_view key);

// Strict readers of one value by kind. Each fails with the invalid-type text.
std::expected<std::string, std::string> json_as_string(const Json& v);
std::expected<uint64_t, std::string> json_as_u64(const Json& v);
std::expected<int64_t, std::string> json_as_i64(const Json& v);
std::expected<double, std::string> json_as_f64(const Json& v);
std::expected<bool, std::string> json_as_bool(const Json& v);

// The same for optional fields: null gives an empty optional.
std::expected<std::optional<std::string>, std::string> json_as_opt_string(const Json& v);
std::expected<std::optional<uint64_t>, std::string> json_as_opt_u64(const Json& v);
std::expected<std::optional<int64_t>, std::string> json_as_opt_i64(const Json& v);
std::expected<std::optional<double>, std::string> json_as_opt_f64(const Json& v);
std::expected<std::optional<bool>, std::string> json_as_opt_bool(const Json& v);

// The member `key` of an object; null when `object` is not an object or lacks it.
const Json* json_member(const Json& object, std::string_view key);

// Compact text of a parsed value (invalid UTF-8 replaced, never thrown).
std::string json_compact(const Json& v);
// The same text, appended to `out` (whose room is then reused).
void append_json_compact(std::string& out, const Json& v);
// The text of `v` as if every key of `null_keys` (in byte order) it lacks
// were set to null, for an object; the same as above for anything else.
void append_json_compact(std::string& out, const Json& v, const std::vector<std::string_view>& null_keys);
// Empties an object or an array more cheaply than its destructor would.
void release_json(Json& v);

}  // namespace tarrow
