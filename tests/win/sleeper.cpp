// Test helper: a process of an executable other than the test's own that
// stays alive for a while. "sleeper.exe MS STATUS" sleeps MS milliseconds,
// then exits with STATUS, so a status of 0 only ever comes from a terminate
// when STATUS is not 0.
#include <windows.h>

#include <stdlib.h>

int main(int argc, char **argv)
{
    DWORD sleep_ms = argc > 1 ? strtoul(argv[1], NULL, 10) : 0;
    int status = argc > 2 ? atoi(argv[2]) : 0;
    Sleep(sleep_ms);
    return status;
}
