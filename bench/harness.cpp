// bench_harness: starts one program under measurement and records, in the
// file named on its command line, when the process was created and when it
// ended (the server's stamps), its exit code and the highest memory figures
// seen while polling it. The same file reaches the program and its own
// children through OMBRIX_BENCH_RECORD, so their lines land beside the
// harness's. A relaunched copy that left a handle to itself in the harness
// (copy_handle) gets its exit time recorded too.
//
//   bench_harness RECORD PROGRAM [ARGUMENT...]
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include <string>

#include "bench/record.h"

// Memory is polled while waiting: Wine reads the figures from the live Unix
// process, so a process that has ended reports none.
static const DWORD memory_poll_ms = 10;

// The value of a "name value" line in the record file, or 0.
static unsigned long long recorded_value(const wchar_t *record_path, const char *name)
{
    HANDLE file = CreateFileW(record_path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0,
                              NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    static char text[record_text_bytes * 8];
    DWORD length = 0;
    ReadFile(file, text, sizeof text - 1, &length, NULL);
    CloseHandle(file);
    text[length] = 0;
    size_t name_length = strlen(name);
    for (const char *line = text; *line != 0;) {
        if (strncmp(line, name, name_length) == 0 && line[name_length] == ' ')
            return strtoull(line + name_length + 1, NULL, 10);
        const char *next = strchr(line, '\n');
        if (next == NULL)
            break;
        line = next + 1;
    }
    return 0;
}

// The bench passes paths it made itself; none holds a quote.
static std::wstring quoted(const wchar_t *argument)
{
    return std::wstring(L"\"") + argument + L"\"";
}

int wmain(int argc, wchar_t **argv)
{
    if (argc < 3) {
        fputs("usage: bench_harness RECORD PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    wchar_t own_id[32];
    swprintf(own_id, sizeof own_id / sizeof own_id[0], L"%lu", GetCurrentProcessId());
    if (!SetEnvironmentVariableW(record_variable, argv[1]) || !SetEnvironmentVariableW(harness_variable, own_id))
        return 2;
    std::wstring command_line = quoted(argv[2]);
    for (int i = 3; i < argc; i++)
        command_line += L" " + quoted(argv[i]);

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    LARGE_INTEGER frequency, started, ended;
    QueryPerformanceFrequency(&frequency);
    bench_record record = {};
    record_add(&record, "run_start", now_ticks());
    QueryPerformanceCounter(&started);
    if (!CreateProcessW(argv[2], &command_line[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
        fprintf(stderr, "bench_harness: cannot start %ls (error %lu)\n", argv[2], GetLastError());
        return 2;
    }
    CloseHandle(process.hThread);

    unsigned long long peak_working_set = 0, peak_pagefile = 0;
    while (WaitForSingleObject(process.hProcess, memory_poll_ms) == WAIT_TIMEOUT) {
        PROCESS_MEMORY_COUNTERS counters = {};
        counters.cb = sizeof counters;
        if (GetProcessMemoryInfo(process.hProcess, &counters, sizeof counters)) {
            if (counters.PeakWorkingSetSize > peak_working_set)
                peak_working_set = counters.PeakWorkingSetSize;
            if (counters.PagefileUsage > peak_pagefile)
                peak_pagefile = counters.PagefileUsage;
        }
    }
    QueryPerformanceCounter(&ended);
    record_add(&record, "run_end", now_ticks());
    record_add(&record, "run_wall_us",
               (unsigned long long)((ended.QuadPart - started.QuadPart) * 1000000 / frequency.QuadPart));
    record_add_times(&record, "run", process.hProcess, true);
    DWORD exit_code = 1;
    GetExitCodeProcess(process.hProcess, &exit_code);
    record_add(&record, "run_exit_code", exit_code);
    record_add(&record, "run_polled_peak_working_set", peak_working_set);
    record_add(&record, "run_polled_peak_pagefile", peak_pagefile);
    CloseHandle(process.hProcess);
    HANDLE copy = (HANDLE)(uintptr_t)recorded_value(argv[1], "copy_handle");
    if (copy != NULL) {
        FILETIME created, exited, kernel, user;
        if (WaitForSingleObject(copy, 0) == WAIT_OBJECT_0 && GetProcessTimes(copy, &created, &exited, &kernel, &user))
            record_add(&record, "copy_exited", filetime_ticks(exited));
        CloseHandle(copy);
    }
    if (!record_write(&record)) {
        fprintf(stderr, "bench_harness: cannot write the record %ls\n", argv[1]);
        return 2;
    }
    return 0;
}
