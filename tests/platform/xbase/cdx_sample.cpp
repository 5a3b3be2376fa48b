// Writes a message table with the seven message tags after thousands of
// appends (trees of several levels), edits and deletes into DIR/live, and
// the same table packed into DIR/packed. Beside each index file, one
// TAG.keys file per tag lists what the engine holds: "key recno" per line
// in index order (character keys without trailing blanks, numbers as
// numbers), for the independent check with index_dump.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/xbase/cdx.h"
#include "platform/xbase/xbcursor.h"
#include "tests/platform/xbase/maildata_shape.h"

namespace {

void WriteKeys(const std::string &dir, const std::string &table = "maildata")
{
    xb::Cursor c;
    c.SetDatabaseName(dir);
    c.SetTableName(table);
    c.Open();
    auto *set = dynamic_cast<xb::CdxIndexSet *>(c.File()->Indexes());
    for (int n = 1; n <= set->OrderCount(); ++n) {
        // Orders are numbered from 1, while Tags() and Entries() count from 0.
        const xb::CdxTag &tag = set->File().Tags()[std::size_t(n - 1)];
        std::ofstream out(dir + "/" + tag.name + ".keys", std::ios::binary);
        // The first line of the file gives the kind of key, so that a reader knows whether to
        // compare numbers or text. The entries start on the second line.
        out << (tag.numeric ? "num" : "char") << "\n";
        for (auto &e : set->File().Entries(n - 1)) {
            if (tag.numeric) {
                char buf[64];
                std::snprintf(buf, sizeof buf, "%.15g", xb::DecodeNumericKey(e.key));
                out << buf;
            } else {
                std::string k = e.key;
                // Character keys are padded to the tag's length. A key of blanks only becomes
                // empty, and its line then starts with the separating blank.
                while (!k.empty() && k.back() == ' ')
                    k.pop_back();
                out << k;
            }
            // Keys may hold blanks themselves, as in "In Box 17", so the record number is what
            // follows the last blank on the line.
            out << ' ' << e.recno << "\n";
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: cdx_sample DIR\n");
        return 2;
    }
    const std::string root = argv[1];
    const std::string live = root + "/live", packed = root + "/packed";
    try {
        // Old output has to go first: the copy into the packed folder further down is made without
        // an overwrite option and would fail on files already there.
        std::filesystem::remove_all(live);
        std::filesystem::remove_all(packed);
        std::filesystem::create_directories(live);
        xb::TableFile::Create(live + "/maildata.dbf", xbtest::MailFields());
        xb::Cursor c;
        c.SetDatabaseName(live);
        c.SetTableName("maildata");
        // Tags can be made only on a table opened exclusively. They are made while it is still
        // empty and it is then reopened shared, so the trees grow key by key as records are posted
        // instead of being built in one pass.
        c.SetExclusive(true);
        c.Open();
        for (auto &t : xbtest::kMailTags)
            c.IndexTag(t[0], t[1]);
        c.Close();
        c.SetExclusive(false);
        c.Open();
        // The fixed seed makes repeated runs of one build write the same records. Another compiler
        // may evaluate the operands of + in another order and so draw the random texts
        // differently.
        std::mt19937 rng(2026);
        auto text = [&](int n) {
            std::string s;
            for (int i = 0; i < n; ++i)
                s.push_back(char('a' + rng() % 26));
            return s;
        };
        const char *folders[] = {"In Box", "Trash", "Sent Mail", "Outgoing", "Drafts", "Work"};
        for (int i = 1; i <= 4000; ++i) {
            c.Append();
            c.Replace("STATUS", xb::xbInteger, int(rng() % 16));
            c.Replace("ACCOUNT", xb::xbCharacter, "Account " + std::to_string(rng() % 9));
            c.Replace("MBOX", xb::xbCharacter, folders[rng() % 6]);
            c.Replace("NAME", xb::xbCharacter,
                      text(3 + rng() % 40) + " <" + text(5) + "@example.org>");
            c.Replace("SUBJECT", xb::xbCharacter,
                      (rng() % 4 == 0 ? "Re: " : "") + text(1 + rng() % 70));
            c.Replace("MSG_ID", xb::xbCharacter,
                      "ACCOUNT" + std::to_string(rng() % 9) + text(10 + rng() % 90));
            c.Post();
        }
        for (int i = 0; i < 1500; ++i) {
            // The numbers lie in 1 to 4000 and can repeat, so a pass may land on a record that an
            // earlier one deleted.
            c.Go(1 + rng() % 4000);
            if (c.Eof())
                continue;
            // Every fourth pass deletes, which makes at most 375 deleted records for the pack to
            // remove.
            if (i % 4 == 0) {
                c.Delete();
                continue;
            }
            c.Edit();
            c.Replace("STATUS", xb::xbInteger, int(rng() % 16));
            c.Replace("MBOX", xb::xbCharacter, folders[rng() % 6]);
            if (i % 3 == 0)
                c.Replace("SUBJECT", xb::xbCharacter, "RE: " + text(1 + rng() % 20));
            c.Post();
        }
        c.Close();
        WriteKeys(live);
        // This also copies the .keys files of the live table. WriteKeys replaces them after the
        // pack, which gives the remaining records new numbers.
        std::filesystem::copy(live, packed);
        c.SetDatabaseName(packed);
        c.SetExclusive(true);
        c.Open();
        c.Pack();
        c.Close();
        WriteKeys(packed);

        const std::string wide = root + "/wide";
        std::filesystem::remove_all(wide);
        std::filesystem::create_directories(wide);
        std::vector<xb::FieldDef> f(2);
        f[0].name = "msg_id";
        f[0].type = 'C';
        f[0].length = 128;
        f[1].name = "times";
        f[1].type = 'N';
        f[1].length = 6;
        xb::TableFile::Create(wide + "/wide.dbf", f);
        xb::Cursor w;
        w.SetDatabaseName(wide);
        w.SetTableName("wide");
        w.SetExclusive(true);
        w.Open();
        w.IndexTag("msg_id", "msg_id");
        w.IndexTag("times", "times");
        // 70000 records take the record numbers past 65535, so they no longer fit in 16 bits.
        for (int i = 1; i <= 70000; ++i) {
            w.Append();
            // 7919 and 100003 share no factor and i stays below 100003, so no key comes twice, and
            // the keys arrive out of order: K7919, K15838 and, for i = 13, K2944. The largest
            // product, 554330000, still fits an int.
            w.Replace("MSG_ID", xb::xbCharacter, "K" + std::to_string((i * 7919) % 100003));
            // The values run from -500 to 499, so the numeric keys have both signs, and each value
            // comes 70 times, which gives runs of equal keys.
            w.Replace("TIMES", xb::xbInteger, (i * 31) % 1000 - 500);
            w.Post();
        }
        w.Close();
        WriteKeys(wide, "wide");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "cdx_sample: %s\n", e.what());
        return 1;
    }
    return 0;
}
