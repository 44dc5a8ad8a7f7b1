#!/usr/bin/env bash
# Builds zstd's static libraries for the Windows target from Debian's own
# `zstd` source package: the decompression-only one the launcher links, and
# the full one with the multi-threaded compressor (zstd's own Windows threads)
# for the packer built for Windows.
#
# Debian ships no mingw build of zstd, and apt needs a deb-src entry to fetch
# the source. Rather than touching the machine's apt configuration or naming
# any mirror here, we derive a private deb-src list from the machine's own
# Debian sources (same URIs, suites, components and keyring) and point apt at
# it with private list and cache directories inside the build tree.
#
# Usage: build-zstd-win.sh OUT_DIR   (leaves OUT_DIR/lib/libzstd.a and
#                                      OUT_DIR/include/{zstd.h,zstd_errors.h},
#                                      the full library the same way in
#                                      OUT_DIR/full)
set -euo pipefail

out=$(realpath -m "$1")
stamp="$out/.built"
[ -f "$stamp" ] && [ -f "$out/lib/libzstd.a" ] && [ -f "$out/full/lib/libzstd.a" ] && exit 0

work="$out/work"
apt_dir="$work/apt"
rm -rf "$work"
mkdir -p "$apt_dir" "$out/lib" "$out/include" "$out/full/lib" "$out/full/include"

# One candidate source list per stanza or line of the machine's own Debian
# sources, turned into deb-src. They are tried one at a time: an archive may
# list a source version whose files it does not serve, and apt would not fall
# back to another archive by itself.
n=0
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  while IFS= read -r -d '' stanza; do
    grep -qi '^URIs:.*debian' <<<"$stanza" || continue
    n=$((n + 1)); mkdir -p "$apt_dir/c$n"
    sed -E 's/^Types:.*/Types: deb-src/' <<<"$stanza" > "$apt_dir/c$n/deb-src.sources"
  done < <(awk 'BEGIN { RS = ""; ORS = "\0" } /^Types:|\nTypes:/ { print $0 "\n" }' "$f")
done
if [ -f /etc/apt/sources.list ]; then
  while read -r line; do
    n=$((n + 1)); mkdir -p "$apt_dir/c$n"
    printf '%s\n' "$line" > "$apt_dir/c$n/deb-src.list"
  done < <(sed -nE 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' /etc/apt/sources.list)
fi
[ "$n" -gt 0 ] || { echo "build-zstd-win: no Debian sources found under /etc/apt" >&2; exit 1; }

fetched=
for c in "$apt_dir"/c*; do
  apt_opts=(
    -o "Dir::Etc::SourceList=/dev/null"
    -o "Dir::Etc::SourceParts=$c"
    -o "Dir::State::Lists=$c/lists"
    -o "Dir::Cache=$c/cache"
    -o "APT::Sandbox::User=root"
  )
  mkdir -p "$c/lists/partial" "$c/cache/archives/partial"
  apt-get "${apt_opts[@]}" -q update >/dev/null 2>&1 || continue
  rm -rf "$work/src" && mkdir -p "$work/src"
  if (cd "$work/src" && apt-get "${apt_opts[@]}" -q source --download-only zstd >/dev/null 2>&1); then
    fetched=yes
    break
  fi
done
[ -n "$fetched" ] || { echo "build-zstd-win: could not download Debian's zstd source package" >&2; exit 1; }

dsc=$(ls "$work"/src/*.dsc | head -n 1)
(cd "$work/src" && dpkg-source --no-check -x "$(basename "$dsc")" tree >/dev/null)

lib="$work/src/tree/lib"
toolchain=(CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar ZSTD_LEGACY_SUPPORT=0)
make -C "$lib" -j"$(nproc)" "${toolchain[@]}" \
  ZSTD_LIB_COMPRESSION=0 ZSTD_LIB_DICTBUILDER=0 \
  libzstd.a >/dev/null
cp "$lib/libzstd.a" "$out/lib/"
cp "$lib/zstd.h" "$lib/zstd_errors.h" "$out/include/"

# The same library with compression, multi-threaded (the -mt target defines
# ZSTD_MULTITHREAD). Each configuration builds its objects apart, so the
# first build's objects are not reused.
rm -f "$lib/libzstd.a"
make -C "$lib" -j"$(nproc)" "${toolchain[@]}" \
  ZSTD_LIB_DICTBUILDER=0 \
  libzstd.a-mt >/dev/null
cp "$lib/libzstd.a" "$out/full/lib/"
cp "$lib/zstd.h" "$lib/zstd_errors.h" "$out/full/include/"
basename "$dsc" .dsc > "$out/VERSION"
rm -rf "$work"
touch "$stamp"
