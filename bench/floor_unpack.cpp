// floor_unpack: the decode-and-write floor. The launcher's stream reader and
// archive walk over the launcher's payload, with its chunk sizes (128 KiB
// window, 32 KiB writes), writing through writing_sink.h. What writing the
// same files costs under Wine.
//
//   floor_unpack PAYLOAD_FILE OFFSET TARGET_DIRECTORY
#include <stdlib.h>
#include <wchar.h>

#include "bench/payload_mapping.h"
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

    bench_record record = {};
    record_add(&record, "floor_entry", entered);
    record_add(&record, "floor_done", now_ticks());
    record_add_memory(&record, "floor", GetCurrentProcess());
    return record_write(&record) ? 0 : 3;
}
