#!/usr/bin/env bash
# Writes the committed seed corpora (fuzz/corpus/HARNESS/*), a handful of
# small inputs per harness in each harness's input layout (described at the
# top of its source). Payload seeds are made by the payload writer through
# payload-fixture, launcher template seeds by the mingw-w64 compiler. Run it
# again after changing an input layout; inputs the fuzzer found (crash-*,
# leak-*) are regression inputs and are left alone.
#
#   fuzz/make-seeds.sh HOST_BIN   (the host build's bin/, with payload-fixture)
set -euo pipefail
host_bin=${1:?usage: make-seeds.sh HOST_BIN}
here=$(cd "$(dirname "$0")" && pwd)
fixture="$host_bin/payload-fixture"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Little-endian numbers and UTF-16LE text, as bytes on standard output.
le() {  # le BYTES VALUE
  local i
  for ((i = 0; i < $1; i++)); do
    printf "\\x$(printf %02x $((($2 >> (8 * i)) & 255)))"
  done
}
utf16() { printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE; }
entry() { utf16 "$1"; le 2 0; le 8 "${#2}"; printf '%s' "$2"; }  # entry NAME CONTENT
end_marker() { le 2 0; }

seed() {  # seed HARNESS NAME: standard input becomes the seed
  mkdir -p "$here/corpus/$1"
  cat >"$here/corpus/$1/$2"
}

# ---- payload_walk: options byte, then a payload (bit 0 clear) ...
payload() {  # payload NAME OPTIONS FIXTURE-ARGS...
  local name=$1 options=$2
  shift 2
  "$fixture" "$@" -o "$work/$name"
  { le 1 "$options"; cat "$work/$name"; } | seed payload_walk "$name"
}
payload two-files 0x00 --window-log 17 --text 'main.dll=MZ main' --text 'lib\data.txt=hello'
payload deep-missing-dirs 0x10 --window-log 17 --text 'a\b\c\d.txt=deep' --text 'empty=' --text 'a\b\e=x'
payload chunk-edges 0x20 --pattern 'big.bin=300000' --pattern 'exact.bin=32768' --pattern 'over.bin=32769'
payload relaunched-copy 0x02 --text 'app\main.dll=MZ' --text 'other=never read'
payload long-target 0x04 --window-log 17 --text 'short=1' --text "$(printf 'n%.0s' {1..120})=2"
payload window-2-28 0x00 --window-log 28 --text 'main.dll=MZ'
payload no-end-marker 0x00 --window-log 17 --no-end-marker --text 'main.dll=MZ'
payload only-end-marker 0x00 --window-log 17
payload cut-frame 0x00 --window-log 17 --cut-frame 20 --pattern 'main.dll=5000'
payload other-header 0x00 --header 4B415A --text 'main.dll=MZ'

# ... or (bit 0 set) a frame byte and the archive stream itself.
stream() {  # stream NAME OPTIONS FRAME: standard input is the stream
  { le 1 "$2"; le 1 "$3"; cat; } | seed payload_walk "$1"
}
{ entry 'main.dll' 'MZ'; entry 'sub\x.txt' 'text'; end_marker; } | stream stream-two-entries 0x01 0x15
{ entry 'ok' ''; entry 'a\..\b' 'x'; end_marker; } | stream stream-unsafe-name 0x01 0x00
{ entry 'C:x' ''; end_marker; } | stream stream-drive-name 0x01 0x00
{ entry "$(printf 'a%.0s' {1..1023})" 'fits'; end_marker; } | stream stream-name-1023 0x01 0x00
{ entry "$(printf 'a%.0s' {1..1024})" 'too long'; end_marker; } | stream stream-name-1024 0x01 0x00
{ utf16 'big'; le 2 0; le 8 $((1 << 40)); printf 'only this'; } | stream stream-size-past-end 0x01 0x0b
{ entry 'x' 'a'; entry 'x' 'b'; end_marker; } | stream stream-same-name-twice 0x01 0x2c

