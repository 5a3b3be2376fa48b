// Whole files as bytes: reading one, and replacing one so that a crash or a
// full disk leaves the old file or the new one, never half of one.
#pragma once

#include "platform/os/oserror.h"
#include "platform/os/paths.h"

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

// Writes the bytes to a temporary file in the same folder, flushes it,
// renames it over path and flushes the folder entry. An existing file keeps
// its mode (and its group, where this user may give it), so the people who
// share the folder keep their access; a new one gets exactly newFileMode.
// Throws EFileError when any step fails; the old file is then untouched and
// no temporary file is left. The one way every rewritten file is replaced:
// settings, lists, downloads, filed bodies and saved texts alike.
void WriteFileAtomically(const std::string &path, std::string_view bytes,
                         unsigned newFileMode = kSharedFileMode);

// Flushes the folder entry of a file that was just renamed into place, so
// the rename itself survives a system crash. Errors are ignored.
void SyncParentFolder(const std::string &file);

} // namespace os
