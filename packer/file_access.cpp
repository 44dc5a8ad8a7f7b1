// Input and output files for the packer (see file_access.h). The C
// runtime's descriptor calls serve both systems; on Windows the paths go
// through the wide forms (_wopen, MoveFileExW), since the narrow ones read
// paths in the ANSI code page and would garble any non-ASCII name.
#include "packer/file_access.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// Fresh temporary names tried before giving up: a clash needs a leftover
// file with the same process id and counter, so a few tries always do.
const int temporary_name_attempts = 100;
// The largest piece one read or write call is asked for; the Windows C
// runtime takes an unsigned int count.
const size_t largest_transfer_bytes = 1u << 30;

// Turns an errno value into the C library's message text; callers pass errno right after the
// failing call, before another call can change it.
std::string reason_text(int error_number)
{
    return strerror(error_number);
}

#ifdef _WIN32
typedef struct _stati64 file_status;

// Converts in two passes: the first asks how many UTF-16 units are needed, the second fills a
// string of exactly that length. Invalid UTF-8 (MB_ERR_INVALID_CHARS) and an empty path both give
// an empty string.
std::wstring wide_path(const std::string &path)
{
    if (path.empty())
        return std::wstring();
    int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), (int)path.size(), NULL, 0);
    if (units <= 0)
        return std::wstring();
    std::wstring wide((size_t)units, L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), (int)path.size(), &wide[0], units);
    return wide;
}

int open_path(const std::string &path, int flags, int mode)
{
    std::wstring wide = wide_path(path);
    // An empty wide path means the UTF-8 could not be converted. ENOENT gives the caller's message
    // a reason, since the conversion itself sets no errno.
    if (wide.empty()) {
        errno = ENOENT;
        return -1;
    }
    // _O_BINARY stops the runtime from translating line ends in the bytes. _O_NOINHERIT keeps
    // child processes from inheriting the descriptor, as O_CLOEXEC does on the POSIX branch.
    return _wopen(wide.c_str(), flags | _O_BINARY | _O_NOINHERIT, mode);
}

int status_of_descriptor(int descriptor, file_status *status)
{
    return _fstati64(descriptor, status);
}

// Returns the new offset, or a negative value on failure, which write_output_file_at checks.
long long seek_to(int descriptor, uint64_t offset)
{
    return _lseeki64(descriptor, (long long)offset, SEEK_SET);
}

int flush_to_disk(int descriptor)
{
    return _commit(descriptor);
}

