// Wide text shared by the launcher's pure logic: UTF-16 code units on every
// platform (wchar_t on Windows, char16_t in native Linux builds used for
// fuzzing), and the bounded copy and append that every fixed-size buffer goes
// through. A value that does not fit with its terminator ends the process
// abnormally, so no truncated value is ever used.
#pragma once

#include <stddef.h>

#ifdef _WIN32
typedef wchar_t wide_unit;
#define WIDE(text) L##text
#else
typedef char16_t wide_unit;
#define WIDE(text) u##text
#endif

size_t wide_length(const wide_unit *text);
bool wide_equal(const wide_unit *left, const wide_unit *right);
// Whether text begins with prefix, unit by unit.
bool starts_with(const wide_unit *text, const wide_unit *prefix);

// The last '\' in the zero-terminated text, anywhere; NULL when there is none.
wide_unit *last_backslash(wide_unit *text);

// Index of the last '\' among text's first length units, looking down to
// index 1: a separator at index 0 never splits a path. 0 when there is none.
size_t parent_separator_index(const wide_unit *text, size_t length);

// Copies text into buffer (capacity in units, terminator included).
void bounded_copy(wide_unit *buffer, size_t capacity, const wide_unit *text);
// Appends text after the string already in buffer.
void bounded_append(wide_unit *buffer, size_t capacity, const wide_unit *text);

// A fixed buffer being filled unit by unit; keeps its length so that long
// builds (a 32,767-unit command line) stay linear. Always terminated.
struct wide_builder {
    wide_unit *text;
    size_t capacity;
    size_t length;
};

void builder_start(wide_builder *builder, wide_unit *storage, size_t capacity);
void builder_append_unit(wide_builder *builder, wide_unit unit);
void builder_append(wide_builder *builder, const wide_unit *text);
// Appends a narrow ASCII text, one byte per unit.
void builder_append_ascii(wide_builder *builder, const char *text);
