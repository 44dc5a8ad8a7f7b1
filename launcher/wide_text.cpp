// Bounded wide-text helpers: every write checks the room left first and ends
// the process abnormally instead of truncating.
#include "launcher/wide_text.h"

#include "launcher/process_end.h"

// Plain scans over zero-terminated UTF-16 units, and a builder that fills a caller's fixed buffer
// while keeping its length and capacity. bounded_copy and bounded_append both go through
// builder_append_unit, the one place that checks for room. The buffer is terminated again after
// every unit, so the text so far is always a valid string.
size_t wide_length(const wide_unit *text)
{
    size_t length = 0;
    while (text[length] != 0)
        length++;
    return length;
}

bool wide_equal(const wide_unit *left, const wide_unit *right)
{
    size_t i = 0;
    for (; left[i] != 0; i++) {
        if (left[i] != right[i])
            return false;
    }
    // Left has ended here, so the texts are equal only if right ends at the same index; a shorter
    // right fails earlier, when its terminator meets a nonzero unit of left.
    return right[i] == 0;
}

bool starts_with(const wide_unit *text, const wide_unit *prefix)
{
    // A text shorter than prefix mismatches at its own terminator, so it is never read past its
    // end; an empty prefix always matches.
    for (; *prefix != 0; text++, prefix++) {
        if (*text != *prefix)
            return false;
    }
    return true;
}

wide_unit *last_backslash(wide_unit *text)
{
    wide_unit *found = NULL;
    for (wide_unit *unit = text; *unit != 0; unit++) {
        if (*unit == '\\')
            found = unit;
    }
    return found;
}

size_t parent_separator_index(const wide_unit *text, size_t length)
{
    // The loop stops before index 0 is tested: "\a" with length 2 gives 0, the same as no
    // separator.
    for (size_t i = length; i > 1; i--) {
        if (text[i - 1] == '\\')
            return i - 1;
    }
    return 0;
}

void bounded_copy(wide_unit *buffer, size_t capacity, const wide_unit *text)
{
    wide_builder builder;
    builder_start(&builder, buffer, capacity);
    builder_append(&builder, text);
}

void bounded_append(wide_unit *buffer, size_t capacity, const wide_unit *text)
{
    size_t length = 0;
    // Reads at most capacity units; finding no terminator there ends the process abnormally
    // instead of reading past the buffer.
    while (length < capacity && buffer[length] != 0)
        length++;
    if (length == capacity)
        end_process_abnormally();
    wide_builder builder = {buffer, capacity, length};
    builder_append(&builder, text);
}

void builder_start(wide_builder *builder, wide_unit *storage, size_t capacity)
{
    if (capacity == 0)
        end_process_abnormally();
    builder->text = storage;
    builder->capacity = capacity;
    builder->length = 0;
    storage[0] = 0;
}

void builder_append_unit(wide_builder *builder, wide_unit unit)
{
    // One unit must stay free for the terminator: with capacity 4 and length 3, the next unit is
    // refused.
    if (builder->length + 1 >= builder->capacity)
        end_process_abnormally();
    builder->text[builder->length++] = unit;
    builder->text[builder->length] = 0;
}

void builder_append(wide_builder *builder, const wide_unit *text)
{
    for (; *text != 0; text++)
        builder_append_unit(builder, *text);
}

void builder_append_ascii(wide_builder *builder, const char *text)
{
    // Going through unsigned char keeps bytes above 0x7F from sign-extending.
    for (; *text != 0; text++)
        builder_append_unit(builder, (wide_unit)(unsigned char)*text);
}
