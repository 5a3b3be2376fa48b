// The cursor's operations on the structural index: adding tags, packing and
// reindexing (all on a table opened exclusively).
#include "platform/text/scope.h"
#include "platform/xbase/cdx.h"
#include "platform/xbase/xbcursor.h"
#include "platform/xbase/xbio.h"

namespace xb {

void Cursor::IndexTag(std::string_view name, std::string_view expression)
{
    CheckBrowse();
    CreateTag(F(), std::string(name), std::string(expression));
    Notify();
}

void Cursor::Pack()
{
    CheckBrowse();
    if (F().Mode() != OpenMode::Exclusive)
        throw EXbaseError("Packing needs the table \"" + name_ + "\" opened exclusively");
    // The new table, memo and index files replace the old set together.
    const std::string path = F().Path();
    try {
        PackFiles(F(), GetProgressHandler());
    } catch (const EXbaseError &) {
        // Part of the new set is in place: this handle's files are no longer
        // the table's, so it closes; the next open puts the rest in place.
        if (io::PackPending(path))
            Close();
        throw;
    }
    file_->UnlockFile();
    file_.reset();
    recno_ = 0;
    image_.clear();
    excluded_.clear();
    txt::ScopeGuard closed([&] {
        file_.reset();
        state_ = CursorState::Inactive;
        eof_ = bof_ = true;
    });
    file_ = std::make_unique<TableFile>(path, OpenMode::Exclusive);
    if (const auto &opener = GetIndexOpener())
        opener(*file_);
    closed.Dismiss();
    if (order_ > OrderCount())
        order_ = 0;
    scoped_ = false;
    GoTop();
}

void Cursor::Reindex()
{
    CheckBrowse();
    if (F().Mode() != OpenMode::Exclusive)
        throw EXbaseError("Reindexing needs the table \"" + name_ + "\" opened exclusively");
    RebuildIndex(F(), GetProgressHandler());
    if (order_ > OrderCount())
        order_ = 0;
    GoTop();
}

} // namespace xb
