// The benchmark's application, the small real DLL at the front of the main
// entry (make-tree appends the large overlay): run_code returns at once,
// having noted when the relaunched copy reached it, when that process was
// created, its memory so far, and the fresh launcher's memory at this moment
// (its unpacking is over: it is waiting for this process). It also leaves
// the harness a handle to this process, for the copy's exit time.
#include <stdlib.h>

#include "bench/record.h"

// Returned when the measurement cannot be written, so a lost record shows as
// a failed run rather than a missing figure.
static const int record_lost_status = 3;

extern "C" __declspec(dllexport) int run_code(int, wchar_t **, const wchar_t *)
{
    uint64_t reached = now_ticks();
    bench_record record = {};
    record_add(&record, "copy_run_code", reached);
    record_add_times(&record, "copy", GetCurrentProcess(), false);
    record_add_memory(&record, "copy", GetCurrentProcess());

    // A handle to this process, placed in the harness, lets the harness
    // read when the copy exited once the whole run is over.
    wchar_t harness_id[32];
    DWORD id_length = GetEnvironmentVariableW(harness_variable, harness_id, sizeof harness_id / sizeof harness_id[0]);
    if (id_length > 0 && id_length < sizeof harness_id / sizeof harness_id[0]) {
        HANDLE harness = OpenProcess(PROCESS_DUP_HANDLE, FALSE, wcstoul(harness_id, NULL, 10));
        HANDLE in_harness = NULL;
        if (harness != NULL &&
            DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), harness, &in_harness,
                            PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, 0))
            record_add(&record, "copy_handle", (unsigned long long)(uintptr_t)in_harness);
        if (harness != NULL)
            CloseHandle(harness);
    }

    // The fresh launcher published its process id for the handshake.
    wchar_t parent_id[32];
    DWORD length = GetEnvironmentVariableW(L"OMBRIX_ONEFILE_PARENT", parent_id, sizeof parent_id / sizeof parent_id[0]);
    if (length > 0 && length < sizeof parent_id / sizeof parent_id[0]) {
        HANDLE launcher = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, wcstoul(parent_id, NULL, 10));
        if (launcher != NULL) {
            record_add_memory(&record, "launcher_at_run_code", launcher);
            CloseHandle(launcher);
        }
    }
    return record_write(&record) ? 0 : record_lost_status;
}
