// scan_app_folder on Windows: a depth-first walk with FindFirstFileExW;
// sorting afterwards makes the order independent of the file system's, and
// the same as on Linux for the same tree. A symbolic link or a junction is
// a link: followed only to a file inside the folder, as on Linux; other
// reparse points (cloud placeholders, deduplicated files) are the file or
// directory they appear to be (reparse_link.h). Names the system hands back
// in UTF-16 become UTF-8.
#include "packer/app_folder.h"

#include <windows.h>

#include "packer/reparse_link.h"
#include "packer/windows_path.h"

namespace {

struct directory_entry {
    std::string name;
    bool is_link;
};

// The entries of a directory but "." and ".."; false with *reason when it
// cannot be read.
bool list_directory(const std::string &directory, std::vector<directory_entry> *entries, std::string *reason)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(wide_path(directory + "\\*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, NULL, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        // An empty directory may report no file at all (no "." either).
        if (code == ERROR_FILE_NOT_FOUND)
            return true;
        *reason = windows_error_text(code);
        return false;
    }
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        // dwReserved0 holds a reparse point's tag.
        entries->push_back({utf8_text(name), reparse_point_is_link(found.dwFileAttributes, found.dwReserved0)});
    } while (FindNextFileW(search, &found));
    DWORD code = GetLastError();
    FindClose(search);
    if (code != ERROR_NO_MORE_FILES) {
        *reason = windows_error_text(code);
        return false;
    }
    return true;
}

void walk(const std::string &root, const std::string &relative, app_folder_scan *scan)
{
    std::string directory = relative.empty() ? root : root + "/" + relative;
    std::vector<directory_entry> entries;
    std::string reason;
    if (!list_directory(directory, &entries, &reason)) {
        scan->problems.push_back("'" + relative + "': cannot read directory: " + reason);
        return;
    }
    if (entries.empty() && !relative.empty())
        scan->empty_directories.push_back(relative);

    for (const directory_entry &entry : entries) {
        std::string child = relative.empty() ? entry.name : relative + "/" + entry.name;
        std::string full = root + "/" + child;
        file_facts link_facts, facts;
        if (!examine_path(full, false, &link_facts)) {
            scan->problems.push_back("'" + child + "': cannot be read: " + windows_error_text(GetLastError()));
            continue;
        }
        if (entry.is_link && !examine_path(full, true, &facts)) {
            scan->problems.push_back("'" + child + "': dangling symbolic link");
            continue;
        }
        if (!entry.is_link)
            facts = link_facts;
        if (entry.is_link && !path_is_within(root, full)) {
            std::string target = resolved_path(full);
            scan->problems.push_back("'" + child + "': symbolic link to " + (target.empty() ? "?" : target) +
                                     ", outside the folder");
            continue;
        }
        if (facts.directory) {
            if (entry.is_link)
                scan->problems.push_back("'" + child + "': symbolic link to a directory (not followed)");
            else
                walk(root, child, scan);
        } else if (facts.regular_file) {
            app_file file;
            file.relative_path = child;
            file.full_path = full;
            file.bytes = facts.bytes;
            file.identity = facts.identity;
            file.entry_identity = link_facts.identity;
            scan->files.push_back(file);
        } else {
            scan->problems.push_back("'" + child + "': special file (device, pipe or socket)");
        }
    }
}

}  // namespace

bool scan_app_folder(const std::string &root, app_folder_scan *scan, std::string *error)
{
    file_facts facts;
    if (!examine_path(root, true, &facts) || !facts.directory) {
        *error = "'" + root + "' is not a readable folder";
        return false;
    }
    *scan = app_folder_scan();
    walk(root, "", scan);
    sort_app_folder_scan(scan);
    return true;
}
