// remove_directory_tree: one attempt at deleting a directory and everything
// below it, bottom-up, never through a link. The cleanup calls it, checks
// whether the directory is gone and tries again a few times.
#pragma once

#include "launcher/wide_text.h"

// One pass over the tree at path, a full path of at most
// target_path_capacity - 1 units in any form the system accepts. Every entry
// is deleted through a handle that is provably the entry itself: a link
// (junction, symbolic link, mount point) is removed as the link, and what it
// points to is never opened, listed or changed. Read-only, hidden and system
// attributes are cleared first. What cannot be deleted now (a file held open,
// an entry the system would only open through a link) is left for the next
// attempt; nothing is reported. The path itself is left alone if it is a
// link or not a directory. Safe on any thread: overlapping calls take turns.
void remove_directory_tree(const wide_unit *path);
