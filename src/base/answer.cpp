/*
 * Quotes an error text into JSON, so callers pass it unescaped.
 */
#include "base/answer.h"

#include "base/json_write.h"

namespace tarrow {

Answer Answer::error(std::string_view text) {
  std::string json;
  append_json_string(json, text);
  return {Kind::Reject, std::move(json), {}, {}};
}

}  // namespace tarrow
