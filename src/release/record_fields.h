// The reading rule all organizer records share. A record comes as a JSON
// object, whose keys are visited in byte order (the order of a parsed value)
// with unknown keys skipped, or as an array of its values in declaration
// order. The first value that fails ends the reading with its text; a record
// field that is missing takes the default its struct declares, unless it is
// required.
#pragma once

#include "base/json_read.h"
#include "records/strict_read.h"

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow::release_fields {

// Reads one value into its field of `T`; answers the error text on refusal.
template <class T>
using FieldReader = std::optional<std::string> (*)(T&, const Json&);

template <class T>
struct Field {
  std::string_view key;
  bool required;
  FieldReader<T> read;
};

template <class T, size_t N>
std::expected<T, std::string> read_record(const Json& value, std::string_view struct_name,
                                          const std::array<Field<T>, N>& fields) {
  T record{};
  if (value.is_array()) {
    for (size_t i = 0; i < N; ++i) {
      if (i < value.size()) {
        if (auto err = fields[i].read(record, value[i])) return std::unexpected(std::move(*err));
      } else if (fields[i].required) {
        // Names the position of the first required value the array lacks.
        return std::unexpected(invalid_length(i, struct_with_elements(struct_name, N)));
      }
    }
    if (value.size() > N) return std::unexpected(invalid_length(value.size(), kFewerElements));
    return record;
  }
  if (!value.is_object()) return std::unexpected(invalid_type(value, struct_name));
  std::array<bool, N> seen{};
  for (const auto& [key, v] : value.items()) {
    for (size_t i = 0; i < N; ++i) {
      if (fields[i].key != key) continue;
      if (auto err = fields[i].read(record, v)) return std::unexpected(std::move(*err));
      seen[i] = true;
      break;
    }
  }
  for (size_t i = 0; i < N; ++i) {
    if (fields[i].required && !seen[i]) return std::unexpected(missing_field(fields[i].key));
  }
  return record;
}

// Stores a reader's value in `slot`, or answers its error.
template <class V, class R>
std::optional<std::string> assign(V& slot, R&& read_result) {
  if (!read_result) return std::move(read_result.error());
  slot = std::move(*read_result);
  return std::nullopt;
}

// A list whose every element is read by `read`; the first failure ends it.
template <class T, class Reader>
std::expected<std::vector<T>, std::string> read_list(const Json& v, Reader read) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& element : v) {
    auto item = read(element);
    if (!item) return std::unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

// An optional value: null reads as absent, anything else through `read`.
template <class T, class Reader>
std::expected<std::optional<T>, std::string> read_optional(const Json& v, Reader read) {
  if (v.is_null()) return std::optional<T>{};
  auto item = read(v);
  if (!item) return std::unexpected(std::move(item.error()));
  return std::optional<T>(std::move(*item));
}

template <class>
struct member_of;
template <class C, class V>
struct member_of<V C::*> {
  using type = C;
};
template <auto M>
using owner_t = typename member_of<decltype(M)>::type;

// Field readers by kind, for a member pointer `M` of the record.
template <auto M>
std::optional<std::string> text(owner_t<M>& r, const Json& v) {
  return assign(r.*M, json_as_string(v));
}
template <auto M>
std::optional<std::string> opt_text(owner_t<M>& r, const Json& v) {
  return assign(r.*M, json_as_opt_string(v));
}
template <auto M>
std::optional<std::string> integer(owner_t<M>& r, const Json& v) {
  return assign(r.*M, json_as_i64(v));
}
template <auto M>
std::optional<std::string> opt_integer(owner_t<M>& r, const Json& v) {
  return assign(r.*M, json_as_opt_i64(v));
}
template <auto M>
std::optional<std::string> number(owner_t<M>& r, const Json& v) {
  return assign(r.*M, json_as_f64(v));
}
template <auto M>
std::optional<std::string> opt_number(owner_t<M>& r, const Json& v) {
  return assign(r.*M, json_as_opt_f64(v));
}
template <auto M>
std::optional<std::string> boolean(owner_t<M>& r, const Json& v) {
  return assign(r.*M, json_as_bool(v));
}

}  // namespace tarrow::release_fields
