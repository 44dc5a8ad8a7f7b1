// file_identity: which file a path names, as the file system tells it
// (device and inode; on Windows the volume serial number and file index),
// so that ombrix-pack can tell whether its output would be one of its inputs
// whatever names or links lead there, and whether a path lies inside a
// folder. Links are symbolic links, and on Windows junctions too (reparse
// points tagged as links, reparse_link.h). Paths are UTF-8.
#pragma once

#include <stdint.h>

#include <string>

struct file_identity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const file_identity &other) const { return device == other.device && inode == other.inode; }
};

// What a path names, without following a link at its end.
enum class path_kind { missing, regular_file, symbolic_link, directory, other };
path_kind kind_of_path(const std::string &path);

// The identity of the file at path: with follow_links, of what a symbolic
// link points to; without, of the link itself. False when there is none.
bool identify_path(const std::string &path, bool follow_links, file_identity *identity);

// What a path names, as the folder walk needs it.
struct file_facts {
    file_identity identity;
    bool directory = false;
    bool regular_file = false;  // a file on a disk: no device, pipe or socket
    uint64_t bytes = 0;         // a regular file's size
};
// With follow_links, of what a link points to (false for a dangling one);
// without, of the link itself. False when there is nothing at path.
bool examine_path(const std::string &path, bool follow_links, file_facts *facts);

// The path with every link resolved, absolute, as a message shows it; empty
// when it names nothing.
std::string resolved_path(const std::string &path);

// True when path, once every link in it is resolved, lies inside the folder
// (or is the folder itself). The last component of path need not exist.
// Folders are compared by identity, so another name for the same folder
// (a link, a bind mount) counts as inside.
bool path_is_within(const std::string &folder, const std::string &path);
