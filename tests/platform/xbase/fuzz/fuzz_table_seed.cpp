// Writes the seeds of the table engine's fuzz target into a folder: small
// message tables (table, memo and index file in the target's input form),
// one with a few records and one whose tags have several levels.
#include "platform/xbase/cdx.h"
#include "platform/xbase/xbcursor.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

using namespace xb;

namespace {

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators skip no white space, so every byte of the file arrives. A missing
    // file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void PutLe32(std::string &s, std::uint32_t v)
{
    // The low byte goes first, as the fuzz target reads it: 328 is written as 48 01 00 00 in hex.
    for (int i = 0; i < 4; ++i)
        s.push_back(char((v >> (8 * i)) & 0xFF));
}

void Seed(const std::string &out, int records)
{
    char tmpl[] = "/tmp/fuzz-seed-XXXXXX";
    if (!::mkdtemp(tmpl))
        std::abort();
    const std::string dir = tmpl;
    {
        // The cursor lives only in this block, so it is gone before the three files are read back.
        Cursor c;
        c.SetDatabaseName(dir);
        c.SetTableName("t");
        c.CreateNew();
        c.CreateField("status", 'N', 2, 0);
        c.CreateField("mbox", 'C', 32, 0);
        c.CreateField("subject", 'C', 128, 0);
        c.CreateField("new", 'L', 1, 0);
        c.CreateField("header", 'M', 10, 0);
        c.CreateField("body", 'M', 10, 0);
        c.CreateExec();
        c.SetExclusive(true);
        c.Open();
        c.IndexTag("mbox", "mbox");
        c.IndexTag("subject", "upper(subject)");
        c.IndexTag("status", "status");
        const char *boxes[] = {"In Box", "Trash", "Sent Mail"};
        for (int i = 1; i <= records; ++i) {
            c.Append();
            c.Replace("STATUS", xbInteger, i % 15);
            c.Replace("MBOX", xbCharacter, boxes[i % 3]);
            // Subjects repeat after 17 records and every fourth one is a reply, so the subject tag
            // gets equal keys as well as differing ones.
            c.Replace("SUBJECT", xbCharacter,
                      (i % 4 ? "Subject " : "Re: Subject ") + std::to_string(i % 17));
            c.Replace("NEW", xbLogical, i % 2 == 0);
            c.Replace("HEADER", xbMemo, "From: someone" + std::to_string(i) + "\r\n");
            // Every fifth record keeps an empty body. The others grow with the record number, from
            // 7 letters to 273 in record 39.
            if (i % 5)
                c.Replace("BODY", xbMemo, std::string(std::size_t(i * 7), 'x') + "\r\n");
            c.Post();
            // With 40 records this deletes 9, 18, 27 and 36; the seed of four records has none
            // deleted.
            if (i % 9 == 0)
                c.Delete();
        }
    }
    const std::string dbf = ReadFile(dir + "/t.dbf"), fpt = ReadFile(dir + "/t.fpt"),
                      cdx = ReadFile(dir + "/t.cdx");
    std::string input;
    // Only the table and the memo file get a length; the index is whatever follows them.
    PutLe32(input, std::uint32_t(dbf.size()));
    PutLe32(input, std::uint32_t(fpt.size()));
    input += dbf + fpt + cdx;
    std::ofstream(out, std::ios::binary) << input;
    // rmdir removes only an empty folder, so the files go first.
    for (const char *f : {"/t.dbf", "/t.fpt", "/t.cdx"})
        ::unlink((dir + f).c_str());
    ::rmdir(dir.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_table_seed FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    // The folder must exist already, since an output stream creates files but no folders.
    Seed(folder + "/few", 4);
    Seed(folder + "/levels", 40);
    return 0;
}
