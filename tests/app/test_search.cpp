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
    TRelatedBy by;
    const char *name;
    std::string subject;
    std::optional<std::string> key;
};

TEST(RelatedKey, KeysFollowTheRulesOfEachCommand)
{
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
    for (const KeyCase &c : cases)
        EXPECT_EQ(RelatedKey(c.by, c.name, c.subject), c.key) << c.name << "|" << c.subject;
}

// ---------------------------------------------------------- expressions

struct ViewCase {
    const char *node;
    std::string part3;
    std::string query;
};

TEST(RelatedQuery, WithinTheViewAppendsTheNodesTerms)
{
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
        QueryPart1 = "p1";
        QueryPart2 = "p2";
        EXPECT_EQ(RelatedQueryInView(TRelatedBy::Name, "ANN", c.node), c.query) << c.node;
        EXPECT_EQ(CurQuery, c.query);
        EXPECT_EQ(QueryPart3, c.part3) << c.node;
        EXPECT_EQ(QueryPart1, "p1");
        EXPECT_EQ(QueryPart2, "p2");
    }
}

TEST(RelatedQuery, FieldPartsAndTheWholeTable)
{
    QueryPart3 = "p3";
    EXPECT_EQ(RelatedQueryAll(TRelatedBy::Address, "A@B"), "\"A@B\" $ UPPER(NAME)");
    EXPECT_EQ(RelatedQueryAll(TRelatedBy::Name, "ANN"), "\"ANN\" $ UPPER(NAME)");
    EXPECT_EQ(RelatedQueryAll(TRelatedBy::Subject, "BUDGET"), "\"BUDGET\" $ UPPER(subject)");
    EXPECT_EQ(CurQuery, "\"BUDGET\" $ UPPER(subject)");
    EXPECT_EQ(QueryPart3, "p3");
    EXPECT_EQ(RelatedQueryInView(TRelatedBy::Domain, "B", "In Box"),
              "\"B\" $ UPPER(NAME).and.STATUS<13.and.mbox=\"In Box\"");
    EXPECT_EQ(RelatedQueryInView(TRelatedBy::Subject, "S", "Kept Mail"),
              "\"S\" $ UPPER(subject).and.status=15");
}

struct SearchCase {
    TSearchIn in;
    bool all;
    const char *node;
    std::string part1, part2, part3;
};

TEST(SearchFilter, PartsByNodeWithoutAccountOrLiveTerm)
{
    const std::string subj = "\"BUD\" $ UPPER(subject)", name = "\"BUD\" $ UPPER(name)";
    const SearchCase cases[] = {
        {TSearchIn::Subjects, false, "Follow Up", subj, ".and.status=11", ""},
        {TSearchIn::Names, false, "Unread Mail", name, ".and.status=1", ""},
        {TSearchIn::Subjects, false, "Trash", subj, ".and.status=13.and..not.deleted()", ""},
        {TSearchIn::Subjects, false, "In Box", subj, "", ".and.mbox=\"In Box\""},
        {TSearchIn::Subjects, false, "Work", subj, "", ".and.mbox=\"Work\""},
    };
    for (const SearchCase &c : cases) {
        EXPECT_EQ(SearchFilter(c.in, "BUD", c.all, c.node), c.part1 + c.part2 + c.part3);
        EXPECT_EQ(QueryPart1, c.part1);
        EXPECT_EQ(QueryPart2, c.part2);
        EXPECT_EQ(QueryPart3, c.part3);
    }
    QueryPart1 = "keep";
    EXPECT_EQ(SearchFilter(TSearchIn::Names, "BUD", true, "In Box"), name);
    EXPECT_EQ(QueryPart1, "keep");
}

// ------------------------------------------------------------ on a table

class SearchTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        MakeMailData(home.Data());
        OpenOn(list, home.Data(), "maildata.dbf");
    }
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
    std::set<std::uint32_t> View()
    {
        auto v = Walk(list);
        return {v.begin(), v.end()};
    }

    ScratchHome home;
    xb::Cursor list;
};

