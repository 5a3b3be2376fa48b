// Little- and big-endian integers in byte buffers, for file formats that
// fix their byte order.
#pragma once

#include <cstdint>

namespace txt {

// Reads two bytes from p, which the caller must have there; nothing is checked. Working byte by
// byte, it needs no alignment and gives the same value on every host: 34 12 reads as 0x1234.
inline std::uint16_t GetLE16(const unsigned char *p) noexcept
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t GetLE32(const unsigned char *p) noexcept
{
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more shifted by
    // 24 would run into the sign bit.
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

inline std::uint64_t GetLE64(const unsigned char *p) noexcept
{
    // The low half comes first, matching PutLE64.
    return std::uint64_t(GetLE32(p)) | (std::uint64_t(GetLE32(p + 4)) << 32);
}

inline std::uint32_t GetBE32(const unsigned char *p) noexcept
{
    // The bytes 12 34 56 78 give 0x12345678 here and 0x78563412 in GetLE32.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

inline void PutLE16(unsigned char *p, std::uint16_t v) noexcept
{
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>(v >> 8);
}

inline void PutLE32(unsigned char *p, std::uint32_t v) noexcept
{
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
    p[2] = static_cast<unsigned char>((v >> 16) & 0xFF);
    p[3] = static_cast<unsigned char>(v >> 24);
}

inline void PutLE64(unsigned char *p, std::uint64_t v) noexcept
{
    // The cast keeps the low 32 bits; the high ones follow at p + 4.
    PutLE32(p, static_cast<std::uint32_t>(v));
    PutLE32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

inline void PutBE32(unsigned char *p, std::uint32_t v) noexcept
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>((v >> 16) & 0xFF);
    p[2] = static_cast<unsigned char>((v >> 8) & 0xFF);
    p[3] = static_cast<unsigned char>(v & 0xFF);
}

} // namespace txt
