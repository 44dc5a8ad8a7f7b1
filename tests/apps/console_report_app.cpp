// Test application for the console build: run_code writes a line to its
// standard output and returns a status wider than 8 bits, so a Windows-side
// parent can see both arrive whole.
#include <windows.h>

extern "C" __declspec(dllexport) int run_code(int, wchar_t **, const wchar_t *)
{
    static const char line[] = "console application ran\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, sizeof line - 1, &written, NULL);
    return 0x12345;
}
