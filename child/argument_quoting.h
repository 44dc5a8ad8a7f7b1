// append_quoted_argument: appends one argument to a command line being built,
// enclosed in double quotes and escaped where the platform's argument split
// (CommandLineToArgvW, the C runtime's argv) would otherwise read it back
// differently. Pure logic: no <windows.h>, builds natively for tests.
#pragma once

#include "launcher/wide_text.h"

// Appends argument as it must appear on a command line. Every unit goes
// through the builder, so a line that outgrows its buffer ends the process.
void append_quoted_argument(wide_builder *line, const wide_unit *argument);

// Appends count arguments, separated by single spaces, each quoted as above.
void append_argument_list(wide_builder *line, int count, const wide_unit *const *arguments);
