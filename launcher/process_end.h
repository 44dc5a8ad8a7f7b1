// How the launcher's process ends: normally with a status (the C runtime's
// exit, which flushes output) or abnormally, with no message and no cleanup.
// Tests and fuzzers install process_end_override to regain control (it must
// not return, e.g. it longjmps); the launcher itself never sets it.
#pragma once

[[noreturn]] void end_process(int status);
[[noreturn]] void end_process_abnormally(void);

// Status the abnormal end reports, as the C runtime's abort does on Windows.
const int abnormal_end_status = 3;

// Called with the status (abnormal_end_status for an abnormal end) before the
// process would end; must not return.
typedef void (*process_end_hook)(int status, bool abnormal);
extern process_end_hook process_end_override;
