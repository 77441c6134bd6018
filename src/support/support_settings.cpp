/*
 * Gathers the support settings from environment variables, falling back on values fixed at build
 * time. Nothing is cached, so a call sees the variables as they are then.
 */
#include "support/support_settings.h"

#include <cstdlib>

#ifndef TARROW_REPORT_INBOX_URL
#define TARROW_REPORT_INBOX_URL ""
#endif
#ifndef TARROW_UPDATE_FEED_URL
#define TARROW_UPDATE_FEED_URL ""
#endif
#ifndef TARROW_UPDATE_PUBLIC_KEY
#define TARROW_UPDATE_PUBLIC_KEY ""
#endif

namespace tarrow {
namespace {

// Only an unset variable falls back; one set to an empty text still replaces the built-in value.
std::string setting(const char* variable, const char* built_in) {
  if (const char* value = std::getenv(variable)) return value;
  return built_in;
}

}  // namespace

SupportSettings support_settings() {
  SupportSettings s;
  s.report_inbox = setting("TARROW_REPORT_INBOX", TARROW_REPORT_INBOX_URL);
  s.update_feed = setting("TARROW_UPDATE_FEED", TARROW_UPDATE_FEED_URL);
  s.update_public_key = setting("TARROW_UPDATE_PUBLIC_KEY", TARROW_UPDATE_PUBLIC_KEY);
  // Here an empty value counts as unset.
  if (const char* ca = std::getenv("TARROW_SUPPORT_CA_FILE"); ca && *ca) s.ca_file = ca;
  return s;
}

}  // namespace tarrow
