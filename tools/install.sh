#!/usr/bin/env bash
# Installs what the build, the demo and the tests need on Debian 12, and
# nothing when it is all there already. Run as root (or through sudo).
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake pkg-config git
  libcurl4-openssl-dev libboost-dev liburiparser-dev nlohmann-json3-dev
  libexpat1-dev zlib1g-dev
  libavformat-dev libavcodec-dev libswresample-dev libswscale-dev libavutil-dev
  googletest libgtest-dev
  clang libclang-rt-14-dev
  nodejs
  chromium ffmpeg xvfb nginx
  # the Windows build (make windows; nasm for FFmpeg's and x264's assembly) and its tests under Wine
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev nasm wine64
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
  # Debian starts nginx on install; the benchmarks run their own copy.
  if printf '%s\n' "${missing[@]}" | grep -qx nginx; then
    $SUDO systemctl disable --now nginx >/dev/null 2>&1 || $SUDO service nginx stop >/dev/null 2>&1 || true
  fi
fi

command -v npm >/dev/null || { echo 'npm is missing: install Node.js 20 with npm' >&2; exit 1; }

# The pinned player libraries and the test tools. npm ci only when the lock
# changed since the last install.
if [ ! -f node_modules/.package-lock.json ] || ! cmp -s package-lock.json node_modules/.tavrin-lock; then
  npm ci --no-audit --no-fund
  cp package-lock.json node_modules/.tavrin-lock
fi

# Test media for the sample provider (ffmpeg; only when missing or outdated).
node tools/media.js
