// floor_job: the floor of the launcher's whole job on one thread. Decodes
// the launcher's payload and writes its files as floor_unpack does, then
// removes them as floor_remove does: what a fresh start costs at least under
// Wine, before relaunching and running the application are added.
//
//   floor_job PAYLOAD_FILE OFFSET TARGET_DIRECTORY
#include <stdlib.h>
#include <wchar.h>

#include "bench/payload_mapping.h"
#include "bench/plain_removal.h"
#include "bench/record.h"
#include "bench/writing_sink.h"
#include "payload/stream_reader.h"

int wmain(int argc, wchar_t **argv)
{
    uint64_t entered = now_ticks();
    if (argc != 4)
        return 2;
    mapped_payload payload;
    if (!map_payload(argv[1], _wcstoui64(argv[2], NULL, 10), &payload))
        return 2;
    open_payload_reader_at(payload.start, payload.length);
    walk_archive(&writing_sink, argv[3], first_entry_path, false);
    close_payload_reader();
    uint64_t written = now_ticks();
    if (!remove_tree_plainly(argv[3]))
        return 4;

    bench_record record = {};
    record_add(&record, "floor_entry", entered);
    record_add(&record, "floor_written", written);
    record_add(&record, "floor_done", now_ticks());
    return record_write(&record) ? 0 : 3;
}
