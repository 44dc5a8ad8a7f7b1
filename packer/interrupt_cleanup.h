// interrupt_cleanup: what ombrix-pack undoes when it is interrupted: on
// Linux by SIGINT, SIGTERM or SIGHUP, on Windows by a console event (Ctrl+C,
// Ctrl+Break, the console closed, log-off, shut-down). Owns a fixed table
// of paths to remove; the handler removes the noted files and then the
// noted directories, and ends the process: on Linux by the same signal
// (128 + the signal number in a shell), on Windows with
// STATUS_CONTROL_C_EXIT, as the system's own handler would.
#pragma once

#include <string>

// Installs the handler; once per process.
void install_interrupt_cleanup();

// Notes a file or a directory (removed after the files) to remove on an
// interrupt. Paths that do not fit the fixed table end the process: a path
// that would not be cleaned up must never be created, so ask
// path_fits_cleanup first where a path's length comes from outside.
void note_file_to_remove(const std::string &path);
void note_directory_to_remove(const std::string &path);
// True when a path is short enough to be noted.
bool path_fits_cleanup(const std::string &path);
// Forgets every noted path: they are removed, or no longer ours to remove.
void forget_paths_to_remove();
