// Little-endian fields in byte strings, as the PE and resource formats lay
// them out: appended at the end, set in place, read back; and the zero
// padding that aligns what follows.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

inline void append_u16(std::string *bytes, uint32_t value)
{
    bytes->push_back((char)(value & 0xFF));
    bytes->push_back((char)((value >> 8) & 0xFF));
}

inline void append_u32(std::string *bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes->push_back((char)((value >> (8 * i)) & 0xFF));
}

inline void set_u16(std::string *bytes, size_t offset, uint32_t value)
{
    (*bytes)[offset] = (char)(value & 0xFF);
    (*bytes)[offset + 1] = (char)((value >> 8) & 0xFF);
}

inline void set_u32(std::string *bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        (*bytes)[offset + i] = (char)((value >> (8 * i)) & 0xFF);
}

inline uint32_t get_u16(const std::string &bytes, size_t offset)
{
    return (uint32_t)(unsigned char)bytes[offset] | (uint32_t)(unsigned char)bytes[offset + 1] << 8;
}

inline uint32_t get_u32(const std::string &bytes, size_t offset)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | (unsigned char)bytes[offset + i];
    return value;
}

inline uint64_t get_u64(const std::string &bytes, size_t offset)
{
    return (uint64_t)get_u32(bytes, offset + 4) << 32 | get_u32(bytes, offset);
}

// Zero bytes up to the next multiple of alignment.
inline void pad_to(std::string *bytes, size_t alignment)
{
    while (bytes->size() % alignment != 0)
        bytes->push_back('\0');
}
