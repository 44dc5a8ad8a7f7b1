// walk_archive and its process-wide buffers: the entry's name as read, its
// full path, its directory and the 32,768-byte staging buffer between
// payload_read and the sink. Memory stays constant whatever the archive's
// size; every content byte is read once and written once.
#include "payload/archive_walk.h"

#include <stdint.h>

#include "launcher/error_reporting.h"
#include "launcher/launcher_state.h"
#include "launcher/process_end.h"
#include "payload/payload_format.h"
#include "payload/stream_reader.h"

static wide_unit entry_name[entry_name_capacity];
static wide_unit entry_path[target_path_capacity];
static wide_unit entry_directory[target_path_capacity];
static unsigned char write_buffer[write_buffer_bytes];

static wide_unit ascii_upper(wide_unit unit)
{
    return unit >= 'a' && unit <= 'z' ? (wide_unit)(unit - 'a' + 'A') : unit;
}

// Whether the first length units of text are word, ignoring ASCII case.
static bool equals_ignoring_case(const wide_unit *text, size_t length, const char *word)
{
    size_t i = 0;
    for (; i < length && word[i] != 0; i++) {
        if (ascii_upper(text[i]) != (wide_unit)word[i])
            return false;
    }
    return i == length && word[i] == 0;
}

// Whether Windows opens a component as a device, in whatever directory: CON,
// PRN, AUX, NUL, COM1-COM9 and LPT1-LPT9 (the digit may also be a
// superscript one, two or three), with or without an extension and with
// spaces before it ("nul.txt", "CON .log"). CreateFileW would hand the
// content to the device (discard it, or send it to a serial port) and the
// unpacking would look sound, with the file missing below the target.
static bool is_device_name(const wide_unit *component, size_t length)
{
    size_t stem = 0;
    while (stem < length && component[stem] != '.')
        stem++;
    while (stem > 0 && component[stem - 1] == ' ')
        stem--;
    static const char *const devices[] = {"CON", "PRN", "AUX", "NUL"};
    for (const char *device : devices) {
        if (equals_ignoring_case(component, stem, device))
            return true;
    }
    if (stem != 4 || !(equals_ignoring_case(component, 3, "COM") || equals_ignoring_case(component, 3, "LPT")))
        return false;
    wide_unit number = component[3];
    return (number >= '1' && number <= '9') || number == 0x00B9 || number == 0x00B2 || number == 0x00B3;
}

bool entry_name_is_safe(const wide_unit *name)
{
    size_t component_start = 0;
    for (size_t i = 0;; i++) {
        wide_unit unit = name[i];
        if (unit == '/' || unit == ':')
            return false;
        if (unit != '\\' && unit != 0)
            continue;
        size_t component_length = i - component_start;
        if (component_length == 0)
            return false;
        if (name[component_start] == '.' &&
            (component_length == 1 || (component_length == 2 && name[component_start + 1] == '.')))
            return false;
        if (is_device_name(name + component_start, component_length))
            return false;
        if (unit == 0)
            return true;
        component_start = i + 1;
    }
}

// Reads the name unit by unit, up to and including its zero unit. A name
// that does not fit entry_name ends the process, like every bounded copy.
static void read_entry_name(void)
{
    for (size_t i = 0;; i++) {
        unsigned char bytes[2];
        payload_read(bytes, sizeof bytes);
        wide_unit unit = (wide_unit)(bytes[0] | (bytes[1] << 8));
        if (unit != 0 && i + 1 >= entry_name_capacity)
            end_process_abnormally();
        entry_name[i] = unit;
        if (unit == 0)
            return;
    }
}

static uint64_t read_entry_size(void)
{
    unsigned char bytes[8];
    payload_read(bytes, sizeof bytes);
    uint64_t size = 0;
    for (size_t i = sizeof bytes; i > 0; i--)
        size = (size << 8) | bytes[i - 1];
    return size;
}

// The directory the entry's file goes into: entry_path cut at its last '\'
// (index 0 never counts). With none, nothing is prepared.
static void prepare_entry_directory(const archive_sink *sink)
{
    bounded_copy(entry_directory, target_path_capacity, entry_path);
    size_t separator = parent_separator_index(entry_directory, wide_length(entry_directory));
    if (separator == 0)
        return;
    entry_directory[separator] = 0;
    if (!sink->ensure_directory(entry_directory)) {
        sink->ensure_parent_directories(entry_directory);
        // Not examined: a directory still missing shows as the failure to
        // open the entry's file.
        sink->ensure_directory(entry_directory);
    }
}

static void copy_entry_content(const archive_sink *sink, uint64_t entry_size)
{
    while (entry_size > 0) {
        size_t chunk = entry_size < write_buffer_bytes ? (size_t)entry_size : write_buffer_bytes;
        payload_read(write_buffer, chunk);
        sink->write_file(write_buffer, chunk);
        entry_size -= chunk;
    }
}

void walk_archive(const archive_sink *sink, const wide_unit *target_directory, wide_unit *first_entry_path,
                  bool stop_at_first_entry)
{
    for (;;) {
        read_entry_name();
        if (entry_name[0] == 0)
            return;
        // Names come from the payload; one that could land outside the
        // target directory is refused before anything is created for it.
        if (!entry_name_is_safe(entry_name))
            exit_with_message(MESSAGE_DECODE);

        bounded_copy(entry_path, target_path_capacity, target_directory);
        bounded_append(entry_path, target_path_capacity, WIDE("\\"));
        bounded_append(entry_path, target_path_capacity, entry_name);

        if (first_entry_path[0] == 0) {
            bounded_copy(first_entry_path, target_path_capacity, entry_path);
            if (stop_at_first_entry)
                return;
        }

        uint64_t entry_size = read_entry_size();
        prepare_entry_directory(sink);
        sink->open_file(entry_path);
        copy_entry_content(sink, entry_size);
        sink->close_file();
    }
}
