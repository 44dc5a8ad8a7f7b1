// Entry names: turning a file's path below the application folder into the
// archive's UTF-16 name, and refusing names that Windows cannot carry or that
// would not unpack to the same file.
#pragma once

#include <string>
#include <vector>

// Longest name the launcher accepts, in UTF-16 units (its buffer holds 1024
// with the terminator).
const size_t max_entry_name_units = 1023;

// Converts a '/'-separated relative UTF-8 path into the archive name
// ('\'-separated UTF-16). On a refusal returns false and says why in *reason.
bool make_entry_name(const std::string &relative_path, std::u16string *name, std::string *reason);

// Finds names that are equal when case is ignored, or a file whose name is
// also a directory of another entry. Returns the offending pairs as
// human-readable lines (empty: no clash).
std::vector<std::string> find_case_clashes(const std::vector<std::string> &relative_paths);

// True when two relative paths are equal once case is ignored as Windows
// ignores it (the folding find_case_clashes uses).
bool equal_ignoring_case(const std::string &a, const std::string &b);
