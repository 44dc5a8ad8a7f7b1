// The payload in the launcher's read-only data. Both symbols are fixed when
// the executable is made: in a launcher image template they lie in the
// payload's own section (payload/payload_section.S), whose length the
// executable writer fills in; a launcher linked around a payload file gets
// them from the packing tool's generated assembly.
#pragma once

#include <stdint.h>

extern "C" const unsigned char payload_start[];
extern "C" const uint64_t payload_length;
