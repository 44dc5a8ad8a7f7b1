// interrupt_cleanup: what ombrix-pack undoes when SIGINT, SIGTERM or SIGHUP
// ends it. Owns a fixed table of paths to remove and the process id of a
// running tool; the handler stops the tool, removes the noted files and then
// the noted directories, and ends the process by the same signal (a non-zero
// status, 128 + the signal number in a shell).
#pragma once

#include <string>

// Installs the handler for the three signals; once per process.
void install_interrupt_cleanup();

// Notes a file or a directory (removed after the files) to remove on a
// signal. Paths that do not fit the fixed table end the process: a path
// that would not be cleaned up must never be created.
void note_file_to_remove(const std::string &path);
void note_directory_to_remove(const std::string &path);
// Forgets every noted path: they are removed, or no longer ours to remove.
void forget_paths_to_remove();

// The running tool the handler stops first (0: none).
void note_running_child(long process_id);
