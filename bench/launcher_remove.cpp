// launcher_remove: the launcher's own removal on its own, for comparison
// with the removal floor on the same tree: one attempt of
// remove_directory_tree, as the cleanup makes it first. Exits 4 if the
// directory is still there afterwards.
//
//   launcher_remove DIRECTORY
#include <wchar.h>

#include "bench/record.h"
#include "child/target_removal.h"
#include "launcher/launcher_state.h"

int wmain(int argc, wchar_t **argv)
{
    uint64_t entered = now_ticks();
    if (argc != 2 || wcslen(argv[1]) >= target_path_capacity)
        return 2;
    remove_directory_tree(argv[1]);
    uint64_t done = now_ticks();
    if (GetFileAttributesW(argv[1]) != INVALID_FILE_ATTRIBUTES)
        return 4;
    bench_record record = {};
    record_add(&record, "floor_entry", entered);
    record_add(&record, "floor_done", done);
    return record_write(&record) ? 0 : 3;
}
