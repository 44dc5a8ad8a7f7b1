// open_payload_reader: the stream reader over the payload linked into this
// executable. Kept apart from the reader so that tests link the reader
// without needing a linked payload.
#include "payload/attached_payload.h"
#include "payload/stream_reader.h"

void open_payload_reader(void)
{
    open_payload_reader_at(payload_start, payload_length);
}
