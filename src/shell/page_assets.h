// The page travels inside the program: every file of the page build,
// brotli-compressed at build time into a table keyed by its path ("/index.html",
// "/assets/…"). A client that takes brotli gets those bytes as they are; for
// any other a file is decompressed when first asked for.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarrow {

struct EmbeddedFile {
  std::string_view key;
  std::string_view brotli;
};

struct PageAssetTable {
  std::span<const EmbeddedFile> files;
  // "sha256-<base64>" of each script the policy covers.
  std::span<const std::string_view> script_digests;
};

// The table built into the program (generated at build time).
const PageAssetTable& embedded_page_assets();

inline constexpr std::string_view kBridgeScriptPath = "/__shell/bridge.js";

// The entry of `path`: "/" and "" mean "/index.html"; otherwise exact keys.
const EmbeddedFile* find_embedded_file(const PageAssetTable& table, std::string_view path);

std::expected<std::string, std::string> brotli_decompress(std::string_view compressed);

// The content type by extension (".js" is a script, so modules load).
std::string_view content_type_for(std::string_view path);

}  // namespace tarrow
