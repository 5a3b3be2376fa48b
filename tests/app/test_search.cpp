// Related-message queries, the list search and the full-text search: keys
// and expressions as tables, and the queries run on a small message table.
#include "app/mailstatus.h"
#include "app/search.h"
#include "fakewindow.h"
#include "forms/addbklogic.h"
#include "mailfixture.h"
#include "platform/text/ascii.h"
#include "platform/xbase/xbexpr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace mailfixture;

namespace {

// ----------------------------------------------------------------- keys

struct KeyCase {
    // A row gives the name and subject of a message, and RelatedKey takes its key from one or the
    // other: the Address, Name and Domain rows leave the subject empty, the Subject rows the name.
    TRelatedBy by;
    const char *name;
    std::string subject;
    // nullopt means that the command has nothing to search for, while an empty string is a key
    // that still runs and matches nothing. The comparison below keeps the two apart, so a row must
    // not swap one for the other.
    std::optional<std::string> key;
};

// Keys come out in capitals because the queries look for them in UPPER(...) of a field. Quotes
// around a display name are dropped, and a bare address has no name to search for, though a bare
// word still counts as a domain.
TEST(RelatedKey, KeysFollowTheRulesOfEachCommand)
{
    // A subject loses its leading "RE:" marks in either case, repeated ones too, and the blanks
    // around it: "Re: RE: budget  " gives "BUDGET". Only marks at the front go, so "Fwd: Re: plan"
    // keeps its "RE:". With 150 letters after "Re: ", the cut at 99 characters counts the blank,
    // which is trimmed afterwards, and 98 letters remain.
    const KeyCase cases[] = {
        {TRelatedBy::Address, "Ann Lee <ann@Example.com>", "", "ANN@EXAMPLE.COM"},
        {TRelatedBy::Address, "", "", ""}, // runs, and matches nothing
        {TRelatedBy::Name, "Ann Lee <ann@Example.com>", "", "ANN LEE"},
        {TRelatedBy::Name, "\"Ann Lee\" <ann@example.com>", "", "ANN LEE"},
        {TRelatedBy::Name, "ann@example.com", "", std::nullopt},
        {TRelatedBy::Domain, "Ann <ann@Mail.Example.com>", "", "MAIL.EXAMPLE.COM"},
        {TRelatedBy::Domain, "localuser", "", "LOCALUSER"},
        {TRelatedBy::Domain, "", "", std::nullopt},
        {TRelatedBy::Subject, "", "Re: RE: budget  ", "BUDGET"},
        {TRelatedBy::Subject, "", "RE:", ""},
        {TRelatedBy::Subject, "", "RE:RE:x", "X"},
        {TRelatedBy::Subject, "", "Fwd: Re: plan", "FWD: RE: PLAN"},
        {TRelatedBy::Subject, "", "   ", std::nullopt},
        {TRelatedBy::Subject, "", "", std::nullopt},
        // At most 99 characters follow "RE:", the blank among them.
        {TRelatedBy::Subject, "", "Re: " + std::string(150, 'a'), std::string(98, 'A')},
    };
    // The comparison is between optionals, so a missing key and an empty one count as different
    // results.
    for (const KeyCase &c : cases)
        EXPECT_EQ(RelatedKey(c.by, c.name, c.subject), c.key) << c.name << "|" << c.subject;
}

// ---------------------------------------------------------- expressions

struct ViewCase {
    const char *node;
    // The node's own term begins with ".and." so that it can be joined straight to what stands
    // before it.
    std::string part3;
    std::string query;
};

// A folder node is limited by its mbox name and a status node by its status number. The key "ANN"
// is passed in ready-made, so that only the building of the expression is tested here.
TEST(RelatedQuery, WithinTheViewAppendsTheNodesTerms)
{
    // The live term STATUS<13 is added except where the node asks for status 13, 14 or 15, since
    // both terms together could match no record. A folder name that holds double quotes is put
    // between single quotes, as in the Project row, or its own quotes would end the literal.
    const ViewCase cases[] = {
        {"In Box", ".and.mbox=\"In Box\"",
         "\"ANN\" $ UPPER(name).and.STATUS<13.and.mbox=\"In Box\""},
        {"Unread Mail", ".and.status=1", "\"ANN\" $ UPPER(name).and.STATUS<13.and.status=1"},
        {"Follow Up", ".and.status=11", "\"ANN\" $ UPPER(name).and.STATUS<13.and.status=11"},
        {"Outgoing", ".and.status=10", "\"ANN\" $ UPPER(name).and.STATUS<13.and.status=10"},
        {"Sent Mail", ".and.status=14", "\"ANN\" $ UPPER(name).and.status=14"},
        {"Trash", ".and.status=13.and..not.deleted()",
         "\"ANN\" $ UPPER(name).and.status=13.and..not.deleted()"},
        {"Kept Mail", ".and.status=15", "\"ANN\" $ UPPER(name).and.status=15"},
        {"Drafts", ".and.mbox=\"Drafts\"",
         "\"ANN\" $ UPPER(name).and.STATUS<13.and.mbox=\"Drafts\""},
        {"Project \"X\"", ".and.mbox='Project \"X\"'",
         "\"ANN\" $ UPPER(name).and.STATUS<13.and.mbox='Project \"X\"'"},
    };
    for (const ViewCase &c : cases) {
        // Markers are set anew for each row, to show that a related query writes CurQuery and
        // QueryPart3 but leaves the first two parts as they were.
        QueryPart1 = "p1";
        QueryPart2 = "p2";
        EXPECT_EQ(RelatedQueryInView(TRelatedBy::Name, "ANN", c.node), c.query) << c.node;
        EXPECT_EQ(CurQuery, c.query);
        EXPECT_EQ(QueryPart3, c.part3) << c.node;
        EXPECT_EQ(QueryPart1, "p1");
        EXPECT_EQ(QueryPart2, "p2");
    }
}

// A query over the whole table carries no node term and no live term, so kept, sent and trashed
// messages can match too. It replaces CurQuery but leaves QueryPart3 alone, as the marker "p3"
// shows.
TEST(RelatedQuery, FieldPartsAndTheWholeTable)
{
    QueryPart3 = "p3";
    EXPECT_EQ(RelatedQueryAll(TRelatedBy::Address, "A@B"), "\"A@B\" $ UPPER(NAME)");
    EXPECT_EQ(RelatedQueryAll(TRelatedBy::Name, "ANN"), "\"ANN\" $ UPPER(NAME)");
    EXPECT_EQ(RelatedQueryAll(TRelatedBy::Subject, "BUDGET"), "\"BUDGET\" $ UPPER(subject)");
    EXPECT_EQ(CurQuery, "\"BUDGET\" $ UPPER(subject)");
    EXPECT_EQ(QueryPart3, "p3");
    // The expressions are compared as plain text, so the spelling of the field counts: Domain
    // gives UPPER(NAME) inside a view, where Name gives UPPER(name).
    EXPECT_EQ(RelatedQueryInView(TRelatedBy::Domain, "B", "In Box"),
              "\"B\" $ UPPER(NAME).and.STATUS<13.and.mbox=\"In Box\"");
    EXPECT_EQ(RelatedQueryInView(TRelatedBy::Subject, "S", "Kept Mail"),
              "\"S\" $ UPPER(subject).and.status=15");
}

struct SearchCase {
    TSearchIn in;
    // When true, the search covers the whole table and the node is ignored.
    bool all;
    const char *node;
    // The three pieces in the order in which they are joined: the text term, the status term of
    // the node, the folder term of the node.
    std::string part1, part2, part3;
};

// Unlike the related queries, the list search adds no STATUS<13, so a folder search also reaches
// messages of a higher status that are filed in that folder.
TEST(SearchFilter, PartsByNodeWithoutAccountOrLiveTerm)
{
    // The text as typed, folded; the fields folded alike.
    const std::string subj = "\"bud\" $ FOLD(subject)", name = "\"bud\" $ FOLD(name)";
    // A node fills either the status part or the folder part, and the other must be empty. Follow
    // Up gives ".and.status=11" in the second part, while In Box gives its mbox term in the third.
    const SearchCase cases[] = {
        {TSearchIn::Subjects, false, "Follow Up", subj, ".and.status=11", ""},
        {TSearchIn::Names, false, "Unread Mail", name, ".and.status=1", ""},
        {TSearchIn::Subjects, false, "Trash", subj, ".and.status=13.and..not.deleted()", ""},
        {TSearchIn::Subjects, false, "In Box", subj, "", ".and.mbox=\"In Box\""},
        {TSearchIn::Subjects, false, "Work", subj, "", ".and.mbox=\"Work\""},
    };
    for (const SearchCase &c : cases) {
        // The call comes before the checks of the parts because it sets them as it builds its
        // result. "Bud" is typed with a capital and must reach the expression as "bud", to match
        // the folded field.
        EXPECT_EQ(SearchFilter(c.in, "Bud", c.all, c.node), c.part1 + c.part2 + c.part3);
        EXPECT_EQ(QueryPart1, c.part1);
        EXPECT_EQ(QueryPart2, c.part2);
        EXPECT_EQ(QueryPart3, c.part3);
    }
    // A search over everything returns the text term alone and must leave the stored parts
    // untouched, which the marker shows.
    QueryPart1 = "keep";
    EXPECT_EQ(SearchFilter(TSearchIn::Names, "BUD", true, "In Box"), name);
    EXPECT_EQ(QueryPart1, "keep");
}

// ------------------------------------------------------------ on a table

class SearchTable : public ::testing::Test {
protected:
    // Each test gets newly made tables in its own folder, so record numbers and matches do not
    // depend on the tests run before it.
    void SetUp() override
    {
        MakeMailData(home.Data());
        OpenOn(list, home.Data(), "maildata.dbf");
    }
    // Returns the record number, which the tests use to name the expected hits. The body is a memo
    // field and is written in a second step, by going to the new record and wrapping the
    // replacement in Edit and Post; with an empty body that step is left out.
    std::uint32_t Add(int status, const std::string &mbox, const std::string &name,
                      const std::string &subject, const std::string &body = {})
    {
        Mail m = MailOf(status, "Work", mbox);
        m.name = name;
        m.subject = subject;
        const std::uint32_t r = AddMail(list, m);
        if (!body.empty()) {
            list.Go(r);
            list.Edit();
            list.Replace("BODY", xb::xbMemo, body);
            list.Post();
        }
        return r;
    }
    // Collects the records that the cursor's present filter lets through. Being a set, it leaves
    // the order of the list out of the comparison.
    std::set<std::uint32_t> View()
    {
        auto v = Walk(list);
        return {v.begin(), v.end()};
    }