// MOVEFILE_REPLACE_EXISTING lets the move overwrite the final path, and MOVEFILE_WRITE_THROUGH
// returns only once the move is on disk. The reason is the Win32 error number, because
// GetLastError values are not errno values and strerror cannot name them.
bool replace_path(const std::string &from, const std::string &to, std::string *reason)
{
    if (MoveFileExW(wide_path(from).c_str(), wide_path(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    *reason = "error " + std::to_string(GetLastError());
    return false;
}

int remove_path(const std::string &path)
{
    return _wunlink(wide_path(path).c_str());
}

int process_id()
{
    return _getpid();
}

int close_descriptor(int descriptor)
{
    return _close(descriptor);
}

const int read_flags = _O_RDONLY;
// _O_CREAT with _O_EXCL fails with EEXIST rather than open a file that already exists;
// create_output_file tries a fresh name on that error.
const int create_flags = _O_WRONLY | _O_CREAT | _O_EXCL;
const int new_file_mode = _S_IREAD | _S_IWRITE;
#else
typedef struct stat file_status;

int open_path(const std::string &path, int flags, int mode)
{
    return open(path.c_str(), flags | O_CLOEXEC, mode);
}

int status_of_descriptor(int descriptor, file_status *status)
{
    return fstat(descriptor, status);
}

long long seek_to(int descriptor, uint64_t offset)
{
    return (long long)lseek(descriptor, (off_t)offset, SEEK_SET);
}

int flush_to_disk(int descriptor)
{
    return fsync(descriptor);
}

bool replace_path(const std::string &from, const std::string &to, std::string *reason)
{
    // On POSIX, rename replaces an existing final path in one step, so a reader sees either the
    // old file or the new one.
    if (rename(from.c_str(), to.c_str()) == 0)
        return true;
    *reason = reason_text(errno);
    return false;
}

int remove_path(const std::string &path)
{
    return unlink(path.c_str());
}

int process_id()
{
    return (int)getpid();
}

int close_descriptor(int descriptor)
{
    return close(descriptor);
}

const int read_flags = O_RDONLY;
const int create_flags = O_WRONLY | O_CREAT | O_EXCL;
// Private while it is written; commit_output_file widens it.
const int new_file_mode = 0600;
#endif

// Loops until every byte is written, asking for at most 1 GiB per call; a short write just
// advances p. A write that returns 0 sets errno to EIO so the caller's message has a reason, and
// on POSIX an interrupted write (EINTR) is retried.
bool write_all(int descriptor, const void *bytes, size_t count)
{
    const char *p = static_cast<const char *>(bytes);
    while (count > 0) {
        size_t piece = count < largest_transfer_bytes ? count : largest_transfer_bytes;
#ifdef _WIN32
        int written = _write(descriptor, p, (unsigned)piece);
#else
        ssize_t written = write(descriptor, p, piece);
        if (written < 0 && errno == EINTR)
            continue;
#endif
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return false;
        }
        p += written;
        count -= (size_t)written;
    }
    return true;
}

}  // namespace

bool open_input_file(const std::string &path, input_file *file, std::string *error)
{
    int descriptor = open_path(path, read_flags, 0);
    if (descriptor < 0) {
        *error = "cannot open '" + path + "': " + reason_text(errno);
        return false;
    }
    file_status status;
    // open can succeed on directories, devices and pipes, and S_ISREG refuses them. The descriptor
    // is closed before returning, so a refused path keeps no descriptor open.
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

// Makes one read, not a loop, so *got may be less than count, and 0 means the end of the file. A
// request over 1 GiB is cut to 1 GiB, so callers must loop.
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
            *error = "cannot read '" + file->path + "': " + reason_text(errno);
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
    // Reset to -1 so that a second call closes nothing.
    file->descriptor = -1;
}

// Reads in 64 KiB pieces and checks the size before each append, so content never grows past
// max_bytes. For example, with max_bytes 100000, the first read of 65536 is kept, and a second
// read of 65536 makes 131072 and fails. The file is closed on every path.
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

bool create_output_file(const std::string &final_path, output_file *file, std::string *error)
{
    // The counter is shared by every call in the process and goes up on each try, so two outputs
    // in one run never try the same suffix. For example, 'app.exe' with process id 4242 and
    // counter 0 gives 'app.exe.tmp-4242-0-' followed by the time in hex.
    static unsigned counter = 0;
    for (int attempt = 0; attempt < temporary_name_attempts; ++attempt) {
        char suffix[64];
        snprintf(suffix, sizeof suffix, ".tmp-%d-%u-%lx", process_id(), counter++, (unsigned long)time(NULL));
        std::string candidate = final_path + suffix;
        int descriptor = open_path(candidate, create_flags, new_file_mode);
        if (descriptor >= 0) {
            file->descriptor = descriptor;
            file->final_path = final_path;
            file->temporary_path = candidate;
            return true;
        }
        // Any error other than EEXIST, such as a missing folder or no permission, would come back
        // with any name, so the function stops at once.
        if (errno != EEXIST) {
            *error = "cannot create a file beside '" + final_path + "': " + reason_text(errno);
            return false;
        }
    }
    *error = "cannot create a file beside '" + final_path + "': every temporary name is taken";
    return false;
}

bool write_output_file(output_file *file, const void *bytes, size_t count, std::string *error)
{
    if (write_all(file->descriptor, bytes, count))
        return true;
    *error = "cannot write '" + file->final_path + "': " + reason_text(errno);
    return false;
}

// After this call the file position is offset plus count, so a following write_output_file
// continues from there rather than from the previous end.
bool write_output_file_at(output_file *file, uint64_t offset, const void *bytes, size_t count, std::string *error)
{
    if (seek_to(file->descriptor, offset) < 0) {
        *error = "cannot write '" + file->final_path + "': " + reason_text(errno);
        return false;
    }
    return write_output_file(file, bytes, count, error);
}

bool commit_output_file(output_file *file, std::string *error)
{
    // Data on disk before the rename: after a crash the final path holds the
    // old file or the new one, never an empty new one.
    if (flush_to_disk(file->descriptor) != 0) {
        *error = "cannot write '" + file->final_path + "': " + reason_text(errno);
        return false;
    }
#ifndef _WIN32
    // The permissions any new file gets here (0777 less the umask), as a
    // linker gives its output.
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(file->descriptor, 0777 & ~mask) != 0) {
        *error = "cannot set the permissions of '" + file->final_path + "': " + reason_text(errno);
        return false;
    }
#endif
    int closed = close_descriptor(file->descriptor);
    // Set to -1 whatever close returned, so that discard_output_file does not close the descriptor
    // a second time.
    file->descriptor = -1;
    if (closed != 0) {
        *error = "cannot write '" + file->final_path + "': " + reason_text(errno);
        return false;
    }
    std::string reason;
    if (!replace_path(file->temporary_path, file->final_path, &reason)) {
        *error = "cannot write '" + file->final_path + "': " + reason;
        return false;
    }
    // Cleared only after the rename succeeds. After any failure above, discard_output_file still
    // removes the temporary file; after success, it removes nothing.
    file->temporary_path.clear();
    return true;
}

// Each step is skipped once done, so a call after commit_output_file or a second call does
// nothing. The result of remove_path is ignored.
void discard_output_file(output_file *file)
{
    if (file->descriptor >= 0) {
        close_descriptor(file->descriptor);
        file->descriptor = -1;
    }
    if (!file->temporary_path.empty()) {
        remove_path(file->temporary_path);
        file->temporary_path.clear();
    }
}

// False when either path names nothing. stat and CreateFileW without FILE_FLAG_OPEN_REPARSE_POINT
// both follow links, so a link and its target compare equal.
bool same_existing_file(const std::string &first, const std::string &second)
{
#ifdef _WIN32
    // The C runtime's stat gives no file identity on Windows: ask the
    // system for the volume and file index of each.
    auto identity = [](const std::string &path, BY_HANDLE_FILE_INFORMATION *info) {
        // Access 0 asks only for attributes. Full sharing lets a file that others hold open still
        // be opened, and FILE_FLAG_BACKUP_SEMANTICS is needed to open a directory.
        HANDLE handle = CreateFileW(wide_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
        if (handle == INVALID_HANDLE_VALUE)
            return false;
        BOOL ok = GetFileInformationByHandle(handle, info);
        CloseHandle(handle);
        return ok != FALSE;
    };
    BY_HANDLE_FILE_INFORMATION a, b;
    // The volume serial and both halves of the file index must all match, because an index can
    // repeat on another volume.
    return identity(first, &a) && identity(second, &b) && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
#else
    struct stat a, b;
    return stat(first.c_str(), &a) == 0 && stat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
#endif
}
