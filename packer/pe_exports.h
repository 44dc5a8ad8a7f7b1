// Whether a file is a 64-bit DLL that exports a given function by name: the
// check ombrix-pack makes on the main DLL before it writes anything. Reads
// the file and asks the PE reader.
#pragma once

#include <string>

// True when the file at path is an x64 PE DLL whose export table names
// `function`. Otherwise false, with the reason in *reason.
bool dll_exports_function(const std::string &path, const char *function, std::string *reason);

