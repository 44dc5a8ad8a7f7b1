// Test support under Wine: start a program with chosen arguments and
// environment changes, capture its standard output and error through pipes,
// and wait for it with a time bound. The full 32-bit exit code is reported
// (a Unix shell would see only its low 8 bits).
#pragma once

#include <windows.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

struct process_result {
    bool started = false;
    uint32_t start_error = 0;  // GetLastError() when it could not be started
    bool timed_out = false;    // killed after the time bound
    uint32_t exit_code = 0;
    std::string standard_output;  // bytes as written (CR LF not converted)
    std::string standard_error;
};

struct process_options {
    // Variables to set in, and names to remove from, the child's
    // environment; the rest is inherited from the test.
    std::vector<std::pair<std::wstring, std::wstring>> set_environment;
    std::vector<std::wstring> unset_environment;
    unsigned timeout_ms = 60000;
    std::wstring current_directory;  // empty: the test's own
};

// Options for starting a fresh launcher: no handshake variable inherited,
// the given time bound, and, when temp is not empty, TMP and TEMP set to it
// (Wine replaces the Unix ones with its own, so only a Windows-side parent
// can choose the temp folder).
process_options fresh_launcher_start(unsigned timeout_ms, const std::wstring &temp = std::wstring());

// Quotes one argument for a Windows command line (the usual 2n/2n+1 rules).
std::wstring quote_argument(const std::wstring &argument);

// Runs program with arguments (program is passed as argument 0 too).
process_result run_process(const std::wstring &program, const std::vector<std::wstring> &arguments,
                           const process_options &options = process_options());
// Runs an exact command line (argument 0 included) of program.
process_result run_command_line(const std::wstring &program, const std::wstring &command_line,
                                const process_options &options = process_options());

// CreateProcessW, tried up to three times 200 ms apart while it fails:
// Wine has refused a start under load that it took a moment later. Each
// failure is said on standard error; after the last, GetLastError holds
// its code. Every test that starts a process starts it through here.
BOOL create_process_retrying(LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES process_security,
                             LPSECURITY_ATTRIBUTES thread_security, BOOL inherit, DWORD flags, LPVOID environment,
                             LPCWSTR directory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION created);

// Directory of the running test program (fixtures lie in the working dir).
std::wstring current_directory();
// UTF-8 of a wide string, for messages in assertions.
std::string narrow(const std::wstring &text);
// Removes stray "\r" before "\n" (msvcrt writes text mode).
std::string without_carriage_returns(const std::string &text);
