// start_application_in_process: in the relaunched copy, loads the main DLL
// (the first archive entry) from the target directory the fresh launcher
// filled and hands the process to its run_code. Nothing is released here:
// the module stays loaded and the process belongs to the application.
#include "launcher/in_process_start.h"

#include <windows.h>

#include "launcher/error_reporting.h"
#include "launcher/launcher_state.h"
#include "launcher/platform.h"
#include "paths/private_directory.h"

// Dependencies are looked for in the main DLL's own directory, then in the
// directories added with AddDllDirectory (the target directory), then in
// System32: never beside the executable, in the current directory or on PATH,
// so a stray DLL there cannot stand in for one the application carries.
static const DWORD main_dll_search_flags =
    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32;

// The application's one entry, exported undecorated by the main DLL.
typedef int (*run_code_entry)(int argument_count, wchar_t **argument_vector, const wchar_t *main_dll_path);

int start_application_in_process(void)
{
    // Only from the directory the fresh launcher made: not a link, not
    // someone else's, and pinned until the process ends.
    verify_target_directory();

    // The cookie is not needed: the directory stays in the search order for
    // the application's own later loads. A failure shows only if a
    // dependency then cannot be found.
    AddDllDirectory(launcher_state.target_directory);

    HMODULE main_dll = platform.LoadLibraryExW(launcher_state.first_entry_path, NULL, main_dll_search_flags);
    if (main_dll == NULL) {
        DWORD error = GetLastError();
        exit_with_system_error(MESSAGE_LOAD_DLL, error);
    }

    run_code_entry run_code = (run_code_entry)(void *)GetProcAddress(main_dll, "run_code");
    if (run_code == NULL)
        exit_with_message(MESSAGE_NO_ENTRY_POINT);

    return run_code(launcher_state.argument_count, launcher_state.argument_vector,
                    launcher_state.first_entry_path);
}
