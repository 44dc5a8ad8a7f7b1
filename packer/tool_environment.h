// tool_environment: what ombrix-pack asks of the system it runs on, beside
// its files: the folder it was started from (to find its launcher parts),
// how many processors it may compress on, whether standard error is a
// terminal (for the progress bar), and how a UTF-8 text reaches a stream.
// One implementation per system.
#pragma once

#include <stdio.h>

#include <string>

// The folder of the running program, every link resolved; "." when the
// system cannot tell.
std::string program_folder();

// Processors available to this process (at least 1).
unsigned processor_count();

// True when standard error is a terminal (a console on Windows).
bool standard_error_is_terminal();

// Writes UTF-8 text to stream. A Windows console gets it in UTF-16 (the
// console's code page would garble any character beyond it); files and
// pipes get the bytes unchanged.
void write_text(FILE *stream, const std::string &text);
