// Byte order and whole-buffer file I/O shared by the table, memo and index
// files. Internal to the engine.
#pragma once

#include "platform/text/byteorder.h"
#include "platform/xbase/xbfile.h"

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace xb::io {

// The byte-order helpers of the bottom layer, by their short names.
using txt::GetBE32;
using txt::GetLE16;
using txt::GetLE32;
using txt::PutBE32;
using txt::PutLE16;
using txt::PutLE32;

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
