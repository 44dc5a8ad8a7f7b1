// Owns remove_directory_tree and its process-wide walk state: the stack of
// open directory handles down to the entry being removed, the name the system
// must report for each of them, and the buffers of the directory query.
// Overlapping calls (the main thread's cleanup and console events) take turns
// on one lock, so the state is never shared by two walks.
//
// Every entry is opened relative to its already open parent, with
// FILE_OPEN_REPARSE_POINT, and deleted by handle (the delete disposition):
// no path is ever resolved again from the root, so nothing renamed or linked
// in above an entry while the walk runs can redirect it. On Windows the flag
// opens a link itself, never what it points to. Wine 8 ignores the flag: it
// opens what a Unix symbolic link points to and, for a link to a file, does
// not even list it as a link. There, before a handle is used, the system must
// report it under the name the walk expects (the parent's name, '\', the
// listed name); a link's handle reports its target's name, and the entry is
// left alone. (Wine 8 has no call at all that removes a Unix symbolic link
// without resolving it, so there such a link and the directories holding it
// stay.)
//
// The walk is a loop over an explicit stack, reading each directory one entry
// at a time: the handle keeps its own position in the listing, so after a
// subdirectory is done the parent goes on where it was, with no recursion
// that a deep tree could exhaust the stack with and no listing held per level.
#include "child/target_removal.h"

#include <windows.h>
#include <winternl.h>

#include <string.h>

#include "launcher/launcher_state.h"
#include "launcher/platform.h"
#include "paths/link_check.h"

// Names the system reports are at most 32,767 units (the native limit of a
// path), and every level of a tree adds a separator and one unit at least.
static const size_t walk_name_capacity = 32768;
static const size_t walk_depth_limit = walk_name_capacity / 2;
// The full path with "\\?\UNC\" (8 units) in front of what the caller gave.
static const size_t long_path_capacity = target_path_capacity + 8;
// One directory entry: the fixed part and a name of any length the system
// allows for one component.
static const size_t directory_entry_bytes = sizeof(FILE_DIRECTORY_INFORMATION) + walk_name_capacity * sizeof(WCHAR);
static const size_t name_information_bytes = sizeof(OBJECT_NAME_INFORMATION) + walk_name_capacity * sizeof(WCHAR);

// Attributes that make a delete fail or that an application may have set to
// hide its files; cleared before the entry is deleted.
static const DWORD attributes_to_clear = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
// Others may hold entries open with any sharing; a file held without
// FILE_SHARE_DELETE then fails to open and waits for the next attempt.
static const ULONG share_everything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Never through a link; synchronous, which the directory query needs; backup
// intent, as FILE_FLAG_BACKUP_SEMANTICS does for CreateFileW.
static const ULONG entry_open_options =
    FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT;
static const NTSTATUS status_success = 0;

static SRWLOCK walk_lock = SRWLOCK_INIT;

// Whether each handle's reported name must be checked (under Wine).
static bool check_reported_names;

static wide_unit long_path[long_path_capacity];
// The name the system reports for the directory on top of the stack, and
// below it those of its ancestors: level i's name is the first
// walk_name_lengths[i] units.
static wide_unit walk_name[walk_name_capacity];
static HANDLE walk_handles[walk_depth_limit];
static unsigned short walk_name_lengths[walk_depth_limit];
static size_t walk_depth;

static union {
    FILE_DIRECTORY_INFORMATION entry;
    unsigned char bytes[directory_entry_bytes];
} directory_entry;
static union {
    OBJECT_NAME_INFORMATION information;
    unsigned char bytes[name_information_bytes];
} reported_name;

// The full path in "\\?\" form, so that any depth the unpacking could write
// can be opened: "C:\x" becomes "\\?\C:\x", "\\server\share\x" becomes
// "\\?\UNC\server\share\x". GetFullPathNameW first, because the prefix turns
// off the system's own clean-up of '/', "." and "..".
static bool make_long_path(const wide_unit *path)
{
    static wide_unit full[long_path_capacity];
    DWORD length = GetFullPathNameW(path, (DWORD)long_path_capacity, full, NULL);
    if (length == 0 || length >= long_path_capacity)
        return false;
    const wide_unit *rest = full;
    const wide_unit *prefix = WIDE("");
    if (starts_with(full, WIDE("\\\\?\\")) || starts_with(full, WIDE("\\\\.\\"))) {
        prefix = WIDE("");
    } else if (starts_with(full, WIDE("\\\\"))) {
        prefix = WIDE("\\\\?\\UNC\\");
        rest = full + 2;
    } else {
        prefix = WIDE("\\\\?\\");
    }
    if (wide_length(prefix) + wide_length(rest) >= long_path_capacity)
        return false;
    bounded_copy(long_path, long_path_capacity, prefix);
    bounded_append(long_path, long_path_capacity, rest);
    return true;
}

