/*
 * Fills a shared hook at most once through an atomic pointer and calls it when present.
 */
#include "app_state/app_handle.h"

namespace tarrow {

bool AbletonStartedHook::fill(std::function<void()> callable) {
  auto* fresh = new std::function<void()>(std::move(callable));
  std::function<void()>* empty = nullptr;
  if (cell_.compare_exchange_strong(empty, fresh)) return true;
  // Another fill came first; this callable was never published, so it can be deleted here.
  delete fresh;
  return false;
}

void AbletonStartedHook::operator()() const {
  if (const auto* callable = cell_.load()) (*callable)();
}

AbletonStartedHook::~AbletonStartedHook() { delete cell_.load(); }

void call_ableton_started_hook(const AppHandle& app) {
  if (app.ableton_started_hook) (*app.ableton_started_hook)();
}

}  // namespace tarrow
