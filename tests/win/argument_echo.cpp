// Helper program for the quoting round trip and the launch tests: prints the
// C runtime's argument vector, one argument a line as hex UTF-16 units
// ("ARG=0061..."), after an "ARGC=n" line. With ARGUMENT_ECHO_EXIT_CODE set
// it prints nothing and exits with that code (decimal or 0x... hex).
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

int wmain(int argc, wchar_t **argv)
{
    wchar_t code[64];
    DWORD length = GetEnvironmentVariableW(L"ARGUMENT_ECHO_EXIT_CODE", code, 64);
    if (length > 0 && length < 64)
        ExitProcess((UINT)wcstoul(code, NULL, 0));

    std::string out = "ARGC=" + std::to_string(argc) + "\n";
    char unit[8];
    for (int i = 0; i < argc; i++) {
        out += "ARG=";
        for (const wchar_t *p = argv[i]; *p != 0; p++) {
            snprintf(unit, sizeof unit, "%04x", (unsigned)*p);
            out += unit;
        }
        out += "\n";
    }
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), (DWORD)out.size(), &written, NULL);
    return 0;
}
