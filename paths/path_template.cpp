// expand_path_template: parses the template one unit at a time and appends
// each variable's value through template_platform. Pure: no <windows.h>, so
// the parser and the variables' rules are tested natively and fuzzed.
//
// Names and ".exe" are compared with ASCII case folding: that is what the C
// runtime's _wcsicmp does under the "C" locale, which the launcher never
// changes.
#include "paths/path_template.h"

#include <stdio.h>
#include <stdlib.h>

#include "launcher/process_end.h"
#include "paths/random_token.h"
#include "paths/text_widening.h"

static const char parent_variable[] = "OMBRIX_ONEFILE_PARENT";
static const char random_variable[] = "OMBRIX_ONEFILE_RANDOM";
static const char time_us_variable[] = "OMBRIX_ONEFILE_TIME_US";
static const char start_variable[] = "OMBRIX_ONEFILE_START";

// Numbers are formatted narrow into this many bytes, then widened.
static const size_t number_text_bytes = 128;
// TIME_US is always six digits ("%06ld"), leading zeros included.
static const size_t time_us_digits = 6;

static const wide_unit program_template[] = WIDE("{PROGRAM}");

enum template_variable {
    variable_temp,
    variable_program,
    variable_program_base,
    variable_program_dir,
    variable_pid,
    variable_home,
    variable_cache_dir,
    variable_random,
    variable_time_us,
    variable_time,
    variable_unknown,
};

// In the order of comparison.
static const struct {
    const char *name;
    template_variable variable;
} template_variables[] = {
    {"TEMP", variable_temp},
    {"PROGRAM", variable_program},
    {"PROGRAM_BASE", variable_program_base},
    {"PROGRAM_DIR", variable_program_dir},
    {"PID", variable_pid},
    {"HOME", variable_home},
    {"CACHE_DIR", variable_cache_dir},
    {"RANDOM", variable_random},
    {"TIME_US", variable_time_us},
    {"TIME", variable_time},
};

static unsigned fold_ascii_case(unsigned unit)
{
    return unit >= 'A' && unit <= 'Z' ? unit + ('a' - 'A') : unit;
}

static bool equal_ignoring_case(const wide_unit *text, const char *ascii)
{
    size_t i = 0;
    for (; ascii[i] != 0; i++) {
        if (text[i] == 0 || fold_ascii_case(text[i]) != fold_ascii_case((unsigned char)ascii[i]))
            return false;
    }
    return text[i] == 0;
}

static template_variable find_variable(const wide_unit *name)
{
    for (const auto &entry : template_variables) {
        if (equal_ignoring_case(name, entry.name))
            return entry.variable;
    }
    return variable_unknown;
}

// A value appended from the environment; the copy is released afterwards.
static void append_owned_value(wide_builder *output, wide_unit *value)
{
    builder_append(output, value);
    free(value);
}

static void append_published_number(wide_builder *output, const char *variable, const char *number_text)
{
    wide_unit value[number_text_bytes];
    widen_narrow_text(value, number_text_bytes, number_text);
    template_platform.set_environment(variable, value);
    builder_append(output, value);
}

// TEMP, HOME and CACHE_DIR: every '\' at the end of the output goes, one
// unit at a time, never looking before the output's first unit.
static void remove_trailing_backslashes(wide_builder *output)
{
    while (output->length > 0 && output->text[output->length - 1] == '\\')
        output->text[--output->length] = 0;
}

static bool append_temp(wide_builder *output)
{
    size_t free_units = output->capacity - output->length;
    wide_unit *end = output->text + output->length;
    unsigned long written = template_platform.get_temp_path(end, free_units);
    if (written == 0) {
        // No temporary folder: going on with nothing would put the target
        // directory at the root of the current drive ("\onefile_...").
        *end = 0;
        return false;
    }
    // Too small a buffer reports the size needed: a value that does not fit,
    // which ends the process like every other value.
    if (written >= free_units)
        end_process_abnormally();
    output->length += written;
    output->text[output->length] = 0;
    remove_trailing_backslashes(output);
    return true;
}

static bool append_folder(wide_builder *output, int folder)
{
    wide_unit path[folder_path_capacity];
    path[0] = 0;
    if (!template_platform.get_folder_path(folder, path))
        return false;
    path[folder_path_capacity - 1] = 0;
    builder_append(output, path);
    remove_trailing_backslashes(output);
    return true;
}

// Appends "{PROGRAM}" expanded by a nested call; start receives where the
// value begins.
static bool append_program_expansion(wide_builder *output, size_t *start)
{
    *start = output->length;
    if (!expand_path_template(output->text + *start, program_template, output->capacity - *start))
        return false;
    output->length = *start + wide_length(output->text + *start);
    return true;
}

static bool append_program_base(wide_builder *output)
{
    size_t start;
    if (!append_program_expansion(output, &start))
        return false;
    const size_t extension_units = 4;
    if (output->length - start >= extension_units &&
        equal_ignoring_case(output->text + output->length - extension_units, ".exe")) {
        output->length -= extension_units;
        output->text[output->length] = 0;
    }
    return true;
}

static bool append_program_dir(wide_builder *output)
{
    size_t start;
    if (!append_program_expansion(output, &start))
        return false;
    for (size_t i = output->length; i > start; i--) {
        if (output->text[i - 1] == '\\') {
            output->length = i - 1;
            output->text[output->length] = 0;
            break;
        }
    }
    return true;
}

