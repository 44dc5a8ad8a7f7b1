// Debian's header-only stb image libraries as ombrix-pack configures them:
// stb_image (decoding), stb_image_resize (scaling) and stb_image_write (PNG
// encoding). Include this header, never the stb headers themselves, so that
// every user sees the same configuration; stb_image_libraries.c compiles the
// implementations once.
#pragma once

// Only the decoders the icon reader offers: fewer formats guessed at, less
// code reading users' files.
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_ONLY_TGA
// Files are read by the caller; no floating-point (HDR) output.
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_WRITE_NO_STDIO
// The plain C decoders on every CPU: stb's SSE2 and NEON paths for JPEG are
// not promised to give the same pixels as the C one, and the same file must
// give the same icon wherever ombrix-pack runs.
#define STBI_NO_SIMD
// stbi_failure_reason() in words a user can act on ("Corrupt JPEG") rather
// than stb's terse codes.
#define STBI_FAILURE_USERMSG

#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>
