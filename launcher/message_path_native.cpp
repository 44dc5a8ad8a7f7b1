// write_message_path for the native builds of the pure logic (tests and
// fuzzers): ASCII as it is, any other character as one '?'.
#include "launcher/message_path.h"

void write_message_path(FILE *stream, const wide_unit *path)
{
    for (; *path != 0; path++) {
        bool pair = *path >= 0xD800 && *path <= 0xDBFF && path[1] >= 0xDC00 && path[1] <= 0xDFFF;
        fputc(*path < 0x80 ? (char)*path : '?', stream);
        if (pair)
            path++;
    }
}
