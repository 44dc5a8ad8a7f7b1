// Owns the two ways the launcher's process ends.
//
// The abnormal end raises SIGABRT directly instead of calling abort(): the
// Microsoft C runtime's abort() first writes "abnormal program termination",
// which for a GUI-subsystem program is a message box. The default SIGABRT
// action ends the process with status 3 and no output.
#include "launcher/process_end.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

process_end_hook process_end_override;
std::atomic<process_end_action> process_end_cleanup;

// The message is out before the cleanup, which may take a few seconds.
static void run_process_end_cleanup(void)
{
    fflush(stdout);
    fflush(stderr);
    process_end_action cleanup = process_end_cleanup.exchange(nullptr);
    if (cleanup != nullptr)
        cleanup();
}

void end_process(int status)
{
    run_process_end_cleanup();
    if (process_end_override)
        process_end_override(status, false);
    exit(status);
}

void end_process_abnormally(void)
{
    run_process_end_cleanup();
    if (process_end_override)
        process_end_override(abnormal_end_status, true);
    signal(SIGABRT, SIG_DFL);
    raise(SIGABRT);
    _exit(abnormal_end_status);
}
