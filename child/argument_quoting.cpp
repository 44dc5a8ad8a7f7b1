// Owns the quoting rules of a relaunch command line. The split that reads the
// line back (CommandLineToArgvW and the C runtime, which agree on it) treats
// 2n backslashes before a double quote as n backslashes and a closing quote,
// 2n+1 as n backslashes and a literal quote, and any other backslash run as
// itself. Carriage return is deliberately not a trigger: the split keeps it
// inside an unquoted argument.
#include "child/argument_quoting.h"

static bool is_quoting_trigger(wide_unit unit)
{
    return unit == ' ' || unit == '\t' || unit == '\n' || unit == '\v' || unit == '"';
}

static bool needs_quotes(const wide_unit *argument)
{
    if (argument[0] == 0)
        return true;
    for (const wide_unit *p = argument; *p != 0; p++) {
        if (is_quoting_trigger(*p))
            return true;
    }
    return false;
}

static void append_backslashes(wide_builder *line, size_t count)
{
    for (size_t i = 0; i < count; i++)
        builder_append_unit(line, '\\');
}

void append_quoted_argument(wide_builder *line, const wide_unit *argument)
{
    if (!needs_quotes(argument)) {
        builder_append(line, argument);
        return;
    }
    builder_append_unit(line, '"');
    size_t backslashes = 0;
    for (const wide_unit *p = argument;; p++) {
        if (*p == '\\') {
            backslashes++;
            continue;
        }
        if (*p == 0) {
            // The closing quote follows: double the run so it stays literal.
            append_backslashes(line, 2 * backslashes);
            break;
        }
        if (*p == '"')
            append_backslashes(line, 2 * backslashes + 1);
        else
            append_backslashes(line, backslashes);
        builder_append_unit(line, *p);
        backslashes = 0;
    }
    builder_append_unit(line, '"');
}

void append_argument_list(wide_builder *line, int count, const wide_unit *const *arguments)
{
    for (int i = 0; i < count; i++) {
        if (i > 0)
            builder_append_unit(line, ' ');
        append_quoted_argument(line, arguments[i]);
    }
}
