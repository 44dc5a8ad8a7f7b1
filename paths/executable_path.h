// The launcher's own executable path, as launched and resolved, and the two
// steps that bring any executable path to the resolved form (final path
// without the long-path prefix, directory part in short 8.3 form). The role
// decision compares the parent's executable with its own in that form.
#pragma once

#include "launcher/wide_text.h"

// Both cached forms hold 4096 characters and the terminator.
const size_t executable_path_capacity = 4097;

enum executable_path_form {
    executable_path_as_launched,
    executable_path_resolved,
};

// The cached path in the chosen form, computed on first use; owned by the
// process, read only for callers.
const wide_unit *own_executable_path(executable_path_form form);

// Whether the resolved form came from the file's final path. False, with
// the system's error code in *error, when the own executable could not be
// opened or its final path not read: the form is then only shortened, and
// may name the same file differently from another path's final form.
bool own_executable_path_is_final(unsigned long *error);

// The operations below rewrite path in place and work for capacities up to
// executable_path_capacity; a result that does not fit ends the process
// abnormally.

// The path of an existing file as its final path, without the "\\?\" or
// "\\?\UNC\" prefix, directory part shortened. False, with the system's
// error code in *error, when the file could not be opened or its final path
// not read: the path passed in is then only shortened.
bool resolve_final_path(wide_unit *path, size_t capacity, unsigned long *error);

// Replaces everything before the last '\' by its short form where there is
// one; the last component is never shortened.
void shorten_directory_part(wide_unit *path, size_t capacity);
