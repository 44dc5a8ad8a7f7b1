// file_identity on POSIX systems: identify_path over stat/lstat;
// path_is_within resolves the path with realpath and walks up its folders,
// comparing each with the folder's identity.
#include "packer/file_identity.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

// stat follows a link at the end of path, and lstat describes the link itself. Returns false when
// the call fails: nothing is there, or, with follow_links, the link dangles.
bool identify_path(const std::string &path, bool follow_links, file_identity *identity)
{
    struct stat info;
    if ((follow_links ? stat(path.c_str(), &info) : lstat(path.c_str(), &info)) != 0)
        return false;
    identity->device = (uint64_t)info.st_dev;
    identity->inode = (uint64_t)info.st_ino;
    return true;
}

// lstat is used so that a link is reported as symbolic_link rather than as what it points to.
path_kind kind_of_path(const std::string &path)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return path_kind::missing;
    if (S_ISREG(info.st_mode))
        return path_kind::regular_file;
    if (S_ISLNK(info.st_mode))
        return path_kind::symbolic_link;
    if (S_ISDIR(info.st_mode))
        return path_kind::directory;
    return path_kind::other;
}

bool examine_path(const std::string &path, bool follow_links, file_facts *facts)
{
    struct stat info;
    if ((follow_links ? stat(path.c_str(), &info) : lstat(path.c_str(), &info)) != 0)
        return false;
    facts->identity.device = (uint64_t)info.st_dev;
    facts->identity.inode = (uint64_t)info.st_ino;
    facts->directory = S_ISDIR(info.st_mode);
    facts->regular_file = S_ISREG(info.st_mode);
    // Sizes are kept only for regular files; directories and others get 0.
    facts->bytes = facts->regular_file ? (uint64_t)info.st_size : 0;
    return true;
}

std::string resolved_path(const std::string &path)
{
    // With a NULL buffer, realpath allocates the result with malloc, so it is copied and then
    // freed.
    char *real = realpath(path.c_str(), NULL);
    if (real == NULL)
        return std::string();
    std::string text = real;
    free(real);
    return text;
}

bool path_is_within(const std::string &folder, const std::string &path)
{
    file_identity folder_identity;
    if (!identify_path(folder, true, &folder_identity))
        return false;
    // Resolve the path itself when it exists, otherwise its parent (the
    // last component is then a name about to be created).
    std::string full = resolved_path(path);
    if (full.empty()) {
        size_t slash = path.find_last_of('/');
        // With no slash the parent is the current folder, with a slash at 0 ('/name') it is the
        // root, and otherwise it is everything before the last slash. For example, 'out/app.exe'
        // gives 'out'.
        std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        full = resolved_path(parent);
        if (full.empty())
            return false;
    }
    // Each pass compares the current folder with the folder's identity, then drops the last
    // component: '/home/a/out', then '/home/a', '/home' and '/'. The root is compared before the
    // loop stops, so a folder of '/' contains every path.
    for (;;) {
        file_identity identity;
        if (identify_path(full, true, &identity) && identity == folder_identity)
            return true;
        if (full == "/")
            return false;
        size_t slash = full.find_last_of('/');
        full = slash == 0 ? "/" : full.substr(0, slash);
    }
}
