// The bare process: a GUI entry that notes when it was reached and when its
// process was created, then returns. Linked by ombrix-pack from the bench's
// bare parts (this object standing in for the launcher's entry) around the
// same payload as the launcher, it is a process start of an executable of
// the launcher's size and layout that does nothing else.
#include "bench/record.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    uint64_t reached = now_ticks();
    bench_record record = {};
    record_add(&record, "bare_entry", reached);
    record_add_times(&record, "bare", GetCurrentProcess(), false);
    record_add_memory(&record, "bare", GetCurrentProcess());
    return record_write(&record) ? 0 : 3;
}
