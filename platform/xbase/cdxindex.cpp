// The orders of a table over its structural index, and the maintenance that
// rewrites the files: adding a tag, rebuilding every tag, packing.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/os/paths.h"
#include "platform/text/ascii.h"
#include "platform/xbase/cdx.h"
#include "platform/xbase/xbio.h"

namespace xb {

using namespace io;

namespace {

bool Exists(const std::string &p)
{
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// Calls a progress handler once per whole percent; a stage of a longer
// piece of work reports into its share (from, from + share) of the whole.
class Meter {
public:
    explicit Meter(const ProgressHandler &h, int from = 0, int share = 100)
        : h_(h), from_(from), share_(share)
    {}
    void Report(std::uint64_t done, std::uint64_t total)
    {
        if (!h_)
            return;
        std::uint64_t part = total ? std::min<std::uint64_t>(done, total) * 100 / total : 100;
        int p = from_ + int(part * std::uint64_t(share_) / 100);
        if (p != last_) {
            last_ = p;
            h_(p);
        }
    }

private:
    const ProgressHandler &h_;
    int from_, share_;
    int last_ = -1;
};

// Reads every record of a table in chunks.
template <typename Fn>
void ForEachRecord(TableFile &table, Fn fn)
{
    std::uint32_t n = table.RecCount();
    std::uint32_t len = table.RecordLength();
    const std::uint32_t chunk = std::max<std::uint32_t>(16, (512u * 1024u) / len);
    std::string buf;
    for (std::uint32_t r = 1; r <= n;) {
        std::uint32_t got = table.ReadRecords(r, std::min(chunk, n - r + 1), buf);
        if (got == 0)
            break;
        for (std::uint32_t i = 0; i < got; ++i)
            fn(r + i, std::string_view(buf.data() + std::size_t(i) * len, len));
        r += got;
    }
}

void MarkStructural(TableFile &table, bool on)
{
    txt::UniqueFd fd(::open(table.Path().c_str(), O_RDWR | O_CLOEXEC));
    if (!fd)
        throw EXbaseError(SysText("Cannot open table", table.Path()));
    unsigned char b = 0;
    PreadAll(fd.Get(), &b, 1, 28, table.Path());
    b = on ? (b | 0x01) : (b & ~0x01);
    PwriteAll(fd.Get(), &b, 1, 28, table.Path());
}

// The stored key of a record: numbers encoded, logicals as T or F, text as
// the expression gives it.
std::string MakeKey(const Expr &e, const EvalContext &ctx)
{
    switch (e.Type()) {
    case ExprType::Numeric: return EncodeNumericKey(e.EvalNumber(ctx));
    case ExprType::Logical: return std::string(1, e.EvalBool(ctx) ? 'T' : 'F');
    default: return e.EvalKey(ctx);
    }
}

} // namespace

// ---------------------------------------------------------------- orders

class CdxIndexSet::TagOrder : public KeyOrder {
public:
    TagOrder(CdxFile &file, int tag, const std::vector<FieldDef> &fields) : file_(file), tag_(tag)
    {
        const CdxTag &t = file.Tags()[std::size_t(tag)];
        try {
            expr_ = Expr::Compile(t.expression, fields);
            if (!t.forExpression.empty())
                forExpr_ = Expr::Compile(t.forExpression, fields);
        } catch (const EXbaseError &e) {
            throw EXbaseError("The key of tag " + t.name + " in \"" + file.Path() +
                              "\" cannot be used: " + e.what());
        }
        numeric_ = expr_.Type() == ExprType::Numeric;
        keyLength_ = t.keyLength;
        if (numeric_ != t.numeric)
            file.SetNumeric(tag, numeric_);
    }
    std::string Expression() const override { return file_.Tags()[std::size_t(tag_)].expression; }
    int KeyLength() const override { return keyLength_; }
    std::string KeyOf(std::uint32_t recno, std::string_view image) override
    {
        std::string k = MakeKey(expr_, EvalContext{image, recno});
        k.resize(std::size_t(keyLength_), numeric_ ? '\0' : ' ');
        return k;
    }
    // Whether a record belongs in the tag at all.
    bool Holds(std::uint32_t recno, std::string_view image) const
    {
        return !forExpr_.Valid() || forExpr_.EvalBool(EvalContext{image, recno});
    }
    bool SeekGE(std::string_view key, std::uint32_t recno, KeyEntry &out) override
    {
        return file_.SeekGE(tag_, key, recno, out);
    }
    bool SeekLE(std::string_view key, std::uint32_t recno, KeyEntry &out) override
    {
        return file_.SeekLE(tag_, key, recno, out);
    }
    std::string EncodeKey(std::string_view text) override
    {
        if (!numeric_)
            return std::string(text);
        std::string t = txt::Trim(std::string(text));
        double v = t.empty() ? 0 : std::strtod(t.c_str(), nullptr);
        return EncodeNumericKey(std::isfinite(v) ? v : 0);
    }
    bool HoldsEveryRecord() const override { return !forExpr_.Valid(); }
    int Tag() const { return tag_; }

private:
    CdxFile &file_;
    int tag_;
    Expr expr_, forExpr_;
    bool numeric_ = false;
    int keyLength_ = 0;
};

CdxIndexSet::CdxIndexSet(TableFile &table, std::unique_ptr<CdxFile> file)
    : table_(table), file_(std::move(file))
{
    for (int i = 0; i < int(file_->Tags().size()); ++i)
        Attach(i);
}

CdxIndexSet::~CdxIndexSet() = default;

void CdxIndexSet::Attach(int tag)
{
    orders_.push_back(std::make_unique<TagOrder>(*file_, tag, table_.Fields()));
}

int CdxIndexSet::OrderCount() const { return int(orders_.size()); }

KeyOrder *CdxIndexSet::Order(int n)
{
    if (n < 1 || n > int(orders_.size()))
        return nullptr;
    return orders_[std::size_t(n - 1)].get();
}

void CdxIndexSet::BeginUpdate()
{
    if (!orders_.empty())
        file_->BeginWrite();
}

void CdxIndexSet::EndUpdate()
{
    if (!orders_.empty())
        file_->EndWrite();
}

bool CdxIndexSet::ChangesKeys(std::uint32_t recno, std::string_view before, std::string_view after)
{
    for (auto &o : orders_) {
        bool inB = !before.empty() && o->Holds(recno, before), inA = o->Holds(recno, after);
        if (inB != inA || (inA && o->KeyOf(recno, before) != o->KeyOf(recno, after)))
            return true;
    }
    return false;
}

namespace {

// The key changes of one record write, so that a failure part way can take
// back those already made.
class KeyChanges {
public:
    explicit KeyChanges(CdxFile &file) : file_(file) {}
    ~KeyChanges()
    {
        if (!done_)
            Undo();
    }
    KeyChanges(const KeyChanges &) = delete;
    KeyChanges &operator=(const KeyChanges &) = delete;

