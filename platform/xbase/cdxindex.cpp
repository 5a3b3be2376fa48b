// The orders of a table over its structural index, and the maintenance that
// rewrites the files: adding a tag, rebuilding every tag, packing.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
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
    TagOrder(CdxFile &file, int tag, TableFile &table)
        : file_(file), table_(table), tag_(tag)
    {
        const std::vector<FieldDef> &fields = table.Fields();
        const CdxTag &t = file.Tags()[std::size_t(tag)];
        try {
            expr_ = Expr::CompileKey(t.expression, fields);
            if (!t.forExpression.empty())
                forExpr_ = Expr::CompileKey(t.forExpression, fields);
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
        return file_.SeekGE(tag_, key, recno, out) && Exists(out);
    }
    bool SeekLE(std::string_view key, std::uint32_t recno, KeyEntry &out) override
    {
        return file_.SeekLE(tag_, key, recno, out) && Exists(out);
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
    // An entry's record is in the table: its keys go in only after its
    // count is out (by any engine), and only a pack takes records away.
    bool Exists(const KeyEntry &e)
    {
        if (!table_.Counts(e.recno))
            file_.Damage("tag " + file_.Tags()[std::size_t(tag_)].name + " holds record " +
                         std::to_string(e.recno) + ", which does not exist");
        return true;
    }
    CdxFile &file_;
    TableFile &table_;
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
    orders_.push_back(std::make_unique<TagOrder>(*file_, tag, table_));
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

void CdxIndexSet::MakePlan(std::uint32_t recno, std::string_view before, std::string_view after)
{
    plan_.valid = false;
    plan_.steps.clear();
    for (auto &o : orders_) {
        const bool inB = !before.empty() && o->Holds(recno, before), inA = o->Holds(recno, after);
        std::string kb = inB ? o->KeyOf(recno, before) : std::string();
        std::string ka = inA ? o->KeyOf(recno, after) : std::string();
        if (inB == inA && kb == ka)
            continue;
        plan_.steps.push_back(Plan::Step{o->Tag(), inB, inA, std::move(kb), std::move(ka)});
    }
    plan_.recno = recno;
    plan_.before.assign(before);
    plan_.after.assign(after);
    plan_.valid = true;
}

void CdxIndexSet::Warm()
{
    std::vector<std::pair<int, std::string_view>> keys;
    for (const Plan::Step &step : plan_.steps) {
        if (step.remove)
            keys.emplace_back(step.tag, step.oldKey);
        if (step.insert)
            keys.emplace_back(step.tag, step.newKey);
    }
    file_->Warm(keys, plan_.recno);
}

bool CdxIndexSet::ChangesKeys(std::uint32_t recno, std::string_view before, std::string_view after)
{
    MakePlan(recno, before, after);
    Warm();
    return !plan_.steps.empty();
}

void CdxIndexSet::Prepare(std::uint32_t recno, std::string_view before, std::string_view after)
{
    MakePlan(recno, before, after);
    Warm();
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

void CdxIndexSet::Apply(std::uint32_t recno, std::string_view before, std::string_view after)
{
    if (orders_.empty())
        return;
    // The changes worked out ahead, when they are those of this write.
    if (!plan_.valid || plan_.recno != recno || plan_.before != before || plan_.after != after)
        MakePlan(recno, before, after);
    plan_.valid = false;
    if (plan_.steps.empty())
        return;
    CdxFile::Section write(*file_, true);
    KeyChanges changes(*file_);
    for (Plan::Step &step : plan_.steps) {
        if (step.remove)
            changes.Remove(step.tag, std::move(step.oldKey), recno);
        if (step.insert)
            changes.Insert(step.tag, std::move(step.newKey), recno);
    }
    changes.Done();
    write.End();
}

void CdxIndexSet::RecordAppended(std::uint32_t recno, std::string_view image)
{
    Apply(recno, {}, image);
}

void CdxIndexSet::RecordChanged(std::uint32_t recno, std::string_view before,
                                std::string_view after)
{
    Apply(recno, before, after);
}

void CdxIndexSet::AddTag(const std::string &name, const std::string &expression)
{
    Expr e = Expr::CompileKey(expression, table_.Fields());
    bool numeric = e.Type() == ExprType::Numeric;
    int keyLength = e.Width();
    KeyRun run;
    run.width = keyLength;
    // Keys are made the way the order makes them.
    std::string nm = txt::UpperCase(name);
    for (auto &t : file_->Tags())
        if (t.name == nm)
            throw EXbaseError("The tag " + nm + " exists already");
    if (keyLength < 1 || keyLength > 240)
        throw EXbaseError("The key of tag " + nm + " is " + std::to_string(keyLength) +
                          " bytes long; at most 240 are allowed");
    ForEachRecord(table_, [&](std::uint32_t r, std::string_view img) {
        run.Add(MakeKey(e, EvalContext{img, r}), r);
    });
    int tag = file_->AddTag(name, expression, keyLength, numeric, std::move(run));
    Attach(tag);
}

// ---------------------------------------------------------------- checks

std::string IndexProblem(TableFile &table, CdxIndexSet &set, bool keys)
{
    CdxFile &file = set.File();
    const bool inUse = table.Mode() != OpenMode::Exclusive;
    std::string problem;
    try {
        CdxFile::Section read(file, false);
        const std::uint32_t count = table.RecCount();
        // Per tag, the entry of each record.
        std::vector<std::vector<const KeyEntry *>> byRecord(file.Tags().size());
        std::vector<std::vector<KeyEntry>> entries(file.Tags().size());
        for (int tag = 0; tag < int(file.Tags().size()) && problem.empty(); ++tag) {
            const CdxTag &t = file.Tags()[std::size_t(tag)];
            problem = file.Verify(tag);
            if (!problem.empty())
                break;
            // Every record once (each one the condition admits, when there
            // is one), and no record that is not there.
            entries[std::size_t(tag)] = file.Entries(tag);
            auto &mine = byRecord[std::size_t(tag)];
            mine.assign(std::size_t(count) + 1, nullptr);
            for (const KeyEntry &e : entries[std::size_t(tag)]) {
                if (e.recno == 0 || e.recno > count || mine[e.recno]) {
                    problem =
                        "tag " + t.name + " holds record " + std::to_string(e.recno) +
                        (e.recno == 0 || e.recno > count ? ", which does not exist" : " twice");
                    break;
                }
                mine[e.recno] = &e;
            }
            if (problem.empty() && t.forExpression.empty() &&
                entries[std::size_t(tag)].size() != count) {
                // In use, a record another handle is appending has no keys
                // yet; nor needs one that such an append had to give up
                // (it is marked deleted).
                std::uint32_t missing = 0;
                std::string img;
                for (std::uint32_t r = 1; r <= count; ++r)
                    if (!mine[r] && (!inUse || !(table.RecordLockedElsewhere(r) ||
                                                 (table.ReadRecord(r, img) && img[0] == '*'))))
                        ++missing;
                if (missing)
                    problem = "tag " + t.name + " holds " +
                              std::to_string(entries[std::size_t(tag)].size()) + " of " +
                              std::to_string(count) + " records";
            }
        }
        if (problem.empty() && keys) {
            ForEachRecord(table, [&](std::uint32_t r, std::string_view img) {
                if (!problem.empty() || r > count)
                    return;
                for (int n = 1; n <= set.OrderCount(); ++n) {
                    auto *o = static_cast<CdxIndexSet::TagOrder *>(set.Order(n));
                    const KeyEntry *e = byRecord[std::size_t(n - 1)][r];
                    const bool held = o->Holds(r, img);
                    if (!e && inUse && held && (img[0] == '*' || table.RecordLockedElsewhere(r)))
                        continue; // no keys yet, or none needed (as above)
                    if (held != (e != nullptr) || (e && e->key != o->KeyOf(r, img))) {
                        problem = "tag " + file.Tags()[std::size_t(n - 1)].name +
                                  " holds a wrong key for record " + std::to_string(r);
                        return;
                    }
                }
            });
        }
        read.End();
    } catch (const EXbaseError &e) {
        problem = e.what();
    }
    return problem;
}

// ---------------------------------------------------------------- opening

namespace {

// Index files found sound beside their mark by this process: the file and
// the mark as they were then (a mark made again gets a new time).
struct SoundBesideMark {
    dev_t dev;
    ino_t ino, markIno;
    std::int64_t markSec, markNsec;
    bool operator==(const SoundBesideMark &o) const
    {
        return dev == o.dev && ino == o.ino && markIno == o.markIno && markSec == o.markSec &&
               markNsec == o.markNsec;
    }
};
std::mutex gSoundMutex;
std::vector<SoundBesideMark> gSound;

bool Identify(const std::string &cdx, SoundBesideMark &out)
{
    struct stat f {
    }, m{};
    if (::stat(cdx.c_str(), &f) != 0 || ::stat(DamageMarkPathFor(cdx).c_str(), &m) != 0)
        return false;
    out = SoundBesideMark{f.st_dev, f.st_ino, m.st_ino, std::int64_t(m.st_mtim.tv_sec),
                          std::int64_t(m.st_mtim.tv_nsec)};
    return true;
}

} // namespace

void OpenStructuralIndex(TableFile &table)
{
    std::string path = CdxPathFor(table.Path());
    if (!Exists(path))
        return;
    OpenMode mode = table.Mode();
    auto set = std::make_unique<CdxIndexSet>(table, std::make_unique<CdxFile>(path, mode, false));
    CdxFile &file = set->File();
    if (file.Damaged() && mode != OpenMode::Exclusive) {
        // Marked for rebuilding while other handles (other copies of the
        // program) may go on working with it: checked, keys and all, and
        // used like by them when sound. The mark stays for the start that
        // has the table alone.
        SoundBesideMark id{};
        if (Identify(path, id)) {
            bool known;
            {
                std::lock_guard<std::mutex> g(gSoundMutex);
                known = std::find(gSound.begin(), gSound.end(), id) != gSound.end();
            }
            file.UseDespiteMark();
            if (known || IndexProblem(table, *set, true).empty()) {
                std::lock_guard<std::mutex> g(gSoundMutex);
                if (!known)
                    gSound.push_back(id);
            } else {
                file.MarkDamaged();
            }
        }
    }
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
            problem = IndexProblem(table, set, false);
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

bool DiscardIndexIfAlone(const std::string &dbfPath)
{
    const std::string path = CdxPathFor(dbfPath);
    {
        // The table to ourselves for as long as the file goes: an open of
        // another handle fails meanwhile, as with any exclusive use.
        txt::UniqueFd fd(::open(dbfPath.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd)
            throw EXbaseError(SysText("Cannot open table", dbfPath));
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) {
            const bool there = Exists(path);
            if (::unlink(path.c_str()) != 0 && errno != ENOENT)
                throw EXbaseError(SysText("Cannot delete the index file", path));
            ::unlink(DamageMarkPathFor(path).c_str());
            return there;
        }
        if (errno != EWOULDBLOCK)
            throw EXbaseError(SysText("Cannot lock", dbfPath));
    }
    // In use: checked where it stands (beside a mark, the open checks it).
    if (!Exists(path))
        return false;
    const bool marked = Exists(DamageMarkPathFor(path));
    TableFile table(dbfPath, OpenMode::Shared);
    OpenStructuralIndex(table);
    auto *set = dynamic_cast<CdxIndexSet *>(table.Indexes());
    if (set && !marked && !IndexProblem(table, *set, true).empty())
        set->File().MarkDamaged();
    return false;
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
        Expr e = Expr::CompileKey(t.expression, table.Fields());
        Expr cond;
        if (!t.forExpression.empty())
            cond = Expr::CompileKey(t.forExpression, table.Fields());
        bool numeric = e.Type() == ExprType::Numeric;
        KeyRun run;
        run.width = numeric ? 8 : e.Type() == ExprType::Logical ? 1 : e.Width();
        ForEachRecord(table, [&](std::uint32_t r, std::string_view img) {
            EvalContext ctx{img, r};
            if (!cond.Valid() || cond.EvalBool(ctx))
                run.Add(MakeKey(e, ctx), r);
            meter.Report(++done, total);
        });
        // The key length stays what the file said, so the tag keeps its shape.
        fresh.AddTag(t.name, t.expression, t.keyLength, numeric, std::move(run), t.forExpression);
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
    if (Rename(scratch, path) != 0) {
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
// what a crash left undone (FinishPack). A rename that fails before any
// file moved leaves the old set whole (the mark goes again); one that fails
// after leaves the mark and the rest of the new set for the next open, as a
// crash at that point does.
void PutPackInPlace(const std::string &dbf, const PackSet &set)
{
    SyncFolderOf(dbf);
    txt::UniqueFd mark = CreateNew(set.mark);
    auto unmark = [&](const std::string &why) {
        ::unlink(set.mark.c_str());
        SyncFolderOf(dbf);
        return EXbaseError(why);
    };
    if (::flock(mark.Get(), LOCK_EX) != 0)
        throw unmark(SysText("Cannot lock", set.mark));
    if (::fsync(mark.Get()) != 0)
        throw unmark(SysText("Cannot write", set.mark));
    SyncFolderOf(dbf);
    const std::pair<std::string, std::string> moves[] = {
        {set.fpt, MemoPathFor(dbf)}, {set.cdx, CdxPathFor(dbf)}, {set.dbf, dbf}};
    bool moved = false;
    for (const auto &[from, to] : moves) {
        if (!Exists(from))
            continue;
        if (Rename(from, to) != 0) {
            const std::string why = SysText("Cannot replace", to);
            if (!moved)
                throw unmark(why);
            throw EXbaseError(why + "; the packed files are put in place when the table is "
                                    "opened next");
        }
        moved = true;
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
    // What a failure leaves goes, unless the new set is marked complete (part
    // of it is in place already, and the next open puts the rest there).
    txt::ScopeGuard cleanup([&] {
        if (PackPending(dbf))
            return;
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
