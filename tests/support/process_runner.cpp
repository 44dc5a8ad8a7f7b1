// Test support: run a program under Wine with pipes for its output.
#include "tests/support/process_runner.h"

#include <windows.h>

#include <stdio.h>

#include <thread>

// Builds the options without starting anything. The four names go in unset_environment, which
// environment_block removes before it applies set_environment, so a name in both lists would end
// up set.
process_options fresh_launcher_start(unsigned timeout_ms, const std::wstring &temp)
{
    process_options options;
    options.timeout_ms = timeout_ms;
    options.unset_environment = {L"OMBRIX_ONEFILE_PARENT", L"OMBRIX_ONEFILE_RANDOM", L"OMBRIX_ONEFILE_TIME_US",
                                 L"OMBRIX_ONEFILE_START"};
    // environment_block drops any existing TMP or TEMP entry, whatever its case, before adding
    // these, so the child sees exactly one of each.
    if (!temp.empty())
        options.set_environment = {{L"TMP", temp}, {L"TEMP", temp}};
    return options;
}

std::wstring quote_argument(const std::wstring &argument)
{
    // An argument with no blank, tab, newline, vertical tab or quote is passed as it is. The empty
    // string falls through and becomes "" so that it still counts as one argument.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    // Backslashes are only counted, not copied, until the next character decides how many are
    // needed.
    for (wchar_t c : argument) {
        if (c == L'\\') {
            backslashes++;
            continue;
        }
        // Before a quote, n backslashes become 2n+1 so that the quote is taken literally. For
        // a\"b, the single backslash becomes three, giving "a\\\"b".
        if (c == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

static const int start_attempts = 3;
static const DWORD start_retry_pause_ms = 200;

BOOL create_process_retrying(LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES process_security,
                             LPSECURITY_ATTRIBUTES thread_security, BOOL inherit, DWORD flags, LPVOID environment,
                             LPCWSTR directory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION created)
{
    // The failure is printed before the give-up check, so every failed attempt appears on standard
    // error, the last one included.
    for (int attempt = 1;; attempt++) {
        if (CreateProcessW(application, command_line, process_security, thread_security, inherit, flags, environment,
                           directory, startup, created))
            return TRUE;
        DWORD error = GetLastError();
        fprintf(stderr, "cannot start %ls (attempt %d of %d): error %lu\n",
                application != NULL ? application : command_line, attempt, start_attempts, error);
        if (attempt == start_attempts) {
            // The failing code is put back so that the caller reads the code from CreateProcessW,
            // not whatever the logging left behind.
            SetLastError(error);
            return FALSE;
        }
        // There is no pause after the last attempt, so three attempts wait at most two pauses of
        // 200 ms.
        Sleep(start_retry_pause_ms);
    }
}

static void drain(HANDLE pipe, std::string *sink)
{
    char buffer[4096];
    DWORD got = 0;
    // The loop ends when ReadFile fails or returns zero bytes. On an anonymous pipe that happens
    // once every write handle is closed, which is why run_command_line closes its own write ends
    // right after the start.
    while (ReadFile(pipe, buffer, sizeof buffer, &got, NULL) && got > 0)
        sink->append(buffer, got);
}

// Builds the child's environment block: the test's own, with changes.
static std::wstring environment_block(const process_options &options)
{
    std::vector<std::wstring> entries;
    wchar_t *block = GetEnvironmentStringsW();
    // The block holds NAME=VALUE strings, each ending in a zero, and the block ends at an empty
    // string.
    for (wchar_t *p = block; *p != 0; p += wcslen(p) + 1)
        entries.push_back(p);
    FreeEnvironmentStringsW(block);

    auto remove_name = [&entries](const std::wstring &name) {
        for (size_t i = 0; i < entries.size();) {
            const std::wstring &e = entries[i];
            // The search for '=' starts at index 1 so that names beginning with '=', such as the
            // per-drive current-directory entries, keep it as part of the name. Names compare
            // case-insensitively, as Windows treats them.
            size_t eq = e.find(L'=', 1);
            if (eq != std::wstring::npos && _wcsicmp(e.substr(0, eq).c_str(), name.c_str()) == 0)
                entries.erase(entries.begin() + i);
            else
                i++;
        }
    };
    for (const auto &name : options.unset_environment)
        remove_name(name);
    for (const auto &pair : options.set_environment) {
        // Removing the name first leaves one value per name even when the test's environment
        // already has it.
        remove_name(pair.first);
        entries.push_back(pair.first + L"=" + pair.second);
    }
    std::wstring result;
    for (const auto &e : entries) {
        result += e;
        result.push_back(0);
    }
    // This second zero after the last entry's own zero ends the block.
    result.push_back(0);
    return result;
}

process_result run_command_line(const std::wstring &program, const std::wstring &command_line,
                                const process_options &options)
{
    process_result result;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    HANDLE out_read, out_write, err_read, err_write;
    // Both pipes are made inheritable so the child can be given the write ends.
    if (!CreatePipe(&out_read, &out_write, &inherit, 0) || !CreatePipe(&err_read, &err_write, &inherit, 0)) {
        result.start_error = GetLastError();
        return result;
    }
    // Only the write ends are meant for the child, so the read ends are made non-inheritable and
    // stay with the test.
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;

    std::wstring environment = environment_block(options);
    // CreateProcessW may write into its command line, so it gets a writable, zero-terminated copy.
    std::vector<wchar_t> line(command_line.begin(), command_line.end());
    line.push_back(0);
    // Under load, Wine has now and then failed a start that would work on
    // the next try; a start that keeps failing still fails the test. Each
    // failure is said where the test's output shows it, with its error.
    PROCESS_INFORMATION info = {};
    BOOL created = create_process_retrying(program.c_str(), line.data(), NULL, NULL, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                           (void *)environment.c_str(),
                                           options.current_directory.empty() ? NULL
                                                                             : options.current_directory.c_str(),
                                           &startup, &info);
    // The error is taken now, because the CloseHandle calls below could replace it.
    DWORD create_error = created ? 0 : GetLastError();
    // The parent's write ends are closed whether or not the start worked, so the drains can reach
    // end of file once the child lets go of its copies.
    CloseHandle(out_write);
    CloseHandle(err_write);
    if (!created) {
        result.start_error = create_error;
        CloseHandle(out_read);
        CloseHandle(err_read);
        return result;
    }
    result.started = true;
    // Each pipe is read on its own thread during the wait. Otherwise, a child that fills one
    // pipe's buffer would block, and the wait would run into the time bound.
    std::thread out_thread(drain, out_read, &result.standard_output);
    std::thread err_thread(drain, err_read, &result.standard_error);
    // Any result other than the process ending counts as a timeout. The child is killed and then
    // waited for, so the exit code read below is the one given to TerminateProcess.
    if (WaitForSingleObject(info.hProcess, options.timeout_ms) != WAIT_OBJECT_0) {
        result.timed_out = true;
        TerminateProcess(info.hProcess, 0xDEAD);
        WaitForSingleObject(info.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    result.exit_code = code;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    // Grandchildren may still hold the pipes; don't wait on them forever.
    out_thread.join();
    err_thread.join();
    // The read ends are closed only after both threads are finished with them.
    CloseHandle(out_read);
    CloseHandle(err_read);
    return result;
}

process_result run_process(const std::wstring &program, const std::vector<std::wstring> &arguments,
                           const process_options &options)
{
    // The program is quoted into the line as argument 0, as well as being passed as the
    // application.
    std::wstring line = quote_argument(program);
    for (const auto &a : arguments)
        line += L" " + quote_argument(a);
    return run_command_line(program, line, options);
}

std::wstring current_directory()
{
    wchar_t buffer[MAX_PATH * 4];
    // On success, the count excludes the terminating zero, so it is the string's length.
    DWORD n = GetCurrentDirectoryW(sizeof buffer / sizeof buffer[0], buffer);
    return std::wstring(buffer, n);
}

std::string narrow(const std::wstring &text)
{
    // A zero length would make WideCharToMultiByte report failure, so empty text returns early.
    if (text.empty())
        return std::string();
    // The first call only measures the UTF-8 length, and the second fills a string of exactly that
    // size.
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), NULL, 0, NULL, NULL);
    std::string out(n, 0);
    WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), &out[0], n, NULL, NULL);
    return out;
}

std::string without_carriage_returns(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        // Only a \r directly before \n is dropped; a lone \r stays. For example, "a\r\r\n" becomes
        // "a\r\n".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out.push_back(text[i]);
    }
    return out;
}
