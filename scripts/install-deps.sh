#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Tarrow Studio
# need. Does nothing when every package is already present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libsqlite3-dev sqlite3 nlohmann-json3-dev libicu-dev zlib1g-dev libdeflate-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libbrotli-dev libssl-dev libcpp-httplib-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev
  chromium xvfb
  # The control-surface script's tests run it under Python 3.
  python3
  # Tesseract's headers need a libcurl flavour: name the OpenSSL one, or apt
  # may pick another that later conflicts with it.
  libx11-dev libcurl4-openssl-dev libtesseract-dev tesseract-ocr-eng
  # Listening copies: FFmpeg's libraries decode mixes, LAME encodes MP3s; the
  # command-line tools check the results in tests and benchmarks.
  libavformat-dev libavcodec-dev libavutil-dev libmp3lame-dev
  ffmpeg lame zip unzip
  # Sharing: the share service over HTTPS (libcurl above), pairing QR codes
  # and reading share bundles.
  libqrencode-dev libzip-dev
  # The Report's printable report: its PDF is read back and its first page
  # drawn as a picture in the page's tests.
  poppler-utils
)
# The page builds with the machine's own Node.js (20 or later) when it has
# one; Debian's is added only where there is none.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