// The name the system reports for an open handle, into reported_name.
// (The object's name rather than the file's: Wine answers it without first
// fetching the handle's Unix descriptor, one server round trip less.)
static bool query_reported_name(HANDLE handle)
{
    ULONG returned = 0;
    NTSTATUS status = platform.NtQueryObject(handle, ObjectNameInformation, &reported_name, sizeof reported_name,
                                             &returned);
    return status == status_success && reported_name.information.Name.Buffer != NULL;
}

// Whether the open entry is the one named units: where the system may have
// opened something else, whether it reports the handle under that name.
static bool handle_is_named(HANDLE handle, const wide_unit *name, size_t units)
{
    if (!check_reported_names)
        return true;
    if (!query_reported_name(handle))
        return false;
    const UNICODE_STRING &reported = reported_name.information.Name;
    return reported.Length == units * sizeof(wide_unit) &&
           memcmp(reported.Buffer, name, units * sizeof(wide_unit)) == 0;
}

static void clear_attributes(HANDLE handle)
{
    // Zero times leave the times as they are; NORMAL stands for none.
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    platform.SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
}

// Attributes belong to the file, not to the name: a file with other names
// (hard links the application made, perhaps to a file of the user's outside
// the tree) keeps them. Deleting the name still works unless the file is
// read-only; then that name stays, and the directories holding it.
static bool has_other_names(HANDLE file)
{
    FILE_STANDARD_INFO standard;
    if (!platform.GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard))
        return true;
    return standard.NumberOfLinks > 1;
}

// Fails for a directory that is not empty yet; the directory then stays
// until a later attempt finds it empty.
static void delete_by_handle(HANDLE handle)
{
    FILE_DISPOSITION_INFO disposition = {TRUE};
    platform.SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

// The entry name units of the directory on top of the stack, opened through
// that directory. NULL if it cannot be opened now.
static HANDLE open_entry(const wide_unit *name, size_t units, ACCESS_MASK access, ULONG options)
{
    UNICODE_STRING relative;
    relative.Buffer = (PWSTR)name;
    relative.Length = relative.MaximumLength = (USHORT)(units * sizeof(wide_unit));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &relative, OBJ_CASE_INSENSITIVE, walk_handles[walk_depth - 1], NULL);
    IO_STATUS_BLOCK io;
    HANDLE entry = NULL;
    NTSTATUS status = platform.NtOpenFile(&entry, access | SYNCHRONIZE, &attributes, &io, share_everything,
                                          options | entry_open_options);
    return NT_SUCCESS(status) ? entry : NULL;
}

static void push_directory(HANDLE directory, size_t name_length)
{
    walk_handles[walk_depth] = directory;
    walk_name_lengths[walk_depth] = (unsigned short)name_length;
    walk_depth++;
}

// Deletes the directory on top of the stack (which fails while anything is
// left in it) and goes back to its parent.
static void pop_directory(void)
{
    walk_depth--;
    delete_by_handle(walk_handles[walk_depth]);
    CloseHandle(walk_handles[walk_depth]);
    if (walk_depth > 0)
        walk_name[walk_name_lengths[walk_depth - 1]] = 0;
}

