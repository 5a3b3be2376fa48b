#include "platform/xbase/cdx.h"
#include "platform/xbase/xbio.h"
#include "platform/xbase/xblock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/os/paths.h"
#include "platform/text/ascii.h"

namespace xb {

using namespace io;

namespace {

void ReadIndexBytes(int fd, void *buf, std::size_t n, off_t off, const std::string &path)
{
    PreadAll(fd, buf, n, off, path,
             "The index file \"" + path + "\" is damaged (it ends too early)");
}

constexpr std::uint32_t kNone = 0xFFFFFFFFu;
constexpr std::size_t kNoSplitPoint = ~std::size_t(0);
// Reads without the lock tried before one waits for the writers.
constexpr int kUnlockedAttempts = 4;
// A leaf of at most this many different keys holds long runs of them.
constexpr int kFewRuns = 4;
constexpr std::size_t kCacheLimit = 4096; // pages kept per handle
constexpr std::size_t kSpareLimit = 64;   // pages kept to be read into again

int BitLength(std::uint64_t v) { return int(std::bit_width(v)); }

int Compare(const KeyEntry &e, std::string_view key, std::uint32_t recno)
{
    int c = std::string_view(e.key).compare(key);
    if (c != 0)
        return c < 0 ? -1 : 1;
    return e.recno < recno ? -1 : (e.recno > recno ? 1 : 0);
}

bool Less(const KeyEntry &a, const KeyEntry &b)
{
    int c = a.key.compare(b.key);
    return c != 0 ? c < 0 : a.recno < b.recno;
}

// Bits of the leaf entries for a key length and the largest record number.
struct LeafBits {
    int rb, db, tb, nb;
};
LeafBits BitsFor(int keyLength, std::uint32_t maxRecno)
{
    LeafBits b;
    b.db = b.tb = BitLength(std::uint64_t(keyLength));
    int need = std::max(1, BitLength(maxRecno));
    b.nb = 3;
    while (8 * b.nb - b.db - b.tb < need)
        ++b.nb;
    b.rb = std::min(32, 8 * b.nb - b.db - b.tb);
    return b;
}

int TrailOf(std::string_view key, char pad)
{
    const char *p = key.data();
    std::size_t n = key.size();
    std::uint64_t pattern;
    std::memset(&pattern, pad, sizeof pattern);
    while (n >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p + n - 8, 8);
        if (w != pattern)
            break;
        n -= 8;
    }
    while (n > 0 && p[n - 1] == pad)
        --n;
    return int(key.size() - n);
}

int CommonPrefix(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    // Neighbouring keys are often equal (a run of one folder or account).
    if (std::memcmp(a.data(), b.data(), n) == 0)
        return int(n);
    std::size_t i = 0;
    while (i + 8 <= n) {
        std::uint64_t x, y;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y) {
            if constexpr (std::endian::native == std::endian::little)
                return int(i + std::size_t(std::countr_zero(x ^ y) / 8));
            break;
        }
        i += 8;
    }
    while (i < n && a[i] == b[i])
        ++i;
    return int(i);
}

// How a leaf stores a key after the one before it on its page (none for
// the first): the bytes it shares with that key at the start (dup) and
// its trailing pad bytes (trail). A key equal to the one before stores
// nothing.
[[gnu::always_inline]] inline void Compress(const std::string *prev, int prevTrail,
                                            const std::string &key, int keyLength, char pad,
                                            int &dup, int &trail)
{
    if (!prev) {
        trail = TrailOf(key, pad);
        dup = 0;
        return;
    }
    const int common = CommonPrefix(*prev, key);
    if (prev->size() == key.size() && common == int(key.size())) {
        trail = prevTrail;
        dup = keyLength - trail;
        return;
    }
    trail = TrailOf(key, pad);
    dup = std::min({common, keyLength - trail, keyLength - prevTrail});
}

ProgressHandler &ProgressSlot()
{
    static ProgressHandler h;
    return h;
}

std::atomic<std::uint64_t> gWriteHeldNs{0}, gWriteHolds{0};

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// ---------------------------------------------------------------- keys

std::string EncodeNumericKey(double v)
{
    if (v == 0 || std::isnan(v))
        v = 0; // -0 and 0 are one key
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    std::string k(8, '\0');
    for (int i = 0; i < 8; ++i)
        k[std::size_t(i)] = char((bits >> (56 - 8 * i)) & 0xFF);
    if (v >= 0) {
        k[0] = char(static_cast<unsigned char>(k[0]) ^ 0x80);
    } else {
        for (auto &c : k)
            c = char(~static_cast<unsigned char>(c));
    }
    return k;
}

