// The benchmark's measurement record, shared by its Windows-side parts (the
// harness, the floors, the bare entry and the application's run_code): each
// appends "name value" lines to the file named in OMBRIX_BENCH_RECORD. Times
// are FILETIME ticks (100 ns since 1601) of the system's precise clock, the
// clock GetProcessTimes reports in, so stamps taken in different processes
// compare. Header-only: the bare entry is linked by the packing tool with
// nothing but the launcher's parts beside it.
#pragma once

#include <windows.h>
#include <psapi.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

static const wchar_t record_variable[] = L"OMBRIX_BENCH_RECORD";
// The harness's process id, for parts that leave it a handle.
static const wchar_t harness_variable[] = L"OMBRIX_BENCH_HARNESS";

// Room for every line one part writes.
static const size_t record_text_bytes = 2048;

struct bench_record {
    char text[record_text_bytes];
    size_t length;
};

static inline uint64_t filetime_ticks(FILETIME time)
{
    return ((uint64_t)time.dwHighDateTime << 32) | time.dwLowDateTime;
}

static inline uint64_t now_ticks(void)
{
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    return filetime_ticks(now);
}

static inline void record_add(bench_record *record, const char *name, unsigned long long value)
{
    size_t room = record_text_bytes - record->length;
    int written = snprintf(record->text + record->length, room, "%s %llu\n", name, value);
    // A record that does not fit is a fault of the benchmark itself.
    if (written < 0 || (size_t)written >= room)
        ExitProcess(90);
    record->length += (size_t)written;
}

// When the process was created (the server's time stamp) and, once it has
// ended, when it exited and the processor time it used.
static inline void record_add_times(bench_record *record, const char *prefix, HANDLE process, bool ended)
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return;
    char name[64];
    snprintf(name, sizeof name, "%s_created", prefix);
    record_add(record, name, filetime_ticks(created));
    if (!ended)
        return;
    snprintf(name, sizeof name, "%s_exited", prefix);
    record_add(record, name, filetime_ticks(exited));
    snprintf(name, sizeof name, "%s_kernel", prefix);
    record_add(record, name, filetime_ticks(kernel));
    snprintf(name, sizeof name, "%s_user", prefix);
    record_add(record, name, filetime_ticks(user));
}

// Peak and current working set and committed private bytes, as the system
// reports them (under Wine: the Unix process's resident-set figures).
static inline bool record_add_memory(bench_record *record, const char *prefix, HANDLE process)
{
    PROCESS_MEMORY_COUNTERS counters;
    memset(&counters, 0, sizeof counters);
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(process, &counters, sizeof counters))
        return false;
    char name[64];
    snprintf(name, sizeof name, "%s_peak_working_set", prefix);
    record_add(record, name, counters.PeakWorkingSetSize);
    snprintf(name, sizeof name, "%s_working_set", prefix);
    record_add(record, name, counters.WorkingSetSize);
    snprintf(name, sizeof name, "%s_peak_pagefile", prefix);
    record_add(record, name, counters.PeakPagefileUsage);
    snprintf(name, sizeof name, "%s_pagefile", prefix);
    record_add(record, name, counters.PagefileUsage);
    return true;
}

// Appends the lines to the record file in one write. False when the
// variable is unset or the file cannot be written.
static inline bool record_write(const bench_record *record)
{
    wchar_t path[MAX_PATH * 4];
    DWORD length = GetEnvironmentVariableW(record_variable, path, sizeof path / sizeof path[0]);
    if (length == 0 || length >= sizeof path / sizeof path[0])
        return false;
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    BOOL ok = WriteFile(file, record->text, (DWORD)record->length, &written, NULL);
    CloseHandle(file);
    return ok && written == record->length;
}