static void append_pid(wide_builder *output)
{
    wide_unit *parent = template_platform.get_environment(parent_variable);
    if (parent != NULL) {
        for (const wide_unit *unit = parent; *unit != 0; unit++) {
            if (!template_platform.is_digit(*unit))
                end_process_abnormally();
        }
        append_owned_value(output, parent);
        return;
    }
    char number[number_text_bytes];
    snprintf(number, sizeof number, "%ld", (long)template_platform.get_process_id());
    wide_unit value[number_text_bytes];
    widen_narrow_text(value, number_text_bytes, number);
    builder_append(output, value);
}

// The seed mixes in the address of the counter's own local variable, which
// differs between processes under address-space layout randomisation.
static void draw_random_token(wide_unit *token)
{
    uint64_t counter = 0;
    template_platform.read_performance_counter(&counter);
    uint32_t seed = random_token_seed(counter, (uint64_t)(uintptr_t)&counter, template_platform.get_process_id());
    make_random_token(seed, token);
}

// A token from the environment becomes part of a path, so it must be what
// the launcher itself publishes: a value with separators or dots could name
// any folder (x\..\..\Public\planted) and make the copy load its DLL from
// there. Anything else ends the process, as a malformed parent id does.
static void require_published_form(const wide_unit *value, size_t length, bool (*allowed)(wide_unit))
{
    size_t i = 0;
    for (; value[i] != 0; i++) {
        if (i == length || !allowed(value[i]))
            end_process_abnormally();
    }
    if (i != length)
        end_process_abnormally();
}

static bool is_base64url(wide_unit unit)
{
    return (unit >= 'A' && unit <= 'Z') || (unit >= 'a' && unit <= 'z') || (unit >= '0' && unit <= '9') ||
           unit == '-' || unit == '_';
}

// ASCII digits only, as "%06ld" writes them; the C runtime's digit class
// would also let other scripts' digits through.
static bool is_ascii_digit(wide_unit unit)
{
    return unit >= '0' && unit <= '9';
}

static void append_random(wide_builder *output)
{
    wide_unit *published = template_platform.get_environment(random_variable);
    if (published != NULL) {
        require_published_form(published, random_token_characters, is_base64url);
        append_owned_value(output, published);
        return;
    }
    wide_unit token[random_token_capacity];
    draw_random_token(token);
    template_platform.set_environment(random_variable, token);
    builder_append(output, token);
}

static void append_time_us(wide_builder *output)
{
    wide_unit *published = template_platform.get_environment(time_us_variable);
    if (published != NULL) {
        require_published_form(published, time_us_digits, is_ascii_digit);
        append_owned_value(output, published);
        return;
    }
    const uint64_t intervals_per_microsecond = 10;
    const uint64_t microseconds_per_second = 1000000;
    uint64_t now = template_platform.get_system_time();
    char number[number_text_bytes];
    snprintf(number, sizeof number, "%06ld", (long)(now / intervals_per_microsecond % microseconds_per_second));
    append_published_number(output, time_us_variable, number);
}

static void append_time(wide_builder *output)
{
    wide_unit *published = template_platform.get_environment(start_variable);
    if (published != NULL) {
        append_owned_value(output, published);
        return;
    }
    char number[number_text_bytes];
    snprintf(number, sizeof number, "%lld", (long long)template_platform.get_system_time());
    append_published_number(output, start_variable, number);
}

static bool append_variable(wide_builder *output, const wide_unit *name)
{
    switch (find_variable(name)) {
    case variable_temp:
        return append_temp(output);
    case variable_program: {
        const wide_unit *program = template_platform.get_program_name();
        if (program == NULL)
            end_process_abnormally();
        builder_append(output, program);
        return true;
    }
    case variable_program_base:
        return append_program_base(output);
    case variable_program_dir:
        return append_program_dir(output);
    case variable_pid:
        append_pid(output);
        return true;
    case variable_home:
        return append_folder(output, folder_profile);
    case variable_cache_dir:
        return append_folder(output, folder_local_app_data);
    case variable_random:
        append_random(output);
        return true;
    case variable_time_us:
        append_time_us(output);
        return true;
    case variable_time:
        append_time(output);
        return true;
    case variable_unknown:
        break;
    }
    return false;
}

bool expand_path_template(wide_unit *output, const wide_unit *template_text, size_t capacity)
{
    wide_builder result;
    builder_start(&result, output, capacity);

    wide_unit name[template_name_capacity];
    size_t name_length = 0;
    bool in_name = false;
    // A name longer than the buffer holds is kept as "unknown": it fails at
    // its '}' like any other unknown name, and is dropped like any other
    // name if the template ends before the '}'.
    bool name_too_long = false;

    for (const wide_unit *unit = template_text; *unit != 0; unit++) {
        if (*unit == '{') {
            // A second '{' drops the name collected so far.
            in_name = true;
            name_length = 0;
            name_too_long = false;
        } else if (*unit == '}') {
            // A '}' outside a name is refused: no template of the launcher
            // has one, so it can only be a mistake in the template.
            if (!in_name)
                return false;
            in_name = false;
            name[name_length] = 0;
            if (name_too_long || !append_variable(&result, name))
                return false;
        } else if (in_name) {
            if (name_length + 1 < template_name_capacity)
                name[name_length++] = *unit;
            else
                name_too_long = true;
        } else {
            if (result.length + 1 >= result.capacity)
                return false;
            builder_append_unit(&result, *unit);
        }
    }
    return true;
}