double DecodeNumericKey(std::string_view key)
{
    std::string k(key.substr(0, 8));
    k.resize(8, '\0');
    if (static_cast<unsigned char>(k[0]) & 0x80) {
        k[0] = char(static_cast<unsigned char>(k[0]) ^ 0x80);
    } else {
        for (auto &c : k)
            c = char(~static_cast<unsigned char>(c));
    }
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = (bits << 8) | static_cast<unsigned char>(k[std::size_t(i)]);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

std::string CdxPathFor(const std::string &dbf)
{
    std::size_t slash = dbf.rfind('/');
    std::size_t dot = dbf.rfind('.');
    bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    // An existing index file is found in any letter case.
    return os::ResolvePath((hasExt ? dbf.substr(0, dot) : dbf) + ".cdx");
}

std::string DamageMarkPathFor(const std::string &cdxPath) { return cdxPath + ".damaged"; }

void SetProgressHandler(ProgressHandler handler) { ProgressSlot() = std::move(handler); }
const ProgressHandler &GetProgressHandler() { return ProgressSlot(); }

// ---------------------------------------------------------------- pages

namespace {

std::atomic<std::uint64_t> gEntriesVersion{0};

// The entries of a kept page, and how far they are still those of the
// page's bytes as last read or written: a run of leading and a run of
// trailing entries the changes since did not touch. A leaf changed by one
// entry is then made again from its bytes, those runs copied as they are.
// Every change goes through here, so the runs are always right.
class PageEntries {
public:
    using List = std::vector<KeyEntry>;
    std::size_t size() const { return list_.size(); }
    bool empty() const { return list_.empty(); }
    const KeyEntry &operator[](std::size_t i) const { return list_[i]; }
    const KeyEntry &front() const { return list_.front(); }
    const KeyEntry &back() const { return list_.back(); }
    List::const_iterator begin() const { return list_.begin(); }
    List::const_iterator end() const { return list_.end(); }
    operator const List &() const { return list_; }

    void Insert(std::size_t at, KeyEntry e)
    {
        Touch(at, at);
        list_.insert(list_.begin() + std::ptrdiff_t(at), std::move(e));
    }
    void Erase(std::size_t at)
    {
        Touch(at, at + 1);
        list_.erase(list_.begin() + std::ptrdiff_t(at));
    }
    void Set(std::size_t at, KeyEntry e)
    {
        Touch(at, at + 1);
        list_[at] = std::move(e);
    }
    void PushBack(KeyEntry e) { Insert(size(), std::move(e)); }
    void PopBack() { Erase(size() - 1); }
    // Any other change: nothing is known to be as the bytes have it.
    List &Edit()
    {
        Changed();
        settled_ = false;
        head_ = tail_ = 0;
        return list_;
    }
    // The entries are now those of the page's bytes.
    void Settle()
    {
        Changed();
        settled_ = true;
        head_ = tail_ = list_.size();
    }
    // Whether the runs below tell how the entries stand to the bytes.
    bool Settled() const { return settled_; }
    std::size_t Head() const { return head_; }
    std::size_t Tail() const { return tail_; }
    // Different for every content the entries had (of any page; a copy
    // takes it along with the entries).
    std::uint64_t Version() const { return version_; }

private:
    void Changed() { version_ = gEntriesVersion.fetch_add(1, std::memory_order_relaxed) + 1; }
    // Entries [from, to) change or go (from == to: one goes in at from).
    void Touch(std::size_t from, std::size_t to)
    {
        Changed();
        head_ = std::min(head_, from);
        tail_ = std::min(tail_, list_.size() - to);
    }
    List list_;
    bool settled_ = false;
    std::size_t head_ = 0, tail_ = 0;
    std::uint64_t version_ = 0;
};

} // namespace

struct CdxFile::Node {
    std::uint16_t attr = 3; // 1 root, 2 leaf
    std::uint32_t left = kNone, right = kNone;
    // The tree (its header offset) whose layout the page was read with: a
    // page belongs to one tree only.
    std::uint32_t tree = kNone;
    PageEntries keys;
    std::vector<std::uint32_t> child; // interior pages only
    // Of a leaf: the bytes its page has free, as last read or written (-1:
    // not known since a change), so that an entry put in can be seen to fit
    // without writing the page out first.
    mutable int free = -1;
    // The page's bytes as last read or written, with the layout of the tree
    // they were read with (imaged: the entries are those bytes decoded).
    // A page read again after another handle's change mostly starts as it
    // was: those entries are kept and not made again.
    bool imaged = false;
    // The write up to which the page is known to be as kept. A write after
    // it that changed a page of its slot in the change table makes it
    // doubted: read again before it is used, and kept as it is when its
    // bytes did not change (one slot stands for many pages, so most did
    // not), or made again from what it was.
    std::uint32_t checkedAt = 0;
    bool confirmed = false; // doubted, found as it was by the read under way
    std::uint32_t imageTree = kNone;
    int imageKeyLength = 0;
    std::array<unsigned char, kCdxPage> image;
    bool Leaf() const { return attr & 2; }
    bool Root() const { return attr & 1; }
};

namespace {

using Node = CdxFile::Node;

std::size_t InteriorMax(int keyLength) { return std::size_t(500 / (keyLength + 8)); }

// Bytes a leaf needs for entries [first, last).
std::size_t LeafSize(const std::vector<KeyEntry> &keys, std::size_t first, std::size_t last,
                     int keyLength, char pad)
{
    std::uint32_t maxRec = 0;
    std::size_t stored = 0;
    int prevTrail = 0;
    for (std::size_t i = first; i < last; ++i) {
        maxRec = std::max(maxRec, keys[i].recno);
        int dup, trail;
        Compress(i > first ? &keys[i - 1].key : nullptr, prevTrail, keys[i].key, keyLength, pad,
                 dup, trail);
        stored += std::size_t(keyLength - dup - trail);
        prevTrail = trail;
    }
    LeafBits b = BitsFor(keyLength, maxRec);
    return 24 + (last - first) * std::size_t(b.nb) + stored;
}

// Whether a page holds at most n different keys.
bool FewKeys(const Node &n, int most)
{
    int distinct = n.keys.empty() ? 0 : 1;
    for (std::size_t i = 1; i < n.keys.size(); ++i)
        if (n.keys[i].key != n.keys[i - 1].key && ++distinct > most)
            return false;
    return true;
}

// First entry at or after (key, recno).
std::size_t LowerBound(const Node &n, std::string_view key, std::uint32_t recno)
{
    auto it = std::lower_bound(n.keys.begin(), n.keys.end(), 0,
                               [&](const KeyEntry &e, int) { return Compare(e, key, recno) < 0; });
    return std::size_t(it - n.keys.begin());
}

// Bytes 14-23 of a leaf page: the entry masks and widths.
void PutLayout(unsigned char *p, const LeafBits &b)
{
    PutLE32(p + 14, std::uint32_t((std::uint64_t(1) << b.rb) - 1));
    p[18] = std::uint8_t((1u << b.db) - 1);
    p[19] = std::uint8_t((1u << b.tb) - 1);
    p[20] = std::uint8_t(b.rb);
    p[21] = std::uint8_t(b.db);
    p[22] = std::uint8_t(b.tb);
    p[23] = std::uint8_t(b.nb);
}

// The first 24 bytes of a leaf page (its free bytes put later), the rest
// zero.
void StartLeaf(unsigned char *p, const Node &n, std::size_t count, const LeafBits &b)
{
    std::memset(p, 0, kCdxPage);
    PutLE16(p, n.attr);
    PutLE16(p + 2, std::uint16_t(count));
    PutLE32(p + 4, n.left);
    PutLE32(p + 8, n.right);
    PutLayout(p, b);
}

bool Decode(const unsigned char *p, int keyLength, char pad, Node &n, std::string &problem,
            const unsigned char *old = nullptr);

// Makes a leaf's page from the bytes it had (its image) when its entries
// are those bytes but for the entries between a leading and a trailing run
// no change touched (see PageEntries): the runs keep their entry and key
// bytes, moved to their new places, and only the entries between (with
// the one after them, whose key is stored against a new neighbour) are
// made again. False when that cannot be done (no such image, another entry
// layout, no room as made so): the caller makes the page whole.
bool EncodeChanged(const Node &n, std::uint32_t tree, int keyLength, char pad, unsigned char *p)
{
    const PageEntries &k = n.keys;
    const unsigned char *old = n.image.data();
    if (!n.Leaf() || !k.Settled() || n.imageTree != tree || n.imageKeyLength != keyLength ||
        !(GetLE16(old) & 2))
        return false;
    const std::size_t count = k.size(), oldCount = GetLE16(old + 2);
    if (count == 0 || count > kCdxPage / 3 || k.Head() + k.Tail() > std::min(count, oldCount))
        return false;
    // The entry layout stays as long as the new record numbers fit it (it
    // may then be wider than a page made whole would have it; both read
    // alike). Another layout of the same key length is not taken over.
    LeafBits b;
    b.rb = old[20];
    b.db = old[21];
    b.tb = old[22];
    b.nb = old[23];
    const LeafBits least = BitsFor(keyLength, 1);
    if (b.db != least.db || b.tb != least.tb || b.nb < least.nb || b.nb > 8 ||
        b.rb != std::min(32, 8 * b.nb - b.db - b.tb))
        return false;
    unsigned char layout[24];
    PutLayout(layout, b);
    if (std::memcmp(layout + 14, old + 14, 10) != 0)
        return false;
    const std::uint64_t recMask = (std::uint64_t(1) << b.rb) - 1;
    for (std::size_t i = k.Head(); i + k.Tail() < count; ++i)
        if (k[i].recno > recMask)
            return false;
    const std::size_t width = std::size_t(b.nb);
    const std::uint64_t dupMask = (std::uint64_t(1) << b.db) - 1,
                        trailMask = (std::uint64_t(1) << b.tb) - 1;
    auto entry = [&](std::size_t i) {
        const unsigned char *e = old + 24 + i * width;
        std::uint64_t v = 0;
        for (std::size_t j = width; j-- > 0;)
            v = (v << 8) | e[j];
        return v;
    };
    auto trailOf = [&](std::uint64_t v) { return int((v >> (b.rb + b.db)) & trailMask); };
    auto storedOf = [&](std::uint64_t v) {
        return std::size_t(keyLength) - std::size_t((v >> b.rb) & dupMask) -
               std::size_t(trailOf(v));
    };
    // The runs kept: the head, and the tail but its first entry once
    // anything changed (that entry has a new one before it).
    const std::size_t head = k.Head();
    const bool changed = !(head + k.Tail() == count && count == oldCount);
    const std::size_t tail = changed && k.Tail() > 0 ? k.Tail() - 1 : k.Tail();
    std::size_t headBytes = 0, allBytes = 0, tailBytes = 0;
    for (std::size_t i = 0; i < oldCount; ++i) {
        const std::size_t st = storedOf(entry(i));
        if (st > std::size_t(keyLength))
            return false;
        allBytes += st;
        if (i < head)
            headBytes += st;
        if (i >= oldCount - tail)
            tailBytes += st;
    }
    // The bytes as a sound page has them, else made whole.
    if (24 + oldCount * width + GetLE16(old + 12) + allBytes != kCdxPage)
        return false;
    StartLeaf(p, n, count, b);
    const std::size_t used = 24 + count * width;
    std::memcpy(p + 24, old + 24, head * width);
    std::size_t end = kCdxPage - headBytes;
    std::memcpy(p + end, old + end, headBytes);
    int prevTrail = head > 0 ? trailOf(entry(head - 1)) : 0;
    for (std::size_t i = head; i < count - tail; ++i) {
        const std::string &key = k[i].key;
        if (key.size() != std::size_t(keyLength))
            throw EXbaseError("Index page with a key of the wrong length");
        int dup, trail;
        Compress(i > 0 ? &k[i - 1].key : nullptr, prevTrail, key, keyLength, pad, dup, trail);
        prevTrail = trail;
        const std::size_t st = std::size_t(keyLength - dup - trail);
        if (end < used + st)
            return false;
        end -= st;
        std::memcpy(p + end, key.data() + dup, st);
        const std::uint64_t v = k[i].recno | (std::uint64_t(dup) << b.rb) |
                                (std::uint64_t(trail) << (b.rb + b.db));
        unsigned char *e = p + 24 + i * width;
        for (std::size_t j = 0; j < width; ++j)
            e[j] = std::uint8_t((v >> (8 * j)) & 0xFF);
    }
    if (end < used + tailBytes)
        return false;
    std::memcpy(p + 24 + (count - tail) * width, old + 24 + (oldCount - tail) * width,
                tail * width);
    end -= tailBytes;
    std::memcpy(p + end, old + (kCdxPage - allBytes), tailBytes);
    PutLE16(p + 12, std::uint16_t(end - used));
    n.free = int(end - used);
#ifndef NDEBUG
    {
        // Made from its old bytes, the page must hold every entry.
        Node whole;
        std::string problem;
        const bool sound = Decode(p, keyLength, pad, whole, problem);
        assert(sound && whole.keys.size() == n.keys.size() && whole.free == n.free);
        assert(whole.attr == n.attr && whole.left == n.left && whole.right == n.right);
        for (std::size_t i = 0; sound && i < whole.keys.size(); ++i)
            assert(whole.keys[i].key == n.keys[i].key && whole.keys[i].recno == n.keys[i].recno);
    }
#endif
    return true;
}

// Writes a page of a tree (its header; from its old bytes where it can);
// false (and nothing written) when a leaf's keys do not fit.
bool Encode(const Node &n, int keyLength, char pad, unsigned char *p, std::uint32_t tree = kNone)
{
    if (tree != kNone && EncodeChanged(n, tree, keyLength, pad, p))
        return true;
    // Every key has the tree's length (pages of another tree never get
    // here); anything else would be copied with a wrong length.
    for (const KeyEntry &k : n.keys)
        if (k.key.size() != std::size_t(keyLength))
            throw EXbaseError("Index page with a key of the wrong length");
    if (!n.Leaf() && n.child.size() != n.keys.size())
        throw EXbaseError("Index page with a child for each key missing");
    if (!n.Leaf()) {
        if (n.keys.size() > InteriorMax(keyLength))
            return false;
        std::memset(p, 0, kCdxPage);
        PutLE16(p, n.attr);
        PutLE16(p + 2, std::uint16_t(n.keys.size()));
        PutLE32(p + 4, n.left);
        PutLE32(p + 8, n.right);
        for (std::size_t i = 0; i < n.keys.size(); ++i) {
            unsigned char *e = p + 12 + i * std::size_t(keyLength + 8);
            std::memcpy(e, n.keys[i].key.data(), std::size_t(keyLength));
            PutBE32(e + keyLength, n.keys[i].recno);
            PutBE32(e + keyLength + 4, n.child[i]);
        }
        return true;
    }
    const std::size_t count = n.keys.size();
    if (count > kCdxPage / 3)
        return false;
    int dups[kCdxPage / 3], trails[kCdxPage / 3];
    std::uint32_t maxRec = 0;
    std::size_t stored = 0;
    for (std::size_t i = 0; i < count; ++i) {
        maxRec = std::max(maxRec, n.keys[i].recno);
        // A run of one key (common in the folder, account and status tags)
        // stores nothing after its first entry.
        int trail, dup;
        Compress(i > 0 ? &n.keys[i - 1].key : nullptr, i > 0 ? trails[i - 1] : 0, n.keys[i].key,
                 keyLength, pad, dup, trail);
        dups[i] = dup;
        trails[i] = trail;
        stored += std::size_t(keyLength - dup - trail);
    }
    LeafBits b = BitsFor(keyLength, maxRec);
    const std::size_t used = 24 + count * std::size_t(b.nb);
    if (used + stored > kCdxPage)
        return false;
    StartLeaf(p, n, count, b);
    std::size_t end = kCdxPage;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string &k = n.keys[i].key;
        std::size_t st = std::size_t(keyLength - dups[i] - trails[i]);
        end -= st;
        std::memcpy(p + end, k.data() + dups[i], st);
        std::uint64_t v = n.keys[i].recno | (std::uint64_t(dups[i]) << b.rb) |
                          (std::uint64_t(trails[i]) << (b.rb + b.db));
        unsigned char *e = p + 24 + i * std::size_t(b.nb);
        for (int j = 0; j < b.nb; ++j)
            e[j] = std::uint8_t((v >> (8 * j)) & 0xFF);
    }
    PutLE16(p + 12, std::uint16_t(end - used));
    n.free = int(end - used);
    return true;
}

// Whether a page's entries go into its bytes (as Encode makes them); notes
// a leaf's free bytes.
bool Fits(const Node &n, int keyLength, char pad)
{
    if (!n.Leaf())
        return n.keys.size() <= InteriorMax(keyLength);
    if (n.keys.size() > kCdxPage / 3)
        return false;
    const std::size_t size = LeafSize(n.keys, 0, n.keys.size(), keyLength, pad);
    if (size > kCdxPage)
        return false;
    n.free = int(kCdxPage - size);
    return true;
}

// Reads a page, checking every value before it is used: the page kind, the
// entry count, the bit layout of leaf entries against its masks, the key
// counts, the free-space figure against the keys actually stored, record
// numbers and child pointers, and the order of the keys. Anything wrong is
// a damaged page (the text says what).
bool Decode(const unsigned char *p, int keyLength, char pad, Node &n, std::string &problem,
            const unsigned char *old)
{
    auto bad = [&](const char *what) {
        problem = what;
        return false;
    };
    // Settled again (see Keep) once the page is kept.
    auto &keys = n.keys.Edit();
    // The page as this node last had it, entries decoded: same entry
    // layout, leaves both.
    const std::size_t oldCount = keys.size();
    const bool again = old && oldCount == GetLE16(old + 2) && (GetLE16(old) & 2) &&
                       (GetLE16(p) & 2) && std::memcmp(old + 14, p + 14, 10) == 0;
    n.attr = GetLE16(p);
    const std::size_t count = GetLE16(p + 2);
    n.left = GetLE32(p + 4);
    n.right = GetLE32(p + 8);
    n.child.clear();
    if (n.attr > 3)
        return bad("unknown page kind");
    if ((n.left != kNone && (n.left % kCdxPage || n.left == 0)) ||
        (n.right != kNone && (n.right % kCdxPage || n.right == 0)))
        return bad("bad sibling pointer");
    if (!n.Leaf()) {
        if (count > InteriorMax(keyLength))
            return bad("too many keys");
        if (count == 0)
            return bad("empty interior page");
        // The entries a page had before are written over: their keys keep
        // their room.
        keys.resize(count);
        n.child.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned char *e = p + 12 + i * std::size_t(keyLength + 8);
            KeyEntry &k = keys[i];
            k.key.assign(reinterpret_cast<const char *>(e), std::size_t(keyLength));
            k.recno = GetBE32(e + keyLength);
            std::uint32_t c = GetBE32(e + keyLength + 4);
            if (c % kCdxPage || c == 0 || c == kNone)
                return bad("bad child pointer");
            if (k.recno == 0)
                return bad("bad record number");
            if (i > 0 && !Less(keys[i - 1], k))
                return bad("keys out of order");
            n.child.push_back(c);
        }
        return true;
    }
    const std::uint32_t mask = GetLE32(p + 14);
    const int rb = p[20], db = p[21], tb = p[22], nb = p[23];
    if (nb < 1 || nb > 8 || rb < 1 || rb > 32 || db > 8 || tb > 8 || rb + db + tb > 8 * nb)
        return bad("bad entry layout");
    if (mask != std::uint32_t((std::uint64_t(1) << rb) - 1) || p[18] != (1u << db) - 1 ||
        p[19] != (1u << tb) - 1)
        return bad("entry masks disagree with their widths");
    const std::size_t used = 24 + count * std::size_t(nb);
    if (used > kCdxPage)
        return bad("too many keys");
    const std::uint64_t dupMask = (std::uint64_t(1) << db) - 1,
                        trailMask = (std::uint64_t(1) << tb) - 1;
    const std::size_t width = std::size_t(nb);
    auto entry = [&](const unsigned char *page, std::size_t i) {
        const unsigned char *e = page + 24 + i * width;
        std::uint64_t v = 0;
        for (int j = nb - 1; j >= 0; --j)
            v = (v << 8) | e[j];
        return v;
    };
    auto storedOf = [&](std::uint64_t v) {
        return std::size_t(keyLength) - std::size_t((v >> rb) & dupMask) -
               std::size_t((v >> (rb + db)) & trailMask);
    };
    // A page read again after a change is mostly as it was: one entry in
    // or out, the rest the same bytes. The leading entries whose bytes and
    // key bytes are as before are kept as decoded then. So are the trailing
    // ones after the first of them, once that one comes out as before (its
    // key takes its leading bytes from the entry ahead of it).
    std::size_t from = 0, end = kCdxPage;
    std::size_t last = count;   // entries decoded: [from, last)
    std::size_t tailStored = 0; // key bytes of the entries kept after last
    std::string tailFirst;      // the key entry last - 1 had before
    if (again) {
        const std::size_t both = std::min(oldCount, count);
        const unsigned char *a = p + 24;
        const std::size_t same =
            std::size_t(std::mismatch(a, a + both * width, old + 24).first - a) / width;
        std::size_t at = kCdxPage;
        for (std::size_t i = 0; i < same; ++i)
            at -= storedOf(entry(p, i));
        if (same > 0 && at >= used && std::memcmp(p + at, old + at, kCdxPage - at) == 0) {
            from = same;
            end = at;
        }
        const std::size_t room = both - from;
        const std::size_t endNew = used + GetLE16(p + 12),
                          endOld = 24 + oldCount * width + GetLE16(old + 12);
        std::size_t tail = 0, bytes = 0;
        while (tail < room && std::memcmp(p + 24 + (count - 1 - tail) * width,
                                          old + 24 + (oldCount - 1 - tail) * width, width) == 0)
            bytes += storedOf(entry(p, count - 1 - tail++));
        if (tail >= 2 && endNew + bytes <= kCdxPage && endOld + bytes <= kCdxPage &&
            std::memcmp(p + endNew, old + endOld, bytes) == 0) {
            // The entries after the first of the tail move to their new
            // places (their keys go with them, not copied).
            last = count - tail + 1;
            tailStored = bytes - storedOf(entry(p, last - 1));
            tailFirst = keys[oldCount - tail].key;
            if (count > oldCount) {
                keys.resize(count);
                std::move_backward(keys.begin() + std::ptrdiff_t(oldCount - tail + 1),
                                   keys.begin() + std::ptrdiff_t(oldCount), keys.end());
            } else if (count < oldCount) {
                std::move(keys.begin() + std::ptrdiff_t(oldCount - tail + 1), keys.end(),
                          keys.begin() + std::ptrdiff_t(last));
            }
        }
    }
    // The entries a page had before are written over: their keys keep
    // their room.
    keys.resize(count);
    for (std::size_t i = from; i < count; ++i) {
        if (i == last) {
            if (keys[i - 1].key == tailFirst && end >= used + tailStored) {
                end -= tailStored;
                break;
            }
            last = count; // not as before after all: decoded as well
        }
        const std::uint64_t v = entry(p, i);
        const std::uint32_t recno = std::uint32_t(v & mask);
        const int dup = int((v >> rb) & dupMask);
        const int trail = int((v >> (rb + db)) & trailMask);
        if (recno == 0)
            return bad("bad record number");
        if (dup + trail > keyLength || (i == 0 ? dup != 0 : false))
            return bad("bad key counts");
        const std::size_t stored = std::size_t(keyLength - dup - trail);
        if (end < stored || end - stored < used)
            return bad("keys overlap");
        end -= stored;
        KeyEntry &k = keys[i];
        k.recno = recno;
        k.key.resize(std::size_t(keyLength));
        char *d = k.key.data();
        const char *prev = i > 0 ? keys[i - 1].key.data() : nullptr;
        if (dup > 0)
            std::memcpy(d, prev, std::size_t(dup));
        std::memcpy(d + dup, p + end, stored);
        std::memset(d + dup + stored, pad, std::size_t(trail));
        // The two share their first dup bytes: the rest decides the order.
        if (prev) {
            const int c = std::memcmp(d + dup, prev + dup, std::size_t(keyLength - dup));
            if (c < 0 || (c == 0 && recno <= keys[i - 1].recno))
                return bad("keys out of order");
        }
    }
    if (GetLE16(p + 12) != end - used)
        return bad("free space disagrees with the keys");
    n.free = int(end - used);
    return true;
}

