// The floors read the launcher's own payload where the packed executable
// carries it: the whole file mapped read-only, the payload starting at the
// offset the bench found for its header. The mapping is never released.
#pragma once

#include <stdint.h>

struct mapped_payload {
    const unsigned char *start;  // the payload's header
    uint64_t length;             // from the header to the end of the file
};

// Maps path and checks that offset lies inside it; false on any failure.
bool map_payload(const wchar_t *path, uint64_t offset, mapped_payload *payload);
