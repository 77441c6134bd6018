// Where the program keeps its data: the per-user application-data folder.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tarrow {

inline constexpr std::string_view kAppIdentifier = "com.brenk.tarrow-studio";

// $TARROW_DATA_DIR when set, else $XDG_DATA_HOME/<identifier>, else
// ~/.local/share/<identifier>. The folder is not created here.
std::expected<std::filesystem::path, std::string> app_data_dir();

// The folder of the log file: $TARROW_LOG_DIR when set, else
// $XDG_STATE_HOME/<identifier>/logs, else ~/.local/state/<identifier>/logs.
// Kept apart from the data folder so a start that ends early leaves that
// folder untouched.
std::expected<std::filesystem::path, std::string> app_log_dir();

// The folder of the program's own resources, which holds the control-surface
// script in remote-script/Tarrow: $TARROW_RESOURCE_DIR when set; else the
// first that holds a remote-script folder of the program's own folder,
// <program folder>/../share/tarrow-studio (an installed program) and the
// source tree the program was built from (`make run`); else the program's
// folder, where the missing script is then reported.
std::filesystem::path app_resource_dir(const std::filesystem::path& program);

// The running program file, as the system reports it.
std::expected<std::filesystem::path, std::string> current_program_path();

// Where the single-instance lock and socket live: $XDG_RUNTIME_DIR, else a
// folder of this user's own under the temporary folder.
std::filesystem::path app_runtime_dir();

}  // namespace tarrow
