// Independent checks: Debian's dbfread reads our tables, pgdbf converts them,
// and our engine reads a table written by python3-dbf.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/files.h"
#include "xbtestutil.h"

using namespace xb;
using testsupport::RunProgram;
using xbtest::TempDir;

namespace {

// An unset variable and one set to an empty string both fall back to the system interpreter.
std::string Python()
{
    const char *p = std::getenv("TARROW_PYTHON");
    return p && *p ? p : "/usr/bin/python3";
}

// The environment variable names the root of the source tree, so the test directory is appended to
// it; XB_CHECK_DIR already names the directory holding the scripts.
std::string Script(const std::string &name)
{
    const char *src = std::getenv("TARROW_SOURCE_DIR");
    if (src && *src)
        return std::string(src) + "/tests/platform/xbase/" + name;
    return std::string(XB_CHECK_DIR) + "/" + name;
}

std::string Hex(const std::string &s)
{
    static const char *d = "0123456789abcdef";
    std::string h;
    // The byte must be unsigned: where char is signed, 0xe9 would be negative and index in front
    // of the digit table. As it is, 0xe9 gives "e9".
    for (unsigned char c : s) {
        h.push_back(d[c >> 4]);
        h.push_back(d[c & 15]);
    }
    return h;
}

// The dump line dbfread should give for the record the cursor stands on.
std::string ExpectedLine(Cursor &c, bool deleted)
{
    std::string line = deleted ? "D" : "L";
    for (const auto &f : c.Fields()) {
        line += "|" + f.name + "=";
        switch (f.type) {
        case 'N': {
            // Only an all-blank number becomes None. A stored 0 has a digit in its raw text and
            // gives "0".
            std::string raw = c.GetString(f.name);
            line += c.IsEmpty(f.name) && raw.find_first_not_of(' ') == std::string::npos
                        ? "None"
                        : std::to_string(c.GetInteger(f.name));
            break;
        }
        case 'L': {
            // The full string keeps the blank of an unset logical, which GetLogical alone could
            // not tell from false.
            std::string raw = c.GetFullString(f.name);
            line += raw == " " ? "None" : (c.GetLogical(f.name) ? "True" : "False");
            break;
        }
        case 'M': {
            std::string m = c.GetMemo(f.name);
            line += m.empty() ? "None" : Hex(m);
            break;
        }
        default: line += Hex(c.GetString(f.name));
        }
    }
    return line;
}

} // namespace

// Builds three records whose positions the tests rely on: 1 and 3 are live, 2 is deleted.
class XbCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        TableFile::Create(dir.File("maildata.dbf"), xbtest::MailFields());
        xbtest::OpenOn(c, dir.Path(), "maildata");
        std::string high;
        for (int b = 0x80; b <= 0xFF; ++b)
            high.push_back(static_cast<char>(b));
        std::string longMemo;
        for (int i = 0; i < 40; ++i)
            longMemo += "Received: line " + std::to_string(i) + "\r\n";
        xbtest::AddMail(c, 1, "Work", "In Box", "Ann <ann@x.org>", "Caf\xe9 " + high.substr(0, 60));
        // A memo replaced outside an edit goes into the record at once; the logical below needs
        // Edit and Post.
        c.Replace("HEADER", xbMemo, longMemo);       // several blocks
        c.Replace("BODY", xbMemo, high + "\r\nend"); // bytes 0x80-0xFF
        c.Edit();
        c.Replace("NEW", xbLogical, true);
        c.Post();
        xbtest::AddMail(c, 13, "Home", "Trash", "Bob", "gone");
        c.Replace("BODY", xbMemo, "deleted body");
        c.Delete();
        xbtest::AddMail(c, 10, "Work", "Outgoing", "Carl", "");
        c.Edit();
        c.Replace("ONSERVER", xbLogical, false);
        c.Post();
    }

    // Declared before the cursor, so the cursor is destroyed first, while its directory object
    // still exists.
    TempDir dir;
    Cursor c;
};