// Notes a page's bytes as its node now holds them decoded.
void Keep(Node &n, const unsigned char *page, std::uint32_t tree, int keyLength)
{
    std::memcpy(n.image.data(), page, kCdxPage);
    n.imaged = true;
    n.keys.Settle();
    n.imageTree = tree;
    n.imageKeyLength = keyLength;
}

// The bytes a leaf's page needs more when entry e goes in at slot s (the
// entry itself, what its successor then stores, and wider entries when
// its record number needs more bits).
int InsertCost(const Node &n, std::size_t s, const KeyEntry &e, int keyLength, char pad)
{
    std::uint32_t maxRec = 0;
    for (const KeyEntry &k : n.keys)
        maxRec = std::max(maxRec, k.recno);
    const std::size_t count = n.keys.size();
    const int nbOld = BitsFor(keyLength, maxRec).nb;
    const int nbNew = BitsFor(keyLength, std::max(maxRec, e.recno)).nb;
    auto stored = [&](const std::string *prev, int prevTrail, const std::string &k, int trail) {
        if (!prev)
            return keyLength - trail;
        if (*prev == k)
            return 0;
        const int dup =
            std::min({CommonPrefix(*prev, k), keyLength - trail, keyLength - prevTrail});
        return keyLength - dup - trail;
    };
    const std::string *a = s > 0 ? &n.keys[s - 1].key : nullptr;
    const int trailA = a ? TrailOf(*a, pad) : 0;
    const int trailE = TrailOf(e.key, pad);
    int cost = int(count + 1) * nbNew - int(count) * nbOld + stored(a, trailA, e.key, trailE);
    if (s < count) {
        const std::string &b = n.keys[s].key;
        const int trailB = TrailOf(b, pad);
        cost += stored(&e.key, trailE, b, trailB) - stored(a, trailA, b, trailB);
    }
    return cost;
}

} // namespace

namespace {

// How a run of entries is cut into pages: the first entry of each page.
// Leaves are cut by bytes (keys compressed against the entry before them,
// the first of a page whole), interior pages by count. Pages come out as
// even as they can: the smallest limit at which the run still goes into
// the given number of pages, packed page by page up to that limit.
class Pieces {
public:
    Pieces(const std::vector<KeyEntry> &keys, bool leaf, int keyLength, char pad)
        : keys_(keys), leaf_(leaf), keyLength_(keyLength)
    {
        if (!leaf)
            return;
        for (int bits = 0; bits <= 32; ++bits)
            nb_[std::size_t(bits)] =
                BitsFor(keyLength, bits ? std::uint32_t((std::uint64_t(1) << bits) - 1) : 0).nb;
        trail_.resize(keys.size());
        dup_.resize(keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i)
            Compress(i > 0 ? &keys[i - 1].key : nullptr, i > 0 ? trail_[i - 1] : 0, keys[i].key,
                     keyLength, pad, dup_[i], trail_[i]);
    }

    // The first entries of at most pages pages, or nothing when the run
    // does not go into that many.
    std::vector<std::size_t> Cut(std::size_t pages) const
    {
        if (keys_.empty() || pages == 0)
            return {};
        if (!leaf_) {
            const std::size_t most = InteriorMax(keyLength_);
            if (keys_.size() > pages * most)
                return {};
            std::vector<std::size_t> starts;
            for (std::size_t j = 0; j < pages && j < keys_.size(); ++j)
                starts.push_back(keys_.size() * j / std::min(pages, keys_.size()));
            starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
            return starts;
        }
        std::vector<std::size_t> best;
        if (!Pack(kCdxPage, pages, best))
            return {};
        std::size_t low = 24, high = kCdxPage;
        while (low < high) {
            const std::size_t mid = (low + high) / 2;
            std::vector<std::size_t> starts;
            if (Pack(mid, pages, starts)) {
                high = mid;
                best = std::move(starts);
            } else {
                low = mid + 1;
            }
        }
        return best;
    }

    // The bytes a leaf needs for entries [first, last).
    std::size_t Bytes(std::size_t first, std::size_t last) const
    {
        std::uint32_t maxRec = 0;
        std::size_t stored = 0;
        for (std::size_t i = first; i < last; ++i) {
            maxRec = std::max(maxRec, keys_[i].recno);
            stored += std::size_t(keyLength_ - (i > first ? dup_[i] : 0) - trail_[i]);
        }
        return Size(last - first, maxRec, stored);
    }

private:
    // Fills pages up to limit bytes, one after the other.
    bool Pack(std::size_t limit, std::size_t pages, std::vector<std::size_t> &starts) const
    {
        starts.clear();
        std::size_t i = 0;
        while (i < keys_.size()) {
            if (starts.size() == pages)
                return false;
            starts.push_back(i);
            std::uint32_t maxRec = keys_[i].recno;
            std::size_t stored = std::size_t(keyLength_ - trail_[i]);
            std::size_t n = 1;
            if (Size(n, maxRec, stored) > limit)
                return false;
            for (++i; i < keys_.size(); ++i, ++n) {
                const std::uint32_t mr = std::max(maxRec, keys_[i].recno);
                const std::size_t st = stored + std::size_t(keyLength_ - dup_[i] - trail_[i]);
                if (Size(n + 1, mr, st) > limit)
                    break;
                maxRec = mr;
                stored = st;
            }
        }
        return true;
    }
    std::size_t Size(std::size_t n, std::uint32_t maxRec, std::size_t stored) const
    {
        return 24 + n * std::size_t(nb_[std::size_t(BitLength(maxRec))]) + stored;
    }

    const std::vector<KeyEntry> &keys_;
    bool leaf_;
    int keyLength_;
    std::vector<int> trail_, dup_;
    std::array<int, 33> nb_{}; // entry bytes by the bit length of the largest record number
};

// The free bytes of each leaf when a run is cut at starts (-1 for interior
// pages, which are filled by count).
std::vector<int> FreeBytes(const Pieces &pieces, const std::vector<std::size_t> &starts,
                           std::size_t total, bool leaf)
{
    std::vector<int> frees(starts.size(), -1);
    if (leaf)
        for (std::size_t i = 0; i < starts.size(); ++i)
            frees[i] = int(kCdxPage) -
                       int(pieces.Bytes(starts[i], i + 1 < starts.size() ? starts[i + 1] : total));
    return frees;
}

} // namespace

// ---------------------------------------------------------------- the file

