// Default entries of the platform seam: the real Win32 functions.
#include "launcher/platform.h"

#include <psapi.h>
#include <shlobj.h>

static const platform_call_table real_platform = {
    FormatMessageA,
    GetEnvironmentVariableW,
    SetEnvironmentVariableW,
    GetTempPathW,
    SHGetFolderPathW,
    CreateFileW,
    WriteFile,
    CreateDirectoryW,
    GetModuleFileNameW,
    GetShortPathNameW,
    OpenProcess,
    K32GetModuleFileNameExW,
    SetConsoleCtrlHandler,
    CreateProcessW,
    WaitForSingleObject,
    GetExitCodeProcess,
    TerminateProcess,
    SHFileOperationW,
    GetFileAttributesW,
    Sleep,
    LoadLibraryExW,
    CommandLineToArgvW,
    GetProcAddress,
    CloseHandle,
};

platform_call_table platform = real_platform;

void platform_reset(void)
{
    platform = real_platform;
}
