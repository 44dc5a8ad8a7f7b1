// floor_decode: the decode-only floor. Runs the launcher's own stream reader
// and archive walk over the launcher's payload, with the same 128 KiB window
// and 32 KiB reads, but a sink that creates and writes nothing: what
// decoding the archive costs under Wine with the same zstd library.
//
//   floor_decode PAYLOAD_FILE OFFSET
#include <stdlib.h>

#include "bench/payload_mapping.h"
#include "bench/record.h"
#include "launcher/launcher_state.h"
#include "payload/archive_walk.h"
#include "payload/stream_reader.h"

static bool directory_present(const wide_unit *) { return true; }
static void no_parents(const wide_unit *) {}
static void no_file(const wide_unit *) {}
static void no_write(const unsigned char *, size_t) {}
static void no_close(void) {}

static const archive_sink decode_only_sink = {directory_present, no_parents, no_file, no_write, no_close};

// Where the walk would have put the files; nothing is created there.
static const wide_unit nowhere[] = L"C:\\ombrix-bench-decode-only";
static wide_unit first_entry_path[target_path_capacity];

int wmain(int argc, wchar_t **argv)
{
    uint64_t entered = now_ticks();
    if (argc != 3)
        return 2;
    mapped_payload payload;
    if (!map_payload(argv[1], _wcstoui64(argv[2], NULL, 10), &payload))
        return 2;
    open_payload_reader_at(payload.start, payload.length);
    walk_archive(&decode_only_sink, nowhere, first_entry_path, false);
    close_payload_reader();

    bench_record record = {};
    record_add(&record, "floor_entry", entered);
    record_add(&record, "floor_done", now_ticks());
    record_add_memory(&record, "floor", GetCurrentProcess());
    return record_write(&record) ? 0 : 3;
}