CdxFile::CdxFile(const std::string &path, OpenMode mode, bool create) : path_(path), mode_(mode)
{
    const int flags = (mode == OpenMode::ReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC;
    fd_.Reset(::open(path.c_str(), flags));
    if (!fd_ && errno == ENOENT && create && mode != OpenMode::ReadOnly) {
        fd_ = CreateNew(path);
        txt::ScopeGuard undo([&] {
            fd_.Reset();
            ::unlink(path.c_str());
        });
        CreateEmpty();
        undo.Dismiss();
    }
    if (!fd_)
        throw EXbaseError(SysText("Cannot open index file", path));
    const int how = (mode == OpenMode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    if (::flock(fd_.Get(), how) != 0)
        throw EXbaseError("The index file \"" + path + "\" is in use");
    struct stat st {};
    if (::fstat(fd_.Get(), &st) != 0)
        throw EXbaseError(SysText("Cannot examine", path));
    fileSize_ = std::uint64_t(st.st_size);
    if (fileSize_ < 1024 + kCdxPage)
        throw EXbaseError("\"" + path + "\" is not an index file: it is too short");
    ReadDirectory();
    // A file found damaged earlier in this run (by this or another process)
    // waits for the rebuild at the next start; until then it is not used.
    struct stat mark {};
    if (::stat(DamageMarkPathFor(path_).c_str(), &mark) == 0)
        damaged_ = true;
}

// The descriptor, and with it the lock, goes with its owner.
CdxFile::~CdxFile() = default;

void CdxFile::Finish(const std::string &replaces)
{
    struct stat st {};
    if (::stat(replaces.c_str(), &st) == 0)
        KeepModeOf(fd_.Get(), replaces, path_);
    if (::fsync(fd_.Get()) != 0)
        throw EXbaseError(SysText("Cannot write", path_));
}

void CdxFile::MarkDamaged()
{
    if (damaged_)
        return;
    damaged_ = true;
    DropCache();
    // The mark outlives this run, so that the next start rebuilds the file.
    // One there already gets a new time: handles that checked the file
    // beside the old mark check it again.
    const std::string mark = DamageMarkPathFor(path_);
    txt::UniqueFd fd(os::CreateFileWithMode(mark, O_WRONLY));
    if (!fd && ::utimensat(AT_FDCWD, mark.c_str(), nullptr, 0) != 0) {
        // Neither made nor touched: this handle refuses the file all the same.
    }
}

void CdxFile::CheckSound() const
{
    if (damaged_)
        throw EXbaseError("The index file \"" + path_ +
                          "\" is damaged; it is rebuilt at the next start");
}

void CdxFile::WriteHeader(std::uint32_t at, std::uint32_t root, int keyLength,
                          unsigned char options, const std::string &expr,
                          const std::string &forExpr)
{
    unsigned char h[1024] = {};
    PutLE32(h, root);
    PutLE32(h + 4, 0);
    h[12] = std::uint8_t(keyLength & 0xFF);
    h[13] = std::uint8_t(keyLength >> 8);
    h[14] = options;
    h[15] = 1;
    std::string pool = expr + '\0' + forExpr + '\0';
    if (pool.size() > 512)
        throw EXbaseError("The index expression \"" + expr + "\" is too long");
    PutLE16(h + 502, 0);
    PutLE16(h + 504, std::uint16_t(expr.size() + 1));
    PutLE16(h + 506, std::uint16_t(forExpr.size() + 1));
    PutLE16(h + 508, 0);
    PutLE16(h + 510, std::uint16_t(expr.size() + 1));
    std::memcpy(h + 512, pool.data(), pool.size());
    PwriteAll(fd_.Get(), h, sizeof h, at, path_);
}

void CdxFile::CreateEmpty()
{
    WriteHeader(0, 1024, 10, 0xE0, "", "");
    Node root;
    unsigned char page[kCdxPage];
    Encode(root, 10, ' ', page);
    PwriteAll(fd_.Get(), page, kCdxPage, 1024, path_);
}

CdxFile::Tree CdxFile::DirectoryTree() const { return Tree{0, dirRoot_, dirKeyLength_, ' '}; }

CdxFile::Tree CdxFile::TreeOf(int tag) const
{
    const CdxTag &t = tags_.at(std::size_t(tag));
    return Tree{t.header, t.root, t.keyLength, t.numeric ? '\0' : ' '};
}

void CdxFile::ReadDirectory()
{
    unsigned char h[1024];
    ReadIndexBytes(fd_.Get(), h, sizeof h, 0, path_);
    dirRoot_ = GetLE32(h);
    dirKeyLength_ = GetLE16(h + 12);
    if (dirRoot_ % kCdxPage || dirRoot_ == 0 || dirKeyLength_ < 1 || dirKeyLength_ > 240)
        throw EXbaseError("\"" + path_ + "\" is not an index file (bad header)");
    tags_.clear();
    Section read(*this, false);
    std::vector<KeyEntry> dir = TreeEntries(DirectoryTree());
    read.End();
    for (auto &e : dir) {
        CdxTag t;
        std::string name = e.key;
        while (!name.empty() && (name.back() == ' ' || name.back() == '\0'))
            name.pop_back();
        t.name = txt::UpperCase(name);
        t.header = e.recno;
        if (t.header % kCdxPage || t.header == 0 || std::uint64_t(t.header) + 1024 > fileSize_)
            throw EXbaseError("The index file \"" + path_ + "\" is damaged (tag " + t.name + ")");
        unsigned char th[1024];
        ReadIndexBytes(fd_.Get(), th, sizeof th, t.header, path_);
        t.root = GetLE32(th);
        t.keyLength = GetLE16(th + 12);
        if (t.root % kCdxPage || t.root == 0 || t.keyLength < 1 || t.keyLength > 240)
            throw EXbaseError("The index file \"" + path_ + "\" is damaged (tag " + t.name + ")");
        if (GetLE16(th + 502) != 0)
            throw EXbaseError("The descending tag " + t.name + " of \"" + path_ +
                              "\" is not supported");
        auto poolText = [&](std::size_t at) {
            std::string s;
            for (std::size_t i = 512 + at; i < 1024 && th[i]; ++i)
                s.push_back(char(th[i]));
            return s;
        };
        t.expression = poolText(GetLE16(th + 508));
        t.forExpression = GetLE16(th + 506) > 1 ? poolText(GetLE16(th + 504)) : std::string();
        tags_.push_back(std::move(t));
    }
    std::sort(tags_.begin(), tags_.end(),
              [](const CdxTag &a, const CdxTag &b) { return a.header < b.header; });
    // Each tag has a header and a root of its own.
    for (std::size_t i = 0; i < tags_.size(); ++i)
        for (std::size_t j = i + 1; j < tags_.size(); ++j)
            if (tags_[i].header == tags_[j].header || tags_[i].root == tags_[j].root ||
                tags_[i].name == tags_[j].name)
                throw EXbaseError("The index file \"" + path_ + "\" is damaged (tags " +
                                  tags_[i].name + " and " + tags_[j].name + " overlap)");
}

void CdxFile::SetNumeric(int tag, bool numeric)
{
    tags_.at(std::size_t(tag)).numeric = numeric;
    DropCache(); // pages were read with the other pad
}

std::string CdxFile::Fit(const Tree &t, std::string_view key) const
{
    std::string k(key.substr(0, std::size_t(t.keyLength)));
    k.resize(std::size_t(t.keyLength), t.pad);
    return k;
}

// ---------------------------------------------------------------- locking

void CdxFile::Lock(bool write)
{
    if (mode_ == OpenMode::Exclusive)
        return;
    // Waited for as long as the holder gets on: each write it finishes
    // raises the change counter.
    const int fd = fd_.Get();
    const std::string &path = path_;
    lock::Wait wait(LockWait(), [fd, &path] {
        unsigned char c[4];
        ReadIndexBytes(fd, c, 4, 8, path);
        return std::uint64_t(GetBE32(c));
    });
    // A write waiting its turn keeps the pages it will change as the
    // writes before it leave them, so that it has little left to read
    // under the lock.
    if (write && !warmKeys_.empty())
        wait.meanwhile = [this] {
            unsigned char c[4];
            if (::pread(fd_.Get(), c, 4, 8) == 4 && GetBE32(c) != counter_)
                WarmKept();
        };
    const auto kind = write && mode_ != OpenMode::ReadOnly ? lock::Kind::Write : lock::Kind::Read;
    if (!lock::Take(fd_.Get(), kind, kCdxLockOffset, 1, wait, path_))
        throw EXbaseError("The index file \"" + path_ + "\" is locked by another user");
    locked_ = true;
    lockedAt_ = kind == lock::Kind::Write ? NowNs() : 0;
}

void CdxFile::Unlock()
{
    if (!locked_)
        return;
    if (lockedAt_) {
        gWriteHeldNs += std::uint64_t(NowNs() - lockedAt_);
        ++gWriteHolds;
        lockedAt_ = 0;
    }
    lock::Release(fd_.Get(), kCdxLockOffset, 1);
    locked_ = false;
}

std::uint64_t IndexWriteHeldNanoseconds() { return gWriteHeldNs.load(); }
std::uint64_t IndexWriteHolds() { return gWriteHolds.load(); }

// ---------------------------------------------------------------- change table

namespace {

constexpr std::size_t kLogMagicAt = 32, kLogDoneAt = 36, kLogCheckAt = 40, kLogSlotsAt = 44,
                      kLogEnd = 496;
constexpr std::size_t kLogSlots = (kLogEnd - kLogSlotsAt) / 2;
constexpr char kLogMagic[4] = {'T', 'C', 'L', '3'};
// How far the counter may have moved for the table to tell.
constexpr std::uint32_t kLogReach = 0x7FFF;

// Whether counter a comes after b (counters wrap).
bool After(std::uint32_t a, std::uint32_t b) { return std::int32_t(a - b) > 0; }

std::uint32_t CheckWord(const unsigned char *slots)
{
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < kLogEnd - kLogSlotsAt; ++i)
        h = (h ^ slots[i]) * 16777619u;
    return h;
}

std::size_t SlotOf(std::uint32_t page) { return (page / kCdxPage) % kLogSlots; }

} // namespace

void CdxFile::ChangeLog::Parse(const unsigned char *h)
{
    static_assert(kSlots == kLogSlots);
    valid = false;
    counter = GetBE32(h + 8);
    if (std::memcmp(h + kLogMagicAt, kLogMagic, 4) != 0)
        return;
    done = GetLE32(h + kLogDoneAt);
    // Ours and current: the last write it tells of ended with the counter
    // the file has (another engine's write moves the counter alone).
    if (done != counter || GetLE32(h + kLogCheckAt) != CheckWord(h + kLogSlotsAt))
        return;
    for (std::size_t i = 0; i < kSlots; ++i)
        marks[i] = GetLE16(h + kLogSlotsAt + 2 * i);
    valid = true;
}

void CdxFile::ChangeLog::Reset(std::uint32_t at)
{
    valid = true;
    done = at;
    marks.fill(std::uint16_t(at));
}

void CdxFile::ChangeLog::Mark(std::uint32_t page, std::uint32_t write)
{
    marks[SlotOf(page)] = std::uint16_t(write);
}

bool CdxFile::ChangeLog::Covers(std::uint32_t since) const
{
    return valid && !After(since, counter) && counter - since < kLogReach;
}

std::uint32_t CdxFile::ChangeLog::LastWrite(std::size_t slot, std::uint32_t since) const
{
    // The slot's write, counted from since: a write after it up to the one
    // that may be under way (a slot older than that reads as changed at
    // worst).
    const std::uint32_t d = std::uint16_t(marks[slot] - std::uint16_t(since));
    return d != 0 && d <= counter + 1 - since ? since + d : since;
}

bool CdxFile::ChangeLog::Changed(std::uint32_t page, std::uint32_t since) const
{
    return LastWrite(SlotOf(page), since) != since;
}

void CdxFile::ReadBytes(void *buf, std::size_t n, std::uint64_t off)
{
    if (view_.Read(fd_.Get(), buf, n, off) ||
        PreadSome(fd_.Get(), buf, n, off_t(off), path_) == n)
        return;
    // Bytes this handle saw in the file are gone: another process cut it
    // short.
    if (off + n <= fileSize_)
        Damage("it was cut short to fewer than " + std::to_string(off + n) + " bytes");
    throw EXbaseError("The index file \"" + path_ + "\" is damaged (it ends too early)");
}

void CdxFile::ReadFileHeader(unsigned char *header) { ReadBytes(header, kCdxPage, 0); }

void CdxFile::WriteLog(const ChangeLog &log)
{
    unsigned char area[kLogEnd - kLogMagicAt] = {};
    auto at = [&](std::size_t off) { return area + (off - kLogMagicAt); }; // header offsets
    std::memcpy(at(kLogMagicAt), kLogMagic, 4);
    PutLE32(at(kLogDoneAt), log.done);
    for (std::size_t i = 0; i < ChangeLog::kSlots; ++i)
        PutLE16(at(kLogSlotsAt + 2 * i), log.marks[i]);
    PutLE32(at(kLogCheckAt), CheckWord(at(kLogSlotsAt)));
    PwriteAll(fd_.Get(), area, sizeof area, kLogMagicAt, path_);
}

std::uint32_t CdxFile::Invalidate(const unsigned char *header, std::uint32_t from, bool known)
{
    ChangeLog log;
    log.Parse(header);
    const std::uint32_t now = log.counter;
    if (known && now == from)
        return now;
    if (!known || !log.Covers(from)) {
        DropCache();
        slotChanged_.fill(now);
        return now;
    }
    // Each slot's latest write after from; the kept pages are doubted by
    // it when they are used (they are not visited here: they lie all over
    // memory).
    for (std::size_t i = 0; i < kLogSlots; ++i)
        if (const std::uint32_t write = log.LastWrite(i, from); write != from)
            slotChanged_[i] = write;
    for (auto h = hint_.begin(); h != hint_.end();)
        h = log.Changed(h->second, from) ? hint_.erase(h) : std::next(h);
    return now;
}

void CdxFile::Refresh()
{
    if (cache_.size() > kCacheLimit)
        DropCache();
    if (mode_ == OpenMode::Exclusive)
        return;
    unsigned char h[kCdxPage];
    ReadFileHeader(h);
    counter_ = Invalidate(h, counter_, counterKnown_);
    counterKnown_ = true;
    readAt_ = counter_;
    if (!writing_)
        return;
    // A writer keeps the table when it is current (a write of ours that
    // stopped before its end leaves its pages marked with the count this
    // write has), else starts it anew.
    log_.Parse(h);
    if (!log_.valid)
        log_.Reset(counter_);
    std::memcpy(headerStart_, h + 8, sizeof headerStart_);
}

void CdxFile::BeginRead()
{
    CheckSound();
    if (depth_++ > 0)
        return;
    txt::ScopeGuard undo([&] {
        Unlock();
        depth_ = 0;
    });
    Lock(false);
    Refresh();
    undo.Dismiss();
}

CdxFile::Node *CdxFile::Kept(std::uint32_t off, unsigned char *page, bool *read)
{
    auto c = cache_.find(off);
    if (c != cache_.end()) {
        Node *n = c->second.get();
        // A page without its bytes is one the write under way made or
        // changed: it is as this write has it.
        if (mode_ == OpenMode::Exclusive || !n->imaged ||
            !After(slotChanged_[SlotOf(off)], n->checkedAt)) {
            if (unlocked_)
                visited_.emplace_back(off, false);
            return n;
        }
        if (unlocked_ && n->confirmed)
            return n; // read again by this read already
        unsigned char own[kCdxPage];
        if (!page)
            page = own;
        ReadBytes(page, kCdxPage, off);
        if (std::memcmp(page, n->image.data(), kCdxPage) != 0) {
            // Changed: made again from what it was (see Load).
            Retire(off);
            if (read)
                *read = page != own;
            return nullptr;
        }
        // As it was. Without the lock that holds only as far as the read
        // does: believed again once the read holds.
        if (unlocked_) {
            visited_.emplace_back(off, true);
            confirmed_.emplace_back(off, n);
            n->confirmed = true;
        } else {
            n->checkedAt = readAt_;
        }
        return n;
    }
    if (unlocked_) {
        auto s = staged_.find(off);
        if (s != staged_.end())
            return s->second.get();
    }
    return nullptr;
}

bool CdxFile::ReadHolds(const unsigned char *header, std::uint32_t before, std::uint32_t seen) const
{
    ChangeLog log;
    log.Parse(header);
    // Every write after what the pages were read at must be listed. A
    // writer of ours holding the lock lists what it changes before it
    // changes anything (until then it has changed nothing).
    if (!log.Covers(before) || !log.Covers(seen))
        return false;
    for (const auto &[off, fresh] : visited_)
        if (log.Changed(off, fresh ? seen : before))
            return false;
    return true;
}

template <typename Fn>
CdxFile::Outcome CdxFile::ReadWithoutLock(Fn fn, bool &result)
{
    unsigned char h[kCdxPage];
    ReadFileHeader(h);
    const std::uint32_t before = counter_;
    const bool known = counterKnown_;
    if (cache_.size() > kCacheLimit)
        DropCache();
    // The kept pages hold as they were at before; those changed since go
    // (as far as the log can tell).
    const std::uint32_t seen = Invalidate(h, before, known);
    readAt_ = seen;
    unlocked_ = true;
    staged_.clear();
    visited_.clear();
    confirmed_.clear();
    txt::ScopeGuard reset([&] {
        unlocked_ = false;
        staged_.clear();
        visited_.clear();
        for (const auto &[off, node] : confirmed_) {
            auto c = cache_.find(off);
            if (c != cache_.end() && c->second.get() == node)
                node->confirmed = false;
        }
        confirmed_.clear();
    });
    try {
        result = fn();
    } catch (const ReadAgain &) {
        return Outcome::Again;
    } catch (const EXbaseError &) {
        return Outcome::Again;
    }
    unlocked_ = false;
    // The read holds when no write began or ended meanwhile, or when every
    // write that did lists its pages and none is one this read looked at.
    const lock::Holder holder = lock::HolderOf(fd_.Get(), lock::Kind::Read, kCdxLockOffset, 1);
    ReadFileHeader(h);
    const std::uint32_t now = GetBE32(h + 8);
    const bool holds = (holder == lock::Holder::None && now == seen) ||
                       (known && holder != lock::Holder::Process && ReadHolds(h, before, seen));
    // The kept pages are brought up to the finished writes; what this read
    // brought is kept when it holds.
    counter_ = Invalidate(h, before, known);
    counterKnown_ = true;
    if (holds) {
        for (auto &[off, node] : staged_)
            cache_[off] = std::move(node);
        // No write touched them since they were read: as they were still.
        for (const auto &[off, node] : confirmed_) {
            auto c = cache_.find(off);
            if (c != cache_.end() && c->second.get() == node)
                node->checkedAt = seen;
        }
        return Outcome::Holds;
    }
    // Another engine is writing: waited for under the lock. Else tried
    // again, with the pages that changed read anew.
    return holder == lock::Holder::Process ? Outcome::Locked : Outcome::Again;
}

template <typename Fn>
bool CdxFile::Read(Fn fn)
{
    CheckSound();
    if (mode_ != OpenMode::Exclusive && depth_ == 0) {
        for (int attempt = 0; attempt < kUnlockedAttempts; ++attempt) {
            bool result = false;
            const Outcome o = ReadWithoutLock(fn, result);
            if (o == Outcome::Holds)
                return result;
            if (o == Outcome::Locked)
                break;
        }
    }
    Section read(*this, false);
    bool r = fn();
    read.End();
    return r;
}

void CdxFile::EndRead()
{
    if (depth_ == 0 || --depth_ > 0)
        return;
    Unlock();
}

void CdxFile::BeginWrite()
{
    if (mode_ == OpenMode::ReadOnly)
        throw EXbaseError("The index file \"" + path_ + "\" is open read-only");
    CheckSound();
    if (depth_ > 0) {
        if (!writing_)
            throw EXbaseError("Index write inside a read");
        ++depth_;
        return;
    }
    depth_ = 1;
    writing_ = true;
    pending_.clear();
    made_.clear();
    txt::ScopeGuard undo([&] {
        Unlock();
        depth_ = 0;
        writing_ = false;
    });
    Lock(true);
    Refresh();
    // Other handles may have grown the file (new pages go after theirs);
    // another process may have cut it short under the pages this handle
    // holds (nothing is written over what is left).
    struct stat st {};
    if (::fstat(fd_.Get(), &st) != 0)
        throw EXbaseError(SysText("Cannot examine", path_));
    if (std::uint64_t(st.st_size) < fileSize_)
        Damage("it was cut short to " + std::to_string(st.st_size) + " bytes; it had " +
               std::to_string(fileSize_));
    fileSize_ = sizeAtBegin_ = std::uint64_t(st.st_size);
    grownFrom_ = 0xFFFFFFFFu;
    undo.Dismiss();
}

void CdxFile::AbortWrite()
{
    // Pages the write took at the end of the file were never written: the
    // file is as long as it was (not rounded up to a whole page).
    if (grownFrom_ < fileSize_)
        fileSize_ = sizeAtBegin_;
    grownFrom_ = 0xFFFFFFFFu;
    warmKeys_.clear();
    pending_.clear();
    made_.clear();
    DropCache();
}

void CdxFile::EndWrite()
{
    if (depth_ == 0 || --depth_ > 0)
        return;
    writing_ = false;
    warmKeys_.clear();
    txt::ScopeGuard unlock([&] { Unlock(); });
    txt::ScopeGuard forget([&] { made_.clear(); });
    if (pending_.empty())
        return;
    const bool shared = mode_ == OpenMode::Shared;
    // Every page is made first: one that does not come out right (keys
    // that do not fit) stops the write before anything is written.
    std::string images(pending_.size() * kCdxPage, '\0');
    try {
        std::size_t i = 0;
        for (const auto &[off, tree] : pending_) {
            auto kept = cache_.find(off);
            auto *page = reinterpret_cast<unsigned char *>(images.data()) + i++ * kCdxPage;
            if (kept == cache_.end())
                throw EXbaseError("Index page overflow in \"" + path_ + "\"");
            const Node &n = *kept->second;
            // As made when it was stored, when nothing changed since.
            auto made = made_.find(off);
            if (made != made_.end() && made->second.first == n.keys.Version() &&
                GetLE16(made->second.second.data()) == n.attr &&
                GetLE32(made->second.second.data() + 4) == n.left &&
                GetLE32(made->second.second.data() + 8) == n.right)
                std::memcpy(page, made->second.second.data(), kCdxPage);
            else if (!Encode(n, tree.keyLength, tree.pad, page, tree.header))
                throw EXbaseError("Index page overflow in \"" + path_ + "\"");
            Keep(*kept->second, page, tree.header, tree.keyLength);
            kept->second->checkedAt = counter_ + 1; // as this write leaves it
        }
    } catch (...) {
        AbortWrite();
        throw;
    }
    // The pages go out only now, all together: first their marks in the
    // change table (a reader without the lock learns from it what is about
    // to change), then the pages, then the counter.
    if (shared) {
        for (const auto &p : pending_)
            log_.Mark(p.first, counter_ + 1);
        try {
            WriteLog(log_);
        } catch (...) {
            AbortWrite();
            throw;
        }
    }
    // New pages first, then those the tree had (a crash in between leaves
    // the tree as it was, with pages nothing refers to at the end); runs of
    // neighbouring pages in one write each.
    bool touched = false;
    try {
        std::string run;
        std::uint32_t runAt = 0;
        auto flush = [&] {
            if (run.empty())
                return;
            PwriteAll(fd_.Get(), run.data(), run.size(), off_t(runAt), path_);
            run.clear();
        };
        for (const bool fresh : {true, false}) {
            std::size_t i = 0;
            for (const auto &entry : pending_) {
                const std::uint32_t off = entry.first;
                const char *page = images.data() + i++ * kCdxPage;
                if ((off >= grownFrom_) != fresh)
                    continue;
                if (!run.empty() && off != runAt + run.size())
                    flush();
                if (run.empty())
                    runAt = off;
                touched = !fresh;
                run.append(page, kCdxPage);
            }
            flush();
        }
    } catch (...) {
        // Nothing the tree refers to written yet: it is as it was. Else it
        // is unsound.
        if (touched)
            MarkDamaged();
        AbortWrite();
        throw;
    }
    pending_.clear();
    grownFrom_ = 0xFFFFFFFFu; // written: the file holds them
    if (!shared)
        return;
    // The counter, and with it the log's word that the write is done. A
    // write it did not hear of leaves other handles reading a tree that is
    // gone.
    const std::uint32_t next = counter_ + 1;
    unsigned char h[kLogDoneAt + 4 - 8];
    std::memcpy(h, headerStart_, sizeof h);
    PutBE32(h, next);
    std::memcpy(h + (kLogMagicAt - 8), kLogMagic, 4);
    PutLE32(h + (kLogDoneAt - 8), next);
    try {
        PwriteAll(fd_.Get(), h, sizeof h, 8, path_);
    } catch (...) {
        MarkDamaged();
        throw;
    }
    counter_ = next;
    log_.done = next;
}

CdxFile::Section::Section(CdxFile &file, bool write) : file_(file), write_(write)
{
    write ? file.BeginWrite() : file.BeginRead();
    open_ = true;
}

CdxFile::Section::~Section()
{
    if (!open_)
        return;
    // Left by an exception: nothing of the write goes out, and pages kept
    // from the section may hold what was never finished.
    if (write_)
        file_.AbortWrite();
    try {
        End();
    } catch (...) {
    }
}

void CdxFile::Section::End()
{
    if (!std::exchange(open_, false))
        return;
    write_ ? file_.EndWrite() : file_.EndRead();
}

template <typename Fn>
void CdxFile::Change(Fn fn)
{
    // A change that fails part way (a page found damaged, a page that
    // cannot be split) goes whole: its pages are written only when the
    // write ends, so the file is as it was.
    try {
        fn();
    } catch (...) {
        AbortWrite();
        throw;
    }
}

// ---------------------------------------------------------------- page access

CdxFile::Node &CdxFile::Load(const Tree &t, std::uint32_t off)
{
    unsigned char page[kCdxPage];
    bool read = false;
    if (Node *kept = Kept(off, page, &read)) {
        // A page is read with the layout (key length, pad) of its tree; one
        // that two trees lead to is damage, never decoded twice.
        if (kept->tree != t.header)
            Damage("page " + std::to_string(off) + " belongs to two tags");
        return *kept;
    }
    if (off % kCdxPage || off == 0 || std::uint64_t(off) + kCdxPage > fileSize_) {
        // The file may have grown through another handle.
        struct stat st {};
        if (::fstat(fd_.Get(), &st) == 0)
            fileSize_ = std::max(fileSize_, std::uint64_t(st.st_size));
        if (off % kCdxPage || off == 0 || std::uint64_t(off) + kCdxPage > fileSize_)
            Damage("page " + std::to_string(off) + " lies outside the file");
    }
    if (off < 1024 + kCdxPage && t.header != 0)
        Damage("page " + std::to_string(off) + " lies in the file header");
    if (!read)
        ReadBytes(page, kCdxPage, off);
    auto n = Spare(off);
    const unsigned char *old = nullptr;
    if (n->imaged && n->imageTree == t.header && n->imageKeyLength == t.keyLength)
        old = n->image.data();
    std::string problem;
    n->imaged = false;
    if (!Decode(page, t.keyLength, t.pad, *n, problem, old))
        Damage("page " + std::to_string(off) + ": " + problem);
#ifndef NDEBUG
    if (old) {
        // What was kept of the page as it was must be what reading it whole
        // gives.
        Node whole;
        std::string wholeProblem;
        const bool sound = Decode(page, t.keyLength, t.pad, whole, wholeProblem);
        assert(sound && whole.keys.size() == n->keys.size());
        for (std::size_t i = 0; sound && i < whole.keys.size(); ++i)
            assert(whole.keys[i].key == n->keys[i].key && whole.keys[i].recno == n->keys[i].recno);
    }
#endif
    if (n->Root() != (off == t.root))
        Damage("page " + std::to_string(off) + ": root mark out of place");
    n->tree = t.header;
    n->checkedAt = readAt_;
    Keep(*n, page, t.header, t.keyLength);
    Node &ref = *n;
    if (unlocked_) {
        // Kept only once the read holds.
        staged_[off] = std::move(n);
        visited_.emplace_back(off, true);
    } else {
        cache_[off] = std::move(n);
    }
    return ref;
}

void CdxFile::Damage(const std::string &what)
{
    // Read without the lock, a page may be half written: the read is done
    // again under the lock, where damage is damage.
    if (unlocked_)
        throw ReadAgain{};
    MarkDamaged();
    throw EXbaseError("The index file \"" + path_ + "\" is damaged (" + what + ")");
}

bool CdxFile::TryStore(const Tree &t, std::uint32_t off, const Node &n)
{
    // Changed, stored or not: its bytes no longer tell its entries.
    if (auto kept = cache_.find(off); kept != cache_.end() && kept->second.get() == &n)
        kept->second->imaged = false;
    // Made into its bytes only when the write ends (where a page that does
    // not come out right stops the write before anything is written).
    // A leaf is made from its old bytes where it can, and kept so made for
    // the write's end.
    bool fits = false;
    if (n.Leaf()) {
        auto &made = made_[off];
        fits = EncodeChanged(n, t.header, t.keyLength, t.pad, made.second.data());
        if (fits)
            made.first = n.keys.Version();
        else
            made_.erase(off);
    }
    if (!fits && !Fits(n, t.keyLength, t.pad))
        return false;
    // Written when the write ends, all pages together, as kept then.
    pending_[off] = t;
    auto it = cache_.find(off);
    if (it == cache_.end())
        it = cache_.emplace(off, std::make_unique<Node>(n)).first;
    else if (it->second.get() != &n)
        *it->second = n;
    it->second->tree = t.header;
    // Its bytes are made when the write ends.
    it->second->imaged = it->second->confirmed = false;
    return true;
}

void CdxFile::WritePages(const void *data, std::size_t n, std::uint64_t off)
{
    PwriteAll(fd_.Get(), data, n, off_t(off), path_);
}

void CdxFile::Store(const Tree &t, std::uint32_t off, const Node &n)
{
    if (!TryStore(t, off, n))
        throw EXbaseError("Index page overflow in \"" + path_ + "\"");
}

void CdxFile::Retire(std::uint32_t off)
{
    auto c = cache_.find(off);
    if (c == cache_.end())
        return;
    // Kept to be read into again: freeing a page's keys costs as much as
    // making them.
    if (spare_.size() >= kSpareLimit)
        spare_.erase(spare_.begin());
    spare_.emplace_back(off, std::move(c->second));
    cache_.erase(c);
}

std::unique_ptr<CdxFile::Node> CdxFile::Spare(std::uint32_t off)
{
    if (spare_.empty())
        return std::make_unique<Node>();
    // The page's own old copy fits best (its keys have their length).
    auto it = std::find_if(spare_.begin(), spare_.end(),
                           [off](const auto &s) { return s.first == off; });
    if (it == spare_.end())
        it = std::prev(spare_.end());
    const bool own = it->first == off;
    std::unique_ptr<Node> n = std::move(it->second);
    *it = std::move(spare_.back());
    spare_.pop_back();
    n->free = -1;
    n->tree = kNone;
    n->imaged = n->imaged && own;
    n->confirmed = false;
    return n;
}

void CdxFile::DropCache()
{
    cache_.clear();
    hint_.clear();
    // Spare pages keep their room, not their entries: those may have been
    // made with a layout (a pad) that no longer holds.
    for (auto &[off, node] : spare_)
        node->imaged = false;
}

std::uint32_t CdxFile::Allocate()
{
    std::uint64_t off = (fileSize_ + kCdxPage - 1) / kCdxPage * kCdxPage;
    if (writing_ && off < grownFrom_)
        grownFrom_ = std::uint32_t(std::min<std::uint64_t>(off, 0xFFFFFFFFu));
    if (off + kCdxPage > 0xFFFFFE00u)
        throw EXbaseError("The index file \"" + path_ + "\" is full");
    fileSize_ = off + kCdxPage;
    return std::uint32_t(off);
}

// ---------------------------------------------------------------- tree

void CdxFile::Descend(const Tree &t, std::string_view key, std::uint32_t recno,
                      std::vector<std::uint32_t> &path, std::vector<std::size_t> &slots)
{
    path.clear();
    slots.clear();
    path.reserve(16);
    slots.reserve(16);
    std::uint32_t off = t.root;
    for (int guard = 0; guard < 64; ++guard) {
        Node &n = Load(t, off);
        path.push_back(off);
        std::size_t i = LowerBound(n, key, recno);
        if (n.Leaf()) {
            // Everything left of the leaf a descent ends in comes before the
            // key. A page there that reaches the key holds keys beyond its
            // parent's: the key may be in it, where no descent looks, so
            // "not there" would be a wrong answer.
            if (i == 0 && n.left != kNone) {
                const std::uint32_t left = n.left;
                Node &l = Sibling(t, off, left, false);
                if (!l.keys.empty() && Compare(l.keys.back(), key, recno) >= 0)
                    Damage("page " + std::to_string(left) + " holds keys beyond its parent's");
            }
            slots.push_back(i);
            return;
        }
        if (n.keys.empty())
            Damage("empty interior page " + std::to_string(off));
        if (i == n.keys.size())
            i = n.keys.size() - 1;
        slots.push_back(i);
        // (Nodes stay where they are while kept: the reference holds.)
        const KeyEntry &bound = n.keys[i];
        off = n.child[i];
        // A child holds nothing greater than its key in the parent, and
        // nothing up to the key before it (its left neighbour's).
        Node &c = Load(t, off);
        if (!c.keys.empty() &&
            (Less(bound, c.keys.back()) || (i > 0 && !Less(n.keys[i - 1], c.keys.front()))))
            Damage("page " + std::to_string(off) + " holds keys beyond its parent's");
    }
    Damage("the tree has no end");
}

CdxFile::Node &CdxFile::Sibling(const Tree &t, std::uint32_t from, std::uint32_t to, bool right)
{
    Node &n = Load(t, to);
    if (!n.Leaf() || (right ? n.left : n.right) != from)
        Damage("page " + std::to_string(to) + " is not the neighbour of page " +
               std::to_string(from));
    return n;
}

void CdxFile::CheckEnd(const Tree &t, std::uint32_t off, bool right)
{
    // The last (first) leaf is the one the last (first) child of every
    // page leads to from the root.
    std::uint32_t at = t.root;
    for (int guard = 0; guard < 64; ++guard) {
        Node &n = Load(t, at);
        if (n.Leaf()) {
            if (at != off)
                Damage("page " + std::to_string(off) + " has no neighbour on its " +
                       (right ? "right" : "left") + " but is not the " +
                       (right ? "last" : "first") + " leaf");
            return;
        }
        if (n.child.empty())
            Damage("empty interior page " + std::to_string(at));
        at = right ? n.child.back() : n.child.front();
    }
    Damage("the tree has no end");
}

std::uint64_t CdxFile::PageLimit()
{
    struct stat st {};
    if (::fstat(fd_.Get(), &st) == 0 && std::uint64_t(st.st_size) > fileSize_)
        fileSize_ = std::uint64_t(st.st_size);
    return fileSize_ / kCdxPage + 1;
}

void CdxFile::FixParents(const Tree &t, const std::vector<std::uint32_t> &path,
                         const std::vector<std::size_t> &slots, std::size_t level)
{
    for (std::size_t lvl = level; lvl > 0; --lvl) {
        Node &c = Load(t, path[lvl]);
        Node &p = Load(t, path[lvl - 1]);
        std::size_t s = slots[lvl - 1];
        if (c.keys.empty() || s >= p.keys.size())
            return;
        const KeyEntry &m = c.keys.back();
        if (p.keys[s].key == m.key && p.keys[s].recno == m.recno)
            return;
        p.keys.Set(s, m);
        Store(t, path[lvl - 1], p);
        if (s + 1 != p.keys.size())
            return;
    }
}

void CdxFile::Split(const Tree &t, std::vector<std::uint32_t> &path,
                    std::vector<std::size_t> &slots, std::size_t level, std::size_t after)
{
    const std::uint32_t off = path[level];
    Node &n = Load(t, off);
    const bool leaf = n.Leaf();
    const std::size_t count = n.keys.size();
    // Where the right half starts: right after the new entry when entries
    // come in key order (appends at the end of the tree or at the end of a
    // run of equal keys), so that the left page stays full and the next
    // entries go on to the right; else the middle. Moved until both halves
    // fit.
    std::size_t s = after < count ? std::max<std::size_t>(after + 1, 1) : count / 2;
    if (s >= count)
        s = count - 1;
    auto fitsHalf = [&](std::size_t a, std::size_t b) {
        if (b <= a)
            return false;
        return leaf ? LeafSize(n.keys, a, b, t.keyLength, t.pad) <= kCdxPage
                    : b - a <= InteriorMax(t.keyLength);
    };
    while (s > 1 && !fitsHalf(0, s))
        --s;
    while (s + 1 < count && !fitsHalf(s, count))
        ++s;
    if (!fitsHalf(0, s) || !fitsHalf(s, count))
        throw EXbaseError("Cannot split an index page of \"" + path_ + "\"");

    Node a, b;
    a.keys.Edit().assign(n.keys.begin(), n.keys.begin() + std::ptrdiff_t(s));
    b.keys.Edit().assign(n.keys.begin() + std::ptrdiff_t(s), n.keys.end());
    if (!leaf) {
        a.child.assign(n.child.begin(), n.child.begin() + std::ptrdiff_t(s));
        b.child.assign(n.child.begin() + std::ptrdiff_t(s), n.child.end());
    }
    const std::uint16_t kind = leaf ? 2 : 0;
    a.attr = b.attr = kind;

    if (level == 0) {
        // The root stays where it is: its halves move to two new pages.
        std::uint32_t la = Allocate(), lb = Allocate();
        a.left = kNone;
        a.right = lb;
        b.left = la;
        b.right = kNone;
        Store(t, la, a);
        Store(t, lb, b);
        Node root;
        root.attr = 1;
        root.keys.Edit() = {a.keys.back(), b.keys.back()};
        root.child = {la, lb};
        Store(t, off, root);
        return;
    }
    std::uint32_t nb = Allocate();
    a.left = n.left;
    a.right = nb;
    b.left = off;
    b.right = n.right;
    if (n.right != kNone) {
        Node &r = Load(t, n.right);
        r.left = nb;
        Store(t, n.right, r);
    }
    Store(t, nb, b);
    Store(t, off, a);
    Node &p = Load(t, path[level - 1]);
    std::size_t ps = slots[level - 1];
    p.keys.Set(ps, a.keys.back());
    p.keys.Insert(ps + 1, b.keys.back());
    p.child.insert(p.child.begin() + std::ptrdiff_t(ps) + 1, nb);
    if (TryStore(t, path[level - 1], p)) {
        slots[level - 1] = ps + 1;
        FixParents(t, path, slots, level - 1);
        return;
    }
    // In key order the new page is where the next entries go: the parent
    // splits after it too. Else the parent spreads its entries as a leaf
    // does (the root, which has no neighbours, splits in the middle).
    if (after < count || level - 1 == 0)
        Split(t, path, slots, level - 1, after < count ? ps + 1 : kNoSplitPoint);
    else
        Spread(t, path, slots, level - 1);
}

namespace {

// The slots lo..hi of three pages side by side under a parent of children
// pages (all of them when it has fewer), the page at slot among them.
std::pair<std::size_t, std::size_t> NeighbourSlots(std::size_t slot, std::size_t children)
{
    const std::size_t lo = std::min(slot > 0 ? slot - 1 : 0, children > 3 ? children - 3 : 0);
    return {lo, std::min(lo + 2, children - 1)};
}

} // namespace

void CdxFile::Spread(const Tree &t, std::vector<std::uint32_t> &path,
                     std::vector<std::size_t> &slots, std::size_t level)
{
    // The page at path[level] holds one entry too many. With its neighbours
    // under the same parent, its entries go into as few pages as hold them
    // evenly: the pages they have, or one page more. Keys that come in no
    // order then leave pages about four fifths full instead of half.
    Node &p = Load(t, path[level - 1]);
    const auto [lo, hi] = NeighbourSlots(slots[level - 1], p.child.size());
    std::vector<std::uint32_t> pages(p.child.begin() + std::ptrdiff_t(lo),
                                     p.child.begin() + std::ptrdiff_t(hi) + 1);
    std::vector<Node *> nodes;
    std::uint32_t before = kNone, after = kNone;
    const bool leaf = Gather(t, pages, nodes, before, after);
    // The entries move out of the pages, which are made anew from them (a
    // failure from here on drops every kept page with the write).
    std::vector<KeyEntry> keys;
    std::vector<std::uint32_t> kids;
    TakeEntries(nodes, keys, kids);
    const Pieces pieces(keys, leaf, t.keyLength, t.pad);
    std::vector<std::size_t> starts = pieces.Cut(pages.size());
    if (starts.size() < pages.size()) {
        starts = pieces.Cut(pages.size() + 1);
        if (starts.size() != pages.size() + 1)
            throw EXbaseError("Cannot split an index page of \"" + path_ + "\"");
        pages.push_back(Allocate());
        nodes.push_back(&NewPage(t, pages.back()));
    }
    const bool added = pages.size() > hi - lo + 1;
    if (added && after != kNone) {
        Node &r = Load(t, after);
        r.left = pages.back();
        Store(t, after, r);
    }
    // The parent: each page's greatest entry, and the new page after them.
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::size_t b = i + 1 < starts.size() ? starts[i + 1] : keys.size();
        if (lo + i <= hi) {
            p.keys.Set(lo + i, keys[b - 1]);
        } else {
            p.keys.Insert(lo + i, keys[b - 1]);
            p.child.insert(p.child.begin() + std::ptrdiff_t(lo + i), pages[i]);
        }
    }
    Refill(t, pages, nodes, before, after, leaf, FreeBytes(pieces, starts, keys.size(), leaf),
           starts, keys, kids);
    if (TryStore(t, path[level - 1], p)) {
        if (lo + pages.size() == p.keys.size())
            FixParents(t, path, slots, level - 1);
    } else if (level - 1 == 0) {
        Split(t, path, slots, 0, kNoSplitPoint);
    } else {
        Spread(t, path, slots, level - 1);
    }
}

