// is_windows_system_dll over the sorted list in system_dll_names.inc and the
// API-set prefixes, which name contracts the loader resolves itself.
#include "packer/system_dlls.h"

#include <string.h>

#include <algorithm>

#include "packer/system_dll_names.inc"

namespace {

const char *const api_set_prefixes[] = {"api-ms-win-", "ext-ms-win-"};

}  // namespace

std::string dll_name_key(const std::string &name)
{
    std::string key = name;
    for (char &c : key) {
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    }
    return key;
}

bool is_windows_system_dll(const std::string &name)
{
    std::string key = dll_name_key(name);
    for (const char *prefix : api_set_prefixes) {
        if (key.compare(0, strlen(prefix), prefix) == 0)
            return true;
    }
    return std::binary_search(std::begin(windows_system_dll_names), std::end(windows_system_dll_names), key,
                              [](const std::string &a, const std::string &b) { return a < b; });
}
