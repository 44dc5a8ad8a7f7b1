// shell_remove: the launcher's own delete request on its own, for
// comparison with the removal floor: one SHFileOperationW FO_DELETE of the
// directory, silent, without confirmation or error UI and without undo, as
// the fresh launcher's cleanup asks for it. Exits 4 if the directory is
// still there afterwards.
//
//   shell_remove DIRECTORY
#include <wchar.h>

#include "bench/record.h"

#include <shellapi.h>

static const size_t path_capacity = 4096;
// The path followed by two zero units: a list of one path.
static wchar_t path_list[path_capacity + 1];

int wmain(int argc, wchar_t **argv)
{
    uint64_t entered = now_ticks();
    if (argc != 2 || wcslen(argv[1]) >= path_capacity)
        return 2;
    wcscpy(path_list, argv[1]);
    SHFILEOPSTRUCTW request = {};
    request.wFunc = FO_DELETE;
    request.pFrom = path_list;
    request.pTo = L"";
    request.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    request.lpszProgressTitle = L"";
    SHFileOperationW(&request);
    uint64_t done = now_ticks();
    if (GetFileAttributesW(path_list) != INVALID_FILE_ATTRIBUTES)
        return 4;
    bench_record record = {};
    record_add(&record, "floor_entry", entered);
    record_add(&record, "floor_done", done);
    return record_write(&record) ? 0 : 3;
}
