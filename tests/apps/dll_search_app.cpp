// Test application for the DLL search of the relaunched copy: loads by name,
// as applications and delay-loaded imports do.
//
//   main.dll plugin   loads dll_search_plugin.dll and returns its
//                     plugin_origin() (1 for the copy shipped in the archive,
//                     2 for the one planted beside the executable); 100 plus
//                     the error code's last two digits if it cannot be loaded
//   main.dll system   loads version.dll (a system DLL) by name: 0, or 1
#include <windows.h>

#include <string>

typedef int (*origin_function)(void);

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t **argv, const wchar_t *)
{
    std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"plugin") {
        HMODULE plugin = LoadLibraryW(L"dll_search_plugin.dll");
        if (plugin == NULL)
            return 100 + (int)(GetLastError() % 100);
        origin_function origin = (origin_function)(void *)GetProcAddress(plugin, "plugin_origin");
        return origin != NULL ? origin() : 99;
    }
    if (mode == L"system")
        return LoadLibraryW(L"version.dll") != NULL ? 0 : 1;
    return 98;
}
