// open_payload_reader_at / payload_read / close_payload_reader: the archive
// stream handed out in order from a 128 KiB output window that the zstd
// decoder refills from the payload's bytes in place. Memory is the window, the
// decoder and the library's own buffers sized from the frame's window.
#include "payload/stream_reader.h"

#include <stdlib.h>
#include <string.h>

#include <zstd.h>

#include "launcher/error_reporting.h"
#include "payload/payload_format.h"

static ZSTD_DCtx *create_default_decoder(void)
{
    return ZSTD_createDCtx();
}

payload_reader_allocators payload_reader_allocation = {malloc, create_default_decoder};

static struct {
    ZSTD_inBuffer input;
    ZSTD_outBuffer window;
    ZSTD_DCtx *decoder;
    // Set when the latest refill filled the whole window: the decoder may
    // then hold more output even after the input is used up. Kept across
    // reads: zstd takes a raw block's bytes as they arrive, so one refill can
    // fill the window, use up the input and keep bytes that a later read
    // needs; a flag that only lived for one read would end that later read
    // with the decode message although its bytes were decoded.
    bool last_fill_full;
} payload_reader;

void open_payload_reader_at(const unsigned char *start, uint64_t length)
{
    if (length < payload_header_bytes || memcmp(start, payload_magic, payload_header_bytes) != 0)
        exit_with_message(MESSAGE_NO_HEADER);

    void *window = payload_reader_allocation.allocate_window(payload_window_bytes);
    if (window == NULL)
        exit_with_message(MESSAGE_NO_MEMORY);
    ZSTD_DCtx *decoder = payload_reader_allocation.create_decoder();
    if (decoder == NULL)
        exit_with_message(MESSAGE_NO_MEMORY);

    payload_reader.window.dst = window;
    payload_reader.window.size = 0;
    payload_reader.window.pos = 0;
    payload_reader.decoder = decoder;
    payload_reader.input.src = start + payload_header_bytes;
    payload_reader.input.size = (size_t)(length - payload_header_bytes);
    payload_reader.input.pos = 0;
    payload_reader.last_fill_full = false;
}

void payload_read(void *destination, size_t count)
{
    unsigned char *out = (unsigned char *)destination;
    ZSTD_outBuffer *window = &payload_reader.window;

    for (;;) {
        if (window->pos < window->size) {
            size_t available = window->size - window->pos;
            size_t take = available < count ? available : count;
            memcpy(out, (const unsigned char *)window->dst + window->pos, take);
            window->pos += take;
            out += take;
            count -= take;
            if (count == 0)
                return;
            continue;
        }
        if (payload_reader.input.pos >= payload_reader.input.size && !payload_reader.last_fill_full)
            exit_with_message(MESSAGE_DECODE);

        window->size = payload_window_bytes;
        window->pos = 0;
        size_t result = ZSTD_decompressStream(payload_reader.decoder, window, &payload_reader.input);
        if (ZSTD_isError(result))
            exit_with_message(MESSAGE_DECODE);
        payload_reader.last_fill_full = window->pos == payload_window_bytes;
        window->size = window->pos;
        window->pos = 0;
    }
}

void close_payload_reader(void)
{
    if (payload_reader.decoder != NULL)
        ZSTD_freeDCtx(payload_reader.decoder);
    payload_reader.decoder = NULL;
    free(payload_reader.window.dst);
    payload_reader.window.dst = NULL;
    payload_reader.window.size = 0;
    payload_reader.window.pos = 0;
}
