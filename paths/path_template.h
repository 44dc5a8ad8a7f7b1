// expand_path_template: paths written as literal text with variable names in
// braces, such as the default target template. The values that vary between
// runs (PID, RANDOM, TIME_US, TIME) come from the environment when set there;
// otherwise they are computed once and published, so a relaunched copy that
// inherits the environment expands the same template to the same path.
#pragma once

#include <stdint.h>

#include "launcher/wide_text.h"

// Variable names are collected into a buffer of this many units.
const size_t template_name_capacity = 1024;
// SHGetFolderPathW writes into a buffer of at least MAX_PATH units.
const size_t folder_path_capacity = 260;
// The two folders asked for (CSIDL values).
const int folder_profile = 0x28;
const int folder_local_app_data = 0x1C;

// Expands template_text into output (capacity in units, terminator
// included). False: an unknown variable (also the empty name, an over-long
// one, and a '}' outside a name), a folder or temporary-folder lookup that
// fails, or a literal unit that does not fit; the caller reports it. A
// variable's value that does not fit ends the process abnormally, as do a
// non-digit OMBRIX_ONEFILE_PARENT, an OMBRIX_ONEFILE_RANDOM other than 11
// base64url characters, an OMBRIX_ONEFILE_TIME_US other than 6 ASCII digits,
// and a missing program name.
bool expand_path_template(wide_unit *output, const wide_unit *template_text, size_t capacity);

// The platform under the expansion. The Windows build fills it with the real
// calls (path_template_windows.cpp); native tests and fuzzers define their
// own instance.
struct template_platform_calls {
    // get_env_wide: a malloc'd copy, or NULL when absent or empty.
    wide_unit *(*get_environment)(const char *name);
    // set_env_wide.
    void (*set_environment)(const char *name, const wide_unit *value);
    // GetTempPathW's contract: writes the folder (normally ending in '\')
    // and a terminator into buffer; returns the units written without the
    // terminator, the units needed when capacity is too small, 0 on failure.
    unsigned long (*get_temp_path)(wide_unit *buffer, size_t capacity);
    // SHGetFolderPathW for folder into buffer (folder_path_capacity units);
    // true only for S_OK.
    bool (*get_folder_path)(int folder, wide_unit *buffer);
    uint32_t (*get_process_id)(void);
    // UTC now, in 100 ns intervals since 1601-01-01.
    uint64_t (*get_system_time)(void);
    // QueryPerformanceCounter into *counter.
    void (*read_performance_counter)(uint64_t *counter);
    // Element 0 of the C runtime's wide argument vector; NULL if there is none.
    const wide_unit *(*get_program_name)(void);
    // The C runtime's digit class (iswctype _DIGIT).
    bool (*is_digit)(wide_unit unit);
};
extern template_platform_calls template_platform;
