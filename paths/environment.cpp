// get_env_wide / get_env_by_wide_name / set_env_wide over the process
// environment, through the platform seam. Nothing is cached: every read asks
// the system again and returns its own copy.
#include "paths/environment.h"

#include <stdlib.h>
#include <wchar.h>

#include "launcher/platform.h"

// Reads land here before they are copied out; process-wide, main thread only.
static wide_unit environment_value[environment_value_capacity];

wide_unit *get_env_by_wide_name(const wide_unit *name)
{
    DWORD length = platform.GetEnvironmentVariableW(name, environment_value, (DWORD)environment_value_capacity);
    // 0: absent, or present and empty. A result of the capacity or more is
    // the size the value would need; it cannot occur within the system's
    // limit, and like an absent variable it gives no value.
    if (length == 0 || length >= environment_value_capacity)
        return NULL;
    return _wcsdup(environment_value);
}

wide_unit *get_env_wide(const char *name)
{
    wide_unit wide_name[environment_name_capacity];
    widen_narrow_text(wide_name, environment_name_capacity, name);
    return get_env_by_wide_name(wide_name);
}

void set_env_wide(const char *name, const wide_unit *value)
{
    wide_unit wide_name[environment_name_capacity];
    widen_narrow_text(wide_name, environment_name_capacity, name);
    platform.SetEnvironmentVariableW(wide_name, value);
}
