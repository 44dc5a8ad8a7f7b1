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

// Rewrites the path of an existing file in place as its final path, without
// the "\\?\" or "\\?\UNC\" prefix, directory part shortened. A final path
// that does not fit in capacity ends the process abnormally.
void resolve_final_path(wide_unit *path, size_t capacity);

// Replaces everything before the last '\' by its short form; the last
// component is never shortened. Works for capacities up to
// executable_path_capacity.
void shorten_directory_part(wide_unit *path, size_t capacity);
