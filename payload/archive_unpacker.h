// unpack_archive: walks the archive stream and writes each entry below
// target_directory (the relaunched copy stops at the first entry's name).
#pragma once

void unpack_archive(void);
