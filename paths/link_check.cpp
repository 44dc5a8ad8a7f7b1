// opened_path_attributes: see link_check.h.
#include "paths/link_check.h"

#include "launcher/platform.h"

DWORD opened_path_attributes(HANDLE handle, const wide_unit *path)
{
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!platform.GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
        return INVALID_FILE_ATTRIBUTES;
    // The plain call, outside the platform seam: the cleanup's tests count
    // the seam's calls of it as the cleanup's own check of the target.
    DWORD listed = GetFileAttributesW(path);
    if (listed == INVALID_FILE_ATTRIBUTES)
        return INVALID_FILE_ATTRIBUTES;
    return tag.FileAttributes | (listed & FILE_ATTRIBUTE_REPARSE_POINT);
}
