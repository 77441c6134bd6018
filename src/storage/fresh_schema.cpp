/*
 * Keeps one process-wide list of schema statements behind a mutex; the views own no text, so the
 * text must stay alive as long as the list is used.
 */
#include "storage/fresh_schema.h"

#include <mutex>

namespace tarrow {
namespace {

std::mutex& fresh_mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::string_view>& fresh_statements() {
  static std::vector<std::string_view> s;
  return s;
}

}  // namespace

void use_fresh_schema(std::vector<std::string_view> statements) {
  std::lock_guard lock(fresh_mutex());
  fresh_statements() = std::move(statements);
}

const std::vector<std::string_view>& fresh_schema() {
  std::lock_guard lock(fresh_mutex());
  return fresh_statements();
}

}  // namespace tarrow