bool CdxFile::Gather(const Tree &t, const std::vector<std::uint32_t> &pages,
                     std::vector<Node *> &nodes, std::uint32_t &before, std::uint32_t &after)
{
    const bool leaf = Load(t, pages.front()).Leaf();
    nodes.clear();
    for (std::size_t i = 0; i < pages.size(); ++i) {
        Node &n = Load(t, pages[i]);
        if (n.Leaf() != leaf || (i > 0 && n.left != pages[i - 1]) ||
            (i + 1 < pages.size() && n.right != pages[i + 1]) ||
            std::find(pages.begin(), pages.begin() + std::ptrdiff_t(i), pages[i]) !=
                pages.begin() + std::ptrdiff_t(i))
            Damage("page " + std::to_string(pages[i]) + " is not the neighbour of its siblings");
        if (i == 0)
            before = n.left;
        if (i + 1 == pages.size())
            after = n.right;
        nodes.push_back(&n);
    }
    return leaf;
}

void CdxFile::TakeEntries(const std::vector<Node *> &nodes, std::vector<KeyEntry> &keys,
                          std::vector<std::uint32_t> &kids)
{
    std::size_t count = 0;
    for (const Node *n : nodes)
        count += n->keys.size();
    keys.reserve(count + 1);
    kids.reserve(count + 1);
    for (Node *n : nodes) {
        auto &from = n->keys.Edit();
        keys.insert(keys.end(), std::make_move_iterator(from.begin()),
                    std::make_move_iterator(from.end()));
        kids.insert(kids.end(), n->child.begin(), n->child.end());
        from.clear();
        n->child.clear();
    }
}