TEST_F(SearchTable, SameNameOverTheTableAndWithinTheInBox)
{
    const auto a1 = Add(3, "In Box", "Ann Lee <ann@a.example>", "one");
    const auto a2 = Add(14, "Sent Mail", "ANN LEE <ann@b.example>", "two");
    const auto a3 = Add(15, "In Box", "ann lee <x@c.example>", "three");
    const auto a4 = Add(13, "Trash", "Ann Lee <ann@a.example>", "four");
    const auto a5 = Add(3, "Work", "Ann Lee <ann@a.example>", "five");
    Add(3, "In Box", "Bob <bob@a.example>", "six");

    list.Go(a1);
    ASSERT_TRUE(FindRelated(list, TRelatedBy::Name, true, "In Box"));
    EXPECT_EQ(View(), (std::set<std::uint32_t>{a1, a2, a3, a4, a5}));

    list.Query("");
    list.Go(a1);
    ASSERT_TRUE(FindRelated(list, TRelatedBy::Name, false, "In Box"));
    EXPECT_EQ(View(), (std::set<std::uint32_t>{a1}));

    struct NodeCase {
        const char *node;
        std::set<std::uint32_t> view;
    } nodes[] = {{"Trash", {a4}}, {"Sent Mail", {a2}}, {"Kept Mail", {a3}}, {"Work", {a5}}};
    for (const NodeCase &n : nodes) {
        list.Query("");
        list.Go(a1);
        ASSERT_TRUE(FindRelated(list, TRelatedBy::Name, false, n.node));
        EXPECT_EQ(View(), n.view) << n.node;
    }
}

TEST_F(SearchTable, DomainAddressAndSubject)
{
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
    ASSERT_TRUE(FindRelated(list, TRelatedBy::Domain, true, ""));
    EXPECT_EQ(View(), (std::set<std::uint32_t>{a4}));
}

TEST_F(SearchTable, TextsWithEveryQuoteCharacterStayLiteral)
{
    const std::string hostile = "He said \"stop\" it's [done] .or. .T.";
    const auto a1 = Add(3, "In Box", "Q <q@x.example>", hostile);
    Add(3, "In Box", "R <r@x.example>", "plain");
    list.Go(a1);
    ASSERT_TRUE(FindRelated(list, TRelatedBy::Subject, true, ""));
    EXPECT_EQ(View(), (std::set<std::uint32_t>{a1}));
    list.Query(SearchFilter(TSearchIn::Subjects, txt::UpperCase(hostile), true, ""));
    EXPECT_EQ(View(), (std::set<std::uint32_t>{a1}));
    list.Query(SearchFilter(TSearchIn::Subjects, "\"] .OR. .T. .OR. [\"", false, "In Box"));
    EXPECT_TRUE(View().empty());
}

TEST_F(SearchTable, SubjectSearchInFollowUpAndInBox)
{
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
    const auto h1 = Add(3, "In Box", "A <a@x>", "s", "first line\r\nthe Invoice is due\r\n");
    const auto m2 = Add(3, "In Box", "A <a@x>", "s", "invo\r\nice\r\n");
    const auto h2 = Add(4, "Work", "A <a@x>", "s", "INVOICE");
    const auto t1 = Add(13, "Trash", "A <a@x>", "s", "invoice");
    Add(3, "In Box", "A <a@x>", "s");
    (void)m1;
    (void)m2;

    FakeWindow w;
    CurQuery = "STATUS<13.and.mbox=\"In Box\"";
    list.Query(CurQuery);
    EXPECT_EQ(SearchBodies(list, "INVOICE", false, w), 1u);
    EXPECT_EQ(View(), (std::set<std::uint32_t>{h1}));
    EXPECT_EQ(list.Count(), 1u);
    EXPECT_EQ(CurQuery, "STATUS<13.and.mbox=\"In Box\"");
    EXPECT_EQ(w.progress, 0);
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
    EXPECT_EQ(SearchBodies(list, "INVO\r\nICE", true, w), 0u);
    list.Query(CurQuery);
    EXPECT_EQ(list.Count(), 4u);
}

