// A small program that calls one reporting operation as its arguments say,
// so the tests can watch what reaches standard output, standard error and
// the exit status:
//   error_probe system CODE TEXT | message TEXT | open-failure PATH |
//               template TEXT | overflow
#include <stdlib.h>
#include <wchar.h>

#include "launcher/error_reporting.h"
#include "launcher/wide_text.h"

static char narrow_text[1024];

static const char *narrow(const wchar_t *text)
{
    size_t i = 0;
    for (; text[i] != 0 && i + 1 < sizeof narrow_text; i++)
        narrow_text[i] = (char)text[i];
    narrow_text[i] = 0;
    return narrow_text;
}

int wmain(int argc, wchar_t **argv)
{
    if (argc >= 4 && wcscmp(argv[1], L"system") == 0)
        exit_with_system_error(narrow(argv[3]), wcstoul(argv[2], NULL, 0));
    if (argc >= 3 && wcscmp(argv[1], L"message") == 0)
        exit_with_message(narrow(argv[2]));
    if (argc >= 3 && wcscmp(argv[1], L"open-failure") == 0)
        exit_with_open_failure(argv[2]);
    if (argc >= 3 && wcscmp(argv[1], L"template") == 0)
        abort_template_error(argv[2]);
    if (argc >= 2 && wcscmp(argv[1], L"overflow") == 0) {
        wide_unit small[4];
        bounded_copy(small, 4, L"abcd");
    }
    return 100;
}
