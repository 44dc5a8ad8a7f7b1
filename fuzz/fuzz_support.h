// Shared by the fuzz harnesses: reading one fuzz input as fixed fields and
// texts, catching the launcher's process ends so that an input which ends
// the process is one more outcome to check rather than the end of the
// fuzzer, and reporting a broken property as a crash libFuzzer records.
#pragma once

#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "launcher/process_end.h"
#include "launcher/wide_text.h"

// The input, consumed front to back; fields past its end read as zero.
struct fuzz_input {
    const uint8_t *data;
    size_t size;
    size_t at;
};

inline uint8_t take_byte(fuzz_input *input)
{
    return input->at < input->size ? input->data[input->at++] : 0;
}

// A little-endian number of the given width.
inline uint64_t take_number(fuzz_input *input, size_t bytes)
{
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; i++)
        value |= (uint64_t)take_byte(input) << (8 * i);
    return value;
}

// A text up to the next 0x00 byte (or the input's end). Each other byte is
// the unit of the same value, so ASCII in the input reads as itself and
// libFuzzer's dictionaries work; 0xFF takes the next two bytes as one
// little-endian unit, which reaches surrogates and every other unit. A zero
// unit made that way is dropped: the texts under test are zero-terminated.
inline std::u16string take_text(fuzz_input *input)
{
    std::u16string text;
    while (input->at < input->size) {
        uint8_t byte = input->data[input->at++];
        if (byte == 0)
            break;
        if (byte != 0xFF) {
            text.push_back((char16_t)byte);
            continue;
        }
        char16_t unit = (char16_t)take_number(input, 2);
        if (unit != 0)
            text.push_back(unit);
    }
    return text;
}

inline bool input_left(const fuzz_input *input)
{
    return input->at < input->size;
}

// A broken property: say which and abort, so libFuzzer saves the input.
[[noreturn]] inline void property_failed(const char *what)
{
    fprintf(stderr, "property broken: %s\n", what);
    fflush(stderr);
    abort();
}

#define FUZZ_LINE_TEXT_INNER(line) #line
#define FUZZ_LINE_TEXT(line) FUZZ_LINE_TEXT_INNER(line)
#define REQUIRE(condition)                                                               \
    do {                                                                                 \
        if (!(condition))                                                                \
            property_failed(#condition " (" __FILE__ ":" FUZZ_LINE_TEXT(__LINE__) ")"); \
    } while (0)

// How one run of launcher code ended.
struct run_end {
    enum kind_type { returned, ended, ended_abnormally, stopped } kind;
    int status;  // for ended: the exit status
};

// Process-wide, as the launcher's own state is: one run at a time.
static jmp_buf run_end_jump;
static run_end run_end_seen;

static inline void catch_process_end(int status, bool abnormal)
{
    run_end_seen.kind = abnormal ? run_end::ended_abnormally : run_end::ended;
    run_end_seen.status = status;
    longjmp(run_end_jump, 1);
}

// Ends the current run from inside a harness callback (a budget reached);
// only valid while run_catching_end is running.
[[noreturn]] inline void stop_run(void)
{
    run_end_seen.kind = run_end::stopped;
    run_end_seen.status = 0;
    longjmp(run_end_jump, 1);
}

// Runs body with the launcher's process ends turned into a jump back here.
// body's frames are left by longjmp: nothing in them may need a destructor
// (the launcher's code has none; harness callbacks that record must keep
// their objects outside).
template <typename body_type>
run_end run_catching_end(const body_type &body)
{
    run_end_seen.kind = run_end::returned;
    run_end_seen.status = 0;
    process_end_override = catch_process_end;
    if (setjmp(run_end_jump) == 0)
        body();
    process_end_override = nullptr;
    return run_end_seen;
}

// The launcher's fixed messages go to standard output; at thousands of runs
// a second they would only bury libFuzzer's own report (on standard error).
inline void silence_standard_output(void)
{
    if (freopen("/dev/null", "w", stdout) == NULL)
        property_failed("cannot silence standard output");
}
