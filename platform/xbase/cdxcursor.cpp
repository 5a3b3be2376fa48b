// The cursor's operations on the structural index: adding tags, packing and
// reindexing (all on a table opened exclusively).
#include "platform/xbase/cdx.h"
#include "platform/xbase/xbcursor.h"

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
    const ProgressHandler &report = GetProgressHandler();
    // The copy is the first half of the work, the new index the second.
    ProgressHandler first, second;
    if (report) {
        first = [&](int p) { report(p / 2); };
        second = [&](int p) { report(50 + p / 2); };
    }
    PackFiles(F(), first);
    const std::string path = F().Path();
    file_->UnlockFile();
    file_.reset();
    recno_ = 0;
    image_.clear();
    excluded_.clear();
    try {
        file_ = std::make_unique<TableFile>(path, OpenMode::Exclusive);
        if (const auto &opener = GetIndexOpener())
            opener(*file_);
        RebuildIndex(*file_, second);
    } catch (...) {
        file_.reset();
        state_ = CursorState::Inactive;
        eof_ = bof_ = true;
        throw;
    }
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
