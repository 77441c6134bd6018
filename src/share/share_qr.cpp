/*
 * Draws a text as a QR code in SVG. encode has libqrencode build the grid of modules, and
 * pairing_qr_svg scales the grid by a whole number and writes its dark modules into a single path
 * on a white background. The library's objects are held in unique_ptrs with their own deleters, so
 * they are freed on every return.
 */
#include "share/share_qr.h"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace tarrow {
namespace {

// Counted in modules, while kSmallestSide is in pixels.
constexpr int kQuietZone = 4;
constexpr int kSmallestSide = 240;

struct QrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};
struct InputFree {
  void operator()(QRinput* input) const { QRinput_free(input); }
};

std::expected<std::unique_ptr<QRcode, QrFree>, std::string> encode(std::string_view text) {
  // Cleared first so that a value left by an earlier call is not mistaken for the encoder's
  // reason.
  errno = 0;
  QRcode* code = nullptr;
  if (text.empty()) {
    // The encoder refuses empty data; an input without segments is the
    // same symbol: version 1 holding nothing.
    std::unique_ptr<QRinput, InputFree> input(QRinput_new2(0, QR_ECLEVEL_M));
    if (input) code = QRcode_encodeInput(input.get());
  } else {
    // The length is passed along, so a NUL inside the text does not end it. Version 0 lets the
    // library pick the smallest that fits.
    code = QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                             QR_ECLEVEL_M);
  }
  if (!code) {
    if (errno == ERANGE) return std::unexpected(std::string("data too long"));
    return std::unexpected(std::string(errno ? std::strerror(errno) : "the encoder failed"));
  }
  return std::unique_ptr<QRcode, QrFree>(code);
}

}  // namespace

std::expected<std::string, ShareServiceError> pairing_qr_svg(std::string_view text) {
  auto code = encode(text);
  if (!code) return std::unexpected(local_share_error("Couldn't make the code: " + code.error()));
  const int w = (*code)->width;
  const int n = w + 2 * kQuietZone;
  // Rounds up to whole pixels per module. A width of 21 gives n = 29 and u = (29 + 239) / 29 = 9,
  // so the side is 261; with 8 it would be 232, too small.
  const int u = std::max(1, (n + kSmallestSide - 1) / n);
  const std::string side = std::to_string(n * u);
  const std::string unit = std::to_string(u);

  std::string svg = R"(<?xml version="1.0" standalone="yes"?>)";
  svg += R"(<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width=")" + side + R"(" height=")" + side +
         R"(" viewBox="0 0 )" + side + " " + side + R"(" shape-rendering="crispEdges">)";
  svg += R"(<rect x="0" y="0" width=")" + side + R"(" height=")" + side + R"(" fill="#ffffff"/>)";
  svg += R"(<path fill="#000000" d=")";
  const unsigned char* modules = (*code)->data;
  for (int y = 0; y < w; ++y) {
    for (int x = 0; x < w; ++x) {
      // The lowest bit says whether a module is dark; the others describe its role in the symbol.
      if (!(modules[y * w + x] & 1)) continue;
      const std::string px = std::to_string((x + kQuietZone) * u);
      const std::string py = std::to_string((y + kQuietZone) * u);
      // The module at 0,0 with u = 9 becomes "M36 36h9v9H36V36".
      svg += "M" + px + " " + py + "h" + unit + "v" + unit + "H" + px + "V" + py;
    }
  }
  svg += R"("/></svg>)";
  return svg;
}

}  // namespace tarrow
