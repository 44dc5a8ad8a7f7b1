// reparse_link: which reparse points ombrix-pack treats as links on
// Windows. Symbolic links and junctions (mount points) stand for another
// name; cloud placeholders (OneDrive), deduplicated files and the like are
// the file or directory they appear to be, and are packed as such.
#pragma once

#include <stdint.h>

// True when an entry with these attributes (FILE_ATTRIBUTE_*) and reparse
// tag (WIN32_FIND_DATAW.dwReserved0, FILE_ATTRIBUTE_TAG_INFO.ReparseTag) is
// a link: a reparse point whose tag is a name surrogate, or one listed with
// no tag at all, as Wine lists a Unix symbolic link.
bool reparse_point_is_link(uint32_t attributes, uint32_t reparse_tag);
