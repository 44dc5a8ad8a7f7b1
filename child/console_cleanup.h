// The fresh launcher's cleanup: stop the relaunched copy if it still runs,
// delete the target directory; and the console handler that runs it on
// console events.
#pragma once

#include <windows.h>

// Registers console_event_handler; the result says whether that worked.
bool install_console_handler(void);

// Runs the cleanup for Ctrl+C, Ctrl+Break, close, log-off and shut-down.
// While the main thread unpacks, the main thread does it (stop_unpacking)
// and ends the process itself: then TRUE. Otherwise
// stop_child_and_remove_target and FALSE, so the next handler (by default
// the system's, which ends the process) runs afterwards.
BOOL WINAPI console_event_handler(DWORD event);

// While the main thread unpacks, asks it to stop and waits (up to 30 s)
// until it has: it writes nothing more, closes its file, removes the target
// directory and ends the process with the console event's status. True once
// it has cleaned up; false when no unpacking runs (before it, after it, in
// the relaunched copy) or the wait ran out.
bool stop_unpacking(void);

// Takes launcher_state.child_process out (an atomic exchange with NULL): the
// caller that gets the handle is its only owner, waits up to 5 s, terminates
// the copy with exit code 0 if it still runs, and closes the handle. Then,
// once remove_target_on_exit is set and this process created
// target_directory, removes that directory (remove_directory_tree) with
// retries. Safe on any thread, any number of times, also concurrently.
void stop_child_and_remove_target(void);