CdxFile::Node &CdxFile::NewPage(const Tree &t, std::uint32_t off)
{
    auto &slot = cache_[off];
    slot = std::make_unique<Node>();
    slot->tree = t.header;
    return *slot;
}

void CdxFile::Refill(const Tree &t, const std::vector<std::uint32_t> &pages,
                     const std::vector<Node *> &nodes, std::uint32_t before, std::uint32_t after,
                     bool leaf, const std::vector<int> &frees,
                     const std::vector<std::size_t> &starts, std::vector<KeyEntry> &keys,
                     std::vector<std::uint32_t> &kids)
{
    // Each page takes its piece of the entries; the pieces were cut to fit
    // (and each page is checked again as it is written out).
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::size_t a = starts[i], b = i + 1 < starts.size() ? starts[i + 1] : keys.size();
        Node &n = *nodes[i];
        n.attr = leaf ? 2 : 0;
        n.left = i ? pages[i - 1] : before;
        n.right = i + 1 < pages.size() ? pages[i + 1] : after;
        n.free = frees[i];
        n.keys.Edit().assign(std::make_move_iterator(keys.begin() + std::ptrdiff_t(a)),
                      std::make_move_iterator(keys.begin() + std::ptrdiff_t(b)));
        n.child.clear();
        if (!leaf)
            n.child.assign(kids.begin() + std::ptrdiff_t(a), kids.begin() + std::ptrdiff_t(b));
        if (n.keys.empty() || (leaf ? n.free < 0 : n.keys.size() > InteriorMax(t.keyLength)))
            throw EXbaseError("Cannot split an index page of \"" + path_ + "\"");
        pending_[pages[i]] = t;
    }
}

