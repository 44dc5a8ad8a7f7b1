// find_missing_dlls: the DLLs that the application's own DLLs and
// executables import (directly or delay-loaded) and that are neither in the
// application folder nor part of Windows. Packing goes on without them (a
// DLL may come from the PATH on purpose); ombrix-pack names each one, since
// the packed application would otherwise fail at start without saying which.
#pragma once

#include <string>
#include <vector>

#include "packer/app_folder.h"

struct missing_dll {
    std::string importer;  // relative path in the folder
    std::string dll;       // as the import table names it
    bool delay_loaded = false;
};

// Reads every .dll, .exe and .pyd (Python extension modules are DLLs) among
// the files; a file that is no PE file, or whose tables are damaged, is
// passed over. A DLL counts as present when any file in the folder has its
// name, case ignored.
std::vector<missing_dll> find_missing_dlls(const std::vector<app_file> &files);
