/*
 * Finds a page file's stored bytes by path, unpacks them and names their content type. The
 * functions share no state. A caller looks up the entry, decompresses its bytes only when plain
 * ones are needed, and takes the type from the entry's key, so that "/" is typed as "/index.html".
 */
#include "shell/page_assets.h"

#include <brotli/decode.h>

#include <memory>

namespace tarrow {

// The answer points into the array the table spans, so it stays valid as long as that array, not
// the table object.
const EmbeddedFile* find_embedded_file(const PageAssetTable& table, std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& file : table.files)
    if (file.key == path) return &file;
  return nullptr;
}

std::expected<std::string, std::string> brotli_decompress(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::unexpected(std::string("could not start the brotli decoder"));
  std::string out;
  size_t available_in = compressed.size();
  const auto* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  char buffer[1 << 16];
  // Each turn offers the whole 64 KiB buffer again, while the decoder itself moves next_in and
  // available_in forward.
  while (true) {
    size_t available_out = sizeof buffer;
    auto* next_out = reinterpret_cast<uint8_t*>(buffer);
    const auto result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Appended before the result is looked at, so the last, partly filled buffer is kept too.
    out.append(buffer, sizeof buffer - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // All the input was handed over at the start, so a wish for more means truncation; empty input
    // ends here as well.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
      return std::unexpected(std::string("the compressed page file is cut short"));
    return std::unexpected(std::string("the compressed page file is damaged: ") +
                           BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
  }
}

std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".woff2", "font/woff2"}, {".woff", "font/woff"}, {".ttf", "font/ttf"},
      {".json", "application/json"}, {".map", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".webp", "image/webp"},
      {".gif", "image/gif"}, {".ico", "image/x-icon"}, {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"}, {".wav", "audio/wav"}, {".mp3", "audio/mpeg"},
  };
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The name must be longer than the extension: "/assets/.js" leaves ".js" and falls through to
  // the default, while "app.js.map" matches ".map". Case counts.
  for (const auto& t : kTypes)
    if (name.size() > t.ext.size() && name.ends_with(t.ext)) return t.type;
  return "application/octet-stream";
}

}  // namespace tarrow
