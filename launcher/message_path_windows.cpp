// write_message_path on Windows: a console stream gets the console's output
// code page, any other stream (a file, a pipe) the ANSI code page, the one
// programs reading our output assume. The C runtime's %ls would stop at the
// first character beyond its own locale's and print the rest of the line, so
// a path under C:\Users\Иван came out as 'C:\Users\', a different folder.
//
// Unpaired surrogates are no character in any code page and become '?'
// first; best-fit mapping is refused, since it would turn a character into a
// different real one ('∖' into '\').
#include "launcher/message_path.h"

#include <io.h>
#include <windows.h>

#include "launcher/platform.h"

// Units converted per step; a step never ends between the halves of a
// surrogate pair, so it may take one unit more.
static const size_t step_units = 64;
// Bytes a step may take: four per unit covers every code page (GB18030's
// four-byte forms included), and the stateful ISO 2022 pages add shift
// sequences around runs; sixteen per unit leaves room for those.
static const size_t step_bytes = (step_units + 1) * 16;

static UINT code_page_for(FILE *stream)
{
    HANDLE handle = (HANDLE)_get_osfhandle(_fileno(stream));
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && handle != NULL && platform.GetConsoleMode(handle, &mode))
        return platform.GetConsoleOutputCP();
    return platform.GetACP();
}

// WideCharToMultiByte takes neither a default character nor
// WC_NO_BEST_FIT_CHARS for these; they carry every character (UTF-8,
// GB18030) or substitute the system's own default character themselves.
static bool takes_default_character(UINT code_page)
{
    return !(code_page == CP_UTF7 || code_page == CP_UTF8 || code_page == 54936 || code_page == 42 ||
             (code_page >= 50220 && code_page <= 50229) || (code_page >= 57002 && code_page <= 57011));
}

static bool is_high_surrogate(wide_unit unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
static bool is_low_surrogate(wide_unit unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Copies one step of units from path into step, unpaired surrogates as '?';
// returns the units taken.
static size_t take_step(const wide_unit *path, wide_unit *step)
{
    size_t taken = 0;
    while (path[taken] != 0 && taken < step_units) {
        wide_unit unit = path[taken];
        if (is_high_surrogate(unit) && is_low_surrogate(path[taken + 1])) {
            step[taken] = unit;
            step[taken + 1] = path[taken + 1];
            taken += 2;
        } else {
            step[taken] = is_high_surrogate(unit) || is_low_surrogate(unit) ? (wide_unit)'?' : unit;
            taken++;
        }
    }
    return taken;
}

// The step as ASCII with '?' for everything else, when the code page itself
// cannot be used.
static int ascii_fallback(const wide_unit *step, size_t units, char *bytes)
{
    int written = 0;
    for (size_t i = 0; i < units; i++) {
        if (is_high_surrogate(step[i]) && i + 1 < units && is_low_surrogate(step[i + 1]))
            i++;
        bytes[written++] = step[i] < 0x80 ? (char)step[i] : '?';
    }
    return written;
}

void write_message_path(FILE *stream, const wide_unit *path)
{
    UINT code_page = code_page_for(stream);
    bool substitute = takes_default_character(code_page);
    DWORD flags = substitute ? WC_NO_BEST_FIT_CHARS : 0;
    const char *default_character = substitute ? "?" : NULL;

    wide_unit step[step_units + 1];
    char bytes[step_bytes];
    while (*path != 0) {
        size_t units = take_step(path, step);
        path += units;
        int written = WideCharToMultiByte(code_page, flags, step, (int)units, bytes, (int)sizeof bytes,
                                          default_character, NULL);
        if (written <= 0)
            written = ascii_fallback(step, units, bytes);
        fwrite(bytes, 1, (size_t)written, stream);
    }
}
