// Input files over the C runtime's descriptor calls, which serve both
// systems; on Windows the path goes through the wide form (_wopen), since
// the narrow one reads paths in the ANSI code page and would garble any
// non-ASCII name.
#include "packer/input_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include "packer/windows_path.h"
#else
#include <unistd.h>
#endif

namespace {

// The largest piece one read call is asked for; the Windows C runtime
// takes an unsigned int count.
const size_t largest_transfer_bytes = 1u << 30;

#ifdef _WIN32
typedef struct _stati64 file_status;

int open_for_reading(const std::string &path)
{
    std::wstring wide = wide_path(path);
    if (wide.empty()) {
        errno = ENOENT;
        return -1;
    }
    int descriptor = _wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    // Windows opens no directory this way and says "access denied"; say
    // what it is instead.
    DWORD attributes = descriptor < 0 ? GetFileAttributesW(wide.c_str()) : 0;
    if (descriptor < 0 && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        errno = EISDIR;
    return descriptor;
}

int status_of_descriptor(int descriptor, file_status *status)
{
    return _fstati64(descriptor, status);
}

int close_descriptor(int descriptor)
{
    return _close(descriptor);
}
#else
typedef struct stat file_status;

int open_for_reading(const std::string &path)
{
    return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

int status_of_descriptor(int descriptor, file_status *status)
{
    return fstat(descriptor, status);
}

int close_descriptor(int descriptor)
{
    return close(descriptor);
}
#endif

}  // namespace

bool open_input_file(const std::string &path, input_file *file, std::string *error)
{
    int descriptor = open_for_reading(path);
    if (descriptor < 0 && errno == EISDIR) {
        *error = "'" + path + "' is not a regular file";
        return false;
    }
    if (descriptor < 0) {
        *error = "cannot open '" + path + "': " + strerror(errno);
        return false;
    }
    file_status status;
    if (status_of_descriptor(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        *error = "'" + path + "' is not a regular file";
        close_descriptor(descriptor);
        return false;
    }
    file->descriptor = descriptor;
    file->path = path;
    file->size = (uint64_t)status.st_size;
    return true;
}

bool read_input_file(input_file *file, void *buffer, size_t count, size_t *got, std::string *error)
{
    size_t piece = count < largest_transfer_bytes ? count : largest_transfer_bytes;
    for (;;) {
#ifdef _WIN32
        int n = _read(file->descriptor, buffer, (unsigned)piece);
#else
        ssize_t n = read(file->descriptor, buffer, piece);
        if (n < 0 && errno == EINTR)
            continue;
#endif
        if (n < 0) {
            *error = "cannot read '" + file->path + "': " + strerror(errno);
            return false;
        }
        *got = (size_t)n;
        return true;
    }
}

void close_input_file(input_file *file)
{
    if (file->descriptor >= 0)
        close_descriptor(file->descriptor);
    file->descriptor = -1;
}

bool read_whole_file(const std::string &path, size_t max_bytes, std::string *content, std::string *error)
{
    input_file file;
    if (!open_input_file(path, &file, error))
        return false;
    content->clear();
    bool ok = true;
    char buffer[65536];
    for (;;) {
        size_t got = 0;
        if (!read_input_file(&file, buffer, sizeof buffer, &got, error)) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        if (content->size() + got > max_bytes) {
            *error = "'" + path + "' is larger than " + std::to_string(max_bytes) + " bytes";
            ok = false;
            break;
        }
        content->append(buffer, got);
    }
    close_input_file(&file);
    return ok;
}
