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

}  // namespace tarrow
