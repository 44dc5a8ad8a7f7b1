// ensure_directory / ensure_parent_directories and the created-directory
// registry they share: up to 1024 owned path copies, compared exactly
// (case-sensitive), seeded with the expansion of "{HOME}" on first use.
// Entries are never released. CreateDirectoryW goes through the platform seam.
#include "paths/directory_creation.h"

#include <stdlib.h>
#include <wchar.h>

#include "launcher/error_reporting.h"
#include "launcher/launcher_state.h"
#include "launcher/platform.h"
#include "paths/path_template.h"

static const wide_unit home_template[] = L"{HOME}";

static struct {
    wide_unit *entries[directory_registry_capacity];
    int count;
} directory_registry;

// A copy that cannot be allocated is simply not remembered: the directory
// then costs one more CreateDirectoryW when asked for again.
static void remember_directory(const wide_unit *path)
{
    if (directory_registry.count >= directory_registry_capacity)
        return;
    wide_unit *copy = _wcsdup(path);
    if (copy == NULL)
        return;
    directory_registry.entries[directory_registry.count++] = copy;
}

static void seed_directory_registry(void)
{
    wide_unit home[target_path_capacity];
    if (!expand_path_template(home, home_template, target_path_capacity))
        abort_template_error(home_template);
    remember_directory(home);
}

static bool is_remembered(const wide_unit *path)
{
    for (int i = 0; i < directory_registry.count; i++) {
        if (wcscmp(directory_registry.entries[i], path) == 0)
            return true;
    }
    return false;
}

void register_directory(const wide_unit *path)
{
    if (directory_registry.count == 0)
        seed_directory_registry();
    if (!is_remembered(path))
        remember_directory(path);
}

bool ensure_directory(const wide_unit *path)
{
    if (directory_registry.count == 0)
        seed_directory_registry();
    if (is_remembered(path))
        return true;
    // A drive given as letter and colon is taken as present: asking would
    // fail with access denied rather than "already exists".
    if (path[0] != 0 && path[1] == ':' && path[2] == 0)
        return true;
    if (!platform.CreateDirectoryW(path, NULL)) {
        DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS)
            return false;
    }
    remember_directory(path);
    return true;
}

// The upward walk in one working buffer instead of one recursion level (and
// one 4096-unit copy) per missing ancestor, which for a path of ~2000 short
// components would outgrow the thread's stack. Going up, each parent is cut
// off at its last '\' (index 0 never counts); coming back down, restoring
// a '\' makes the string run to the next cut below again, because the copy
// is zero-filled behind its end. The calls and their order are those of the
// recursive form: ensure each ancestor upward until one is present (or there
// is none), then ensure the missing ones top down.
void ensure_parent_directories(const wide_unit *path)
{
    wide_unit walk[target_path_capacity] = {0};
    bounded_copy(walk, target_path_capacity, path);

    size_t length = wcslen(walk);
    // Parents asked for so far that could not be ensured.
    size_t levels_missing = 0;
    // Whether walk ends at such a parent (the walk ran out of separators)
    // rather than at the present one that stopped it.
    bool at_missing_level = false;
    for (;;) {
        size_t separator = parent_separator_index(walk, length);
        if (separator == 0) {
            at_missing_level = levels_missing > 0;
            break;
        }
        length = separator;
        walk[length] = 0;
        if (ensure_directory(walk))
            break;
        levels_missing++;
    }
    // Ensure each missing parent again, top down. Results are not examined:
    // a directory still missing shows when its entry's file cannot be opened.
    for (; levels_missing > 0; levels_missing--) {
        if (!at_missing_level) {
            walk[length] = '\\';
            length = wcslen(walk);
        }
        at_missing_level = false;
        ensure_directory(walk);
    }
}

void forget_ensured_directories(void)
{
    for (int i = 0; i < directory_registry.count; i++)
        free(directory_registry.entries[i]);
    directory_registry.count = 0;
}