TEST_F(XbCheck, DbfreadReadsOurTable)
{
    std::string out;
    ASSERT_EQ(RunProgram({Python(), Script("dbfread_dump.py"), dir.File("maildata.dbf")}, out), 0)
        << out;
    std::vector<std::string> lines;
    std::size_t p = 0;
    while (p < out.size()) {
        std::size_t e = out.find('\n', p);
        // Without a final newline e is npos, and substr cuts the huge count to what is left. The
        // next line must then test for npos, since e + 1 would wrap to 0 and start over.
        lines.push_back(out.substr(p, e - p));
        p = e == std::string::npos ? out.size() : e + 1;
    }
    // One header, two live records and one deleted. It must be an ASSERT because the lines are
    // indexed below.
    ASSERT_EQ(lines.size(), 4u) << out;
    std::string fields = "FIELDS";
    for (auto &f : c.Fields())
        fields += " " + f.name + ":" + f.type + ":" + std::to_string(f.length) + ":0";
    EXPECT_EQ(lines[0], fields);
    // Live records first, then the deleted one.
    c.Go(1);
    EXPECT_EQ(lines[1], ExpectedLine(c, false));
    c.Go(3);
    EXPECT_EQ(lines[2], ExpectedLine(c, false));
    // Go does not stop on a deleted record, so ExpectedLine cannot be used here and only the mark
    // and two fields are checked.
    EXPECT_EQ(lines[3].substr(0, 2), "D|");
    EXPECT_NE(lines[3].find("SUBJECT=" + Hex("gone")), std::string::npos);
    EXPECT_NE(lines[3].find("BODY=" + Hex("deleted body")), std::string::npos);
}

TEST_F(XbCheck, PgdbfConvertsOurTable)
{
    c.Close();
    std::string out;
    ASSERT_EQ(RunProgram({"/usr/bin/pgdbf", "-P", "-m", dir.File("maildata.fpt"),
                          dir.File("maildata.dbf")},
                         out),
              0)
        << out;
    EXPECT_NE(out.find("CREATE TABLE maildata"), std::string::npos) << out;
    EXPECT_NE(out.find("Ann <ann@x.org>"), std::string::npos);
    EXPECT_NE(out.find("Received: line 39"), std::string::npos); // memo text came through
    EXPECT_NE(out.find("Carl"), std::string::npos);
    EXPECT_EQ(out.find("deleted body"), std::string::npos); // deleted records are left out
}

TEST(XbCheckForeign, WeReadATableWrittenByPythonDbf)
{
    TempDir dir;
    std::string out;
    ASSERT_EQ(RunProgram({Python(), Script("dbf_write.py"), dir.File("made.dbf")}, out), 0) << out;
    Cursor c;
    xbtest::OpenOn(c, dir.Path(), "made");
    ASSERT_EQ(c.Fields().size(), 4u);
    // RecCount includes the deleted record, QueryRecCount leaves it out.
    EXPECT_EQ(c.RecCount(), 3u);
    EXPECT_EQ(c.QueryRecCount(), 2u); // one deleted
    c.GoTop();
    EXPECT_EQ(c.GetString("NAME"), "Zo\xeb");
    EXPECT_EQ(c.GetInteger("QTY"), 5);
    EXPECT_TRUE(c.GetLogical("FLAG"));
    std::string memo;
    // Gives 40 times 13, or 520 bytes, ending in a blank that the reader must not trim.
    for (int i = 0; i < 40; ++i)
        memo += "line1\r\nline2 ";
    EXPECT_EQ(c.GetMemo("NOTES"), memo);
    c.Skip();
    // Lower-case names check that field lookup ignores letter case.
    EXPECT_EQ(c.GetString("name"), "third");
    EXPECT_EQ(c.GetMemo("notes"), "x");
    EXPECT_FALSE(c.GetLogical("flag"));
    c.Skip();
    EXPECT_TRUE(c.Eof());
    // And we can add to it.
    c.Append();
    c.Replace("NAME", xbCharacter, "ours");
    c.Replace("NOTES", xbMemo, "our memo");
    c.Post();
    // Reopening makes the checks read what reached the files, not what the cursor still held.
    c.Close();
    c.Open();
    c.GoBottom();
    EXPECT_EQ(c.GetString("NAME"), "ours");
    EXPECT_EQ(c.GetMemo("NOTES"), "our memo");
}
