// widen_narrow_text: the one way narrow texts of the launcher (environment
// variable names, formatted numbers) become wide text: byte by byte through
// the C runtime's mbstowcs, never the text as a whole.
#pragma once

#include "launcher/wide_text.h"

// Replaces buffer's content with text widened one byte per unit. A byte the
// C runtime does not turn into exactly one unit, or a text that does not fit
// with its terminator, ends the process abnormally.
void widen_narrow_text(wide_unit *buffer, size_t capacity, const char *text);
