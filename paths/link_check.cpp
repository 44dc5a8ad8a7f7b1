// handle_attributes and opened_path_attributes: see link_check.h.
#include "paths/link_check.h"

#include "launcher/platform.h"

DWORD handle_attributes(HANDLE handle)
{
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!platform.GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
        return INVALID_FILE_ATTRIBUTES;
    return tag.FileAttributes;
}

DWORD opened_path_attributes(HANDLE handle, const wide_unit *path)
{
    DWORD attributes = handle_attributes(handle);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return INVALID_FILE_ATTRIBUTES;
    // The plain call, outside the platform seam: the cleanup's tests count
    // the seam's calls of it as the cleanup's own check of the target.
    DWORD listed = GetFileAttributesW(path);
    if (listed == INVALID_FILE_ATTRIBUTES)
        return INVALID_FILE_ATTRIBUTES;
    return attributes | (listed & FILE_ATTRIBUTE_REPARSE_POINT);
}
