// Byte order and whole-buffer file I/O shared by the table, memo and index
// files. Internal to the engine.
#pragma once

#include "platform/text/byteorder.h"
#include "platform/text/fd.h"
#include "platform/text/scope.h"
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
// rename(2), asking the test hook first (SetRenameFault): 0, or -1 with
// errno set.
int Rename(const std::string &from, const std::string &to);

// The memo file beside a table: its name with ".fpt", found in any letter
// case when it exists.
std::string MemoPathFor(const std::string &dbf);

// A scratch name beside a file: "name~tag.ext", so that the memo and index
// files of a scratch table get the matching scratch names.
std::string ScratchName(const std::string &path, const std::string &tag);

// A pack writes the new table, memo and index files under scratch names
// beside the old ones, marks the new set complete, then renames each over
// its old file and takes the mark away. An open finds either the old set
// (scratch files without the mark are what a failed pack left: removed) or
// the marked new set (its renames are finished first), never a mix. A
// rename that fails before any file was moved takes the mark away again
// (the old set stands); once one was moved, the mark and the rest of the
// new set stay for the next open.
struct PackSet {
    std::string dbf, fpt, cdx; // the scratch files
    std::string mark;          // present while the set is complete
};
PackSet PackSetFor(const std::string &dbf);
// Finishes the renames of a marked set; throws EXbaseError when the set
// cannot be put in place (or another process is doing so right now).
void FinishPack(const std::string &dbf);
// Removes what a pack that failed before its mark left (the caller holds the
// table, so no pack can be running).
void RemovePackLeftovers(const std::string &dbf);
// Whether a complete new set waits to be put in place.
bool PackPending(const std::string &dbf);
// Forces a file's data (and length) onto the disk through fd, asking the
// test hook first (SetSyncFault); raises EXbaseError "Cannot write to disk
// "path": reason" when that fails.
void SyncData(int fd, const std::string &path);
// Makes the names of a folder's entries durable (after renames).
void SyncFolderOf(const std::string &path);

// Creates a file that must not exist yet (O_EXCL), read-write, with the mode
// of the shared program folder's files whatever the umask. Throws
// EXbaseError with "Cannot create".
txt::UniqueFd CreateNew(const std::string &path);
// A file written in place of another (pack, reindex) takes the mode and,
// where allowed, the group of the one it replaces.
void KeepModeOf(int fd, const std::string &like, const std::string &path);
// Closes a file written anew, reporting a failure (some file systems only
// report a failed write at close).
void CloseWritten(txt::UniqueFd &fd, const std::string &path);

} // namespace xb::io
