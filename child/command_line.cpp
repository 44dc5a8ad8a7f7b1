// Owns child_command_line and the cached module path.
//
// The line is rebuilt from the system's own split of GetCommandLineW rather
// than from the C runtime's argv: both split by the same rules, but going
// back to the system keeps every argument exactly as the relaunched copy's
// C runtime will split it again once re-quoted. Argument 0 is always the
// module path, never what the user typed (which may lack directory or
// extension); the typed form travels in OMBRIX_ORIGINAL_ARGV0 instead.
#include "child/command_line.h"

#include <windows.h>

#include "child/argument_quoting.h"
#include "launcher/platform.h"
#include "launcher/process_end.h"

wide_unit child_command_line[child_command_line_capacity];
wide_unit launcher_module_path_buffer[module_path_capacity];

const wide_unit *launcher_module_path(void)
{
    if (launcher_module_path_buffer[0] != 0)
        return launcher_module_path_buffer;
    DWORD length = platform.GetModuleFileNameW(NULL, launcher_module_path_buffer, module_path_capacity);
    // A result equal to the capacity means the system cut the path short
    // (and on old systems left it unterminated): never use it.
    if (length == 0 || length >= module_path_capacity) {
        // Leave the cache empty, never holding a partial path.
        launcher_module_path_buffer[0] = 0;
        end_process_abnormally();
    }
    return launcher_module_path_buffer;
}

void build_child_command_line(void)
{
    int count = 0;
    LPWSTR *arguments = platform.CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == NULL)
        end_process_abnormally();

    wide_builder line;
    builder_start(&line, child_command_line, child_command_line_capacity);
    if (count >= 1) {
        // The list is one block from the system; element 0 may point elsewhere.
        arguments[0] = (LPWSTR)launcher_module_path();
        append_argument_list(&line, count, arguments);
    }
    // Everything is copied into child_command_line; the list is not kept.
    LocalFree(arguments);
}
