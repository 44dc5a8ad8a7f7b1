// is_windows_system_dll: whether a DLL name belongs to Windows itself (an
// API set, or a DLL every Windows installation carries), so that an import
// of it needs nothing shipped with the application.
#pragma once

#include <string>

// name is a file name as an import table writes it; case is ignored.
bool is_windows_system_dll(const std::string &name);

// ASCII lower case, as Windows compares DLL names.
std::string dll_name_key(const std::string &name);
