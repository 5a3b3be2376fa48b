// libFuzzer target: any bytes as a message table, its memo file and its
// index file (two little-endian 32-bit lengths, then the table, the memo
// file and the rest as the index). The table is opened, walked in every
// order both ways, counted, sought, every memo read, appended to, edited,
// deleted from, reindexed and packed. Damage may only give the engine's
// error: no crash, no sanitizer report, no hang (libFuzzer's -timeout, and
// a walk that takes more steps than there are records aborts).
#include "platform/xbase/cdx.h"
#include "platform/xbase/xbcursor.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

using namespace xb;

namespace {

std::string &Folder()
{
    static std::string dir = [] {
        char tmpl[] = "/tmp/fuzz-table-XXXXXX";
        if (!::mkdtemp(tmpl))
            std::abort();
        return std::string(tmpl);
    }();
    return dir;
}

void Clear(const std::string &dir)
{
    if (DIR *d = ::opendir(dir.c_str())) {
        while (dirent *e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                ::unlink((dir + "/" + e->d_name).c_str());
        ::closedir(d);
    }
}

void Write(const std::string &path, const std::uint8_t *p, std::size_t n)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        std::abort();
    if (n && ::write(fd, p, n) != ssize_t(n))
        std::abort();
    ::close(fd);
}

std::uint32_t Le32(const std::uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

void Open(Cursor &c, bool exclusive)
{
    c.SetDatabaseName(Folder());
    c.SetTableName("t");
    c.SetExclusive(exclusive);
    c.Open();
}

// Walks one order both ways; more steps than records is a walk that does
// not end.
void Walk(Cursor &c)
{
    const std::uint64_t most = std::uint64_t(c.RecCount()) + 2;
    std::uint64_t n = 0;
    for (c.GoTop(); !c.Eof(); c.Skip())
        if (++n > most)
            std::abort();
    n = 0;
    for (c.GoBottom(); !c.Bof() && !c.Eof(); c.Skip(-1))
        if (++n > most)
            std::abort();
    if (c.Count() > c.RecCount())
        std::abort();
}

template <typename Fn>
void Try(Fn fn)
{
    try {
        fn();
    } catch (const EXbaseError &) {
    } catch (const std::bad_alloc &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 8)
        return 0;
    const std::string &dir = Folder();
    Clear(dir);
    std::size_t dbfLen = Le32(data), fptLen = Le32(data + 4);
    const std::uint8_t *p = data + 8;
    std::size_t left = size - 8;
    dbfLen = std::min(dbfLen, left);
    fptLen = std::min(fptLen, left - dbfLen);
    Write(dir + "/t.dbf", p, dbfLen);
    Write(dir + "/t.fpt", p + dbfLen, fptLen);
    Write(dir + "/t.cdx", p + dbfLen + fptLen, left - dbfLen - fptLen);
    SetLockWait(0);

    Try([] {
        Cursor c;
        Open(c, false);
        for (int order = 0; order <= c.OrderCount(); ++order)
            Try([&] {
                c.SetOrder(order);
                Walk(c);
                if (order)
                    c.Seek("S");
            });
        c.SetOrder(0);
        for (c.GoTop(); !c.Eof(); c.Skip())
            for (const FieldDef &f : c.Fields())
                if (f.type == 'M')
                    Try([&] { c.GetMemo(f.name); });
        Try([&] {
            c.Append();
            for (const FieldDef &f : c.Fields()) {
                if (f.type == 'M')
                    c.Replace(f.name, xbMemo, "a new memo\r\n");
                else if (f.type == 'C')
                    c.Replace(f.name, xbCharacter, "NEW TEXT");
            }
            c.Post();
        });
        Try([&] {
            c.SetOrder(c.OrderCount());
            c.GoTop();
            if (!c.Eof()) {
                c.Edit();
                for (const FieldDef &f : c.Fields())
                    if (f.type == 'C')
                        c.Replace(f.name, xbCharacter, "EDITED");
                c.Post();
                c.Delete();
            }
        });
        for (int order = 0; order <= c.OrderCount(); ++order)
            Try([&] {
                c.SetOrder(order);
                Walk(c);
            });
    });
    Try([] {
        Cursor c;
        Open(c, true);
        c.Reindex();
        Walk(c);
    });
    Try([] {
        Cursor c;
        Open(c, true);
        c.Pack();
        for (int order = 0; order <= c.OrderCount(); ++order) {
            c.SetOrder(order);
            Walk(c);
        }
    });
    return 0;
}
