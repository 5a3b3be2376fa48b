// Whole files as bytes: reading one, and replacing one so that a crash or a
// full disk leaves the old file or the new one, never half of one.
#pragma once

#include "platform/os/oserror.h"

#include <string>
#include <string_view>

namespace os {

// A file that could not be read or written: the text names the file and
// the reason; Reason alone is the system's word for what went wrong.
class EFileError : public EInOutError {
public:
    EFileError(const std::string &text, std::string path, std::string reason)
        : EInOutError(text), Path(std::move(path)), Reason(std::move(reason))
    {}
    std::string Path, Reason;
};

// The file's bytes. Throws EFileError when it cannot be read.
std::string ReadFileBytes(const std::string &path);

// Writes the bytes to a temporary file in the same folder, flushes it and
// renames it over path. An existing file keeps its mode; a new one gets
// 0660 less the umask. Throws EFileError when any step fails; the old file
// is then untouched and no temporary file is left.
void WriteFileAtomically(const std::string &path, std::string_view bytes);

} // namespace os
