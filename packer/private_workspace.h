// private_workspace: where ombrix-pack writes its output, and how the output
// gets into place, on Linux and on Windows. A fresh directory, made beside
// the output (so the finished executable is renamed into place on the same
// file system, and a pack that fails or is interrupted leaves nothing half
// written at the output's path). Files in it are created exclusively, never
// through a link; every path in it is noted for removal on an interrupt
// (interrupt_cleanup). The output's path holds either what it held before
// or the finished file, and a link there is replaced, never written through.
// Paths are UTF-8.
//
// On Windows the workspace is no directory: its files are made beside the
// output under a fresh hidden-style name (".ombrix-pack-...-NAME"), opened
// so that they can be removed while still open, which is what the console
// handler needs (interrupt_cleanup).
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

struct private_workspace {
    std::string directory;           // empty until opened; on Windows the output's folder
    std::string name_prefix;         // put before each file's name (Windows)
    std::vector<std::string> names;  // files made or reserved in it
};

// The longest name a file in a workspace is given, in bytes: a workspace
// is made only where a file of that name in it can still be removed on an
// interrupt (interrupt_cleanup). Room for "executable", kept small so that
// an output's folder may be nearly as long as the system allows.
const size_t max_workspace_file_name_bytes = 16;

// Makes the workspace in the folder that is to hold output_path (on Linux a
// directory only this user can enter). Failing here, before any long work,
// is how ombrix-pack learns that the output cannot be created.
bool open_private_workspace(const std::string &output_path, private_workspace *workspace, std::string *error);

// Creates the file anew (never an existing path, never through a link) and
// opens it for writing and seeking; null with *error on failure, and for a
// name longer than max_workspace_file_name_bytes. Close it
// with finish_workspace_file.
FILE *create_workspace_file(private_workspace *workspace, const std::string &name, std::string *error);
// Writes the file's data to disk and closes it: a crash after the rename
// that follows leaves the finished file, never an empty one. False with
// *error when this or any earlier write failed; the file is closed either
// way.
bool finish_workspace_file(private_workspace *workspace, FILE *file, const std::string &name, std::string *error);

// Renames a finished workspace file to destination, with the permissions a
// linker gives its output (on Linux 0777 less the umask): what was there
// (a file, or a link, which is replaced and never written through) is
// replaced at once.
bool move_into_place(private_workspace *workspace, const std::string &name, const std::string &destination,
                     std::string *error);

// Removes the files in the workspace and the workspace itself.
void close_private_workspace(private_workspace *workspace);