    // Members are destroyed in reverse order, so the cursor goes before the folder that holds its
    // table. Keep home declared first.
    ScratchHome home;
    xb::Cursor list;
};

TEST_F(SearchTable, SameNameOverTheTableAndWithinTheInBox)
{
    // The first five records share a name, in different letter cases, and differ in status and
    // folder. Bob shares only the domain and must not turn up in a search by name.
    const auto a1 = Add(3, "In Box", "Ann Lee <ann@a.example>", "one");
    const auto a2 = Add(14, "Sent Mail", "ANN LEE <ann@b.example>", "two");
    const auto a3 = Add(15, "In Box", "ann lee <x@c.example>", "three");
    const auto a4 = Add(13, "Trash", "Ann Lee <ann@a.example>", "four");
    const auto a5 = Add(3, "Work", "Ann Lee <ann@a.example>", "five");
    Add(3, "In Box", "Bob <bob@a.example>", "six");

    // FindRelated is given no key: it takes it from the record the cursor stands on, so Go must
    // come first.
    list.Go(a1);
    ASSERT_TRUE(FindRelated(list, TRelatedBy::Name, true, "In Box"));
    EXPECT_EQ(View(), (std::set<std::uint32_t>{a1, a2, a3, a4, a5}));

    list.Query("");
    list.Go(a1);
    // Within the In Box only a1 is left. a3 is filed there too, but its status 15 fails the live
    // term STATUS<13.
    ASSERT_TRUE(FindRelated(list, TRelatedBy::Name, false, "In Box"));
    EXPECT_EQ(View(), (std::set<std::uint32_t>{a1}));

    struct NodeCase {
        const char *node;
        // Trash, Sent Mail and Kept Mail choose by status and Work by folder name, so a3 is found
        // under Kept Mail although its mbox says "In Box".
        std::set<std::uint32_t> view;
    } nodes[] = {{"Trash", {a4}}, {"Sent Mail", {a2}}, {"Kept Mail", {a3}}, {"Work", {a5}}};
    for (const NodeCase &n : nodes) {
        // The filter of the last search is cleared before going back to a1, because most of these
        // views do not contain that record.
        list.Query("");
        list.Go(a1);
        ASSERT_TRUE(FindRelated(list, TRelatedBy::Name, false, n.node));
        EXPECT_EQ(View(), n.view) << n.node;
    }
}

TEST_F(SearchTable, DomainAddressAndSubject)
{
    // a1 and a2 share a domain and a subject but not an address, a1 and a3 share the address but
    // not the subject. Each of the three commands therefore gives a different set.
    const auto a1 = Add(3, "In Box", "Ann <ann@a.example>", "Re: RE: Budget");
    const auto a2 = Add(3, "In Box", "Carl <carl@A.EXAMPLE>", "budget");
    const auto a3 = Add(3, "In Box", "Ann <ann@a.example>", "Other");
    const auto a4 = Add(3, "In Box", "nobody", "RE:");
    Add(3, "In Box", "Dan <dan@b.example>", "plan");

    list.Go(a1);
    ASSERT_TRUE(FindRelated(list, TRelatedBy::Domain, true, ""));
    EXPECT_EQ(View(), (std::set<std::uint32_t>{a1, a2, a3}));
    list.Query("");
    list.Go(a1);
    ASSERT_TRUE(FindRelated(list, TRelatedBy::Address, true, ""));
    EXPECT_EQ(View(), (std::set<std::uint32_t>{a1, a3}));
    list.Query("");
    list.Go(a1);
    // The key of "Re: RE: Budget" is "BUDGET", which is found in "budget" once the field is put in
    // capitals.
    ASSERT_TRUE(FindRelated(list, TRelatedBy::Subject, true, ""));
    EXPECT_EQ(View(), (std::set<std::uint32_t>{a1, a2}));

    // "RE:" alone runs with the empty key, which matches nothing; a name
    // without "@" searches for all that ExtractAddress gives.
    list.Query("");
    list.Go(a4);
    ASSERT_TRUE(FindRelated(list, TRelatedBy::Subject, true, ""));
    EXPECT_TRUE(View().empty());
    list.Query("");
    list.Go(a4);
    // The name "nobody" gives the key "NOBODY", which only a4 itself contains.
    ASSERT_TRUE(FindRelated(list, TRelatedBy::Domain, true, ""));
    EXPECT_EQ(View(), (std::set<std::uint32_t>{a4}));
}

// Text from a message or from the user ends up inside an expression, so quote characters and
// operators in it must be matched as characters and not be evaluated.
TEST_F(SearchTable, TextsWithEveryQuoteCharacterStayLiteral)
{
    // The text holds double quotes, single quotes and brackets, which are the string delimiters of
    // xBase, so no single pair could enclose it. If the literal ended early, the trailing .or. .T.
    // could let the "plain" record through as well.
    const std::string hostile = "He said \"stop\" it's [done] .or. .T.";
    const auto a1 = Add(3, "In Box", "Q <q@x.example>", hostile);
    Add(3, "In Box", "R <r@x.example>", "plain");
    list.Go(a1);
    ASSERT_TRUE(FindRelated(list, TRelatedBy::Subject, true, ""));
    EXPECT_EQ(View(), (std::set<std::uint32_t>{a1}));
    list.Query(SearchFilter(TSearchIn::Subjects, hostile, true, ""));
    EXPECT_EQ(View(), (std::set<std::uint32_t>{a1}));
    // This text would close either a quoted or a bracketed literal and add a condition that is
    // true for every record. An empty view shows that it was only looked for as text, which
    // neither subject contains.
    list.Query(SearchFilter(TSearchIn::Subjects, "\"] .OR. .T. .OR. [\"", false, "In Box"));
    EXPECT_TRUE(View().empty());
}

TEST_F(SearchTable, SubjectSearchInFollowUpAndInBox)
{
    // f1 meets both conditions; the second record has the right subject but status 3, the third
    // has status 11 but another subject. Each term is thus shown to narrow the view.
    const auto f1 = Add(11, "Work", "A <a@x>", "Budget plan");
    Add(3, "In Box", "A <a@x>", "Budget plan");
    Add(11, "In Box", "A <a@x>", "Other");
    list.Query(SearchFilter(TSearchIn::Subjects, "BUDGET", false, "Follow Up"));
    EXPECT_EQ(View(), (std::set<std::uint32_t>{f1}));
    // No live term: a kept message filed in the In Box is found there.
    const auto k = Add(15, "In Box", "Kim <k@x>", "Kept budget");
    list.Query(SearchFilter(TSearchIn::Names, "KIM", false, "In Box"));
    EXPECT_EQ(View(), (std::set<std::uint32_t>{k}));
}

TEST_F(SearchTable, BodySearchTakesOutTheMissesOnly)
{
    // A hit between misses, a miss whose lines only together hold the text,
    // a frozen record outside the live messages.
    const auto m1 = Add(3, "In Box", "A <a@x>", "s", "nothing here\r\nat all\r\n");
    // The hit is on the second line and in another letter case than the search text, so both the
    // walk over the lines and the folding are needed to find it.
    const auto h1 = Add(3, "In Box", "A <a@x>", "s", "first line\r\nthe Invoice is due\r\n");
    const auto m2 = Add(3, "In Box", "A <a@x>", "s", "invo\r\nice\r\n");
    const auto h2 = Add(4, "Work", "A <a@x>", "s", "INVOICE");
    const auto t1 = Add(13, "Trash", "A <a@x>", "s", "invoice");
    // A record with no body at all must count as a miss.
    Add(3, "In Box", "A <a@x>", "s");
    (void)m1;
    (void)m2;

    FakeWindow w;
    // CurQuery is set by hand as the query of the list on screen. SearchBodies narrows the cursor
    // but must leave this variable alone, since it is the way back to the full view.
    CurQuery = "STATUS<13.and.mbox=\"In Box\"";
    list.Query(CurQuery);
    // The result is the number of hits. With false, the search stays inside the present view, so
    // h2 in Work is not counted.
    EXPECT_EQ(SearchBodies(list, "INVOICE", false, w), 1u);
    EXPECT_EQ(View(), (std::set<std::uint32_t>{h1}));
    EXPECT_EQ(list.Count(), 1u);
    EXPECT_EQ(CurQuery, "STATUS<13.and.mbox=\"In Box\"");
    EXPECT_EQ(w.progress, 0);
    // The bar must have reached 100 before it was set back to 0, so the value before the last one
    // is checked.
    EXPECT_EQ(w.progressLog.end()[-2], 100);
    EXPECT_EQ(w.statusLog, (std::vector<std::string>{"Searching... Please wait.", "Ready"}));
    EXPECT_FALSE(list.ControlsDisabled());

    // Every live message of every folder; the trash stays out.
    EXPECT_EQ(SearchBodies(list, "INVOICE", true, w), 2u);
    EXPECT_EQ(View(), (std::set<std::uint32_t>{h1, h2}));
    (void)t1;

    // No match: an empty list. A re-query of CurQuery brings the view back.
    EXPECT_EQ(SearchBodies(list, "NOWHERE", true, w), 0u);
    EXPECT_EQ(list.Count(), 0u);
    // m2 holds exactly this text, line break included, but bodies are searched line by line, so a
    // text with a break in it cannot match.
    EXPECT_EQ(SearchBodies(list, "INVO\r\nICE", true, w), 0u);
    list.Query(CurQuery);
    // The four are m1, h1, m2 and the record without a body; h2 is in another folder and t1 in the
    // trash.
    EXPECT_EQ(list.Count(), 4u);
}

// The user's text matches whatever the case of its letters, in any script:
// in subjects, names and bodies, and on the full-text page. One word of
// each kind per row, stored in one case and typed in the other; the row's
// other record holds a near miss.
struct AnyCaseRow {
    const char *what;
    // The miss differs from the stored word by an accent, a last letter or its length, so a search
    // that strips accents or compares only a beginning would fail.
    std::string stored, typed, miss;
};

TEST_F(SearchTable, EveryLetterMatchesInEitherCase)
{
    // The cases run in both directions, because folding only the typed text or only the stored
    // text would pass half of them. The last row also needs the stored bytes to be read as
    // Windows-1252 before they are folded.
    const AnyCaseRow rows[] = {
        {"German, capital stored", "\u00c4nderungen", "\u00e4nderungen", "Anderungen"},
        {"German, small stored", "gr\u00fc\u00dfe", "GR\u00dc\u00dfE", "grusse"},
        {"Russian, capital stored", "\u041f\u0440\u0438\u0432\u0435\u0442",
         "\u043f\u0440\u0438\u0432\u0435\u0442", "\u041f\u0440\u0438\u0432\u0435\u0434"},
        {"Russian, small stored", "\u043c\u043e\u0441\u043a\u0432\u044b",
         "\u041c\u041e\u0421\u041a\u0412\u042b", "\u043c\u043e\u0441\u043a\u0432\u0430"},
        // The final sigma and the capital sigma fold alike.
        {"Greek, small stored", "\u03ba\u03cc\u03c3\u03bc\u03bf\u03c2",
         "\u039a\u038c\u03a3\u039c\u039f\u03a3", "\u03ba\u03bf\u03c3\u03bc\u03bf\u03c2"},
        {"Greek, capital stored", "\u039a\u0391\u039b\u0397\u039c\u0388\u03a1\u0391",
         "\u03ba\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1", "\u039a\u0391\u039b\u0397"},
        {"ASCII", "Budget", "bUDGET", "Budge"},
        // A record written before in Windows-1252 ("\u00c4nderungen").
        {"Windows-1252 stored", "\xC4nderungen", "\u00e4NDERUNGEN", "Anderungen"},
    };
    for (const AnyCaseRow &r : rows) {
        SCOPED_TRACE(r.what);
        list.Query("");
        // The loop has no step of its own: it relies on Delete to move the cursor on from the
        // deleted record until Eof. The filter is cleared first, so that records outside the last
        // view go too.
        for (list.GoTop(); !list.Eof();)
            list.Delete();
        // The word stands in the name, the subject and the second line of the body, so one record
        // serves all three kinds of search.
        const auto hit = Add(3, "In Box", "Re " + r.stored + " <a@x.example>",
                             "Re: " + r.stored + " plan", "Hello,\r\nthe " + r.stored + ".\r\n");
        Add(3, "In Box", r.miss + " <b@x.example>", r.miss + " plan", "the " + r.miss + ".\r\n");

        list.Query(SearchFilter(TSearchIn::Subjects, r.typed, false, "In Box"));
        EXPECT_EQ(View(), (std::set<std::uint32_t>{hit}));
        list.Query(SearchFilter(TSearchIn::Names, r.typed, true, ""));
        EXPECT_EQ(View(), (std::set<std::uint32_t>{hit}));
        // A fresh cursor on CurQuery (what a refresh of the list runs)
        // shows the same.
        xb::Cursor again;
        OpenOn(again, home.Data(), "maildata.dbf");
        // This relies on SearchFilter having left the expression of the name search in CurQuery as
        // well as returning it.
        again.Query(CurQuery);
        EXPECT_EQ(Walk(again), (std::vector<std::uint32_t>{hit}));

        FakeWindow w;
        // This view lets both new records in, so it is the body search that has to drop the near
        // miss.
        list.Query("STATUS<13");
        EXPECT_EQ(SearchBodies(list, r.typed, false, w), 1u);
        EXPECT_EQ(View(), (std::set<std::uint32_t>{hit}));
    }
}

TEST(FoldCase, EveryLetterOneForOne)
{
    // The three forms of sigma all become the small one, so a word matches whether or not it ends
    // in it. A Windows-1252 byte comes out as UTF-8, so the result can be longer in bytes than the
    // input: "\xC4" becomes two bytes.
    const struct {
        std::string text, folded;
    } cases[] = {
        {"Hello WORLD 42", "hello world 42"},
        {"\u00c4\u00d6\u00dc\u00e4", "\u00e4\u00f6\u00fc\u00e4"},
        {"\u041f\u0420\u0418\u0412\u0415\u0422", "\u043f\u0440\u0438\u0432\u0435\u0442"},
        {"\u03a3\u03c3\u03c2", "\u03c3\u03c3\u03c3"},
        {"\xC4rger", "\u00e4rger"}, // Windows-1252
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FoldCase(c.text), c.folded) << c.text;
}

TEST(BodyContains, LinesCaseAndEmptyText)
{
    // The search text has to be folded by the caller, as the calls here do with small letters or
    // FoldCase; only the body is folded inside.
    EXPECT_TRUE(BodyContains("a\r\nHello World\r\n", "world"));
    // A body in Windows-1252: "\u00e9" stored as one byte.
    EXPECT_TRUE(BodyContains("x\xC9y Mixed", FoldCase("\u00e9Y MIXED")));
    EXPECT_TRUE(BodyContains("\u041c\u041e\u0421\u041a\u0412\u042b",
                             FoldCase("\u043c\u043e\u0441\u043a\u0432\u044b")));
    // An empty text finds nothing, although a plain substring search would find it everywhere.
    EXPECT_FALSE(BodyContains("hello", ""));
    EXPECT_FALSE(BodyContains("", "a"));
    EXPECT_FALSE(BodyContains("wor\r\nld", "wor\r\nld"));
}

TEST(FindForward, FromTheCaretWithoutCase)
{
    const std::string text = "Alpha beta ALPHA gamma alpha";
    // Reduces a match to its offset, so that a hit and a miss can be compared in one line.
    auto at = [&](std::string_view needle, std::size_t from) {
        const std::optional<TTextMatch> m = FindForward(text, needle, from);
        return m ? std::optional<std::size_t>(m->At) : std::nullopt;
    };
    // The word stands at 0, 11 and 23. Starting at 1 skips the first and gives 11, starting at 16
    // gives 23, and starting at 24 gives nothing, since the search does not wrap round to the
    // beginning.
    EXPECT_EQ(at("alpha", 0), 0u);
    EXPECT_EQ(at("alpha", 1), 11u);
    EXPECT_EQ(at("ALPHA", 16), 23u);
    EXPECT_EQ(at("alpha", 24), std::nullopt);
    EXPECT_EQ(at("", 0), std::nullopt);
    // A start beyond the end of the text is a miss and not an error.
    EXPECT_EQ(at("a", 999), std::nullopt);
}

// Offsets and lengths are bytes of the UTF-8 text, whatever the case of
// the letters found.
TEST(FindForward, LettersOfEveryScript)
{
    // The umlaut, the sharp s and each Russian or Greek letter take two bytes. "Grüße" is
    // therefore 7 bytes long and starts at 6, the Russian word takes 15 to 26, the Greek one 28 to
    // 39, and the second "grüße" starts at 42.
    const std::string text = "Liebe Gr\u00fc\u00dfe, \u041f\u0420\u0418\u0412\u0415\u0422 "
                             "\u03ba\u03cc\u03c3\u03bc\u03bf\u03c2, gr\u00dc\u00dfe";
    const struct {
        std::string needle;
        // The start is a byte offset too and may fall inside a letter: 29 is the second byte of
        // the Greek word, so that word is no longer found.
        std::size_t from;
        std::optional<std::size_t> at, length;
    } cases[] = {
        {"GR\u00dc\u00dfE", 0, 6, 7},
        {"gr\u00fc\u00dfe", 7, 42, 7},
        {"\u043f\u0440\u0438\u0432\u0435\u0442", 0, 15, 12},
        {"\u039a\u038c\u03a3\u039c\u039f\u03a3", 0, 28, 12},
        {"\u039a\u038c\u03a3\u039c\u039f\u03a3", 29, std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        const std::optional<TTextMatch> m = FindForward(text, c.needle, c.from);
        // Has to be an ASSERT: it stops the test before the expected offset and length are read
        // from optionals that might be empty.
        ASSERT_EQ(m.has_value(), c.at.has_value()) << c.needle;
        if (m) {
            EXPECT_EQ(m->At, *c.at) << c.needle;
            EXPECT_EQ(m->Length, *c.length) << c.needle;
        }
    }
}

} // namespace
