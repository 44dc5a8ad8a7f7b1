// floor_remove: the removal floor. Deletes a directory tree under Wine the
// plain way (plain_removal.h). What removing the unpacked files costs at
// least.
//
//   floor_remove DIRECTORY
#include <wchar.h>

#include "bench/plain_removal.h"
#include "bench/record.h"

int wmain(int argc, wchar_t **argv)
{
    uint64_t entered = now_ticks();
    if (argc != 2)
        return 2;
    if (!remove_tree_plainly(argv[1]))
        return 4;
    bench_record record = {};
    record_add(&record, "floor_entry", entered);
    record_add(&record, "floor_done", now_ticks());
    return record_write(&record) ? 0 : 3;
}
