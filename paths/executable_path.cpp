// Owns own_executable_path (the two process-wide caches), resolve_final_path
// and shorten_directory_part. Main thread only: the caches and the scratch
// buffers below have no lock.
#include "paths/executable_path.h"

#include <windows.h>

#include "launcher/platform.h"
#include "launcher/process_end.h"

// CreateFileW's share mode: read, write and delete, so that opening a running
// executable for its final path never conflicts with anyone else's use.
static const DWORD share_everything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The final-path call is looked up at run time rather than imported, so the
// executable still loads on systems whose kernel32 lacks it.
typedef DWORD(WINAPI *final_path_function)(HANDLE, LPWSTR, DWORD, DWORD);

static wide_unit path_as_launched[executable_path_capacity];
static wide_unit path_resolved[executable_path_capacity];
// Whether path_resolved is the file's final path, and the system's error
// code when it is not; set with the cache.
static bool path_resolved_is_final;
static unsigned long path_resolved_error;

// The path handed to resolve_final_path, put back when the final-path call
// fails (it may leave anything in the buffer).
static wide_unit path_passed_in[executable_path_capacity];
// shorten_directory_part's working copies: the short form of the directory
// part and the last component set aside. The short form must fit the
// caller's capacity anyway, so fixed buffers of the largest capacity used
// stand in for allocations.
static wide_unit short_directory[executable_path_capacity];
static wide_unit last_component[executable_path_capacity];

const wide_unit *own_executable_path(executable_path_form form)
{
    wide_unit *cache = form == executable_path_resolved ? path_resolved : path_as_launched;
    if (cache[0] != 0)
        return cache;
    // The result is not examined: on failure the buffer stays empty and the
    // next call tries again; a longer path is cut by the system to fit.
    platform.GetModuleFileNameW(NULL, cache, (DWORD)executable_path_capacity);
    if (form == executable_path_resolved)
        path_resolved_is_final = resolve_final_path(cache, executable_path_capacity, &path_resolved_error);
    return cache;
}

bool own_executable_path_is_final(unsigned long *error)
{
    if (!path_resolved_is_final)
        *error = path_resolved_error;
    return path_resolved_is_final;
}

// Drops "\\?\" before a drive letter, then turns "\\?\UNC\" into "\\".
// Any other "\\?\" path (a volume GUID, say) keeps its prefix.
static void remove_long_path_prefix(wide_unit *path)
{
    const size_t dos_prefix_units = 4;
    if (starts_with(path, WIDE("\\\\?\\")) && path[4] != 0 && path[5] == WIDE(':')) {
        size_t i = 0;
        do {
            path[i] = path[i + dos_prefix_units];
        } while (path[i++] != 0);
    }
    if (starts_with(path, WIDE("\\\\?\\UNC\\"))) {
        // Keep the first two backslashes, drop "?\UNC\".
        const size_t dropped_units = 6;
        size_t i = 2;
        do {
            path[i] = path[i + dropped_units];
        } while (path[i++] != 0);
    }
}

bool resolve_final_path(wide_unit *path, size_t capacity, unsigned long *error)
{
    HANDLE file = platform.CreateFileW(path, 0, share_everything, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        // No final path: the path passed in is only shortened.
        shorten_directory_part(path, capacity);
        return false;
    }

    bool final = false;
    final_path_function final_path = (final_path_function)(void *)platform.GetProcAddress(
        GetModuleHandleA("Kernel32.dll"), "GetFinalPathNameByHandleW");
    if (final_path == NULL) {
        *error = GetLastError();
    } else {
        bounded_copy(path_passed_in, executable_path_capacity, path);
        DWORD length = final_path(file, path, (DWORD)capacity, 0);
        if (length == 0) {
            *error = GetLastError();
            bounded_copy(path, capacity, path_passed_in);
        } else if (length > capacity - 1) {
            // The final path does not fit; the buffer holds nothing usable.
            platform.CloseHandle(file);
            end_process_abnormally();
        } else {
            final = true;
        }
    }
    platform.CloseHandle(file);

    remove_long_path_prefix(path);
    shorten_directory_part(path, capacity);
    return final;
}

void shorten_directory_part(wide_unit *path, size_t capacity)
{
    // Split at the last '\': the directory part stays in path, the last
    // component (possibly empty) is set aside.
    wide_unit *last_separator = last_backslash(path);
    if (last_separator != NULL) {
        bounded_copy(last_component, executable_path_capacity, last_separator + 1);
        *last_separator = 0;
    }

    // Size query first; 0 means no short form can be had (the directory does
    // not exist, or the volume has no short names): keep the long form.
    DWORD needed = platform.GetShortPathNameW(path, NULL, 0);
    if (needed != 0) {
        // Room for the reported size and one unit more, as the size query
        // asks; a short form that large could not fit any capacity used here.
        if ((size_t)needed + 1 > executable_path_capacity)
            end_process_abnormally();
        DWORD length = platform.GetShortPathNameW(path, short_directory, needed);
        if (length > needed)
            end_process_abnormally();  // the short form grew between the calls
        if (length != 0)
            bounded_copy(path, capacity, short_directory);
    }

    if (last_separator != NULL) {
        bounded_append(path, capacity, WIDE("\\"));
        bounded_append(path, capacity, last_component);
    }
}
