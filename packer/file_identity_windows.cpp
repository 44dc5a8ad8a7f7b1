// file_identity on Windows: identities from GetFileInformationByHandle on a
// handle opened for no access (FILE_FLAG_BACKUP_SEMANTICS lets it open
// directories; FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than
// its target). path_is_within resolves the path with
// GetFinalPathNameByHandleW and walks up its folders, comparing each with
// the folder's identity. Only reparse points tagged as links (symbolic
// links, junctions) count as links (reparse_link.h).
#include "packer/file_identity.h"

#include <windows.h>

#include "packer/reparse_link.h"
#include "packer/windows_path.h"

namespace {

// Opens a path for its attributes only; any sharing, so that files other
// programs hold open can still be asked about.
HANDLE open_for_attributes(const std::string &path, bool follow_links)
{
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return CreateFileW(wide_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                       OPEN_EXISTING, flags, NULL);
}

bool identify_handle(HANDLE handle, file_identity *identity)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return false;
    identity->device = info.dwVolumeSerialNumber;
    identity->inode = (uint64_t)info.nFileIndexHigh << 32 | info.nFileIndexLow;
    return true;
}

// The final path of what path names, every link resolved ("\\?\C:\..."),
// or empty.
std::string final_path(const std::string &path)
{
    HANDLE handle = open_for_attributes(path, true);
    if (handle == INVALID_HANDLE_VALUE)
        return std::string();
    std::wstring text(MAX_PATH, L'\0');
    DWORD units = GetFinalPathNameByHandleW(handle, &text[0], (DWORD)text.size(), FILE_NAME_NORMALIZED);
    if (units >= text.size()) {
        text.assign(units + 1, L'\0');
        units = GetFinalPathNameByHandleW(handle, &text[0], (DWORD)text.size(), FILE_NAME_NORMALIZED);
    }
    CloseHandle(handle);
    if (units == 0 || units >= text.size())
        return std::string();
    text.resize(units);
    return utf8_text(text);
}

// Where a path's root ends: "\\?\C:\" or "\\?\UNC\server\share\".
size_t root_length(const std::string &path)
{
    const std::string unc = "\\\\?\\UNC\\";
    if (path.compare(0, unc.size(), unc) == 0) {
        size_t server_end = path.find('\\', unc.size());
        size_t share_end = server_end == std::string::npos ? std::string::npos : path.find('\\', server_end + 1);
        return share_end == std::string::npos ? path.size() : share_end + 1;
    }
    size_t first = path.find('\\', 4);
    return first == std::string::npos ? path.size() : first + 1;
}

// Whether the reparse point at path is a link: only its tag tells a link
// from a cloud placeholder; one whose tag cannot be read counts as a link.
bool tagged_as_link(const std::string &path, DWORD attributes)
{
    HANDLE handle = open_for_attributes(path, false);
    if (handle == INVALID_HANDLE_VALUE)
        return true;
    FILE_ATTRIBUTE_TAG_INFO tag;
    bool read = GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) != FALSE;
    CloseHandle(handle);
    return !read || reparse_point_is_link(attributes, tag.ReparseTag);
}

}  // namespace

bool identify_path(const std::string &path, bool follow_links, file_identity *identity)
{
    HANDLE handle = open_for_attributes(path, follow_links);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    bool ok = identify_handle(handle, identity);
    CloseHandle(handle);
    return ok;
}

bool examine_path(const std::string &path, bool follow_links, file_facts *facts)
{
    HANDLE handle = open_for_attributes(path, follow_links);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = GetFileInformationByHandle(handle, &info) != FALSE;
    DWORD type = GetFileType(handle);
    CloseHandle(handle);
    if (!ok)
        return false;
    facts->identity.device = info.dwVolumeSerialNumber;
    facts->identity.inode = (uint64_t)info.nFileIndexHigh << 32 | info.nFileIndexLow;
    facts->directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts->regular_file = !facts->directory && type == FILE_TYPE_DISK;
    facts->bytes = facts->regular_file ? (uint64_t)info.nFileSizeHigh << 32 | info.nFileSizeLow : 0;
    return true;
}

std::string resolved_path(const std::string &path)
{
    std::string full = final_path(path);
    // Shown as people write paths: "C:\..." and "\\server\...".
    const std::string unc = "\\\\?\\UNC\\", local = "\\\\?\\";
    if (full.compare(0, unc.size(), unc) == 0)
        return "\\\\" + full.substr(unc.size());
    if (full.compare(0, local.size(), local) == 0)
        return full.substr(local.size());
    return full;
}

path_kind kind_of_path(const std::string &path)
{
    std::wstring wide = wide_path(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return path_kind::missing;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && tagged_as_link(path, attributes))
        return path_kind::symbolic_link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return path_kind::directory;
    // Devices (NUL, CON, COM1) and pipes have attributes too: only a file on
    // a disk is a regular file.
    HANDLE handle = open_for_attributes(path, false);
    if (handle == INVALID_HANDLE_VALUE)
        return path_kind::other;
    DWORD type = GetFileType(handle);
    CloseHandle(handle);
    return type == FILE_TYPE_DISK ? path_kind::regular_file : path_kind::other;
}

bool path_is_within(const std::string &folder, const std::string &path)
{
    file_identity folder_identity;
    if (!identify_path(folder, true, &folder_identity))
        return false;
    // Resolve the path itself when it exists, otherwise its parent (the
    // last component is then a name about to be created).
    std::string full = final_path(path);
    if (full.empty()) {
        size_t separator = path.find_last_of("/\\");
        std::string parent = separator == std::string::npos ? "." : path.substr(0, separator + 1);
        full = final_path(parent);
        if (full.empty())
            return false;
    }
    size_t root = root_length(full);
    while (full.size() > root && full.back() == '\\')
        full.pop_back();
    for (;;) {
        file_identity identity;
        if (identify_path(full, true, &identity) && identity == folder_identity)
            return true;
        if (full.size() <= root)
            return false;
        size_t separator = full.find_last_of('\\');
        full = separator + 1 <= root ? full.substr(0, root) : full.substr(0, separator);
    }
}
