// reparse_point_is_link: see reparse_link.h.
#include "packer/reparse_link.h"

#include <windows.h>

bool reparse_point_is_link(uint32_t attributes, uint32_t reparse_tag)
{
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return false;
    // Windows never gives a reparse point tag 0 (IO_REPARSE_TAG_RESERVED_ZERO);
    // Wine 8 lists its Unix symbolic links with it.
    return reparse_tag == 0 || IsReparseTagNameSurrogate(reparse_tag);
}
