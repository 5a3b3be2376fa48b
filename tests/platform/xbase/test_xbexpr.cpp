// The expression language over a small fixture of messages: every filter
// and key expression the program builds, errors, and the literal quoting.
#include <gtest/gtest.h>

#include <set>

#include "xbtestutil.h"

using namespace xb;
using xbtest::TempDir;

namespace {

// One row of the fixture table. The strings are stored in blank-padded fields, so the expected
// results below depend on trailing blanks as well as on the text.
struct Msg {
    int status;
    const char *account, *mbox, *name, *subject;
    // A deleted row keeps its record number, so the rows after it are not renumbered.
    bool deleted;
};

// Record numbers are the positions in this list, from 1.
const Msg kMsgs[] = {
    {1, "Work", "In Box", "Ann <ann@x.org>", "Hello", false},     // 1
    {13, "Work", "Trash", "Bob <bob@y.com>", "Re: RE: x", false}, // 2
    {0, "Home", "In Box", "Carl", "budget", false},               // 3
    {13, "Home", "Trash", "Dora", "Re: budget", false},           // 4
    {10, "Work2", "Outgoing", "ann@x.org", "RE: Hello", true},    // 5 (deleted)
    {14, "Work2", "Sent Mail", "eve", "Hi", false},               // 6
    {3, "work", "Folder A", "frank", "In Box test", false},       // 7
    {10, "Work", "Outgoing", "g", "queued", false},               // 8
    {1, "Work2", "In Box", "Hank", "ANN's note", false},          // 9
};

// GoogleTest builds a new fixture object for each test, so the table is filled anew and a query
// left on the cursor by one test does not reach the next.
class XbExpr : public ::testing::Test {
protected:
    void SetUp() override
    {
        TableFile::Create(dir.File("maildata.dbf"), xbtest::MailFields());
        xbtest::OpenOn(c, dir.Path(), "maildata");
        // Appending in list order is what makes record numbers equal list positions; inserting a
        // row in the middle of kMsgs shifts the numbers expected in the tests.
        for (const auto &m : kMsgs) {
            xbtest::AddMail(c, m.status, m.account, m.mbox, m.name, m.subject);
            if (m.deleted)
                c.Delete();
        }
    }

    // Runs the query on the shared cursor and collects the record numbers it visits. A set hides
    // repeats, so its size is compared with QueryRecCount(): a record visited twice would make the
    // set smaller than the count. The query stays on the cursor afterwards.
    std::set<std::uint32_t> Matches(const std::string &q)
    {
        c.Query(q);
        std::set<std::uint32_t> got;
        for (c.GoTop(); !c.Eof(); c.Skip())
            got.insert(c.RecNo());
        EXPECT_EQ(got.size(), c.QueryRecCount()) << q;
        return got;
    }

    // Evaluates against the raw record image rather than the cursor's position, so an active query
    // has no influence. The number is passed twice: once to read the image, once as the value
    // RECNO() yields.
    std::string Key(const std::string &expr, std::uint32_t recno)
    {
        Expr e = Expr::Compile(expr, c.Fields());
        std::string img;
        EXPECT_TRUE(c.File()->ReadRecord(recno, img));
        return e.EvalKey(EvalContext{img, recno});
    }

    // Members are destroyed in reverse order, so the cursor goes before the directory its files
    // live in; keep dir declared first.
    TempDir dir;
    Cursor c;
};

} // namespace

