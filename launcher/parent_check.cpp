// Owns the parent check: whether the process that OMBRIX_ONEFILE_PARENT names
// runs this same executable, compared in resolved form (final path, directory
// part in 8.3 form) with the own executable.
//
// The named process is opened with PROCESS_QUERY_LIMITED_INFORMATION only,
// and its image path read with QueryFullProcessImageNameW: no reading of its
// memory. Wider rights (PROCESS_VM_READ) are refused by security software
// that strips rights from process handles, across integrity levels, for
// protected processes and, under Wine, whenever a debugger such as strace
// traces the processes.
//
// The guard: a copy that fails the check would take the fresh role, unpack
// again and relaunch a copy of its own that stands exactly where it stood,
// and so on without end. In a real copy the named process is the creator
// (the fresh launcher names itself, then creates the copy), which the system
// reports without the creator's cooperation. So when the check cannot be
// completed, a process whose named parent is its creator, or whose creator
// cannot be learnt, ends with the cause and status 2. A process named by a
// stale variable that it merely inherited keeps the silent fresh role.
#include "launcher/parent_check.h"

#include <windows.h>
#include <winternl.h>

#include <errno.h>
#include <wchar.h>

#include "launcher/error_reporting.h"
#include "launcher/platform.h"
#include "paths/environment.h"
#include "paths/executable_path.h"

// Enough to read another process's image path, and granted where reading its
// memory is not.
static const DWORD parent_query_access = PROCESS_QUERY_LIMITED_INFORMATION;
// QueryFullProcessImageNameW's flags: the Win32 form ("C:\..."), not the
// native device form.
static const DWORD win32_path_form = 0;

// The parent's image path, read and resolved in as many units as the own
// path's cache, so that any path the own one can hold fits here too.
static wide_unit parent_path[executable_path_capacity];

enum parent_comparison {
    parent_same_executable,
    parent_other_executable,
    // The answer could not be had; error holds the system's code.
    parent_not_checked,
};

static parent_comparison compare_image_of(HANDLE process, unsigned long *error)
{
    DWORD length = (DWORD)executable_path_capacity;
    if (!platform.QueryFullProcessImageNameW(process, win32_path_form, parent_path, &length)) {
        *error = GetLastError();
        return parent_not_checked;
    }

    unsigned long parent_error = 0, own_error = 0;
    bool parent_final = resolve_final_path(parent_path, executable_path_capacity, &parent_error);
    const wide_unit *own = own_executable_path(executable_path_resolved);
    bool own_final = own_executable_path_is_final(&own_error);
    if (wide_equal(parent_path, own))
        return parent_same_executable;
    // Two paths brought to their final form name different files. A path
    // that could not be brought there may name the same file in another
    // form (a subst drive, a junction, an 8.3 name): no answer.
    if (!parent_final) {
        *error = parent_error;
        return parent_not_checked;
    }
    if (!own_final) {
        *error = own_error;
        return parent_not_checked;
    }
    return parent_other_executable;
}

static parent_comparison compare_parent_executable(DWORD process_id, unsigned long *error)
{
    HANDLE process = platform.OpenProcess(parent_query_access, FALSE, process_id);
    if (process == NULL) {
        *error = GetLastError();
        return parent_not_checked;
    }
    parent_comparison comparison = compare_image_of(process, error);
    platform.CloseHandle(process);
    return comparison;
}

// True unless the system says which process created this one and it is not
// process_id. The system keeps the creator's id in this process's own basic
// information; nothing is asked of the creator itself.
static bool may_be_creator(unsigned long process_id)
{
    PROCESS_BASIC_INFORMATION information;
    NTSTATUS status = platform.NtQueryInformationProcess(GetCurrentProcess(), ProcessBasicInformation,
                                                         &information, sizeof information, NULL);
    if (status < 0)
        return true;
    // Process id 0 is the system's idle process, which creates nothing: a
    // creator reported as 0 is no creator.
    return information.InheritedFromUniqueProcessId != 0 &&
           information.InheritedFromUniqueProcessId == (ULONG_PTR)process_id;
}

bool parent_runs_same_executable(void)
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

    unsigned long error = 0;
    switch (compare_parent_executable((DWORD)process_id, &error)) {
    case parent_same_executable:
        return true;
    case parent_other_executable:
        return false;
    case parent_not_checked:
        break;
    }
    if (may_be_creator(process_id))
        exit_with_system_error(MESSAGE_PARENT_CHECK, error);
    return false;
}
