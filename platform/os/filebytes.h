// Whole files as bytes: reading one, and replacing one so that a crash or a
// full disk leaves the old file or the new one, never half of one.
#pragma once

#include "platform/os/oserror.h"

#include <string>
#include <string_view>

namespace os {

// The file's bytes. Throws EInOutError (naming the file and the reason)
// when it cannot be read.
std::string ReadFileBytes(const std::string &path);

// Writes the bytes to a temporary file in the same folder, flushes it and
// renames it over path. An existing file keeps its mode; a new one gets
// 0660 less the umask. Throws EInOutError (naming the file and the reason)
// when any step fails; the old file is then untouched and no temporary
// file is left.
void WriteFileAtomically(const std::string &path, std::string_view bytes);

} // namespace os
