#!/usr/bin/env bash
# `make demo`: packs the example application (examples/demo, staged in the
# distribution) into one executable with ombrix-pack, runs it under Wine with
# a few arguments, shows its output and exit status, and checks that the
# folder it was unpacked to is gone afterwards.
#
#   scripts/demo.sh DIST_DIR WORK_DIR
set -euo pipefail
dist=${1:?usage: demo.sh DIST_DIR WORK_DIR}
work=${2:?usage: demo.sh DIST_DIR WORK_DIR}
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}

app="$dist/share/ombrix/examples/demo"
exe="$work/ombrix-demo.exe"
mkdir -p "$work"

echo "== The application folder ($app):"
(cd "$app" && find . -type f | sort | sed 's|^\./|   |')

echo "== Packing it into one executable"
"$dist/bin/ombrix-pack" --quiet --name ombrix-demo -o "$exe" "$app"
echo "   $exe ($(stat -c %s "$exe") bytes)"

# One argument with spaces, one with double quotes, one ending in a backslash.
args=(hello "two words" 'say "hi"' 'C:\some dir\')
printf '== Running: wine ombrix-demo.exe'
printf ' %q' "${args[@]}"
printf '\n\n'
# Output goes to files, not pipes: Wine's service processes inherit the
# descriptors and would keep a pipe open after the program has ended.
set +e
(cd "$work" && wine ombrix-demo.exe "${args[@]}") >"$work/stdout.txt" 2>"$work/stderr.txt"
status=$?
set -e
tr -d '\r' <"$work/stdout.txt"
if [ -s "$work/stderr.txt" ]; then
  echo "-- standard error:"
  tr -d '\r' <"$work/stderr.txt"
fi
echo
echo "== Exit status: $status (a Unix shell sees its low 8 bits)"

# The folder the application reported, as a path inside the Wine prefix.
folder=$(tr -d '\r' <"$work/stdout.txt" | sed -n 's/^Unpacked to: //p')
if [ -z "$folder" ]; then
  echo "demo: the application did not run" >&2
  exit 1
fi
drive=$(printf '%s' "${folder:0:1}" | tr 'A-Z' 'a-z')
unix_folder="$WINEPREFIX/drive_$drive/$(printf '%s' "${folder:3}" | tr '\\' '/')"
if [ -e "$unix_folder" ]; then
  echo "demo: $folder is still there ($unix_folder)" >&2
  exit 1
fi
echo "== $folder is gone: the launcher removed it after the application ended."

if [ "$status" -ne "${#args[@]}" ]; then
  echo "demo: expected exit status ${#args[@]} (the argument count)" >&2
  exit 1
fi
