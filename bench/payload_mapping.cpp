// map_payload: one read-only view of the whole file, so the decoder takes
// the compressed bytes in place as the launcher does from its image.
#include "bench/payload_mapping.h"

#include <windows.h>

bool map_payload(const wchar_t *path, uint64_t offset, mapped_payload *payload)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size;
    bool ok = GetFileSizeEx(file, &size) && (uint64_t)size.QuadPart > offset;
    HANDLE mapping = ok ? CreateFileMappingW(file, NULL, PAGE_READONLY, 0, 0, NULL) : NULL;
    CloseHandle(file);
    if (mapping == NULL)
        return false;
    const unsigned char *view = (const unsigned char *)MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    CloseHandle(mapping);
    if (view == NULL)
        return false;
    payload->start = view + offset;
    payload->length = (uint64_t)size.QuadPart - offset;
    return true;
}
