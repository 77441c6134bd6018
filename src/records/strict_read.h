// Error texts of the strict record readers beyond those of base/json_read.h:
// the array form of a record with the wrong number of elements and a record
// key given twice. They keep the same "invalid …, expected …" framing so
// every reader of a declared form speaks one language.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarrow {

// What a too-long array form expects instead.
inline constexpr std::string_view kFewerElements = "fewer elements in array";

// "invalid length <len>, expected <what>".
std::string invalid_length(size_t len, std::string_view expected);

// "duplicate field `<key>`".
std::string duplicate_field(std::string_view key);

// "struct <Name> with <n> elements": what a too-short array form expects.
std::string struct_with_elements(std::string_view struct_name, size_t n);

}  // namespace tarrow
