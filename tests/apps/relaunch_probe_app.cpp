// Test application for the end-to-end relaunch tests: a main DLL whose
// run_code reports what it received, in a form the test decodes exactly.
// Every wide text is written as hex UTF-16 units ("0061 0020 ..." without
// blanks), one "KEY=hex" line each, straight to the standard handles.
//
//   main.dll exit N    returns N (decimal, or 0x... hex)
//   main.dll report    prints its arguments, the launcher's variables, its
//                      own path and whether its directory exists; writes one
//                      line to standard error; returns 0
//   main.dll relaunch  removes data\note.txt from its directory, starts its
//                      own executable again with "inner" and returns the
//                      inner run's exit code
//   main.dll inner     prints its own path and whether data\note.txt is
//                      there; returns 5
//   main.dll to-file FILE N
//                      writes the "report" lines (no standard error line)
//                      and which standard handles it has (STDIN, STDOUT,
//                      STDERR: 1 set, 0 NULL) to FILE instead; returns N
//   main.dll wait EVENT
//                      waits for the named event, at most a minute; returns 0
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include <string>

static void write_to(DWORD which, const std::string &text)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(which), text.data(), (DWORD)text.size(), &written, NULL);
}

static std::string hex_units(const wchar_t *text)
{
    std::string out;
    char unit[8];
    for (; text != NULL && *text != 0; text++) {
        snprintf(unit, sizeof unit, "%04x", (unsigned)*text);
        out += unit;
    }
    return out;
}

// Where report lines go: standard output, or the file of "to-file".
static std::string *report_file;

static void report_line(const std::string &line)
{
    if (report_file != NULL)
        *report_file += line;
    else
        write_to(STD_OUTPUT_HANDLE, line);
}

static void report(const char *key, const wchar_t *value)
{
    report_line(std::string(key) + "=" + hex_units(value) + "\n");
}

static void report_flag(const char *key, bool value)
{
    report_line(std::string(key) + "=" + (value ? "1" : "0") + "\n");
}

static std::wstring variable(const wchar_t *name)
{
    wchar_t value[32768];
    DWORD length = GetEnvironmentVariableW(name, value, 32768);
    return length > 0 && length < 32768 ? std::wstring(value, length) : std::wstring();
}

static std::wstring directory_of(const wchar_t *path)
{
    std::wstring text = path;
    size_t slash = text.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : text.substr(0, slash);
}

static bool is_directory(const std::wstring &path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

static bool is_file(const std::wstring &path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

static int start_inner_run(const wchar_t *executable)
{
    std::wstring line = L"\"" + std::wstring(executable) + L"\" inner";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION created = {};
    if (!CreateProcessW(executable, &line[0], NULL, NULL, TRUE, 0, NULL, NULL, &startup, &created))
        return 100;
    WaitForSingleObject(created.hProcess, INFINITE);
    DWORD code = 101;
    GetExitCodeProcess(created.hProcess, &code);
    CloseHandle(created.hThread);
    CloseHandle(created.hProcess);
    return (int)code;
}

// The arguments, the launcher's variables, the main DLL's path and whether
// its directory exists.
static void report_arguments(int argc, wchar_t **argv, const wchar_t *main_dll_path)
{
    char count[32];
    snprintf(count, sizeof count, "ARGC=%d\n", argc);
    report_line(count);
    for (int i = 0; i < argc; i++)
        report("ARG", argv[i]);
    report("ORIGINAL_ARGV0", variable(L"OMBRIX_ORIGINAL_ARGV0").c_str());
    report("ONEFILE_DIRECTORY", variable(L"OMBRIX_ONEFILE_DIRECTORY").c_str());
    report("MAIN_DLL", main_dll_path);
    report_flag("TARGET_EXISTS", is_directory(directory_of(main_dll_path)));
}

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t **argv, const wchar_t *main_dll_path)
{
    std::wstring mode = argc > 1 ? argv[1] : L"";
    std::wstring note = directory_of(main_dll_path) + L"\\data\\note.txt";

    if (mode == L"exit" && argc > 2)
        return (int)wcstoul(argv[2], NULL, 0);

    if (mode == L"report") {
        report_arguments(argc, argv, main_dll_path);
        write_to(STD_ERROR_HANDLE, "probe standard error\n");
        return 0;
    }

    if (mode == L"to-file" && argc > 3) {
        std::string lines;
        report_file = &lines;
        report_arguments(argc, argv, main_dll_path);
        report_flag("STDIN", GetStdHandle(STD_INPUT_HANDLE) != NULL);
        report_flag("STDOUT", GetStdHandle(STD_OUTPUT_HANDLE) != NULL);
        report_flag("STDERR", GetStdHandle(STD_ERROR_HANDLE) != NULL);
        HANDLE file = CreateFileW(argv[2], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        if (file == INVALID_HANDLE_VALUE)
            return 97;
        DWORD written = 0;
        WriteFile(file, lines.data(), (DWORD)lines.size(), &written, NULL);
        CloseHandle(file);
        return (int)wcstoul(argv[3], NULL, 0);
    }

    if (mode == L"wait" && argc > 2) {
        HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, argv[2]);
        if (event == NULL)
            return 96;
        return WaitForSingleObject(event, 60000) == WAIT_OBJECT_0 ? 0 : 99;
    }

    if (mode == L"relaunch") {
        DeleteFileW(note.c_str());
        report("OUTER_MAIN_DLL", main_dll_path);
        return start_inner_run(argv[0]);
    }

    if (mode == L"inner") {
        report("INNER_MAIN_DLL", main_dll_path);
        report_flag("INNER_NOTE_PRESENT", is_file(note));
        return 5;
    }
    return 99;
}
