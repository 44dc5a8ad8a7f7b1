// floor_overlap: the experiment of overlapping decoding and writing. The
// main thread runs the launcher's stream reader and archive walk and hands
// every directory, file and chunk, in order, through a small bounded queue to
// a second thread, which creates and writes them as floor_unpack does
// (writing_sink.h). What the launcher's unpack phase could reach with two
// threads, against the single-threaded floor_unpack; no failure handling
// beyond ending the process.
//
//   floor_overlap PAYLOAD_FILE OFFSET TARGET_DIRECTORY
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "bench/payload_mapping.h"
#include "bench/record.h"
#include "bench/writing_sink.h"
#include "payload/payload_format.h"
#include "payload/stream_reader.h"

// Chunks in flight: enough that neither side waits for the other on every
// chunk, little enough that memory stays within a few MiB of the window.
static const size_t queue_slots = 32;

enum command_kind { directory_command, open_command, write_command, close_command, end_command };

struct queue_slot {
    command_kind kind;
    size_t length;  // bytes of a chunk
    wide_unit path[target_path_capacity];
    unsigned char bytes[write_buffer_bytes];
};

static queue_slot slots[queue_slots];
static size_t filled, head, tail;
static SRWLOCK queue_lock = SRWLOCK_INIT;
static CONDITION_VARIABLE slot_filled = CONDITION_VARIABLE_INIT, slot_freed = CONDITION_VARIABLE_INIT;

// The next free slot, waiting while all are filled.
static queue_slot *free_slot(void)
{
    AcquireSRWLockExclusive(&queue_lock);
    while (filled == queue_slots)
        SleepConditionVariableSRW(&slot_freed, &queue_lock, INFINITE, 0);
    ReleaseSRWLockExclusive(&queue_lock);
    return &slots[tail];
}

static void hand_over(void)
{
    AcquireSRWLockExclusive(&queue_lock);
    tail = (tail + 1) % queue_slots;
    bool was_empty = filled++ == 0;
    ReleaseSRWLockExclusive(&queue_lock);
    if (was_empty)
        WakeConditionVariable(&slot_filled);
}

static queue_slot *filled_slot(void)
{
    AcquireSRWLockExclusive(&queue_lock);
    while (filled == 0)
        SleepConditionVariableSRW(&slot_filled, &queue_lock, INFINITE, 0);
    ReleaseSRWLockExclusive(&queue_lock);
    return &slots[head];
}

static void give_back(void)
{
    AcquireSRWLockExclusive(&queue_lock);
    head = (head + 1) % queue_slots;
    bool was_full = filled-- == queue_slots;
    ReleaseSRWLockExclusive(&queue_lock);
    if (was_full)
        WakeConditionVariable(&slot_freed);
}

static void send_path(command_kind kind, const wide_unit *path)
{
    queue_slot *slot = free_slot();
    slot->kind = kind;
    bounded_copy(slot->path, target_path_capacity, path);
    hand_over();
}

static void send(command_kind kind)
{
    queue_slot *slot = free_slot();
    slot->kind = kind;
    hand_over();
}

// The walk's sink on the decoding side: the writer does the directory
// pattern itself, so every directory counts as ensured here.
static bool queue_directory(const wide_unit *path)
{
    send_path(directory_command, path);
    return true;
}

static void queue_parent_directories(const wide_unit *)
{
}

static void queue_open(const wide_unit *path)
{
    send_path(open_command, path);
}

static void queue_write(const unsigned char *bytes, size_t count)
{
    queue_slot *slot = free_slot();
    slot->kind = write_command;
    slot->length = count;
    memcpy(slot->bytes, bytes, count);
    hand_over();
}

static void queue_close(void)
{
    send(close_command);
}

static const archive_sink queueing_sink = {queue_directory, queue_parent_directories, queue_open, queue_write,
                                           queue_close};

static DWORD WINAPI write_everything(void *)
{
    for (;;) {
        queue_slot *slot = filled_slot();
        switch (slot->kind) {
        case directory_command:
            if (!ensure_directory(slot->path)) {
                ensure_parent_directories(slot->path);
                ensure_directory(slot->path);
            }
            break;
        case open_command:
            open_file(slot->path);
            break;
        case write_command:
            write_file(slot->bytes, slot->length);
            break;
        case close_command:
            close_file();
            break;
        case end_command:
            give_back();
            return 0;
        }
        give_back();
    }
}

int wmain(int argc, wchar_t **argv)
{
    uint64_t entered = now_ticks();
    if (argc != 4)
        return 2;
    mapped_payload payload;
    if (!map_payload(argv[1], _wcstoui64(argv[2], NULL, 10), &payload))
        return 2;
    HANDLE writer = CreateThread(NULL, 0, write_everything, NULL, 0, NULL);
    if (writer == NULL)
        return 2;
    open_payload_reader_at(payload.start, payload.length);
    walk_archive(&queueing_sink, argv[3], first_entry_path, false);
    send(end_command);
    WaitForSingleObject(writer, INFINITE);
    close_payload_reader();

    bench_record record = {};
    record_add(&record, "floor_entry", entered);
    record_add(&record, "floor_done", now_ticks());
    record_add_memory(&record, "floor", GetCurrentProcess());
    return record_write(&record) ? 0 : 3;
}
