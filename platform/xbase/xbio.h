// Byte order and whole-buffer file I/O shared by the table, memo and index
// files. Internal to the engine.
#pragma once

#include "platform/xbase/xbfile.h"

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace xb::io {

inline std::uint32_t GetLE32(const unsigned char *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}
inline std::uint16_t GetLE16(const unsigned char *p) { return std::uint16_t(p[0] | (p[1] << 8)); }
inline std::uint32_t GetBE32(const unsigned char *p)
{
    return (std::uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
inline void PutLE32(unsigned char *p, std::uint32_t v)
{
    p[0] = v & 0xFF;
    p[1] = (v >> 8) & 0xFF;
    p[2] = (v >> 16) & 0xFF;
    p[3] = (v >> 24) & 0xFF;
}
inline void PutLE16(unsigned char *p, std::uint16_t v)
{
    p[0] = v & 0xFF;
    p[1] = v >> 8;
}
inline void PutBE32(unsigned char *p, std::uint32_t v)
{
    p[0] = v >> 24;
    p[1] = (v >> 16) & 0xFF;
    p[2] = (v >> 8) & 0xFF;
    p[3] = v & 0xFF;
}

// what + " \"path\": " + the text of errno.
std::string SysText(const std::string &what, const std::string &path);

// Reads exactly n bytes at off; a file that ends first is an EXbaseError
// with shortText, or "Unexpected end of file in "path"" when it is empty.
void PreadAll(int fd, void *buf, std::size_t n, off_t off, const std::string &path,
              const std::string &shortText = {});
// Reads as much as there is, up to n bytes; returns the byte count.
std::size_t PreadSome(int fd, void *buf, std::size_t n, off_t off, const std::string &path);
// Writes all n bytes at off.
void PwriteAll(int fd, const void *buf, std::size_t n, off_t off, const std::string &path);

// The memo file beside a table: its name with ".fpt", found in any letter
// case when it exists.
std::string MemoPathFor(const std::string &dbf);

} // namespace xb::io
