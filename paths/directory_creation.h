// ensure_directory / ensure_parent_directories: the directories of archive
// entries, created on demand. A registry of the directories created or found
// present means the file system is asked at most once per directory; the
// user's profile folder and drive letters count as present without asking.
#pragma once

#include "launcher/wide_text.h"

// The registry remembers at most this many directories (the profile folder
// included); later ones are still created, just not remembered.
const int directory_registry_capacity = 1024;

// True when the directory (a full path without trailing '\') exists
// afterwards or is taken to exist.
bool ensure_directory(const wide_unit *path);
// Makes sure the directory containing path exists, creating missing
// ancestors from the top down.
void ensure_parent_directories(const wide_unit *path);

// Remembers a directory made elsewhere (the target directory, created with
// its own security), so that ensure_directory takes it as present and the
// upward walk stops there. Seeds the registry first, as ensure_directory does.
void register_directory(const wide_unit *path);

// For tests: forgets every remembered directory (and the profile folder), as
// at process start. The launcher itself never calls it.
void forget_ensured_directories(void);
