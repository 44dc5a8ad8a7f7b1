#!/usr/bin/env bash
# Writes THIRD-PARTY-NOTICES: the licence texts of what a packed executable
# and ombrix-pack carry besides Ombrix's own code, each taken whole from the
# Debian copyright file of the package it is built from (installed by
# scripts/install-deps.sh). The launcher links statically zstd's
# decompressor (built from Debian's zstd source package, whose copyright
# file libzstd-dev installs), the mingw-w64 runtime and winpthreads
# (mingw-w64-x86-64-dev), and GCC's runtime libraries libgcc and libstdc++
# (gcc-mingw-w64-base). ombrix-pack compiles in the stb image libraries
# (libstb-dev) and otherwise links only shared system libraries on Linux.
# Run again after a package upgrade.
#
#   scripts/third-party-notices.sh > THIRD-PARTY-NOTICES
set -euo pipefail

components=(
  "zstd (the launcher's decompressor)|libzstd-dev"
  "mingw-w64 runtime and winpthreads (linked into every launcher)|mingw-w64-x86-64-dev"
  "GCC runtime libraries libgcc and libstdc++ (linked into every launcher)|gcc-mingw-w64-base"
  "stb image libraries stb_image, stb_image_resize and stb_image_write (compiled into ombrix-pack)|libstb-dev"
)

cat <<'HEADER'
Third-party notices

Besides Ombrix's own code (see LICENSE), every executable that ombrix-pack
makes and ombrix-pack itself carry parts of the software below, linked
statically; each section's title says which carries it. Each section is
the Debian copyright file of the package the part is built from,
unchanged.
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
