// widen_narrow_text: each byte is converted on its own as a one-byte string,
// so every byte gives exactly one unit. The launcher never changes the C
// runtime's locale; under the default "C" locale a byte becomes the unit of
// the same value (msvcrt maps all 256 bytes; glibc, in the native builds,
// only ASCII).
#include "paths/text_widening.h"

#include <stdlib.h>
#include <wchar.h>

#include "launcher/process_end.h"

// Room mbstowcs may use for one byte: the unit and a spare, so a conversion
// that would give more than one unit shows as a count other than 1.
static const size_t widened_byte_units = 2;

void widen_narrow_text(wide_unit *buffer, size_t capacity, const char *text)
{
    wide_builder builder;
    builder_start(&builder, buffer, capacity);
    for (; *text != 0; text++) {
        const char one_byte[2] = {*text, 0};
        wchar_t converted[widened_byte_units] = {0, 0};
        if (mbstowcs(converted, one_byte, widened_byte_units) != 1)
            end_process_abnormally();
#if WCHAR_MAX > 0xFFFF
        // Native builds have 32-bit wchar_t; a unit must fit in 16 bits.
        if ((unsigned long)converted[0] > 0xFFFF)
            end_process_abnormally();
#endif
        builder_append_unit(&builder, (wide_unit)converted[0]);
    }
}
