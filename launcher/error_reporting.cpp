// Reporting operations that need only the C runtime: fixed messages on
// standard output and the two messages that carry a path on standard error.
// (exit_with_system_error, which asks Windows for the error text, lives in
// system_error.cpp.)
#include "launcher/error_reporting.h"

#include <stdio.h>

#include "launcher/process_end.h"

// Writes a wide path into a message. On Windows this is the C runtime's %ls;
// the native builds used for fuzzing have 16-bit units that %ls cannot take,
// so they write ASCII as is and anything else as '?'.
static void write_message_with_path(FILE *stream, const char *format, const wide_unit *path)
{
#ifdef _WIN32
    fprintf(stream, format, path);
#else
    char narrow[4096 * 2];
    size_t n = 0;
    for (; *path != 0 && n + 1 < sizeof narrow; path++)
        narrow[n++] = *path < 0x80 ? (char)*path : '?';
    narrow[n] = 0;
    // The formats hold exactly one %ls; print it as %s.
    char narrow_format[128];
    size_t f = 0;
    for (const char *p = format; *p != 0 && f + 1 < sizeof narrow_format; p++) {
        if (p[0] == '%' && p[1] == 'l' && p[2] == 's') {
            narrow_format[f++] = '%';
            narrow_format[f++] = 's';
            p += 2;
        } else {
            narrow_format[f++] = *p;
        }
    }
    narrow_format[f] = 0;
    fprintf(stream, narrow_format, narrow);
#endif
}

void exit_with_message(const char *text)
{
    puts(text);
    end_process(failure_exit_status);
}

void abort_template_error(const wide_unit *template_text)
{
    write_message_with_path(stderr, MESSAGE_TEMPLATE_EXPANSION, template_text);
    fflush(stderr);
    end_process_abnormally();
}

void exit_with_open_failure(const wide_unit *path)
{
    write_message_with_path(stderr, MESSAGE_OPEN_FOR_WRITING, path);
    end_process(failure_exit_status);
}