TEST_F(XbExpr, FiltersTheProgramBuilds)
{
    // Text equality asks whether the left side begins with the right. "WORK" therefore takes Work
    // and Work2, while "WORK " needs a blank in fifth place and drops Work2. "In Box " still
    // matches because the field is padded, but "In Bo " meets the x of "In Box". Record 5 is
    // deleted and appears in no result, even for status=10 or the blank query.
    const struct {
        const char *query;
        std::set<std::uint32_t> want;
    } cases[] = {
        {"STATUS<13", {1, 3, 7, 8, 9}},
        {"STATUS<13.and.mbox=\"In Box\"", {1, 3, 9}},
        // account condition of the tree: every account beginning with the name
        {"Upper(ACCOUNT)=\"WORK\".and.STATUS<13.and.mbox=\"In Box\"", {1, 9}},
        // account condition of the selector: that account only
        {"Upper(ACCOUNT)=\"WORK \".and.STATUS<13", {1, 7, 8}},
        {"status=1", {1, 9}},
        {"status=11", {}},
        {"status=13", {2, 4}},
        {"status=14", {6}},
        {"mbox=\"Drafts\"", {}},
        {"mbox=\"Folder A\"", {7}},
        {"mbox=\"In\"", {1, 3, 9}},
        {"mbox=\"In Box \"", {1, 3, 9}},
        {"mbox=\"In Bo \"", {}},
        {"status=10.and..not.deleted()", {8}},
        {"\"ANN\" $ UPPER(NAME)", {1}},
        {"\"ANN\" $ UPPER(subject)", {9}},
        {"\"\" $ UPPER(NAME)", {}},
        {"\"X\" $ UPPER(subject)", {2, 7}},
        {"\"ANN\" $ UPPER(name).and.STATUS<13.and.mbox=\"In Box\"", {1}},
        {"\"BUDGET\" $ UPPER(subject).and.status=13.and..not.deleted()", {4}},
        {"\"HELLO\" $ UPPER(subject).and.status=1", {1}},
        {"status=13.or. status=0", {2, 3, 4}},
        // .and. binds tighter than .or.: the account's trash and every status 0
        {"Upper(ACCOUNT)=\"WORK\".and.status=13.or. status=0", {2, 3}},
        {"STATUS=999", {}},
        {"(status=13.or.status=0).and.Upper(ACCOUNT)=\"HOME\"", {3, 4}},
        {"status#13.and.status<>0.and..not.status>10", {1, 7, 8, 9}},
        {"!(STATUS<13)", {2, 4, 6}},
        {" ", {1, 2, 3, 4, 6, 7, 8, 9}},
    };
    for (const auto &tc : cases)
        EXPECT_EQ(Matches(tc.query), tc.want) << tc.query;
}

TEST_F(XbExpr, TagKeys)
{
    // Keys keep the full field width: 4 letters and 124 blanks make the 128 characters of the
    // account, as 6 and 26 make the 32 of mbox.
    EXPECT_EQ(Key("upper(account)", 7), "WORK" + std::string(124, ' '));
    EXPECT_EQ(Key("mbox", 1), "In Box" + std::string(26, ' '));
    EXPECT_EQ(Expr::Compile("status", c.Fields()).Type(), ExprType::Numeric);
    std::string img;
    c.File()->ReadRecord(2, img);
    EXPECT_EQ(Expr::Compile("status", c.Fields()).EvalNumber(EvalContext{img, 2}), 13);

    // Both branches have the same declared width: 124 + 4 for a reply, 128 for any other subject,
    // then 6 for the record number. Rat finds the last "RE: ", so stacked reply marks are all
    // skipped.
    const std::string thread = "iif(Rat(\"RE: \",upper(subject))>0,upper(Substr(subject,Rat(\"RE: "
                               "\",upper(subject))+4,124))+Space(4),"
                               "upper(subject))+Str(RecNo(),6,0)";
    // A key shorter than this is padded at its end. For record 2 the last "RE: " starts at 5 and
    // the text at 9, leaving 120 characters; 120 + 4 + 6 is 130, hence four more blanks after the
    // number.
    EXPECT_EQ(Expr::Compile(thread, c.Fields()).Width(), 134);
    // "Re: RE: x": the subject after the last "RE: " (120 characters are left
    // of the field from there), four blanks, the record number.
    EXPECT_EQ(Key(thread, 2), "X" + std::string(119, ' ') + "    " + "     2" + "    ");
    // No "RE: ": the whole upper-cased subject and the record number.
    EXPECT_EQ(Key(thread, 1), "HELLO" + std::string(123, ' ') + "     1");
    // Here "RE: " starts at 1, so the full 124 characters remain after it and no padding follows
    // the number.
    EXPECT_EQ(Key(thread, 4), "BUDGET" + std::string(118, ' ') + "    " + "     4");
    // Equal subjects keep record order; a reply sorts after its original.
    EXPECT_LT(Key(thread, 3), Key(thread, 4));
}

