// scan_app_folder on POSIX systems: a depth-first walk with opendir/lstat;
// sorting afterwards makes the order independent of the file system's.
#include "packer/app_folder.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

// Walks the folder depth first, calling walk with paths relative to the root, and fills a single
// app_folder_scan with regular files, empty subfolders and one problem line per refused entry.
// Each entry is examined with lstat for the entry itself and, for a link, with stat for what it
// reaches, and both identities are kept. A subfolder that cannot be opened becomes a problem line,
// not a failure; only an unusable root makes scan_app_folder return false. Sorting at the end
// hides the order the system listed entries in.
static file_identity identity_of(const struct stat &info)
{
    file_identity identity;
    identity.device = (uint64_t)info.st_dev;
    identity.inode = (uint64_t)info.st_ino;
    return identity;
}

static void walk(const std::string &root, const std::string &relative, app_folder_scan *scan)
{
    std::string directory = relative.empty() ? root : root + "/" + relative;
    DIR *dir = opendir(directory.c_str());
    if (dir == NULL) {
        scan->problems.push_back("'" + relative + "': cannot read directory: " + strerror(errno));
        return;
    }
    std::vector<std::string> names;
    while (struct dirent *entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    }
    closedir(dir);
    // The root itself is never reported as empty, only subfolders with no entries.
    if (names.empty() && !relative.empty())
        scan->empty_directories.push_back(relative);

    for (const std::string &name : names) {
        std::string child = relative.empty() ? name : relative + "/" + name;
        std::string full = root + "/" + child;
        struct stat link_info, info;
        if (lstat(full.c_str(), &link_info) != 0) {
            scan->problems.push_back("'" + child + "': " + strerror(errno));
            continue;
        }
        bool is_link = S_ISLNK(link_info.st_mode);
        if (is_link && stat(full.c_str(), &info) != 0) {
            scan->problems.push_back("'" + child + "': dangling symbolic link");
            continue;
        }
        // For an entry that is not a link, its lstat result already describes it.
        if (!is_link)
            info = link_info;
        // Checked before the type test, so a link that leaves the folder is refused whether it
        // reaches a file or a directory.
        if (is_link && !path_is_within(root, full)) {
            char *target = realpath(full.c_str(), NULL);
            scan->problems.push_back("'" + child + "': symbolic link to " + (target ? target : "?") +
                                     ", outside the folder");
            free(target);
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            if (is_link)
                scan->problems.push_back("'" + child + "': symbolic link to a directory (not followed)");
            else
                walk(root, child, scan);
        } else if (S_ISREG(info.st_mode)) {
            app_file file;
            file.relative_path = child;
            file.full_path = full;
            file.bytes = (uint64_t)info.st_size;
            file.identity = identity_of(info);
            file.entry_identity = identity_of(link_info);
            scan->files.push_back(file);
        } else {
            scan->problems.push_back("'" + child + "': special file (device, pipe or socket)");
        }
    }
}

bool scan_app_folder(const std::string &root, app_folder_scan *scan, std::string *error)
{
    struct stat info;
    if (stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        *error = "'" + root + "' is not a readable folder";
        return false;
    }
    *scan = app_folder_scan();
    walk(root, "", scan);
    sort_app_folder_scan(scan);
    return true;
}