# ---- path_template: flags, capacity, pid, time, counter, then texts.
template() {  # template NAME FLAGS CAPACITY TEXTS...: texts separated by NUL
  local name=$1 flags=$2 capacity=$3
  shift 3
  {
    le 1 "$flags"; le 2 "$capacity"; le 4 4242; le 8 132682857123456789; le 8 81985529216486895
    local first=1 text
    for text in "$@"; do
      [ $first -eq 1 ] || printf '\0'
      first=0
      printf '%s' "$text"
    done
  } | seed path_template "$name"
}
folders=('C:\App\Tool.EXE' 'C:\Temp\' 'C:\Users\me' 'C:\Users\me\AppData\Local\')
template default-target 0 4096 '{TEMP}\onefile_{PID}_{TIME_US}_{RANDOM}' "${folders[@]}"
template relaunched-copy 0 4096 '{TEMP}\onefile_{PID}_{TIME_US}_{RANDOM}' "${folders[@]}" \
  '0123' 'IQHFT9HQGrI' '345678' '132682857123456789'
template program-parts 0 64 '{PROGRAM_BASE}|{PROGRAM_DIR}|{program}' "${folders[@]}"
template folders-and-time 0 4096 '{HOME}\{CACHE_DIR}\\{TIME}.{TIME_US}' "${folders[@]}"
template parser-corners 0 4096 '{A{TEMP}x{}{' "${folders[@]}"
template capacity-four 0 4 'abcd' "${folders[@]}"
template lookups-fail 15 4096 '{TEMP}{HOME}{PROGRAM}' "${folders[@]}"
template parent-not-digits 0 4096 '{PID}' "${folders[@]}" '12a'
template tokens-not-published-form 0 4096 '{TEMP}\onefile_{PID}_{TIME_US}_{RANDOM}' "${folders[@]}" \
  '77' 'x\..\..\Public' '0\..'
template name-1023-units 0 4096 "{$(printf 'N%.0s' {1..1023})}{TEMP}" "${folders[@]}"
template name-1024-units 0 4096 "{$(printf 'N%.0s' {1..1024})}{TEMP}" "${folders[@]}"

# ---- argument_quoting: buffer choice, then arguments separated by NUL.
arguments() {  # arguments NAME CAPACITY ARGS...
  local name=$1 capacity=$2
  shift 2
  {
    le 1 "$capacity"
    local first=1 argument
    for argument in "$@"; do
      [ $first -eq 1 ] || printf '\0'
      first=0
      printf '%s' "$argument"
    done
  } | seed argument_quoting "$name"
}
arguments whole-line 0 'C:\Apps\My Tool\tool.exe' 'one' 'a b' 'x"y' 'C:\out dir\'
arguments backslash-runs 0 'C:\t.exe' 'a\"b' 'a\\\"b c' 'end\\' '\\server\share x' '"' '""' ''
arguments control-units 0 'C:\t.exe' "$(printf 'a\tb')" "$(printf 'a\nb')" "$(printf 'a\vb')" "$(printf 'a\rb')" ' '
arguments small-buffer 24 'C:\Apps\My Tool\tool.exe' 'a b' 'c'
{ le 1 0; printf 'C:\\t.exe\0'; printf '\xff\x3d\xd8\xff\x00\xde \xe9\0\xff\x00\xdc\xff\x00\xd8'; } |
  seed argument_quoting surrogates

# ---- random_token: counter, address, process id, seed.
token() { { le 8 "$2"; le 8 "$3"; le 4 "$4"; le 4 "$5"; } | seed random_token "$1"; }
token seed-one 0 0 1 1
token cancels-to-zero 0 $((0x1234567800000000)) $((0x12345678)) 0
token mixed 81985529216486895 140737488347136 4242 $((0xFFFFFFFF))

# ---- pe_reader: mode byte 0x00 and a file, or 0x01 and a layout.
# Files: small stripped mingw-w64 binaries (exports, imports, an executable).
pe_file() {  # pe_file NAME GCC-ARGS...: the source comes on standard input
  local name=$1
  shift
  cat >"$work/$name.c"
  x86_64-w64-mingw32-gcc-posix -s -Os "$work/$name.c" "$@" -o "$work/$name.bin"
  { le 1 0; cat "$work/$name.bin"; } | seed pe_reader "$name"
}
printf '__declspec(dllexport) int run_code(int c, void *v, void *p) { return c; }\n%s\n' \
  'int __stdcall DllMainCRTStartup(void *a, unsigned b, void *c) { return 1; }' |
  pe_file dll-nostdlib -shared -nostdlib -Wl,--no-insert-timestamp
printf '#include <windows.h>\n__declspec(dllexport) int f(void) { return (int)GetTickCount(); }\n%s\n' \
  'int __stdcall DllMainCRTStartup(void *a, unsigned b, void *c) { return 1; }' |
  pe_file dll-kernel32 -shared -nostdlib -Wl,--no-insert-timestamp -lkernel32
printf '#include <windows.h>\nvoid start(void) { ExitProcess(MessageBoxA(0, "", "", 0)); }\n' |
  pe_file exe-two-imports -nostdlib -e start -Wl,--no-insert-timestamp -lkernel32 -luser32
# Layouts: flags, then imports, delay-loaded DLLs and exports as counted texts.
layout() {  # layout NAME FLAGS: standard input is the three lists
  { le 1 1; le 1 "$2"; cat; } | seed pe_reader "$1"
}
{ printf '\x02KERNEL32.dll\0helper.dll\0'; printf '\x01delayed.dll\0'; printf '\x01run_code\0'; } |
  layout layout-every-table 0x01
{ printf '\x01kernel32.dll\0'; printf '\x01ws2_32.dll\0'; printf '\x00'; } | layout layout-pe32-addresses 0x00
{ printf '\x00\x00\x00'; } | layout layout-empty 0x03
{ printf '\x01a.dll\0\x00\x00'; printf '\x10\x02\x00\x70\x02\xff\x00'; } | layout layout-damaged 0x01

# ---- launcher_template: tiny templates, linked as the real ones are (the
# payload's section placed by the same script) around a few bytes of code
# that address the payload, with file alignment 512 to keep them small.
source_dir=$(cd "$here/.." && pwd)
cat >"$work/tiny.c" <<'C'
extern const unsigned char payload_start[];
extern const unsigned long long payload_length;
const void *const kept[] = {payload_start, &payload_length};
int entry(void) { return (int)payload_length + payload_start[0] + (kept[0] != 0); }
C
tiny_template() {  # tiny_template NAME LINK-OPTIONS...
  local name=$1
  shift
  x86_64-w64-mingw32-gcc-posix -O1 -nostdlib -e entry -s "$@" \
    -Wl,--no-insert-timestamp,--file-alignment,512 -Wl,-T,"$source_dir/payload/payload_section.ld" \
    "$work/tiny.c" "$source_dir/payload/payload_section.S" -o "$work/$name.exe"
  seed launcher_template "$name" <"$work/$name.exe"
}
tiny_template windowed -Wl,--subsystem,windows -Wl,--dynamicbase,--high-entropy-va,--nxcompat
tiny_template console -Wl,--subsystem,console -Wl,--dynamicbase,--high-entropy-va,--nxcompat
tiny_template no-relocations -Wl,--disable-dynamicbase,--disable-reloc-section
# Found by fuzzing: a template whose optional header counts no data
# directories, so a resource directory written there would not be seen.
lfanew=$(od -An -tu4 -j60 -N4 "$work/windowed.exe" | tr -d ' ')
cp "$work/windowed.exe" "$work/no-directories.exe"
printf '\0\0\0\0' | dd of="$work/no-directories.exe" bs=1 seek=$((lfanew + 24 + 108)) conv=notrunc status=none
seed launcher_template crash-no-directories-counted <"$work/no-directories.exe"