// One listed entry, whose expected name is walk_name up to name_end.
static void remove_entry(const wide_unit *name, size_t units, DWORD listed_attributes, size_t name_end)
{
    ACCESS_MASK clear_access = (listed_attributes & attributes_to_clear) != 0 ? FILE_WRITE_ATTRIBUTES : 0;
    if (listed_attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // The link itself, whatever kind: only if the handle really is the
        // link (the system did not go through it) is it deleted.
        HANDLE link = open_entry(name, units, DELETE | FILE_READ_ATTRIBUTES | clear_access, 0);
        if (link == NULL)
            return;
        DWORD attributes = handle_attributes(link);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
            handle_is_named(link, walk_name, name_end)) {
            if (clear_access != 0)
                clear_attributes(link);
            delete_by_handle(link);
        }
        CloseHandle(link);
        return;
    }
    if (listed_attributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (walk_depth >= walk_depth_limit)
            return;
        HANDLE directory =
            open_entry(name, units, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | clear_access,
                       FILE_DIRECTORY_FILE);
        if (directory == NULL)
            return;
        // Turned into a link since it was listed: the next attempt lists it
        // as one.
        DWORD attributes = handle_attributes(directory);
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
            !handle_is_named(directory, walk_name, name_end)) {
            CloseHandle(directory);
            return;
        }
        // A read-only directory could not be deleted once empty (and under
        // Wine its files could not be deleted either): cleared first.
        if (clear_access != 0)
            clear_attributes(directory);
        push_directory(directory, name_end);
        return;
    }
    HANDLE file = open_entry(name, units, DELETE | FILE_READ_ATTRIBUTES | clear_access, FILE_NON_DIRECTORY_FILE);
    if (file == NULL)
        return;
    if (handle_is_named(file, walk_name, name_end)) {
        if (clear_access != 0 && !has_other_names(file))
            clear_attributes(file);
        delete_by_handle(file);
    }
    CloseHandle(file);
}

static bool is_dot_or_dot_dot(const wide_unit *name, size_t units)
{
    return (units == 1 && name[0] == '.') || (units == 2 && name[0] == '.' && name[1] == '.');
}

// Reads the next entry of the directory on top of the stack and removes it;
// at the end of the listing (or when it cannot be read) deletes the
// directory itself.
static void walk_step(void)
{
    IO_STATUS_BLOCK io;
    NTSTATUS status = platform.NtQueryDirectoryFile(walk_handles[walk_depth - 1], NULL, NULL, NULL, &io,
                                                    &directory_entry, sizeof directory_entry,
                                                    FileDirectoryInformation, TRUE, NULL, FALSE);
    if (status != status_success) {
        pop_directory();
        return;
    }
    const FILE_DIRECTORY_INFORMATION &entry = directory_entry.entry;
    const wide_unit *name = entry.FileName;
    size_t units = entry.FileNameLength / sizeof(wide_unit);
    if (units == 0 || is_dot_or_dot_dot(name, units))
        return;
    // The name the system must report for the entry: the directory's own,
    // '\', the listed name. One that would not fit is left alone.
    size_t directory_end = walk_name_lengths[walk_depth - 1];
    size_t name_end = directory_end + 1 + units;
    if (name_end >= walk_name_capacity)
        return;
    walk_name[directory_end] = '\\';
    memcpy(walk_name + directory_end + 1, name, units * sizeof(wide_unit));
    walk_name[name_end] = 0;
    remove_entry(name, units, entry.FileAttributes, name_end);
    // Unless the entry became the new top of the stack, the name goes back
    // to its directory's.
    if (walk_name_lengths[walk_depth - 1] != name_end)
        walk_name[directory_end] = 0;
}

// Starts walk_name with the name the system reports for the top directory,
// where names are checked; elsewhere the names below it are not needed and
// walk_name starts empty.
static bool take_reported_name(HANDLE top)
{
    walk_name[0] = 0;
    if (!check_reported_names)
        return true;
    if (!query_reported_name(top))
        return false;
    size_t units = reported_name.information.Name.Length / sizeof(wide_unit);
    if (units >= walk_name_capacity)
        return false;
    memcpy(walk_name, reported_name.information.Name.Buffer, units * sizeof(wide_unit));
    walk_name[units] = 0;
    return true;
}

// Opens the tree's top directory and puts it on the stack. False if it is
// not there, not a directory or a link: then nothing is touched.
static bool open_top_directory(const wide_unit *path)
{
    if (!make_long_path(path))
        return false;
    HANDLE top = platform.CreateFileW(long_path, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES |
                                                     FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
                                      share_everything, NULL, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (top == INVALID_HANDLE_VALUE)
        return false;
    DWORD attributes = opened_path_attributes(top, long_path);
    bool is_plain_directory = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                              (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    if (!is_plain_directory || !take_reported_name(top)) {
        CloseHandle(top);
        return false;
    }
    if ((attributes & attributes_to_clear) != 0)
        clear_attributes(top);
    push_directory(top, wide_length(walk_name));
    return true;
}

void remove_directory_tree(const wide_unit *path)
{
    AcquireSRWLockExclusive(&walk_lock);
    walk_depth = 0;
    check_reported_names = running_under_wine();
    if (open_top_directory(path)) {
        while (walk_depth > 0)
            walk_step();
    }
    ReleaseSRWLockExclusive(&walk_lock);
}
