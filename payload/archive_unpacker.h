// unpack_archive: walks the archive stream and writes each entry below
// target_directory (the relaunched copy stops at the first entry's name).
#pragma once

void unpack_archive(void);

// Closes the file being written when a failure ends the process in the
// middle of an entry, so that the target directory can be removed. Main
// thread only, like the unpacking itself.
void close_unfinished_entry_file(void);
