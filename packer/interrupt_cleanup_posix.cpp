// The signal handler and its table, on POSIX systems. Everything the
// handler touches is written before it is counted (with a signal fence
// between), and it calls only async-signal-safe functions: unlink, rmdir,
// sigaction and raise. The compressor's worker threads may
// take the signal as well as the main thread; each removal is then merely
// done twice.
#include "packer/interrupt_cleanup.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

namespace {

// A pack makes one workspace directory with a file or two in it.
const size_t max_noted_paths = 16;
const size_t max_noted_path_bytes = 4096;  // PATH_MAX on Linux, terminator included
const int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};

struct noted_path {
    char path[max_noted_path_bytes];
    bool directory;
};

noted_path noted[max_noted_paths];
volatile sig_atomic_t noted_count = 0;

void note(const std::string &path, bool directory)
{
    size_t at = (size_t)noted_count;
    if (at >= max_noted_paths || !path_fits_cleanup(path)) {
        fprintf(stderr, "ombrix-pack: internal limit: cannot note '%s' for removal on a signal\n", path.c_str());
        abort();
    }
    memcpy(noted[at].path, path.c_str(), path.size() + 1);
    noted[at].directory = directory;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    noted_count = (sig_atomic_t)(at + 1);
}

void on_signal(int signal_number)
{
    int saved_errno = errno;
    size_t count = (size_t)noted_count;
    for (size_t i = count; i-- > 0;) {
        if (!noted[i].directory)
            unlink(noted[i].path);
    }
    for (size_t i = count; i-- > 0;) {
        if (noted[i].directory)
            rmdir(noted[i].path);
    }
    // End by the same signal, with its default action, once this handler
    // returns and the signal is unblocked.
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, NULL);
    raise(signal_number);
    errno = saved_errno;
}

}  // namespace

void install_interrupt_cleanup()
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    // Block the other two while one is being handled, so that the cleanup
    // runs to its end once.
    sigemptyset(&action.sa_mask);
    for (int s : cleanup_signals)
        sigaddset(&action.sa_mask, s);
    for (int s : cleanup_signals)
        sigaction(s, &action, NULL);
}

void note_file_to_remove(const std::string &path)
{
    note(path, false);
}

void note_directory_to_remove(const std::string &path)
{
    note(path, true);
}

bool path_fits_cleanup(const std::string &path)
{
    return path.size() < max_noted_path_bytes;
}

void forget_paths_to_remove()
{
    noted_count = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}
