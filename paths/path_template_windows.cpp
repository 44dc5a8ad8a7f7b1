// The Windows platform under expand_path_template: environment access of
// environment.cpp, folder lookups through the platform seam, and the C
// runtime's argument vector and digit class.
#include <windows.h>
#include <shlobj.h>

#include <stdlib.h>
#include <wctype.h>

#include "launcher/platform.h"
#include "paths/environment.h"
#include "paths/path_template.h"

static unsigned long windows_get_temp_path(wide_unit *buffer, size_t capacity)
{
    // Capacities are at most 4096 units here; clamp anyway so a larger one
    // is never truncated to a small DWORD.
    DWORD length = capacity > MAXDWORD ? MAXDWORD : (DWORD)capacity;
    return platform.GetTempPathW(length, buffer);
}

static bool windows_get_folder_path(int folder, wide_unit *buffer)
{
    return platform.SHGetFolderPathW(NULL, folder, NULL, SHGFP_TYPE_CURRENT, buffer) == S_OK;
}

static uint32_t windows_get_process_id(void)
{
    return GetCurrentProcessId();
}

static uint64_t windows_get_system_time(void)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return ((uint64_t)now.dwHighDateTime << 32) | now.dwLowDateTime;
}

static void windows_read_performance_counter(uint64_t *counter)
{
    // Cannot fail on Windows XP and later.
    LARGE_INTEGER value;
    QueryPerformanceCounter(&value);
    *counter = (uint64_t)value.QuadPart;
}

static const wide_unit *windows_get_program_name(void)
{
    // Filled by the C runtime's start-up for a wide entry (wWinMain).
    if (__wargv == NULL)
        return NULL;
    return __wargv[0];
}

static bool windows_is_digit(wide_unit unit)
{
    return iswctype(unit, _DIGIT) != 0;
}

template_platform_calls template_platform = {
    get_env_wide,
    set_env_wide,
    windows_get_temp_path,
    windows_get_folder_path,
    windows_get_process_id,
    windows_get_system_time,
    windows_read_performance_counter,
    windows_get_program_name,
    windows_is_digit,
};
