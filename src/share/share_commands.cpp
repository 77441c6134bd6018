/*
 * Ties the page's sharing and phone command names to the functions that carry them out. A handler
 * pulls its arguments and the shared state out of the call, runs one function and turns the
 * outcome into an Answer. The two share_answer overloads do that last step for the async commands;
 * share_status and the import build their answers themselves. The handlers capture nothing, so
 * what must last between calls, such as a prepared upload or the cancel flag, is reached through
 * the call's state.
 */
#include "share/share_commands.h"

#include "app_state/app_handle.h"
#include "app_state/app_state.h"
#include "base/json_write.h"
#include "share/share_client.h"
#include "share/share_commit.h"
#include "share/share_import.h"
#include "share/share_links.h"
#include "share/share_phones.h"
#include "share/share_prepare.h"
#include "share/share_revoke.h"
#include "share/share_state.h"

namespace tarrow {
namespace {

// A success already holds finished JSON text and is passed on unchanged; a failure becomes the
// error object, so the page can branch on its code.
Answer share_answer(std::expected<std::string, ShareServiceError> result) {
  if (result) return Answer::result(std::move(*result));
  return Answer::reject_json(share_error_json(result.error()));
}

// For work that has no value to report: success is null, failure the same error object as above.
Answer share_answer(std::expected<void, ShareServiceError> result) {
  if (result) return Answer::null();
  return Answer::reject_json(share_error_json(result.error()));
}

}  // namespace

void register_share_commands(Dispatcher& d) {
  d.add("share_status", Mode::Sync, [](CommandCall& c) {
    auto& state = c.state();
    auto& share = c.share_state();
    const std::string project_id = c.text("projectId");
    // An address that is present but not allowed counts as not configured, for example plain http
    // to another machine. A link stored earlier is still reported beside it.
    const bool configured = share_service_base_url(share.settings.service_address).has_value();
    auto link = share_link_for_project(state, project_id);
    if (!link) return Answer::reject_json(share_error_json(link.error()));
    return Answer::result(share_status_json(configured, *link));
  });

  d.add("share_cancel", Mode::Sync, [](CommandCall& c) {
    // Raises the flag and returns without waiting, so the null answer does not mean that a running
    // transfer has ended.
    c.share_state().cancel->raise();
    return Answer::null();
  });

  d.add("share_prepare", Mode::Async, [](CommandCall& c) {
    auto& app = c.app();
    auto& state = c.state();
    auto& share = c.share_state();
    const std::string project_id = c.text("projectId");
    auto files = c.record_list<OrganizerPreviewFile>("files", read_preview_file);
    auto cover = c.opt_record<OrganizerPreviewAsset>("cover", read_preview_asset);
    return share_answer(share_prepare(app, state, share, project_id, std::move(files), std::move(cover)));
  });

  d.add("share_commit", Mode::Async, [](CommandCall& c) {
    auto& app = c.app();
    auto& state = c.state();
    auto& share = c.share_state();
    const std::string project_id = c.text("projectId");
    const std::string html = c.text("html");
    const std::string manifest = c.text("manifest");
    const std::string fingerprint = c.text("fingerprint");
    // The manifest is handed over as raw text; share_commit parses it and answers a malformed one
    // with a local error.
    return share_answer(share_commit(app, state, share, project_id, html, manifest, fingerprint));
  });

  d.add("share_revoke", Mode::Async, [](CommandCall& c) {
    auto& state = c.state();
    auto& share = c.share_state();
    return share_answer(share_revoke(state, share, c.text("projectId")));
  });

  d.add("phone_list", Mode::Async, [](CommandCall& c) {
    auto& state = c.state();
    auto& share = c.share_state();
    return share_answer(phone_list(state, share));
  });

  d.add("phone_connect", Mode::Async, [](CommandCall& c) {
    auto& state = c.state();
    auto& share = c.share_state();
    return share_answer(phone_connect(state, share, c.opt_text("label")));
  });

  d.add("phone_disconnect", Mode::Async, [](CommandCall& c) {
    auto& state = c.state();
    auto& share = c.share_state();
    return share_answer(phone_disconnect(state, share, c.text("id")));
  });

  d.add("import_shared_release", Mode::Sync, [](CommandCall& c) {
    auto& state = c.state();
    auto release = import_shared_release(state, c.text("zipPath"));
    if (!release) return Answer::error(release.error());
    JsonWriter w;
    write_json(w, *release);
    return Answer::result(w.take());
  });
}

}  // namespace tarrow
