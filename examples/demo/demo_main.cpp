// demo.dll: the demo's main DLL. The launcher loads it from the unpacked
// folder and calls run_code with the program's arguments and this DLL's own
// path. It greets (through greeting.dll), prints its arguments, reads its
// data files, shows the variables the launcher published and the unpacked
// files, and returns the number of arguments it was given as exit status, so
// that the status can be seen travelling back.
#include <windows.h>

#include <string>

#include "greeting.h"

// Writes UTF-8 straight to the standard output handle: the same handle the
// launcher was given, whether a terminal, a pipe or a file.
static void say(const std::wstring &text)
{
    std::wstring line = text + L"\n";
    int bytes = WideCharToMultiByte(CP_UTF8, 0, line.data(), (int)line.size(), NULL, 0, NULL, NULL);
    std::string utf8(bytes, 0);
    WideCharToMultiByte(CP_UTF8, 0, line.data(), (int)line.size(), &utf8[0], bytes, NULL, NULL);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), utf8.data(), (DWORD)utf8.size(), &written, NULL);
}

static std::wstring variable(const wchar_t *name)
{
    wchar_t value[32768];
    DWORD length = GetEnvironmentVariableW(name, value, 32768);
    if (length == 0 || length >= 32768)
        return L"(not set)";
    return value;
}

// Shows control characters so that every argument stays on one line.
static std::wstring visible(const wchar_t *text)
{
    std::wstring out;
    for (; *text != 0; text++) {
        if (*text == L'\n')
            out += L"\\n";
        else if (*text == L'\t')
            out += L"\\t";
        else if (*text == L'\r')
            out += L"\\r";
        else
            out.push_back(*text);
    }
    return out;
}

static std::string read_file(const std::wstring &path)
{
    std::string content;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return content;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, NULL) && got > 0)
        content.append(buffer, got);
    CloseHandle(file);
    return content;
}

static std::wstring widened(const std::string &utf8)
{
    int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), NULL, 0);
    std::wstring out(units, 0);
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &out[0], units);
    return out;
}

static void list_files(const std::wstring &root, const std::wstring &relative)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((root + L"\\" + relative + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            list_files(root, relative + name + L"\\");
        } else {
            unsigned long long size = ((unsigned long long)found.nFileSizeHigh << 32) | found.nFileSizeLow;
            say(L"  " + relative + name + L"  (" + std::to_wstring(size) + L" bytes)");
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t **argv, const wchar_t *main_dll_path)
{
    std::wstring folder = main_dll_path;
    folder = folder.substr(0, folder.find_last_of(L'\\'));

    wchar_t name[256];
    GetPrivateProfileStringW(L"demo", L"greeting_name", L"there", name, 256,
                             (folder + L"\\data\\config\\settings.ini").c_str());
    wchar_t greeting[512];
    greeting_for(name, greeting, 512);
    say(L"== Ombrix demo application");
    say(greeting);
    say(L"");

    say(L"You gave me " + std::to_wstring(argc - 1) + L" argument(s):");
    for (int i = 1; i < argc; i++)
        say(L"  argv[" + std::to_wstring(i) + L"] = [" + visible(argv[i]) + L"]");
    say(L"(argv[0] is the launcher's full path: " + std::wstring(argv[0]) + L")");
    say(L"");

    say(L"Unpacked to: " + folder);
    std::string welcome = read_file(folder + L"\\data\\messages\\welcome.txt");
    say(L"data\\messages\\welcome.txt says:");
    if (welcome.empty())
        say(L"  (could not read it)");
    for (size_t start = 0; start < welcome.size();) {
        size_t end = welcome.find('\n', start);
        if (end == std::string::npos)
            end = welcome.size();
        say(L"  " + widened(welcome.substr(start, end - start)));
        start = end + 1;
    }
    say(L"Files in that folder:");
    list_files(folder, L"");
    say(L"");

    say(L"Variables the launcher published:");
    const wchar_t *names[] = {L"OMBRIX_ONEFILE_DIRECTORY", L"OMBRIX_ORIGINAL_ARGV0", L"OMBRIX_ONEFILE_PARENT",
                              L"OMBRIX_ONEFILE_TIME_US", L"OMBRIX_ONEFILE_RANDOM"};
    for (const wchar_t *variable_name : names)
        say(L"  " + std::wstring(variable_name) + L" = " + variable(variable_name));
    say(L"");

    say(L"Returning " + std::to_wstring(argc - 1) + L" (the argument count) as the exit status.");
    return argc - 1;
}