void CdxFile::Consolidate(const Tree &t, std::vector<std::uint32_t> &path,
                          std::vector<std::size_t> &slots, std::size_t level)
{
    // After keys went: when the page and its neighbours under the same
    // parent hold no more than one page fewer can, they go into one page
    // fewer, evenly; the last page leaves the tree.
    Node &p = Load(t, path[level - 1]);
    const auto [lo, hi] = NeighbourSlots(slots[level - 1], p.child.size());
    if (hi == lo)
        return;
    std::vector<std::uint32_t> pages(p.child.begin() + std::ptrdiff_t(lo),
                                     p.child.begin() + std::ptrdiff_t(hi) + 1);
    std::vector<Node *> nodes;
    std::uint32_t before = kNone, after = kNone;
    const bool leaf = Gather(t, pages, nodes, before, after);
    std::vector<KeyEntry> keys;
    std::vector<std::uint32_t> kids;
    // Copies: when they do not go into fewer pages the pages stay whole.
    for (const Node *n : nodes) {
        keys.insert(keys.end(), n->keys.begin(), n->keys.end());
        kids.insert(kids.end(), n->child.begin(), n->child.end());
    }
    const Pieces pieces(keys, leaf, t.keyLength, t.pad);
    const std::vector<std::size_t> starts = pieces.Cut(pages.size() - 1);
    if (starts.empty() || starts.size() >= pages.size())
        return;
    const std::uint32_t gone = pages.back();
    pages.resize(starts.size());
    nodes.resize(starts.size());
    if (after != kNone) {
        Node &r = Load(t, after);
        r.left = pages.back();
        Store(t, after, r);
    }
    Refill(t, pages, nodes, before, after, leaf, FreeBytes(pieces, starts, keys.size(), leaf),
           starts, keys, kids);
    for (std::size_t i = 0; i < pages.size(); ++i)
        p.keys.Set(lo + i, nodes[i]->keys.back());
    cache_.erase(gone); // out of the tree: not written either
    pending_.erase(gone);
    p.keys.Erase(lo + pages.size());
    p.child.erase(p.child.begin() + std::ptrdiff_t(lo + pages.size()));
    Store(t, path[level - 1], p);
    if (lo + pages.size() == p.keys.size())
        FixParents(t, path, slots, level - 1);
}

void CdxFile::TreeInsert(const Tree &t, const KeyEntry &e)
{
    std::vector<std::uint32_t> path;
    std::vector<std::size_t> slots;
    Descend(t, e.key, e.recno, path, slots);
    std::size_t level = path.size() - 1;
    Node &leaf = Load(t, path[level]);
    std::size_t s = slots[level];
    if (s < leaf.keys.size() && Compare(leaf.keys[s], e.key, e.recno) == 0)
        return; // already there
    // An entry that falls between two leaves (after the last key of the
    // left one, before the first of this one) goes to the end of the left
    // leaf while it has room, so that entries coming in key order fill
    // their pages.
    if (s == 0 && leaf.left != kNone && AppendToLeft(t, e, leaf.left))
        return;
    // Room enough, as the page's free bytes tell: in it goes, and the page
    // is written out when the write ends.
    if (leaf.free >= 0) {
        const int cost = InsertCost(leaf, s, e, t.keyLength, t.pad);
        if (cost <= leaf.free) {
            leaf.keys.Insert(s, e);
            leaf.free -= cost;
            pending_[path[level]] = t;
            if (s + 1 == leaf.keys.size())
                FixParents(t, path, slots, level);
            return;
        }
    }
    // How the page splits when the entry does not fit: in key order (at the
    // end of the tree, or at the end of a run of equal keys on a page that
    // holds little else: the record numbers of a run ascend as records are
    // appended, so its next entries come here too) right after the entry,
    // so that the part left behind stays full; on a page of a few long
    // runs in the middle, each half keeping the ends of its runs; else the
    // page spreads its entries over its neighbours, which fills pages
    // evenly whatever the order the keys come in.
    const bool ordered = (s == leaf.keys.size() && leaf.right == kNone) ||
                         (s > 0 && leaf.keys[s - 1].key == e.key && FewKeys(leaf, 2));
    const bool runs = FewKeys(leaf, kFewRuns);
    leaf.keys.Insert(s, e);
    if (TryStore(t, path[level], leaf)) {
        if (s + 1 == leaf.keys.size())
            FixParents(t, path, slots, level);
    } else if (ordered || runs || level == 0) {
        Split(t, path, slots, level, ordered ? s : kNoSplitPoint);
    } else {
        Spread(t, path, slots, level);
    }
}

bool CdxFile::AppendToLeft(const Tree &t, const KeyEntry &e, std::uint32_t leftOff)
{
    Node &l = Load(t, leftOff);
    if (!l.Leaf() || l.keys.empty() || Compare(l.keys.back(), e.key, e.recno) >= 0)
        return false;
    int cost = 0;
    if (l.free >= 0) {
        cost = InsertCost(l, l.keys.size(), e, t.keyLength, t.pad);
        if (cost > l.free)
            return false;
    } else {
        l.keys.PushBack(e);
        const bool fits = LeafSize(l.keys, 0, l.keys.size(), t.keyLength, t.pad) <= kCdxPage;
        l.keys.PopBack();
        if (!fits)
            return false;
    }
    std::vector<std::uint32_t> path;
    std::vector<std::size_t> slots;
    const KeyEntry &last = l.keys.back();
    Descend(t, last.key, last.recno, path, slots);
    if (path.back() != leftOff || slots.back() + 1 != l.keys.size())
        return false;
    const int free = l.free;
    l.keys.PushBack(e);
    if (free >= 0) {
        l.free = free - cost;
        pending_[leftOff] = t;
    } else {
        Store(t, leftOff, l);
    }
    FixParents(t, path, slots, path.size() - 1);
    return true;
}

bool CdxFile::TreeRemove(const Tree &t, std::string_view key, std::uint32_t recno)
{
    std::vector<std::uint32_t> path;
    std::vector<std::size_t> slots;
    Descend(t, key, recno, path, slots);
    std::size_t level = path.size() - 1;
    Node &leaf = Load(t, path[level]);
    std::size_t s = slots[level];
    if (s >= leaf.keys.size() || Compare(leaf.keys[s], key, recno) != 0)
        return false;
    leaf.keys.Erase(s);
    // Empty pages leave the tree (their space is not used again until the
    // index is rebuilt); the root stays, as an empty leaf at worst.
    while (level > 0 && Load(t, path[level]).keys.empty()) {
        Node &n = Load(t, path[level]);
        if (n.left != kNone) {
            Node &l = Load(t, n.left);
            l.right = n.right;
            Store(t, n.left, l);
        }
        if (n.right != kNone) {
            Node &r = Load(t, n.right);
            r.left = n.left;
            Store(t, n.right, r);
        }
        cache_.erase(path[level]); // out of the tree: not written either
        pending_.erase(path[level]);
        Node &p = Load(t, path[level - 1]);
        std::size_t ps = slots[level - 1];
        p.keys.Erase(ps);
        p.child.erase(p.child.begin() + std::ptrdiff_t(ps));
        --level;
        s = ps;
    }
    Node &n = Load(t, path[level]);
    if (level == 0 && n.keys.empty()) {
        n = Node(); // an empty root is an empty root leaf
    }
    Store(t, path[level], n);
    if (!n.keys.empty() && s == n.keys.size())
        FixParents(t, path, slots, level);
    // A page left less than two thirds full goes together with its
    // neighbours when they fit in one page fewer.
    if (level > 0 && !n.keys.empty()) {
        const bool low = n.Leaf() ? 3 * (kCdxPage - 24 - std::size_t(n.free)) < 2 * (kCdxPage - 24)
                                  : 3 * n.keys.size() < 2 * InteriorMax(t.keyLength);
        if (low)
            Consolidate(t, path, slots, level);
    }
    return true;
}

CdxFile::Node *CdxFile::Hinted(const Tree &t, std::uint32_t &off)
{
    auto h = hint_.find(t.root);
    if (h == hint_.end())
        return nullptr;
    Node *n = Kept(h->second);
    if (!n || n->tree != t.header || !n->Leaf() || n->keys.empty())
        return nullptr;
    off = h->second;
    return n;
}

bool CdxFile::TreeSeekGE(const Tree &t, std::string_view key, std::uint32_t recno, KeyEntry &out)
{
    // Stepping through an order asks for the entry after the last one, so
    // the leaf that answered last time, or its right neighbour, is tried
    // before the descent from the root.
    std::uint32_t off = 0;
    std::size_t s = 0;
    bool placed = false;
    if (Node *h = Hinted(t, off); h && Compare(h->keys.front(), key, recno) <= 0) {
        if (Compare(h->keys.back(), key, recno) >= 0) {
            s = LowerBound(*h, key, recno);
            placed = true;
        } else if (h->right == kNone) {
            CheckEnd(t, off, true);
            return false; // past the last entry
        } else {
            Node *c = Kept(h->right);
            if (c && c->tree == t.header && c->Leaf() && !c->keys.empty() &&
                Compare(c->keys.back(), key, recno) >= 0) {
                off = h->right;
                s = LowerBound(*c, key, recno);
                placed = true;
            }
        }
    }
    if (!placed) {
        std::vector<std::uint32_t> path;
        std::vector<std::size_t> slots;
        Descend(t, key, recno, path, slots);
        off = path.back();
        s = slots.back();
    }
    // Every step of a walk moves on: pages to the right, each linked back
    // to the one before, never more of them than the file holds, and an
    // answer at or after what was asked.
    const std::uint64_t limit = PageLimit();
    for (std::uint64_t steps = 0;; ++steps) {
        Node &n = Load(t, off);
        if (s < n.keys.size()) {
            if (Compare(n.keys[s], key, recno) < 0)
                Damage("keys out of order at page " + std::to_string(off));
            out = n.keys[s];
            hint_[t.root] = off;
            return true;
        }
        if (n.right == kNone) {
            CheckEnd(t, off, true);
            return false;
        }
        if (steps > limit)
            Damage("the leaves go round in a circle");
        Sibling(t, off, n.right, true);
        off = n.right;
        s = 0;
    }
}

bool CdxFile::TreeSeekLE(const Tree &t, std::string_view key, std::uint32_t recno, KeyEntry &out)
{
    std::uint32_t off = 0;
    std::size_t s = 0;
    Node *n = nullptr;
    if (Node *h = Hinted(t, off); h && Compare(h->keys.back(), key, recno) >= 0) {
        if (Compare(h->keys.front(), key, recno) <= 0) {
            n = h;
        } else if (h->left == kNone) {
            CheckEnd(t, off, false);
            return false; // before the first entry
        } else {
            Node *c = Kept(h->left);
            if (c && c->tree == t.header && c->Leaf() && !c->keys.empty() &&
                Compare(c->keys.front(), key, recno) <= 0) {
                off = h->left;
                n = c;
            }
        }
        if (n)
            s = LowerBound(*n, key, recno);
    }
    if (!n) {
        std::vector<std::uint32_t> path;
        std::vector<std::size_t> slots;
        Descend(t, key, recno, path, slots);
        off = path.back();
        n = &Load(t, off);
        s = slots.back();
    }
    if (s < n->keys.size() && Compare(n->keys[s], key, recno) == 0) {
        out = n->keys[s];
        hint_[t.root] = off;
        return true;
    }
    const std::uint64_t limit = PageLimit();
    for (std::uint64_t steps = 0;; ++steps) {
        if (s > 0) {
            if (Compare(n->keys[s - 1], key, recno) > 0)
                Damage("keys out of order at page " + std::to_string(off));
            out = n->keys[s - 1];
            hint_[t.root] = off;
            return true;
        }
        if (n->left == kNone) {
            CheckEnd(t, off, false);
            return false;
        }
        if (steps > limit)
            Damage("the leaves go round in a circle");
        const std::uint32_t from = off;
        off = n->left;
        n = &Sibling(t, from, off, false);
        s = n->keys.size();
    }
}

std::vector<KeyEntry> CdxFile::TreeEntries(const Tree &t)
{
    std::vector<KeyEntry> out;
    std::uint32_t off = t.root;
    for (int guard = 0; guard < 64; ++guard) {
        Node &n = Load(t, off);
        if (n.Leaf())
            break;
        if (n.child.empty())
            Damage("empty interior page " + std::to_string(off));
        off = n.child.front();
    }
    const std::uint64_t limit = PageLimit();
    std::uint64_t pages = 0;
    std::uint32_t from = kNone;
    while (off != kNone) {
        Node &n = from == kNone ? Load(t, off) : Sibling(t, from, off, true);
        if (!n.Leaf())
            Damage("leaf chain at page " + std::to_string(off));
        for (const KeyEntry &k : n.keys) {
            if (!out.empty() && !Less(out.back(), k))
                Damage("keys out of order at page " + std::to_string(off));
            out.push_back(k);
        }
        from = off;
        off = n.right;
        if (++pages > limit)
            Damage("the leaves go round in a circle");
    }
    CheckEnd(t, from, true);
    return out;
}