TEST_F(XbExpr, Functions)
{
    // STR without a width uses 10 places, and a number too wide for its field becomes asterisks.
    // RAT counts from 1 and gives 0 for an empty search text. SUBSTR starting beyond the end gives
    // an empty string. Bytes outside ASCII pass through UPPER unchanged.
    const struct {
        const char *expr;
        const char *want;
    } cases[] = {
        {"STR(RECNO(),6,0)", "     1"},
        {"STR(3.14159,6,2)", "  3.14"},
        {"STR(-7)", "        -7"},
        {"STR(123456789,5)", "*****"},
        {"SUBSTR(\"hello\",2,3)", "ell"},
        {"SUBSTR(\"hello\",4)", "lo"},
        {"SUBSTR(\"hello\",9,2)", ""},
        {"SPACE(3)+'x'", "   x"},
        {"IIF(RAT(\"a\",\"banana\")=6,[yes],'no')", "yes"},
        {"IIF(RAT(\"\",\"banana\")=0,\"empty never occurs\",\"\")", "empty never occurs"},
        {"UPPER(\"Caf\xe9 ok\")", "CAF\xe9 OK"},
        {"IIF(DELETED(),\"d\",\"l\")", "l"},
    };
    std::string img;
    c.File()->ReadRecord(1, img);
    for (const auto &tc : cases) {
        Expr e = Expr::Compile(tc.expr, c.Fields());
        EXPECT_EQ(e.EvalString(EvalContext{img, 1}), tc.want) << tc.expr;
    }
    // "10.and." is the number 10 followed by .and.
    EXPECT_EQ(Matches("status=10.and.mbox=\"Outgoing\""), (std::set<std::uint32_t>{8}));
    // Checks precedence from tightest to loosest: *, +, =, .and. Worked left to right, 1+2*3 would
    // be 9 and the comparison false.
    EXPECT_TRUE(Expr::Compile("1+2*3=7.and..T.", c.Fields()).EvalBool(EvalContext{img, 1}));
}

// FOLD() folds ASCII letters unless the program installs its own folding;
// it serves filters, never keys.
namespace {
// Keeps the length but erases the content, so a result of z's shows that the installed folder ran.
void Zeds(std::string_view text, std::string &out) { out.assign(text.size(), 'z'); }
} // namespace

TEST_F(XbExpr, FoldMatchesInEitherCaseAndMakesNoKey)
{
    // The literal must be lower case, since the built-in folding lowers the field: "ANN's note"
    // becomes "ann's note".
    EXPECT_EQ(Matches("\"ann\" $ FOLD(subject)"), (std::set<std::uint32_t>{9}));
    EXPECT_EQ(Matches("FOLD(\"HeLLo\") $ FOLD(subject).and.status=1"),
              (std::set<std::uint32_t>{1}));
    EXPECT_EQ(Matches("\"\" $ FOLD(name)"), (std::set<std::uint32_t>{}));
    std::string img;
    c.File()->ReadRecord(1, img);
    EXPECT_EQ(Expr::Compile("FOLD(\"Caf\xe9 OK\")", c.Fields()).EvalString(EvalContext{img, 1}),
              "caf\xe9 ok");
    EXPECT_EQ(Expr::Compile("FOLD(name)", c.Fields()).Shape(), "");

    // The folder belongs to no cursor or expression: it affects FoldText() and FOLD() in queries
    // alike, so it has to be reset before the test ends.
    SetTextFolder(&Zeds);
    EXPECT_EQ(FoldText("Ab"), "zz");
    // Even record 8, whose name is the single letter g, contains "zzz", because the padding blanks
    // are folded too.
    EXPECT_EQ(Matches("\"zzz\" $ FOLD(name)"), (std::set<std::uint32_t>{1, 2, 3, 4, 6, 7, 8, 9}));
    SetTextFolder(nullptr);
    EXPECT_EQ(FoldText("Ab"), "ab");

    // Stored keys would stop matching newly computed ones once another folding was installed. The
    // refusal also covers FOLD nested inside another function.
    EXPECT_THROW(Expr::CompileKey("FOLD(name)", c.Fields()), EXbaseError);
    EXPECT_THROW(Expr::CompileKey("upper(FOLD(subject)+name)", c.Fields()), EXbaseError);
    EXPECT_TRUE(Expr::CompileKey("upper(name)", c.Fields()).Valid());
    EXPECT_THROW(Expr::Compile("FOLD(status)", c.Fields()), EXbaseError);
}

