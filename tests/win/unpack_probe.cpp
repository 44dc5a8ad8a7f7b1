// unpack_probe PAYLOAD TARGET [relaunched | fail-write]: unpacks a payload
// file into TARGET as the launcher would (as the relaunched copy, or with
// every WriteFile failing for lack of disk space), then prints the first
// entry's path as UTF-8 and exits 0. Failures end it as they end the
// launcher, so tests see the real messages and exit status.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "launcher/launcher_state.h"
#include "launcher/platform.h"
#include "payload/archive_unpacker.h"
#include "payload/stream_reader.h"

static BOOL WINAPI disk_full_write(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED)
{
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

int wmain(int argc, wchar_t **argv)
{
    if (argc < 3)
        return 100;
    FILE *file = _wfopen(argv[1], L"rb");
    if (file == NULL)
        return 101;
    static unsigned char payload[16 << 20];
    size_t length = fread(payload, 1, sizeof payload, file);
    fclose(file);

    bounded_copy(launcher_state.target_directory, target_path_capacity, argv[2]);
    if (argc > 3 && wcscmp(argv[3], L"relaunched") == 0)
        launcher_state.run_in_process = true;
    if (argc > 3 && wcscmp(argv[3], L"fail-write") == 0)
        platform.WriteFile = disk_full_write;

    open_payload_reader_at(payload, length);
    unpack_archive();

    char first[4 * target_path_capacity];
    WideCharToMultiByte(CP_UTF8, 0, launcher_state.first_entry_path, -1, first, sizeof first, NULL, NULL);
    printf("first: %s\n", first);
    return 0;
}
