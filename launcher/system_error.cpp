// exit_with_system_error: the caller's text with the system error code and
// the system's own US-English text for it, on standard error, status 2.
#include <stdio.h>

#include "launcher/error_reporting.h"
#include "launcher/platform.h"
#include "launcher/process_end.h"

// FORMAT_MESSAGE_ALLOCATE_BUFFER | IGNORE_INSERTS | FROM_SYSTEM
static const DWORD system_text_flags = 0x1300;
// English (United States), so the text does not depend on the user's locale.
static const DWORD system_text_language = 0x409;

void exit_with_system_error(const char *text, unsigned long code)
{
    char *system_text = NULL;
    DWORD length = platform.FormatMessageA(system_text_flags, NULL, code, system_text_language, (LPSTR)&system_text,
                                           0, NULL);
    if (length > 0 && system_text != NULL) {
        // System texts end in CR LF; trim every trailing CR and LF so the
        // line closes with ")" and one newline. The text is not released.
        for (DWORD i = length; i > 0; i--) {
            if (system_text[i - 1] != '\r' && system_text[i - 1] != '\n')
                break;
            system_text[i - 1] = 0;
        }
    }
    // With no system text for the code, the line keeps its form with an
    // empty text in its place.
    fprintf(stderr, "%s ([Error %ld] %s)\n", text, (long)(int)code,
            length > 0 && system_text != NULL ? system_text : "");
    end_process(failure_exit_status);
}
