// find_missing_dlls: the PE reader over each module of the folder, its
// import and delay-load tables against the folder's file names and the
// system DLL list.
#include "packer/missing_dlls.h"

#include <set>

#include "packer/pe_file.h"
#include "packer/pe_reader.h"
#include "packer/system_dlls.h"

namespace {

const char *const module_extensions[] = {".dll", ".exe", ".pyd"};

// The name after the last '/', or the whole path when it has none; for "lib/a.dll" that is
// "a.dll".
std::string base_name(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_module(const std::string &path)
{
    std::string key = dll_name_key(path);
    for (const char *extension : module_extensions) {
        std::string e = extension;
        // The key must be longer than the extension, so a file named only ".dll" is not taken as a
        // module.
        if (key.size() > e.size() && key.compare(key.size() - e.size(), e.size(), e) == 0)
            return true;
    }
    return false;
}

}  // namespace

std::vector<missing_dll> find_missing_dlls(const std::vector<app_file> &files)
{
    // Keys of every file at any depth, so a DLL in a subfolder counts as present.
    std::set<std::string> present;
    for (const app_file &f : files)
        present.insert(dll_name_key(base_name(f.relative_path)));

    std::vector<missing_dll> missing;
    for (const app_file &f : files) {
        if (!is_module(f.relative_path))
            continue;
        std::vector<unsigned char> bytes;
        pe_image image;
        std::string reason;
        if (!read_pe_file(f.full_path, &bytes) || !parse_pe_image(bytes.data(), bytes.size(), &image, &reason))
            continue;
        // Kept per importer: a DLL in both tables is named once, as a direct import, since the
        // direct table is read first.
        std::set<std::string> named;
        for (bool delayed : {false, true}) {
            std::vector<std::string> dlls;
            bool read = delayed ? read_pe_delay_imported_dlls(image, &dlls, &reason)
                                : read_pe_imported_dlls(image, &dlls, &reason);
            // A damaged table skips only itself; the other one is still read.
            if (!read)
                continue;
            for (const std::string &dll : dlls) {
                std::string key = dll_name_key(dll);
                // The insert runs only for keys that are neither present nor system DLLs.
                if (present.count(key) || is_windows_system_dll(dll) || !named.insert(key).second)
                    continue;
                missing.push_back({f.relative_path, dll, delayed});
            }
        }
    }
    return missing;
}
