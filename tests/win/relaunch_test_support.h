// In-process helpers for the Windows tests: catch the launcher's end of the
// process (the process_end_override hook jumps back into the test), and
// capture what the C runtime writes to standard output or error meanwhile.
#pragma once

#include <fcntl.h>
#include <io.h>
#include <setjmp.h>
#include <stdio.h>
#include <windows.h>

#include <functional>
#include <string>
#include <thread>

#include "child/console_cleanup.h"
#include "launcher/launcher_state.h"
#include "launcher/process_end.h"

struct process_end_record {
    bool ended = false;
    bool abnormal = false;
    int status = 0;
};

inline jmp_buf &process_end_jump()
{
    static jmp_buf jump;
    return jump;
}

inline process_end_record &last_process_end()
{
    static process_end_record record;
    return record;
}

inline void catch_process_end(int status, bool abnormal)
{
    last_process_end() = {true, abnormal, status};
    longjmp(process_end_jump(), 1);
}

// Runs action; reports how the launcher ended the process, if it did. The
// action must not hold objects with destructors across the jump.
inline process_end_record run_catching_end(const std::function<void()> &action)
{
    last_process_end() = process_end_record();
    process_end_override = catch_process_end;
    if (setjmp(process_end_jump()) == 0)
        action();
    process_end_override = nullptr;
    return last_process_end();
}

// Sends C runtime descriptor fd (1 or 2) to a temporary file until finish().
struct captured_stream {
    int fd;
    int saved = -1;
    std::wstring path;

    explicit captured_stream(int which) : fd(which)
    {
        wchar_t directory[MAX_PATH], file[MAX_PATH];
        GetTempPathW(MAX_PATH, directory);
        GetTempFileNameW(directory, L"cap", 0, file);
        path = file;
        fflush(fd == 1 ? stdout : stderr);
        saved = _dup(fd);
        int target = _wopen(file, _O_WRONLY | _O_TRUNC | _O_BINARY);
        _dup2(target, fd);
        _close(target);
    }

    std::string finish()
    {
        fflush(fd == 1 ? stdout : stderr);
        _dup2(saved, fd);
        _close(saved);
        std::string text;
        FILE *in = _wfopen(path.c_str(), L"rb");
        if (in != NULL) {
            char buffer[4096];
            size_t got;
            while ((got = fread(buffer, 1, sizeof buffer, in)) > 0)
                text.append(buffer, got);
            fclose(in);
        }
        DeleteFileW(path.c_str());
        return text;
    }
};

// A console event as the system delivers it: Ctrl+C to the handler, on a
// thread of its own. Raised from inside a step of the main thread (a faked
// call), it returns once the handler has asked that thread to stop; the test
// joins the thread and reads the handler's answer.
struct console_event_run {
    std::thread thread;
    BOOL handled = FALSE;
};

inline console_event_run &console_event()
{
    static console_event_run run;
    return run;
}

inline void raise_console_event_and_wait_for_its_stop_request()
{
    const DWORD stop_request_bound_ms = 60000;  // only bounds a failing run
    console_event().handled = FALSE;
    console_event().thread = std::thread([] { console_event().handled = console_event_handler(CTRL_C_EVENT); });
    ULONGLONG start = GetTickCount64();
    while (launcher_state.unpack_phase.load() != unpack_stop_asked && GetTickCount64() - start < stop_request_bound_ms)
        Sleep(1);
}

// The system's text for an error code as the launcher writes it: US
// English, the trailing CR LF trimmed.
inline std::string system_error_text(DWORD code)
{
    char *text = NULL;
    DWORD n = FormatMessageA(0x1300, NULL, code, 0x409, (LPSTR)&text, 0, NULL);
    std::string result = n > 0 && text != NULL ? std::string(text, n) : std::string();
    LocalFree(text);
    while (!result.empty() && (result.back() == '\r' || result.back() == '\n'))
        result.pop_back();
    return result;
}

// Decodes the helpers' hex UTF-16 form ("0061 0062" without blanks).
inline std::wstring from_hex_units(const std::string &hex)
{
    std::wstring out;
    for (size_t i = 0; i + 4 <= hex.size(); i += 4)
        out.push_back((wchar_t)strtoul(hex.substr(i, 4).c_str(), NULL, 16));
    return out;
}
