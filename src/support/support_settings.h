// The addresses and the key that a delivered build is given: the report
// inbox (it carries a credential, so it is never committed and never shown),
// the release feed and the update public key. All are empty by default, and
// then sending reports and updating are unavailable. The environment can
// replace each, as the tests do with servers on this machine.
#pragma once

#include <optional>
#include <string>

namespace tarrow {

struct SupportSettings {
  std::string report_inbox;       // TARROW_REPORT_INBOX
  std::string update_feed;        // TARROW_UPDATE_FEED
  std::string update_public_key;  // TARROW_UPDATE_PUBLIC_KEY
  // TARROW_SUPPORT_CA_FILE: certificates to trust instead of the system's,
  // for test servers with a certificate of their own.
  std::optional<std::string> ca_file;
};

// The build's settings, each replaced by its environment variable when set.
SupportSettings support_settings();

}  // namespace tarrow
