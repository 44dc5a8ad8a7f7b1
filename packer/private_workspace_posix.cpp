// The workspace on POSIX systems, over mkdtemp (mode 0700, a name no one
// could plant in advance) and open(O_CREAT | O_EXCL | O_NOFOLLOW).
#include "packer/private_workspace.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "packer/interrupt_cleanup.h"

namespace {

// Hidden, and named for its owner, should an interrupted run by SIGKILL
// ever leave one behind.
const char workspace_prefix[] = ".ombrix-pack-";

std::string folder_of(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool open_private_workspace(const std::string &output_path, private_workspace *workspace, std::string *error)
{
    std::string folder = folder_of(output_path);
    std::string pattern = folder + "/" + workspace_prefix + "XXXXXX";
    // Checked before anything is made: the interrupt cleanup must be able
    // to note the workspace and every file in it.
    if (!path_fits_cleanup(pattern + "/" + std::string(max_workspace_file_name_bytes, 'x'))) {
        *error = "cannot create " + output_path + ": the folder " + folder + " has too long a path (" +
                 std::to_string(folder.size()) + " bytes) for ombrix-pack's workspace in it";
        return false;
    }
    if (mkdtemp(&pattern[0]) == NULL) {
        *error = "cannot create " + output_path + ": cannot write in " + folder + ": " + strerror(errno);
        return false;
    }
    workspace->directory = pattern;
    workspace->names.clear();
    note_directory_to_remove(workspace->directory);
    return true;
}

// The path of a file to be made in the workspace, noted for removal.
static std::string workspace_path(private_workspace *workspace, const std::string &name)
{
    std::string path = workspace->directory + "/" + name;
    workspace->names.push_back(name);
    note_file_to_remove(path);
    return path;
}

FILE *create_workspace_file(private_workspace *workspace, const std::string &name, std::string *error)
{
    if (name.size() > max_workspace_file_name_bytes) {
        *error = "cannot create " + workspace->directory + "/" + name + ": the name is too long for a workspace file";
        return NULL;
    }
    std::string path = workspace_path(workspace, name);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = "cannot create " + path + ": " + strerror(errno);
        return NULL;
    }
    FILE *file = fdopen(fd, "w+b");
    if (file == NULL) {
        *error = "cannot create " + path + ": " + strerror(errno);
        close(fd);
        return NULL;
    }
    return file;
}

bool finish_workspace_file(private_workspace *workspace, FILE *file, const std::string &name, std::string *error)
{
    // A failed write leaves the stream's error flag, perhaps without errno.
    errno = EIO;
    bool ok = ferror(file) == 0 && fflush(file) == 0 && fsync(fileno(file)) == 0;
    int reason = errno;
    if (fclose(file) != 0 && ok) {
        ok = false;
        reason = errno;
    }
    if (!ok)
        *error = "cannot write " + workspace->directory + "/" + name + ": " + strerror(reason);
    return ok;
}

bool move_into_place(private_workspace *workspace, const std::string &name, const std::string &destination,
                     std::string *error)
{
    std::string path = workspace->directory + "/" + name;
    // The workspace is private: nothing in it can have been swapped for a
    // link since it was created.
    mode_t mask = umask(0);
    umask(mask);
    if (chmod(path.c_str(), 0777 & ~mask) != 0 || rename(path.c_str(), destination.c_str()) != 0) {
        *error = "cannot write " + destination + ": " + strerror(errno);
        return false;
    }
    return true;
}

void close_private_workspace(private_workspace *workspace)
{
    if (workspace->directory.empty())
        return;
    // unlink removes a link, never what it points to.
    for (const std::string &name : workspace->names)
        unlink((workspace->directory + "/" + name).c_str());
    rmdir(workspace->directory.c_str());
    forget_paths_to_remove();
    workspace->directory.clear();
    workspace->names.clear();
}
