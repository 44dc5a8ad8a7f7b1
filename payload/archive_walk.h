// walk_archive: one pass over the archive stream from payload_read, entry
// after entry, handing directories and file contents to a sink. Pure, so the
// walk runs natively under tests and fuzzers with a recording sink; the
// Windows sink (archive_unpacker.cpp) creates the directories and files.
#pragma once

#include <stddef.h>

#include "launcher/wide_text.h"

// What the walk needs done. The sink reports and ends the process itself
// when a file cannot be opened or written.
struct archive_sink {
    // ensure_directory / ensure_parent_directories.
    bool (*ensure_directory)(const wide_unit *path);
    void (*ensure_parent_directories)(const wide_unit *path);
    // One file is open at a time: created empty (or truncated) at path,
    // written in chunks of at most write_buffer_bytes, then closed.
    void (*open_file)(const wide_unit *path);
    void (*write_file)(const unsigned char *bytes, size_t count);
    void (*close_file)(void);
};

// Walks the stream until its end marker and writes every entry below
// target_directory. first_entry_path (target_path_capacity units) receives
// the first entry's full path if it is still empty; with
// stop_at_first_entry the walk returns right after setting it, having read
// nothing of that entry but its name. A name that could reach outside
// target_directory ends the process with the decode message; one of 1024
// units or more ends it abnormally.
void walk_archive(const archive_sink *sink, const wide_unit *target_directory, wide_unit *first_entry_path,
                  bool stop_at_first_entry);

// Whether an entry name stays below the directory it is joined to: not
// empty, no '/' or ':' anywhere (no drive, no alternate data stream), and
// '\'-separated components that are neither empty (so no leading, trailing
// or doubled '\') nor "." nor ".." nor a name Windows opens as a device
// ("NUL", "com1.txt").
bool entry_name_is_safe(const wide_unit *name);