    void Insert(int tag, std::string key, std::uint32_t recno)
    {
        file_.Insert(tag, key, recno);
        made_.push_back(Step{tag, std::move(key), recno, true});
    }
    void Remove(int tag, std::string key, std::uint32_t recno)
    {
        if (file_.Remove(tag, key, recno))
            made_.push_back(Step{tag, std::move(key), recno, false});
    }
    void Done() { done_ = true; }

private:
    struct Step {
        int tag;
        std::string key;
        std::uint32_t recno;
        bool inserted;
    };
    void Undo()
    {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
            if (file_.Damaged())
                return; // rebuilt at the next start
            try {
                if (it->inserted)
                    file_.Remove(it->tag, it->key, it->recno);
                else
                    file_.Insert(it->tag, it->key, it->recno);
            } catch (...) {
                file_.MarkDamaged();
                return;
            }
        }
    }
    CdxFile &file_;
    std::vector<Step> made_;
    bool done_ = false;
};

} // namespace

void CdxIndexSet::RecordAppended(std::uint32_t recno, std::string_view image)
{
    if (orders_.empty())
        return;
    CdxFile::Section write(*file_, true);
    KeyChanges changes(*file_);
    for (auto &o : orders_)
        if (o->Holds(recno, image))
            changes.Insert(o->Tag(), o->KeyOf(recno, image), recno);
    changes.Done();
    write.End();
}

void CdxIndexSet::RecordChanged(std::uint32_t recno, std::string_view before,
                                std::string_view after)
{
    if (orders_.empty())
        return;
    std::optional<CdxFile::Section> write;
    KeyChanges changes(*file_);
    for (auto &o : orders_) {
        bool inB = !before.empty() && o->Holds(recno, before), inA = o->Holds(recno, after);
        std::string kb = inB ? o->KeyOf(recno, before) : std::string();
        std::string ka = inA ? o->KeyOf(recno, after) : std::string();
        if (inB == inA && kb == ka)
            continue;
        if (!write)
            write.emplace(*file_, true);
        if (inB)
            changes.Remove(o->Tag(), std::move(kb), recno);
        if (inA)
            changes.Insert(o->Tag(), std::move(ka), recno);
    }
    changes.Done();
    if (write)
        write->End();
}

void CdxIndexSet::AddTag(const std::string &name, const std::string &expression)
{
    Expr e = Expr::Compile(expression, table_.Fields());
    bool numeric = e.Type() == ExprType::Numeric;
    int keyLength = e.Width();
    std::vector<KeyEntry> entries;
    // Keys are made the way the order makes them.
    std::string nm = txt::UpperCase(name);
    for (auto &t : file_->Tags())
        if (t.name == nm)
            throw EXbaseError("The tag " + nm + " exists already");
    if (keyLength < 1 || keyLength > 240)
        throw EXbaseError("The key of tag " + nm + " is " + std::to_string(keyLength) +
                          " bytes long; at most 240 are allowed");
    ForEachRecord(table_, [&](std::uint32_t r, std::string_view img) {
        entries.push_back(KeyEntry{MakeKey(e, EvalContext{img, r}), r});
    });
    int tag = file_->AddTag(name, expression, keyLength, numeric, std::move(entries));
    Attach(tag);
}

// ---------------------------------------------------------------- opening

void OpenStructuralIndex(TableFile &table)
{
    std::string path = CdxPathFor(table.Path());
    if (!Exists(path))
        return;
    OpenMode mode = table.Mode();
    auto set = std::make_unique<CdxIndexSet>(table, std::make_unique<CdxFile>(path, mode, false));
    table.SetIndexSet(std::move(set));
}

bool DiscardUnsoundIndex(const std::string &dbfPath, std::string *why)
{
    TableFile table(dbfPath, OpenMode::Exclusive);
    const std::string path = CdxPathFor(table.Path());
    const std::string mark = DamageMarkPathFor(path);
    if (!Exists(path)) {
        ::unlink(mark.c_str());
        return false;
    }
    std::string problem;
    if (Exists(mark)) {
        problem = "it was found damaged while in use";
    } else {
        try {
            CdxIndexSet set(table, std::make_unique<CdxFile>(path, OpenMode::Exclusive, false));
            CdxFile &file = set.File();
            const std::uint32_t count = table.RecCount();
            for (int tag = 0; tag < int(file.Tags().size()) && problem.empty(); ++tag) {
                const CdxTag &t = file.Tags()[std::size_t(tag)];
                problem = file.Verify(tag);
                if (!problem.empty())
                    break;
                // Every record once (each one the condition admits, when
                // there is one), and no record that is not there.
                std::vector<bool> seen(std::size_t(count) + 1, false);
                std::uint32_t entries = 0;
                for (const KeyEntry &e : file.Entries(tag)) {
                    if (e.recno == 0 || e.recno > count || seen[e.recno]) {
                        problem = "tag " + t.name + " holds record " + std::to_string(e.recno) +
                                  (e.recno == 0 || e.recno > count ? ", which does not exist"
                                                                   : " twice");
                        break;
                    }
                    seen[e.recno] = true;
                    ++entries;
                }
                if (problem.empty() && t.forExpression.empty() && entries != count)
                    problem = "tag " + t.name + " holds " + std::to_string(entries) + " of " +
                              std::to_string(count) + " records";
            }
        } catch (const EXbaseError &e) {
            problem = e.what();
        }
    }
    if (problem.empty())
        return false;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw EXbaseError(SysText("Cannot delete the damaged index file", path));
    ::unlink(mark.c_str());
    if (why)
        *why = problem;
    return true;
}

void CreateTag(TableFile &table, const std::string &name, const std::string &expression)
{
    if (table.Mode() != OpenMode::Exclusive)
        throw EXbaseError("Adding an index tag needs the table \"" + table.Path() +
                          "\" opened exclusively");
    auto *set = dynamic_cast<CdxIndexSet *>(table.Indexes());
    if (!set) {
        std::string path = CdxPathFor(table.Path());
        auto file = std::make_unique<CdxFile>(path, OpenMode::Exclusive, true);
        MarkStructural(table, true);
        auto fresh = std::make_unique<CdxIndexSet>(table, std::move(file));
        set = fresh.get();
        table.SetIndexSet(std::move(fresh));
    }
    set->AddTag(name, expression);
}

namespace {

// Writes a new index file at path holding the given tags over every record
// of a table (opened exclusively), with the mode of the file it is to
// replace, flushed to the disk.
void WriteIndex(TableFile &table, const std::vector<CdxTag> &tags, const std::string &path,
                const std::string &replaces, Meter &meter)
{
    CdxFile fresh(path, OpenMode::Exclusive, true);
    std::uint64_t total = std::uint64_t(table.RecCount()) * tags.size() + 1, done = 0;
    meter.Report(0, total);
    for (auto &t : tags) {
        Expr e = Expr::Compile(t.expression, table.Fields());
        Expr cond;
        if (!t.forExpression.empty())
            cond = Expr::Compile(t.forExpression, table.Fields());
        bool numeric = e.Type() == ExprType::Numeric;
        std::vector<KeyEntry> entries;
        ForEachRecord(table, [&](std::uint32_t r, std::string_view img) {
            EvalContext ctx{img, r};
            if (!cond.Valid() || cond.EvalBool(ctx))
                entries.push_back(KeyEntry{MakeKey(e, ctx), r});
            meter.Report(++done, total);
        });
        // The key length stays what the file said, so the tag keeps its shape.
        fresh.AddTag(t.name, t.expression, t.keyLength, numeric, std::move(entries),
                     t.forExpression);
    }
    fresh.Finish(replaces);
}

} // namespace

void RebuildIndex(TableFile &table, const ProgressHandler &progress)
{
    if (table.Mode() != OpenMode::Exclusive)
        throw EXbaseError("Reindexing needs the table \"" + table.Path() + "\" opened exclusively");
    Meter meter(progress);
    auto *set = dynamic_cast<CdxIndexSet *>(table.Indexes());
    if (!set) {
        meter.Report(1, 1);
        return;
    }
    const std::string path = set->File().Path();
    const std::vector<CdxTag> tags = set->File().Tags();
    const std::string scratch = ScratchName(path, "~ix");
    ::unlink(scratch.c_str());
    txt::ScopeGuard cleanup([&] { ::unlink(scratch.c_str()); });
    WriteIndex(table, tags, scratch, path, meter);
    table.SetIndexSet(nullptr);
    // One rename: the old file or the new one, never neither.
    if (::rename(scratch.c_str(), path.c_str()) != 0) {
        std::string err = SysText("Cannot replace the index file", path);
        OpenStructuralIndex(table);
        throw EXbaseError(err);
    }
    cleanup.Dismiss();
    ::unlink(DamageMarkPathFor(path).c_str());
    SyncFolderOf(path);
    OpenStructuralIndex(table);
    meter.Report(1, 1);
}

// ---------------------------------------------------------------- packing

namespace {

// The memo of a record image, or nothing for a blank or unreadable pointer.
std::string MemoOf(TableFile &table, std::string_view ptr)
{
    std::uint64_t block = 0;
    bool digits = false;
    for (char c : ptr) {
        if (c >= '0' && c <= '9') {
            block = block * 10 + std::uint64_t(c - '0');
            digits = true;
        } else if (c != ' ' && c != '\0') {
            return {};
        }
    }
    if (!digits || block == 0 || block > 0xFFFFFFFFu)
        return {};
    return table.ReadMemo(std::uint32_t(block));
}

// Pack, first step: the live records and their memos, copied into the
// scratch table and memo file of set (memos consecutive from the first
// block), with the modes of the files they are to replace, flushed.
void CopyLiveRecords(TableFile &table, const PackSet &set, Meter &meter)
{
    const std::string &dbf = table.Path();
    const std::uint32_t hdrLen = table.HeaderLength();
    const std::uint32_t count = table.RecCount();
    std::string header(hdrLen, '\0');
    {
        txt::UniqueFd in(::open(dbf.c_str(), O_RDONLY | O_CLOEXEC));
        if (!in)
            throw EXbaseError(SysText("Cannot open table", dbf));
        PreadAll(in.Get(), header.data(), hdrLen, 0, dbf);
    }
    txt::UniqueFd out = CreateNew(set.dbf);
    KeepModeOf(out.Get(), dbf, set.dbf);
    txt::UniqueFd mout;
    std::vector<const FieldDef *> memos;
    for (auto &f : table.Fields())
        if (f.type == 'M')
            memos.push_back(&f);
    const bool memo = table.HasMemo();
    const std::uint32_t bs = table.MemoBlockSize();
    std::uint64_t nextBlock = 0, mbufStart = 0;
    std::string mbuf;
    if (memo) {
        mout = CreateNew(set.fpt);
        KeepModeOf(mout.Get(), MemoPathFor(dbf), set.fpt);
        nextBlock = (512 + bs - 1) / bs;
        mbufStart = nextBlock * bs;
    }
    std::string recs;
    std::uint32_t kept = 0;
    off_t at = off_t(hdrLen);
    ForEachRecord(table, [&](std::uint32_t r, std::string_view img) {
        meter.Report(r, count);
        if (img.empty() || img[0] == '*')
            return;
        std::string rec(img);
        for (const FieldDef *f : memos) {
            std::string data = MemoOf(table, std::string_view(rec).substr(f->offset, 10));
            char text[16];
            if (data.empty()) {
                std::snprintf(text, sizeof text, "%10s", "");
            } else {
                std::uint64_t blocks = (8 + data.size() + bs - 1) / bs;
                if ((nextBlock + blocks) * bs > 0xFFFFFFFFull)
                    throw EXbaseError("The memo file is full");
                std::string piece(std::size_t(blocks * bs), '\0');
                auto *p = reinterpret_cast<unsigned char *>(piece.data());
                PutBE32(p, 1);
                PutBE32(p + 4, std::uint32_t(data.size()));
                std::memcpy(p + 8, data.data(), data.size());
                mbuf += piece;
                std::snprintf(text, sizeof text, "%10u", unsigned(nextBlock));
                nextBlock += blocks;
                if (mbuf.size() > (std::size_t(4) << 20)) {
                    PwriteAll(mout.Get(), mbuf.data(), mbuf.size(), off_t(mbufStart), set.fpt);
                    mbufStart += mbuf.size();
                    mbuf.clear();
                }
            }
            rec.replace(std::size_t(f->offset), 10, text, 10);
        }
        recs += rec;
        ++kept;
        if (recs.size() > (std::size_t(4) << 20)) {
            PwriteAll(out.Get(), recs.data(), recs.size(), at, set.dbf);
            at += off_t(recs.size());
            recs.clear();
        }
    });
    recs.push_back('\x1A');
    PwriteAll(out.Get(), recs.data(), recs.size(), at, set.dbf);
    PutLE32(reinterpret_cast<unsigned char *>(header.data()) + 4, kept);
    PwriteAll(out.Get(), header.data(), header.size(), 0, set.dbf);
    if (memo) {
        if (!mbuf.empty())
            PwriteAll(mout.Get(), mbuf.data(), mbuf.size(), off_t(mbufStart), set.fpt);
        unsigned char mh[512] = {};
        PutBE32(mh, std::uint32_t(nextBlock));
        mh[6] = std::uint8_t(bs >> 8);
        mh[7] = std::uint8_t(bs & 0xFF);
        PwriteAll(mout.Get(), mh, sizeof mh, 0, set.fpt);
        if (::fsync(mout.Get()) != 0)
            throw EXbaseError(SysText("Cannot write", set.fpt));
        CloseWritten(mout, set.fpt);
    }
    if (::fsync(out.Get()) != 0)
        throw EXbaseError(SysText("Cannot write", set.dbf));
    CloseWritten(out, set.dbf);
}

// Pack, last step: the mark that says the new set is complete, the renames
// (the table last), the mark taken away. From the mark on, an open finishes
// what a crash left undone (FinishPack).
void PutPackInPlace(const std::string &dbf, const PackSet &set)
{
    SyncFolderOf(dbf);
    txt::UniqueFd mark = CreateNew(set.mark);
    if (::flock(mark.Get(), LOCK_EX) != 0)
        throw EXbaseError(SysText("Cannot lock", set.mark));
    if (::fsync(mark.Get()) != 0) {
        ::unlink(set.mark.c_str());
        throw EXbaseError(SysText("Cannot write", set.mark));
    }
    SyncFolderOf(dbf);
    const std::pair<std::string, std::string> moves[] = {
        {set.fpt, MemoPathFor(dbf)}, {set.cdx, CdxPathFor(dbf)}, {set.dbf, dbf}};
    for (const auto &[from, to] : moves) {
        struct stat st {};
        if (::stat(from.c_str(), &st) != 0)
            continue;
        if (::rename(from.c_str(), to.c_str()) != 0) {
            // Left marked: the next open finishes the renames.
            throw EXbaseError(SysText("Cannot replace", to));
        }
    }
    SyncFolderOf(dbf);
    ::unlink(set.mark.c_str());
    ::unlink(DamageMarkPathFor(CdxPathFor(dbf)).c_str());
}

} // namespace

void PackFiles(TableFile &table, const ProgressHandler &progress)
{
    if (table.Mode() != OpenMode::Exclusive)
        throw EXbaseError("Packing needs the table \"" + table.Path() + "\" opened exclusively");
    const std::string dbf = table.Path();
    const PackSet set = PackSetFor(dbf);
    RemovePackLeftovers(dbf);
    txt::ScopeGuard cleanup([&] {
        for (const std::string *f : {&set.dbf, &set.fpt, &set.cdx})
            ::unlink(f->c_str());
    });
    auto *index = dynamic_cast<CdxIndexSet *>(table.Indexes());
    // The copy is the first half of the work, the new index the second.
    Meter copying(progress, 0, index ? 50 : 100);
    CopyLiveRecords(table, set, copying);
    if (index) {
        Meter indexing(progress, 50, 50);
        TableFile fresh(set.dbf, OpenMode::Exclusive);
        WriteIndex(fresh, index->File().Tags(), set.cdx, index->File().Path(), indexing);
    }
    PutPackInPlace(dbf, set);
    cleanup.Dismiss();
    if (progress)
        progress(100);
}

} // namespace xb
