// Access to the process environment, the only channel between the fresh
// launcher and its relaunched copy. Names are narrow texts fixed in the
// program (widened byte by byte); values are wide strings.
#pragma once

#include "launcher/wide_text.h"
#include "paths/text_widening.h"

// A variable's value is at most 32,767 units; one more for the terminator.
const size_t environment_value_capacity = 32768;
// Widened names hold at most 39 characters (the longest used has 24).
const size_t environment_name_capacity = 40;

// A newly allocated copy of the variable's value, owned by the caller, or
// NULL when the variable is absent, empty, or the copy cannot be allocated.
wide_unit *get_env_wide(const char *name);
wide_unit *get_env_by_wide_name(const wide_unit *name);
// Sets the variable, or removes it when value is NULL. Failures are silent.
void set_env_wide(const char *name, const wide_unit *value);
