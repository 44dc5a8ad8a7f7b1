// start_application_in_process: in the relaunched copy, loads the main DLL
// (the first archive entry) from the target directory the fresh launcher
// filled and hands the process to its run_code. Nothing is released here:
// the module stays loaded and the process belongs to the application.
#include "launcher/in_process_start.h"

#include <windows.h>

#include "launcher/error_reporting.h"
#include "launcher/launcher_state.h"
#include "launcher/platform.h"

// The main DLL's dependencies are looked for in its own directory, then in
// the directories added with AddDllDirectory (the target directory), then in
// System32.
static const DWORD main_dll_search_flags =
    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32;
// Every later load by name in this process, the application's own
// LoadLibrary calls and delay-loaded imports included, searches the
// directories added with AddDllDirectory (the target directory) and System32
// only. Without it such a load searches the executable's folder first
// (typically Downloads, where anyone can drop a DLL of a wanted name) and
// never the target directory; the current directory and PATH are left out
// too.
static const DWORD default_search_flags = LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32;

// The application's one entry, exported undecorated by the main DLL.
typedef int (*run_code_entry)(int argument_count, wchar_t **argument_vector, const wchar_t *main_dll_path);

int start_application_in_process(void)
{
    // Refused only for flags it does not know; without it, loads by name
    // would search beside the executable, so the application is not started.
    if (!platform.SetDefaultDllDirectories(default_search_flags)) {
        DWORD error = GetLastError();
        exit_with_system_error(MESSAGE_LOAD_DLL, error);
    }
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
