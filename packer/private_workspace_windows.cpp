// The workspace on Windows: files beside the output, each created with
// CREATE_NEW (which neither opens an existing file nor follows a link at
// the name) and shared for deletion, so that the console handler can
// remove one that the main thread is still writing; the system removes it
// once the process's handle is gone. Moved into place with MoveFileExW,
// which replaces a link at the destination rather than writing through it.
#include "packer/private_workspace.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "packer/interrupt_cleanup.h"
#include "packer/windows_path.h"

namespace {

// Named for their owner, should a killed run ever leave one behind.
const char workspace_prefix[] = ".ombrix-pack-";

// The output's folder as a prefix to put names after: up to and including
// its last separator, the drive of a drive-relative path ("C:name"), or
// nothing for a bare name.
std::string folder_prefix_of(const std::string &path)
{
    size_t separator = path.find_last_of("/\\");
    if (separator != std::string::npos)
        return path.substr(0, separator + 1);
    if (path.size() >= 2 && path[1] == ':')
        return path.substr(0, 2);
    return std::string();
}

}  // namespace

bool open_private_workspace(const std::string &output_path, private_workspace *workspace, std::string *error)
{
    std::string prefix = folder_prefix_of(output_path);
    std::string folder = prefix.empty() ? "." : prefix;
    DWORD attributes = GetFileAttributesW(wide_path(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *error = "cannot create " + output_path + ": cannot write in " + folder + ": " +
                 windows_error_text(attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY);
        return false;
    }
    // Unique among this process's runs and, with the clock, among others'.
    // A file already at such a name makes create_workspace_file fail rather
    // than touch it.
    static unsigned runs = 0;
    char token[64];
    snprintf(token, sizeof token, "%lu-%u-%llx-", GetCurrentProcessId(), runs++,
             (unsigned long long)GetTickCount64());
    workspace->directory = prefix;
    workspace->name_prefix = std::string(workspace_prefix) + token;
    workspace->names.clear();
    return true;
}

FILE *create_workspace_file(private_workspace *workspace, const std::string &name, std::string *error)
{
    std::string path = workspace->directory + workspace->name_prefix + name;
    if (name.size() > max_workspace_file_name_bytes) {
        *error = "cannot create " + path + ": the name is too long for a workspace file";
        return NULL;
    }
    HANDLE handle = CreateFileW(wide_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = "cannot create " + path + ": " + windows_error_text(GetLastError());
        return NULL;
    }
    // Ours only once made: a file already at the name (which CREATE_NEW
    // refused) belongs to someone else and is never removed.
    workspace->names.push_back(name);
    note_file_to_remove(path);
    int descriptor = _open_osfhandle((intptr_t)handle, _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        *error = "cannot create " + path + ": out of file descriptors";
        return NULL;
    }
    FILE *file = _fdopen(descriptor, "w+b");
    if (file == NULL) {
        _close(descriptor);
        *error = "cannot create " + path + ": out of memory";
    }
    return file;
}

bool finish_workspace_file(private_workspace *workspace, FILE *file, const std::string &name, std::string *error)
{
    bool ok = ferror(file) == 0 && fflush(file) == 0;
    DWORD reason = ok ? 0 : ERROR_WRITE_FAULT;
    if (ok && !FlushFileBuffers((HANDLE)_get_osfhandle(_fileno(file)))) {
        ok = false;
        reason = GetLastError();
    }
    if (fclose(file) != 0 && ok) {
        ok = false;
        reason = ERROR_WRITE_FAULT;
    }
    if (!ok)
        *error = "cannot write " + workspace->directory + workspace->name_prefix + name + ": " +
                 windows_error_text(reason);
    return ok;
}

bool move_into_place(private_workspace *workspace, const std::string &name, const std::string &destination,
                     std::string *error)
{
    std::string path = workspace->directory + workspace->name_prefix + name;
    if (!MoveFileExW(wide_path(path).c_str(), wide_path(destination).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        *error = "cannot write " + destination + ": " + windows_error_text(GetLastError());
        return false;
    }
    return true;
}

void close_private_workspace(private_workspace *workspace)
{
    if (workspace->name_prefix.empty())
        return;
    // DeleteFileW removes a link, never what it points to.
    for (const std::string &name : workspace->names)
        DeleteFileW(wide_path(workspace->directory + workspace->name_prefix + name).c_str());
    forget_paths_to_remove();
    workspace->directory.clear();
    workspace->name_prefix.clear();
    workspace->names.clear();
}
