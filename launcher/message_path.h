// write_message_path: a path inside one of the launcher's messages, written
// whole. The path is converted for where the stream goes; a character that
// cannot be carried there becomes '?', so the path keeps its shape and is
// never cut short at such a character.
#pragma once

#include <stdio.h>

#include "launcher/wide_text.h"

void write_message_path(FILE *stream, const wide_unit *path);
