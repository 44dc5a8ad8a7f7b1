// The payload linked into the launcher's read-only data. The packing tool
// emits both symbols when it links an executable, so their values are fixed
// at link time.
#pragma once

#include <stdint.h>

extern "C" const unsigned char payload_start[];
extern "C" const uint64_t payload_length;
