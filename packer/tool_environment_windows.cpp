// tool_environment on Windows: GetModuleFileNameW for the program's own
// path, GetActiveProcessorCount, and WriteConsoleW for console output.
#include "packer/tool_environment.h"

#include <io.h>
#include <windows.h>

#include "packer/windows_path.h"

namespace {

// GetModuleFileNameW takes no size query: the buffer doubles until the
// path fits, up to the longest path the system has.
const DWORD first_module_path_units = 1024;
const DWORD max_module_path_units = 32768;

// Only a handle that accepts GetConsoleMode counts: files, pipes and an absent stream (null or
// invalid handle) give false.
bool is_console(FILE *stream, HANDLE *handle)
{
    *handle = (HANDLE)_get_osfhandle(_fileno(stream));
    DWORD mode = 0;
    return *handle != INVALID_HANDLE_VALUE && *handle != NULL && GetConsoleMode(*handle, &mode);
}

}  // namespace

std::string program_folder()
{
    std::wstring path;
    for (DWORD units = first_module_path_units; units <= max_module_path_units; units *= 2) {
        path.assign(units, L'\0');
        DWORD got = GetModuleFileNameW(NULL, &path[0], units);
        if (got == 0)
            return ".";
        // A path that does not fit is truncated and its length equals units, so only a smaller
        // count is whole: 1024, 2048, up to 32768.
        if (got < units) {
            path.resize(got);
            break;
        }
        // Stays empty if 32768 units are still too few, so "." is returned below.
        path.clear();
    }
    size_t separator = path.find_last_of(L"\\/");
    if (path.empty() || separator == std::wstring::npos)
        return ".";
    return utf8_text(path.substr(0, separator));
}

unsigned processor_count()
{
    DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    // ALL_PROCESSOR_GROUPS counts every group, not just the caller's; 0 means the call failed.
    return count > 0 ? (unsigned)count : 1;
}

bool standard_error_is_terminal()
{
    HANDLE handle;
    return is_console(stderr, &handle);
}

void write_text(FILE *stream, const std::string &text)
{
    HANDLE handle;
    if (!is_console(stream, &handle)) {
        fwrite(text.data(), 1, text.size(), stream);
        return;
    }
    // Sends bytes that stdio already buffered to the console first, keeping the order of output.
    fflush(stream);
    int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), NULL, 0);
    // Empty text gives 0 units, and nothing is written.
    if (units <= 0)
        return;
    std::wstring wide((size_t)units, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), &wide[0], units);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), (DWORD)wide.size(), &written, NULL);
}
