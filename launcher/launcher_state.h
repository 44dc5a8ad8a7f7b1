// launcher_state: the one process-wide record of the run, in zero-filled
// static storage, never released. Stages read and write the fields they own
// directly; there are no accessors.
#pragma once

#include <atomic>

#include "launcher/wide_text.h"

// Capacities in UTF-16 units, terminator included.
const size_t target_path_capacity = 4096;

// The fresh launcher's unpacking, and the start of the copy after it, as a
// console event sees them. The main thread marks the phase running before the
// first entry and not running once the copy has been created (suspended) and
// its handle shared. A console event that finds it running asks it to stop;
// the main thread, at its next step (or, after the unpacking, before the
// copy runs a single instruction), ends the process through the failed
// start's cleanup, which closes the open file, removes the target directory
// and marks the phase stopped.
enum unpack_phase_value {
    unpack_not_running,
    unpack_running,
    unpack_stop_asked,
    unpack_stopped,
};

// How a console event ends the fresh launcher: STATUS_CONTROL_C_EXIT, the
// status Windows' own default handler gives it (Wine's gives 0).
const int console_event_status = (int)0xC000013Au;

struct launcher_state_record {
    int argument_count;
    // The C runtime's wide argument vector, referenced, not copied.
    wide_unit **argument_vector;
    // Written once by decide_role, before the console handler exists.
    wide_unit target_directory[target_path_capacity];
    // Full path of the first archive entry (the main DLL); empty until read.
    wide_unit first_entry_path[target_path_capacity];
    // Set once the payload reader is open; never cleared.
    std::atomic<bool> remove_target_on_exit;
    // Set in the fresh launcher right after its exclusive creation of
    // target_directory succeeded; never cleared. Every removal requires it,
    // so a directory this process did not make (someone else's, or one
    // already there) is never removed.
    std::atomic<bool> target_created;
    // The relaunched copy's process handle while it exists. Exchanged
    // atomically: whoever takes it out owns the wait, terminate and close.
    std::atomic<void *> child_process;
    // True in the relaunched copy.
    bool run_in_process;
    // An unpack_phase_value; moves only as described above it.
    std::atomic<int> unpack_phase;
};

extern launcher_state_record launcher_state;
