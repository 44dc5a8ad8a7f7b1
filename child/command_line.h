// The relaunch command line: the launcher's own module path and the
// arguments it was given, re-quoted for the relaunched copy.
#pragma once

#include "launcher/wide_text.h"

// 32,767 characters and the terminator: CreateProcessW's limit.
const size_t child_command_line_capacity = 32768;
// The module path's buffer, terminator included.
const size_t module_path_capacity = 4096;

// Filled by build_child_command_line; emptied at the start of each build.
extern wide_unit child_command_line[child_command_line_capacity];

// Cache behind launcher_module_path: empty until first fetched. Exposed so
// that tests can empty it again; the launcher itself never writes it.
extern wide_unit launcher_module_path_buffer[module_path_capacity];

// This executable's module path, fetched from the system once and cached.
// A failure, or a path that does not fit, ends the process abnormally.
const wide_unit *launcher_module_path(void);

// Splits the process's command line with the system's rules, replaces
// argument 0 by launcher_module_path() and writes the quoted, space-joined
// result into child_command_line. A failed split, or a line over 32,767
// characters, ends the process abnormally.
void build_child_command_line(void);
