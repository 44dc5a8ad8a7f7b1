// Owns decide_role: the parent check that tells the fresh launcher from the
// relaunched copy, the fresh launcher's handshake variables, and the
// expansion of target_directory, which both roles compute alike. The two
// processes share nothing but the environment the copy inherits.
#include "launcher/roles.h"

#include <windows.h>

#include <errno.h>
#include <stdio.h>
#include <wchar.h>

#include "child/console_cleanup.h"
#include "launcher/error_reporting.h"
#include "launcher/launcher_state.h"
#include "launcher/platform.h"
#include "launcher/process_end.h"
#include "paths/environment.h"
#include "paths/executable_path.h"
#include "paths/path_template.h"
#include "paths/text_widening.h"

static const wide_unit default_target_template[] = WIDE("{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}");

// Enough to read the parent's executable path and bring it to the resolved
// form; OpenProcess with less fails for K32GetModuleFileNameExW.
static const DWORD parent_query_access = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;

// The parent's executable path is read into 2048 units. Its final path may be
// up to 6 units longer ("\\server" comes back as "\\?\UNC\server"), and a
// path that fills the buffer may have been cut; either way the copy would
// not recognise its parent, unpack again and relaunch itself without end.
// A path that long is read again into a buffer as large as the own path's.
static const size_t parent_path_capacity = 2048;
static const size_t final_path_growth_units = 6;
static const size_t parent_path_read_limit = parent_path_capacity - 1 - final_path_growth_units;

static wide_unit parent_path[parent_path_capacity];
static wide_unit long_parent_path[executable_path_capacity];

// Room for the process id as "%ld", narrow and widened.
static const size_t process_id_text_capacity = 128;

// The parent's executable path in resolved form, or NULL if it cannot be read.
static const wide_unit *resolved_parent_path(HANDLE process)
{
    DWORD length = platform.K32GetModuleFileNameExW(process, NULL, parent_path, (DWORD)parent_path_capacity);
    if (length == 0)
        return NULL;
    if (length < parent_path_read_limit) {
        resolve_final_path(parent_path, parent_path_capacity);
        return parent_path;
    }
    length = platform.K32GetModuleFileNameExW(process, NULL, long_parent_path, (DWORD)executable_path_capacity);
    if (length == 0)
        return NULL;
    resolve_final_path(long_parent_path, executable_path_capacity);
    return long_parent_path;
}

// True when OMBRIX_ONEFILE_PARENT names a live process of this same
// executable. Every other outcome, malformed values included, is silent.
static bool parent_runs_same_executable(void)
{
    // Kept for the life of the process, as every value read.
    wide_unit *value = get_env_wide("OMBRIX_ONEFILE_PARENT");
    if (value == NULL)
        return false;

    wchar_t *parse_end = NULL;
    errno = 0;
    unsigned long process_id = wcstoul(value, &parse_end, 10);
    if (errno != 0 || *parse_end != 0)
        return false;

    HANDLE process = platform.OpenProcess(parent_query_access, FALSE, (DWORD)process_id);
    if (process == NULL)
        return false;
    const wide_unit *parent = resolved_parent_path(process);
    bool same = parent != NULL && wide_equal(parent, own_executable_path(executable_path_resolved));
    platform.CloseHandle(process);
    return same;
}

static void publish_own_process_id(void)
{
    char narrow[process_id_text_capacity];
    int length = snprintf(narrow, sizeof narrow, "%ld", (long)GetCurrentProcessId());
    if (length < 0 || (size_t)length >= sizeof narrow)
        end_process_abnormally();
    wide_unit wide[process_id_text_capacity];
    widen_narrow_text(wide, process_id_text_capacity, narrow);
    set_env_wide("OMBRIX_ONEFILE_PARENT", wide);
}

static void expand_target_directory(void)
{
    if (!expand_path_template(launcher_state.target_directory, default_target_template, target_path_capacity))
        abort_template_error(default_target_template);
}

void decide_role(void)
{
    if (parent_runs_same_executable()) {
        // The relaunched copy: the inherited tokens give the parent's
        // directory. No variable changes, no console handler.
        expand_target_directory();
        launcher_state.run_in_process = true;
        return;
    }

    // Fresh: drop tokens inherited from an earlier run so that the expansion
    // draws new ones, and name this process as the parent of the copy.
    set_env_wide("OMBRIX_ONEFILE_START", NULL);
    set_env_wide("OMBRIX_ONEFILE_TIME_US", NULL);
    set_env_wide("OMBRIX_ONEFILE_RANDOM", NULL);
    publish_own_process_id();
    expand_target_directory();
    // Only now: the handler's thread must never see a partial target path.
    if (!install_console_handler())
        exit_with_message(MESSAGE_SIGNAL_HANDLER);
}
