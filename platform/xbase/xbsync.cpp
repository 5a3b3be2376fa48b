// Forcing a table's files onto the disk: the table, its memo and its index
// file, each through the descriptor its handle holds. On Linux a sync
// covers every write to the file, whichever descriptor or process made it
// (pages written through a mapping of the index included).
#include "platform/xbase/cdx.h"
#include "platform/xbase/xbcursor.h"
#include "platform/xbase/xbfile.h"
#include "platform/xbase/xbio.h"

#include <unistd.h>

#include <cerrno>

namespace xb {

namespace {
SyncFault &SyncFaultSlot()
{
    static SyncFault f;
    return f;
}
} // namespace

void SetSyncFault(SyncFault fault) { SyncFaultSlot() = std::move(fault); }

void io::SyncData(int fd, const std::string &path)
{
    if (const SyncFault &fault = SyncFaultSlot()) {
        if (const int err = fault(path)) {
            errno = err;
            throw EXbaseError(SysText("Cannot write to disk", path));
        }
    }
    while (::fdatasync(fd) != 0) {
        if (errno != EINTR)
            throw EXbaseError(SysText("Cannot write to disk", path));
    }
}

void TableFile::Sync()
{
    io::SyncData(fd_.Get(), path_);
    if (fptFd_.Valid())
        io::SyncData(fptFd_.Get(), fptPath_);
    if (index_)
        index_->Sync();
}

void CdxFile::Sync() { io::SyncData(fd_.Get(), path_); }

void CdxIndexSet::Sync() { file_->Sync(); }

void Cursor::Sync() { F().Sync(); }

} // namespace xb
