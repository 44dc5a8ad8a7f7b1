// exit_with_system_error for the native builds of the pure logic (tests and
// fuzzers): the same line, with the C library's text for the code.
#include <stdio.h>
#include <string.h>

#include "launcher/error_reporting.h"
#include "launcher/process_end.h"

void exit_with_system_error(const char *text, unsigned long code)
{
    fprintf(stderr, "%s ([Error %ld] %s)\n", text, (long)(int)code, strerror((int)code));
    end_process(failure_exit_status);
}
