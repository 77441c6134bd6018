// At every start the installed control-surface script is compared with the
// program's own copy and rewritten when anything differs, so an update of
// the program also updates what Live loads. It never asks anything: without
// an installed script or a remembered library it leaves the work to the
// first-run setup.
#pragma once

#include "platform/windows_folders.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tarrow {

struct RepairOutcome {
  std::optional<std::string> install_dir;
  std::optional<std::string> version;
  std::optional<std::string> skip_reason;
  bool found = false;
  bool updated = false;
  bool operator==(const RepairOutcome&) const = default;
};

RepairOutcome auto_repair_control_surface(const WindowsFolders* folders, const std::filesystem::path& data_dir,
                                          const std::expected<std::filesystem::path, std::string>& resource_folder);

// How the start-up reports an outcome: a warning or an information line of
// the log, or a line on standard output.
struct RepairReport {
  enum class Where { Warning, Information, StandardOutput };
  Where where;
  std::string text;
  bool operator==(const RepairReport&) const = default;
};

RepairReport describe_repair(const RepairOutcome& outcome);

}  // namespace tarrow
