// How the launcher's process ends: normally with a status (the C runtime's
// exit, which flushes output) or abnormally, with no message; either way
// after the process-end cleanup below.
// Tests and fuzzers install process_end_override to regain control (it must
// not return, e.g. it longjmps); the launcher itself never sets it.
#pragma once

#include <atomic>

[[noreturn]] void end_process(int status);
[[noreturn]] void end_process_abnormally(void);

// Status the abnormal end reports, as the C runtime's abort does on Windows.
const int abnormal_end_status = 3;

// Called with the status (abnormal_end_status for an abnormal end) before the
// process would end; must not return.
typedef void (*process_end_hook)(int status, bool abnormal);
extern process_end_hook process_end_override;

// Runs before the process ends either way, after what was written to
// standard output and error has been flushed: the fresh launcher's removal
// of the target directory it created, so that a failed start leaves nothing
// behind. Taken out before it runs, so it runs at most once, also when
// something inside it ends the process. Empty unless the launcher sets it.
typedef void (*process_end_action)(void);
extern std::atomic<process_end_action> process_end_cleanup;
