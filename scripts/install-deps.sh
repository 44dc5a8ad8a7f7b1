#!/usr/bin/env bash
# Installs, with apt, every Debian package the build and the tests need.
# Idempotent: a package already installed is left alone, and apt's lists are
# refreshed only when something is actually missing.
set -euo pipefail

packages=(
  make cmake g++ pkg-config
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine64
  libzstd-dev zstd
  googletest dpkg-dev
  clang libclang-rt-14-dev
  libstb-dev
  # Only the icon tests: fixtures and read-back with image code other than
  # ombrix-pack's own.
  libpng-dev libgdk-pixbuf-2.0-dev zlib1g-dev
  python3
  osslsigncode openssl
  strace
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