namespace {

// The entries of a run in key order: record numbers and, per entry, its
// place in the run (sorted on the first eight key bytes first, which
// settle most comparisons, then on the rest and the record number).
std::vector<std::uint32_t> SortRun(const KeyRun &run, int keyLength)
{
    const std::size_t n = run.recnos.size();
    const std::size_t kl = std::size_t(keyLength);
    // The first sixteen key bytes as two numbers settle most comparisons.
    struct Item {
        std::uint64_t head, next;
        std::uint32_t recno, at;
    };
    auto word = [&](const unsigned char *k, std::size_t from) {
        std::uint64_t h = 0;
        for (std::size_t b = from; b < from + 8; ++b)
            h = (h << 8) | (b < kl ? k[b] : 0);
        return h;
    };
    std::vector<Item> items(n);
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char *k = reinterpret_cast<const unsigned char *>(run.keys.data() + i * kl);
        items[i] = Item{word(k, 0), word(k, 8), run.recnos[i], std::uint32_t(i)};
    }
    const char *keys = run.keys.data();
    std::sort(items.begin(), items.end(), [&](const Item &a, const Item &b) {
        if (a.head != b.head)
            return a.head < b.head;
        if (a.next != b.next)
            return a.next < b.next;
        if (kl > 16) {
            const int c = std::memcmp(keys + a.at * kl + 16, keys + b.at * kl + 16, kl - 16);
            if (c != 0)
                return c < 0;
        }
        return a.recno < b.recno;
    });
    std::vector<std::uint32_t> order(n);
    for (std::size_t i = 0; i < n; ++i)
        order[i] = items[i].at;
    return order;
}

} // namespace

void CdxFile::Build(const Tree &t, const KeyRun &run)
{
    const std::size_t n = run.recnos.size();
    if (n == 0) {
        Store(t, t.root, Node());
        return;
    }
    const int kl = t.keyLength;
    const std::vector<std::uint32_t> order = SortRun(run, kl);
    auto key = [&](std::size_t i) {
        return std::string_view(run.keys.data() + std::size_t(order[i]) * std::size_t(kl),
                                std::size_t(kl));
    };
    auto recno = [&](std::size_t i) { return run.recnos[order[i]]; };
    // What each entry stores, compressed against the one before it.
    std::vector<std::uint8_t> trail(n), dup(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string_view k = key(i);
        const int common = i > 0 ? CommonPrefix(key(i - 1), k) : 0;
        if (common == kl) {
            trail[i] = trail[i - 1];
            dup[i] = std::uint8_t(kl - trail[i]);
            continue;
        }
        trail[i] = std::uint8_t(TrailOf(k, t.pad));
        dup[i] = i == 0 ? 0 : std::uint8_t(std::min({common, kl - trail[i], kl - trail[i - 1]}));
    }
    // Leaves, filled as far as they go.
    std::vector<std::size_t> starts;
    for (std::size_t first = 0; first < n;) {
        starts.push_back(first);
        std::uint32_t maxRec = recno(first);
        std::size_t stored = std::size_t(kl - trail[first]);
        std::size_t last = first + 1;
        for (; last < n; ++last) {
            const std::uint32_t mr = std::max(maxRec, recno(last));
            const std::size_t st = stored + std::size_t(kl - dup[last] - trail[last]);
            if (24 + (last - first + 1) * std::size_t(BitsFor(kl, mr).nb) + st > kCdxPage)
                break;
            maxRec = mr;
            stored = st;
        }
        first = last;
    }
    const std::size_t leaves = starts.size();
    // One leaf is the root; more go to the end of the file in one go.
    std::vector<std::uint32_t> offs(leaves, t.root);
    if (leaves > 1)
        for (auto &o : offs)
            o = Allocate();
    std::string out(leaves > 1 ? leaves * kCdxPage : 0, '\0');
    std::vector<Node> level;
    for (std::size_t l = 0; l < leaves; ++l) {
        const std::size_t first = starts[l], last = l + 1 < leaves ? starts[l + 1] : n;
        std::uint32_t maxRec = 0;
        for (std::size_t i = first; i < last; ++i)
            maxRec = std::max(maxRec, recno(i));
        const LeafBits b = BitsFor(kl, maxRec);
        unsigned char page[kCdxPage] = {};
        PutLE16(page, std::uint16_t(leaves == 1 ? 3 : 2));
        PutLE16(page + 2, std::uint16_t(last - first));
        PutLE32(page + 4, l > 0 && leaves > 1 ? offs[l - 1] : kNone);
        PutLE32(page + 8, l + 1 < leaves ? offs[l + 1] : kNone);
        PutLayout(page, b);
        std::size_t end = kCdxPage;
        for (std::size_t i = first; i < last; ++i) {
            const int d = i == first ? 0 : dup[i];
            const std::size_t st = std::size_t(kl - d - trail[i]);
            end -= st;
            std::memcpy(page + end, key(i).data() + d, st);
            const std::uint64_t v =
                recno(i) | (std::uint64_t(d) << b.rb) | (std::uint64_t(trail[i]) << (b.rb + b.db));
            unsigned char *e = page + 24 + (i - first) * std::size_t(b.nb);
            for (int j = 0; j < b.nb; ++j)
                e[j] = std::uint8_t((v >> (8 * j)) & 0xFF);
        }
        PutLE16(page + 12, std::uint16_t(end - (24 + (last - first) * std::size_t(b.nb))));
        if (leaves == 1) {
            // The root, written as every page of a write is, at its end.
            Node root;
            std::string problem;
            if (!Decode(page, kl, t.pad, root, problem))
                throw EXbaseError("Index page overflow in \"" + path_ + "\"");
            root.tree = t.header;
            Store(t, t.root, root);
            return;
        }
        std::memcpy(out.data() + l * kCdxPage, page, kCdxPage);
        Node up;
        up.keys.PushBack(KeyEntry{std::string(key(last - 1)), recno(last - 1)});
        level.push_back(std::move(up));
    }
    std::uint64_t base = offs.front();
    WritePages(out.data(), out.size(), base);
    // The levels above, from the greatest entry of each page below.
    std::vector<std::uint32_t> below = offs;
    const std::size_t fan = InteriorMax(kl);
    for (;;) {
        std::vector<Node> next;
        Node up;
        up.attr = 0;
        for (std::size_t i = 0; i < level.size(); ++i) {
            if (up.keys.size() == fan)
                next.push_back(std::move(up)), up = Node(), up.attr = 0;
            up.keys.PushBack(level[i].keys.back());
            up.child.push_back(below[i]);
        }
        next.push_back(std::move(up));
        if (next.size() == 1) {
            Node &r = next.front();
            r.attr = 1;
            r.left = r.right = kNone;
            Store(t, t.root, r);
            return;
        }
        std::vector<std::uint32_t> at(next.size());
        for (auto &o : at)
            o = Allocate();
        std::string pages(next.size() * kCdxPage, '\0');
        for (std::size_t i = 0; i < next.size(); ++i) {
            Node &nd = next[i];
            nd.left = i ? at[i - 1] : kNone;
            nd.right = i + 1 < next.size() ? at[i + 1] : kNone;
            if (!Encode(nd, kl, t.pad,
                        reinterpret_cast<unsigned char *>(pages.data()) + i * kCdxPage))
                throw EXbaseError("Index page overflow in \"" + path_ + "\"");
        }
        WritePages(pages.data(), pages.size(), at.front());
        level = std::move(next);
        below = std::move(at);
    }
}

// ---------------------------------------------------------------- public

int CdxFile::AddTag(const std::string &rawName, const std::string &expression, int keyLength,
                    bool numeric, KeyRun run, const std::string &forExpression)
{
    std::string name = txt::UpperCase(rawName);
    if (name.empty() || name.size() > std::size_t(dirKeyLength_))
        throw EXbaseError("Bad tag name \"" + rawName + "\"");
    for (auto &t : tags_)
        if (t.name == name)
            throw EXbaseError("The tag " + name + " exists already");
    if (keyLength < 1 || keyLength > 240)
        throw EXbaseError("The key of tag " + name + " is " + std::to_string(keyLength) +
                          " bytes long; at most 240 are allowed");
    const char pad = numeric ? '\0' : ' ';
    if (run.width != keyLength && !run.recnos.empty()) {
        // Keys of another length are cut or padded to the tag's.
        std::string fitted(run.recnos.size() * std::size_t(keyLength), pad);
        const std::size_t w = std::size_t(run.width), kl = std::size_t(keyLength);
        for (std::size_t i = 0; i < run.recnos.size(); ++i)
            std::memcpy(fitted.data() + i * kl, run.keys.data() + i * w, std::min(w, kl));
        run.keys = std::move(fitted);
    }
    run.width = keyLength;
    if (run.keys.size() != run.recnos.size() * std::size_t(keyLength))
        throw EXbaseError("Keys of the wrong length for tag " + name);
    Section write(*this, true);
    {
        CdxTag tag;
        tag.name = name;
        tag.expression = expression;
        tag.forExpression = forExpression;
        tag.keyLength = keyLength;
        tag.numeric = numeric;
        tag.header = Allocate();
        Allocate();
        tag.root = Allocate();
        WriteHeader(tag.header, tag.root, keyLength, forExpression.empty() ? 0x60 : 0x68,
                    expression, forExpression);
        Tree t{tag.header, tag.root, keyLength, pad};
        Build(t, run);
        std::string dirKey = name;
        dirKey.resize(std::size_t(dirKeyLength_), ' ');
        TreeInsert(DirectoryTree(), KeyEntry{dirKey, tag.header});
        tags_.push_back(std::move(tag));
    }
    write.End();
    return int(tags_.size()) - 1;
}

void CdxFile::Insert(int tag, std::string_view key, std::uint32_t recno)
{
    Tree t = TreeOf(tag);
    Section write(*this, true);
    Change([&] { TreeInsert(t, KeyEntry{Fit(t, key), recno}); });
    write.End();
}

bool CdxFile::Remove(int tag, std::string_view key, std::uint32_t recno)
{
    Tree t = TreeOf(tag);
    Section write(*this, true);
    bool ok = false;
    Change([&] { ok = TreeRemove(t, Fit(t, key), recno); });
    write.End();
    return ok;
}

void CdxFile::Warm(const std::vector<std::pair<int, std::string_view>> &keys, std::uint32_t recno)
{
    warmKeys_.clear();
    if (mode_ == OpenMode::Exclusive || depth_ != 0 || damaged_ || keys.empty())
        return;
    for (const auto &[tag, key] : keys)
        warmKeys_.emplace_back(tag, key);
    warmRecno_ = recno;
    WarmKept();
}

void CdxFile::WarmKept()
{
    bool result = false;
    try {
        ReadWithoutLock(
            [&] {
                std::vector<std::uint32_t> path;
                std::vector<std::size_t> slots;
                for (const auto &[tag, key] : warmKeys_) {
                    if (tag < 0 || std::size_t(tag) >= tags_.size())
                        continue; // kept from before the tags changed
                    const Tree t = TreeOf(tag);
                    Descend(t, Fit(t, key), warmRecno_, path, slots);
                }
                return true;
            },
            result);
    } catch (const EXbaseError &) {
        // The write reads what it needs under the lock.
    }
}

bool CdxFile::SeekGE(int tag, std::string_view key, std::uint32_t recno, KeyEntry &out)
{
    Tree t = TreeOf(tag);
    return Read([&]() { return TreeSeekGE(t, key, recno, out); });
}

bool CdxFile::SeekLE(int tag, std::string_view key, std::uint32_t recno, KeyEntry &out)
{
    Tree t = TreeOf(tag);
    return Read([&]() { return TreeSeekLE(t, key, recno, out); });
}

std::vector<KeyEntry> CdxFile::Entries(int tag)
{
    Tree t = TreeOf(tag);
    Section read(*this, false);
    std::vector<KeyEntry> out = TreeEntries(t);
    read.End();
    return out;
}

std::string CdxFile::Verify(int tag)
{
    Tree t = TreeOf(tag);
    std::string problem;
    try {
        Section read(*this, false);
        // Walk every level from the left, checking the sibling chains (each
        // ends with the page the last children lead to), the order of the
        // keys and that each parent key is its child's last.
        std::uint32_t first = t.root, last = t.root;
        bool any = false;
        KeyEntry prevLeaf;
        for (int depth = 0; depth < 64 && problem.empty(); ++depth) {
            Node &head = Load(t, first);
            std::uint32_t off = first, prevOff = kNone;
            while (off != kNone && problem.empty()) {
                Node &n = Load(t, off);
                if (n.left != prevOff)
                    problem = "left link of page " + std::to_string(off);
                for (std::size_t i = 1; i < n.keys.size() && problem.empty(); ++i)
                    if (!Less(n.keys[i - 1], n.keys[i]))
                        problem = "key order in page " + std::to_string(off);
                if (!n.Leaf()) {
                    for (std::size_t i = 0; i < n.keys.size() && problem.empty(); ++i) {
                        Node &c = Load(t, n.child[i]);
                        if (c.keys.empty() || c.keys.back().key != n.keys[i].key ||
                            c.keys.back().recno != n.keys[i].recno)
                            problem = "parent key in page " + std::to_string(off);
                    }
                } else {
                    if (n.keys.empty() && off != t.root)
                        problem = "empty leaf " + std::to_string(off);
                    for (auto &k : n.keys) {
                        if (any && !Less(prevLeaf, k))
                            problem = "leaf order at page " + std::to_string(off);
                        prevLeaf = k;
                        any = true;
                    }
                }
                prevOff = off;
                off = n.right;
            }
            if (problem.empty() && prevOff != last)
                problem = "the pages of a level end at page " + std::to_string(prevOff) +
                          ", not at page " + std::to_string(last);
            if (head.Leaf() || !problem.empty())
                break;
            first = head.child.front();
            const Node &tail = Load(t, last);
            if (tail.Leaf() || tail.child.empty()) {
                problem = "the levels of the tree end unevenly at page " + std::to_string(last);
                break;
            }
            last = tail.child.back();
        }
    } catch (const std::exception &e) {
        problem = e.what();
    }
    return problem;
}

} // namespace xb