// Text outside ASCII is found by its UTF-8 bytes: the letters of ASCII
// without regard to case, every other character as typed.
TEST_F(SearchTable, NonAsciiTextIsFound)
{
    // "Grüße aus Köln", "Jürgen Müller", "Привет".
    const std::string koeln = "Gr\xC3\xBC\xC3\x9F"
                              "e aus K\xC3\xB6ln";
    const std::string juergen = "J\xC3\xBCrgen M\xC3\xBCller <jm@example.de>";
    const std::string privet = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
    const auto a1 = Add(3, "In Box", juergen, "Re: " + koeln,
                        "Liebe Gr\xC3\xBC\xC3\x9F"
                        "e\r\n");
    const auto a2 = Add(3, "In Box", "Ivan <ivan@example.ru>", koeln, privet + " \xE2\x98\x95\r\n");
    const auto a3 = Add(3, "In Box", "Ann <ann@example.com>", "Koln");
    (void)a3;

    // What the user types goes through the ASCII upper-casing of the search.
    list.Query(SearchFilter(TSearchIn::Subjects, txt::UpperCase("k\xC3\xB6ln"), true, ""));
    EXPECT_EQ(View(), (std::set<std::uint32_t>{a1, a2}));
    list.Query(SearchFilter(TSearchIn::Names, txt::UpperCase("j\xC3\xBCrgen"), true, ""));
    EXPECT_EQ(View(), (std::set<std::uint32_t>{a1}));
    FakeWindow w;
    CurQuery = "STATUS<13";
    list.Query(CurQuery);
    EXPECT_EQ(SearchBodies(list, txt::UpperCase(privet + " \xE2\x98\x95"), true, w), 1u);
    EXPECT_EQ(View(), (std::set<std::uint32_t>{a2}));

    list.Query("");
    list.Go(a1);
    ASSERT_TRUE(FindRelated(list, TRelatedBy::Subject, true, ""));
    EXPECT_EQ(View(), (std::set<std::uint32_t>{a1, a2}));
    list.Query("");
    list.Go(a1);
    ASSERT_TRUE(FindRelated(list, TRelatedBy::Name, true, ""));
    EXPECT_EQ(View(), (std::set<std::uint32_t>{a1}));
    EXPECT_NE(FindForward("Liebe Gr\xC3\xBC\xC3\x9F"
                          "e",
                          "GR\xC3\xBC\xC3\x9F"
                          "E",
                          0),
              std::string::npos);
    // The address book's messages of an entry.
    list.Query(
        addbk::MessagesQuery("J\xC3\xBCrgen", "j\xC3\xBCrgen m\xC3\xBCller <jm@example.de>"));
    EXPECT_EQ(View(), (std::set<std::uint32_t>{a1}));
}

TEST(BodyContains, LinesCaseAndEmptyText)
{
    EXPECT_TRUE(BodyContains("a\r\nHello World\r\n", "WORLD"));
    EXPECT_TRUE(BodyContains("x\xE9y Mixed", "\xE9Y MIXED"));
    EXPECT_FALSE(BodyContains("hello", ""));
    EXPECT_FALSE(BodyContains("", "A"));
    EXPECT_FALSE(BodyContains("wor\r\nld", "WOR\r\nLD"));
}

TEST(FindForward, FromTheCaretWithoutCase)
{
    const std::string text = "Alpha beta ALPHA gamma alpha";
    EXPECT_EQ(FindForward(text, "alpha", 0), 0u);
    EXPECT_EQ(FindForward(text, "alpha", 1), 11u);
    EXPECT_EQ(FindForward(text, "ALPHA", 16), 23u);
    EXPECT_EQ(FindForward(text, "alpha", 24), std::string::npos);
    EXPECT_EQ(FindForward(text, "", 0), std::string::npos);
    EXPECT_EQ(FindForward(text, "a", 999), std::string::npos);
}

} // namespace
