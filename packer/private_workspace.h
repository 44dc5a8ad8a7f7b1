// private_workspace: where ombrix-pack writes everything before the output
// exists. A fresh directory that only this user can enter, made beside the
// output (so the finished executable is renamed into place on the same file
// system, and a pack that fails or is interrupted leaves nothing half
// written at the output's path). Files in it are created exclusively and
// never through a link; every path in it is noted for removal on a signal
// (interrupt_cleanup). The POSIX side of writing output.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

struct private_workspace {
    std::string directory;           // empty until opened
    std::vector<std::string> names;  // files made or reserved in it
};

// Makes the workspace in the folder that is to hold output_path. Failing
// here, before any long work, is how ombrix-pack learns that the output
// cannot be created.
bool open_private_workspace(const std::string &output_path, private_workspace *workspace, std::string *error);

// The path of a file that a tool will create in the workspace, noted for
// removal.
std::string workspace_path(private_workspace *workspace, const std::string &name);

// Creates the file anew (never an existing path, never through a link) and
// opens it for writing; null with *error on failure.
FILE *create_workspace_file(private_workspace *workspace, const std::string &name, std::string *error);
bool write_workspace_file(private_workspace *workspace, const std::string &name, const std::string &content,
                          std::string *error);

// Renames a workspace file to destination: what was there (a file, or a
// link, which is replaced and never written through) is replaced at once.
bool move_into_place(private_workspace *workspace, const std::string &name, const std::string &destination,
                     std::string *error);

// Removes the files in the workspace and the workspace itself.
void close_private_workspace(private_workspace *workspace);
