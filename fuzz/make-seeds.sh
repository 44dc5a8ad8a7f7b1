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

# ---- icon_images: the file. Small images of every kind the reader takes,
# written by python3's zlib and struct (a JPEG comes from the regression
# input, whose only fault is one Huffman table).
mkdir -p "$here/corpus/icon_images"
python3 - "$here/corpus/icon_images" <<'PYTHON'
import struct, sys, zlib
out = sys.argv[1]
size = 8
# Four quadrants: red, green, blue and transparent white.
def colour(x, y):
    return [(255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), (255, 255, 255, 0)][(x >= 4) + 2 * (y >= 4)]
def write(name, data):
    with open(f"{out}/{name}", "wb") as f:
        f.write(data)
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
def png(interlaced=False):
    raw = b"".join(b"\0" + b"".join(bytes(colour(x, y)) for x in range(size)) for y in range(size))
    if interlaced:  # Adam7 of an 8 x 8 image: one pixel row per pass line
        passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
        raw = b"".join(b"\0" + b"".join(bytes(colour(x, y)) for x in range(x0, size, dx))
                       for x0, y0, dx, dy in passes for y in range(y0, size, dy))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 1 if interlaced else 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
def dib(bits):
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bits, 0, 0, 0, 0, 0, 0)
    palette = b"".join(bytes((c[2], c[1], c[0], 0)) for c in (colour(0, 0), colour(4, 0), colour(0, 4), colour(4, 4)))
    rows = b""
    for y in reversed(range(size)):
        if bits == 32:
            rows += b"".join(bytes((c[2], c[1], c[0], c[3])) for c in (colour(x, y) for x in range(size)))
        else:  # 8 bits: the quadrant's palette index
            rows += bytes((x >= 4) + 2 * (y >= 4) for x in range(size))
    mask = b"".join(bytes((0x0F if y >= 4 else 0, 0, 0, 0)) for y in reversed(range(size)))
    return header + (palette + b"\0" * 1008 if bits == 8 else b"") + rows + mask
def ico(images):
    directory, data, offset = b"", b"", 6 + 16 * len(images)
    for side, image in images:
        directory += struct.pack("<BBBBHHII", side % 256, side % 256, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return struct.pack("<HHH", 0, 1, len(images)) + directory + data
pixels_bgr = b"".join(b"".join(bytes((c[2], c[1], c[0])) for c in (colour(x, y) for x in range(size)))
                      for y in reversed(range(size)))
write("quadrants.png", png())
write("quadrants-interlaced.png", png(True))
write("quadrants.ico", ico([(8, dib(32)), (16, png()), (8, dib(8))]))
write("quadrants.bmp", b"BM" + struct.pack("<IHHI", 54 + len(pixels_bgr), 0, 0, 54) +
      struct.pack("<IiiHHIIiiII", 40, size, size, 1, 24, 0, len(pixels_bgr), 0, 0, 0, 0) + pixels_bgr)
tga_pixels = b"".join(bytes((c[2], c[1], c[0], c[3])) for y in range(size) for c in (colour(x, y) for x in range(size)))
write("quadrants.tga", struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, size, size, 32, 0x28) + tga_pixels)
# Run-length encoded: each row is two runs of four pixels.
runs = b"".join(bytes((0x83, c[2], c[1], c[0], c[3])) for y in range(size) for c in (colour(0, y), colour(4, y)))
write("quadrants-rle.tga", struct.pack("<BBBHHBHHHHBB", 0, 0, 10, 0, 0, 0, 0, 0, size, size, 32, 0x28) + runs)
# A GIF whose LZW data sends a clear code before every two pixels (3-bit codes).
codes, bits, count, data = [], 0, 0, bytearray()
for n in range(size * size):
    if n % 2 == 0:
        codes.append(4)
    x, y = n % size, n // size
    codes.append((x >= 4) + 2 * (y >= 4))
for code in codes + [5]:
    bits |= code << count
    count += 3
    while count >= 8:
        data.append(bits & 0xFF)
        bits >>= 8
        count -= 8
if count:
    data.append(bits)
gif = b"GIF89a" + struct.pack("<HHBBB", size, size, 0x81, 0, 0) + bytes((255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255))
gif += bytes((0x21, 0xF9, 4, 1, 0, 0, 3, 0)) + b"\x2C" + struct.pack("<HHHHB", 0, 0, size, size, 0) + b"\x02"
write("quadrants.gif", gif + bytes((len(data),)) + bytes(data) + b"\0\x3B")
PYTHON