TEST_F(XbExpr, MalformedExpressionsAreClearErrors)
{
    const char *bad[] = {
        "",
        "STATUS<",
        "STATUS<13.and.",
        "(STATUS<13",
        "\"abc",
        "nofield=1",
        "STATUS=\"1\"",
        "UPPER(STATUS)",
        "IIF(STATUS<1,1,\"a\")",
        "STATUS<13.xor.STATUS>1",
        "foo(1)",
        "STATUS 13",
        "body=\"x\"",
        "1 $ NAME",
        ".and.",
        "SUBSTR(NAME)",
        "NAME$",
        "STATUS<13)",
        "[abc",
        "@",
        "STATUS<13.and.NAME",
        "RECNO(1)",
        "STR()",
        "'a'-'b'",
        "..",
        ".5.",
    };
    for (const char *q : bad) {
        try {
            Expr::Compile(q, c.Fields());
            ADD_FAILURE() << "accepted: " << q;
        } catch (const EXbaseError &e) {
            // Leaving out the first letter accepts both "Expression" and "expression".
            EXPECT_NE(std::string(e.what()).find("xpression"), std::string::npos) << e.what();
        }
    }
    // A query that fails to compile leaves the cursor's query as it was.
    c.Query("status=13");
    EXPECT_THROW(c.Query("status=13.and."), EXbaseError);
    EXPECT_EQ(c.QueryText(), "status=13");
    EXPECT_EQ(c.QueryRecCount(), 2u);
    // The expression itself is valid, as the key test above shows, but it yields text and a query
    // needs a true or false result.
    EXPECT_THROW(c.Query("upper(name)"), EXbaseError); // not a condition

    // Every prefix and suffix of real expressions either compiles or fails cleanly.
    const std::string longOne =
        "Upper(ACCOUNT)=\"WORK \".and.status=13.or. "
        "status=0.and..not.deleted().and.'x'$UPPER(subject)"
        ".and.iif(Rat([RE: ],upper(subject))>0,.T.,.F.).and.Str(RecNo(),6,0)#Space(6)";
    // The bound includes size(), so the cuts cover the empty string and the whole text. Only
    // EXbaseError is caught; another exception type would fail the test.
    for (std::size_t i = 0; i <= longOne.size(); ++i) {
        for (std::string s : {longOne.substr(0, i), longOne.substr(i)}) {
            try {
                Expr::Compile(s, c.Fields());
            } catch (const EXbaseError &) {
            }
        }
    }
    EXPECT_TRUE(Expr::Compile(longOne, c.Fields()).Valid());
}

TEST(XbQuoteLiteral, PicksADelimiterTheTextLacks)
{
    // The delimiters are tried in the order double quote, single quote, square brackets.
    const struct {
        std::string text, want;
    } cases[] = {
        {"In Box", "\"In Box\""},
        {"say \"hi\"", "'say \"hi\"'"},
        {"it's \"x\"", "[it's \"x\"]"},
        {"", "\"\""},
    };
    for (const auto &tc : cases)
        EXPECT_EQ(QuoteLiteral(tc.text), tc.want);

    std::vector<FieldDef> none;
    // Some of these texts contain a double quote, a single quote and a closing bracket, so no
    // single literal can hold them. The result then has to be an expression that evaluates to the
    // text.
    for (std::string text :
         {std::string("a\"b'c]d"), std::string("]\"'"), std::string("\"'[]\"''\"x"),
          std::string("plain"), std::string("it's [a] \"test\"")}) {
        Expr e = Expr::Compile(QuoteLiteral(text), none);
        // An empty context is enough because the expression reads no field and no record number.
        EXPECT_EQ(e.EvalString(EvalContext{}), text) << QuoteLiteral(text);
        // Usable as the left side of $ without extra parentheses.
        Expr f =
            Expr::Compile(QuoteLiteral(text) + " $ \"<\"+" + QuoteLiteral(text) + "+\">\"", none);
        // This holds only if $ binds looser than +, so that the whole quoted expression is its
        // left operand and the whole "<" + text + ">" its right.
        EXPECT_TRUE(f.EvalBool(EvalContext{}));
    }
}
