// Reporting operations that need only the C runtime: fixed messages on
// standard output and the two messages that carry a path on standard error.
// (exit_with_system_error, which asks Windows for the error text, lives in
// system_error.cpp; how a path is written, in message_path_*.cpp.)
#include "launcher/error_reporting.h"

#include <stdio.h>
#include <string.h>

#include "launcher/message_path.h"
#include "launcher/process_end.h"

// Writes a message whose format holds one "%ls": the fixed text around it
// byte for byte, the path whole in its place.
static void write_message_with_path(FILE *stream, const char *format, const wide_unit *path)
{
    const char *insert = strstr(format, "%ls");
    if (insert == NULL) {
        fputs(format, stream);
        return;
    }
    fwrite(format, 1, (size_t)(insert - format), stream);
    write_message_path(stream, path);
    fputs(insert + 3, stream);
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
