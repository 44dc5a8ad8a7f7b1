// The one answer to "is what this handle opened a link": for a path opened
// with FILE_FLAG_OPEN_REPARSE_POINT, on Windows and under Wine, whose
// symbolic links behave differently. Both the relaunched copy's check of
// the target directory and the removal of it ask here.
#pragma once

#include <windows.h>

#include "launcher/wide_text.h"

// The attributes of what handle has open (FileAttributeTagInfo), or
// INVALID_FILE_ATTRIBUTES with the reason in GetLastError.
DWORD handle_attributes(HANDLE handle);

// The attributes of what handle has open, opened at path without following
// a link. On Windows such a handle is the link itself and shows
// FILE_ATTRIBUTE_REPARSE_POINT; Wine opens what a Unix symbolic link points
// to but still lists the path as a link, so the flag of the path's listed
// attributes is added. INVALID_FILE_ATTRIBUTES, with the reason in
// GetLastError, when either cannot be read.
DWORD opened_path_attributes(HANDLE handle, const wide_unit *path);
