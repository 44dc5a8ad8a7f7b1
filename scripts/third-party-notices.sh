#!/usr/bin/env bash
# Writes THIRD-PARTY-NOTICES: the licence texts of what a packed executable
# carries besides Ombrix's own code, each taken whole from the Debian
# copyright file of the package it is built from (installed by
# scripts/install-deps.sh). The launcher links statically zstd's
# decompressor (built from Debian's zstd source package, whose copyright
# file libzstd-dev installs), the mingw-w64 runtime and winpthreads
# (mingw-w64-x86-64-dev), and GCC's runtime libraries libgcc and libstdc++
# (gcc-mingw-w64-base); ombrix-pack itself links only shared system
# libraries on Linux. Run again after a package upgrade.
#
#   scripts/third-party-notices.sh > THIRD-PARTY-NOTICES
set -euo pipefail

components=(
  "zstd (the launcher's decompressor)|libzstd-dev"
  "mingw-w64 runtime and winpthreads (linked into every launcher)|mingw-w64-x86-64-dev"
  "GCC runtime libraries libgcc and libstdc++ (linked into every launcher)|gcc-mingw-w64-base"
)

cat <<'HEADER'
Third-party notices

Every executable that ombrix-pack makes carries, besides Ombrix's own code
(see LICENSE), parts of the software below, linked statically. Each
section is the Debian copyright file of the package the part is built
from, unchanged.
HEADER
for component in "${components[@]}"; do
  what=${component%%|*}
  package=${component##*|}
  version=$(dpkg-query -W -f='${Version}' "$package")
  printf '\n\n==============================================================================\n'
  printf '%s\nDebian package %s %s, /usr/share/doc/%s/copyright\n' "$what" "$package" "$version" "$package"
  printf '==============================================================================\n\n'
  cat "/usr/share/doc/$package/copyright"
done
