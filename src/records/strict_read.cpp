/*
 * Builds the error texts by plain concatenation, inserting names and lengths unchanged.
 */
#include "records/strict_read.h"

namespace tarrow {

std::string invalid_length(size_t len, std::string_view expected) {
  return "invalid length " + std::to_string(len) + ", expected " + std::string(expected);
}

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

// Adds no "struct" itself, so the name must carry it: "struct Pair" and 2 give "struct Pair with 2
// elements".
std::string struct_with_elements(std::string_view struct_name, size_t n) {
  return std::string(struct_name) + " with " + std::to_string(n) + " elements";
}

}  // namespace tarrow
