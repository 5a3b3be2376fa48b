// Error texts and the shared byte-string helpers.
#include "mail/mserrors.h"
#include "mail/msutils.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace ms;
using namespace net;

// Checks the texts looked up for error codes, the exceptions that carry a code with its text, and
// the byte-string helpers for trimming, case-blind comparison and line splitting. Tables of input
// and expected output drive the error-text and line-splitting cases. The tests share no state, so
// they can run in any order.
TEST(ErrorTexts, NumberedEntries)
{
    struct Case {
        int code;
        const char *text;
    };
    // Library codes give a plain text, while socket codes put their number in brackets first. A
    // code without an entry, such as 4242, still yields a text built from its number.
    const Case cases[] = {
        {57000, "Operation timed out"},
        {57001, "Operation has been canceled"},
        {57002, "Server property is required"},
        {57003, "Invalid Winsock version"},
        {57004, "Error resolving remote host"},
        {57005, "Service name is required"},
        {57007, "Invalid URL"},
        {57008, "You have to connect to the server first"},
        {57009, "Server is busy"},
        {57100, "The address of sender is required"},
        {57101, "At least one Recipient, CC or BCC must be entered"},
        {57102, "MailMessage property must be assigned"},
        {57103, "UserName property is required"},
        {57104, "Password property is required"},
        {57105, "IDs are different"},
        {57106, "This is a multipart message in MIME format"},
        {57107, "Unable to retrieve headers"},
        {57108, "Missing required field: Content-Type"},
        {57109, "Cannot find closing boundary"},
        {57110, "Cannot find boundary"},
        {57111, "Error decoding the attachment"},
        {10061, "[10061] Connection refused"},
        {11001, "[11001] Host not found"},
        {4242, "Error #4242"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ErrorText(c.code), c.text) << c.code;
}

TEST(ErrorTexts, EverySocketCodeStartsWithItsNumber)
{
    // Codes without a text are skipped, because their fallback wording has no bracketed prefix.
    for (int code = 10000; code <= 11010; ++code) {
        if (!HasErrorText(code))
            continue;
        // Searching backwards from position 0 can match only at the very start, so 0 means the
        // text has the prefix.
        EXPECT_EQ(ErrorText(code).rfind("[" + std::to_string(code) + "] ", 0), 0u) << code;
    }
    EXPECT_EQ(SocketCodeFromErrno(ECONNREFUSED), 10061);
    EXPECT_EQ(SocketCodeFromErrno(ETIMEDOUT), 10060);
}

TEST(Exceptions, CarryCodeAndChangeableText)
{
    try {
        // Thrown as the derived type and caught as the base, so handlers for ENetError also
        // receive timeouts.
        throw ETimedOutError(msErrTimedOut);
    } catch (const ENetError &e) {
        EXPECT_STREQ(e.what(), "Operation timed out");
        EXPECT_EQ(e.Code(), 57000);
    }
    // An exception built from a text alone, such as a server's reply line, has code 0.
    ESocketError e("550 No such user");
    EXPECT_EQ(e.Code(), 0);
    e.SetMessage("changed");
    EXPECT_STREQ(e.what(), "changed");
}

TEST(ByteStrings, TrimAndCut)
{
    EXPECT_EQ(txt::Trim(std::string(" \t\x01 ab c\r\n\x1f", 10)), "ab c");
    EXPECT_EQ(txt::Trim("\x80x\xa0"), "\x80x\xa0"); // high bytes are kept
    EXPECT_EQ(txt::TrimLeft("  a "), "a ");
    EXPECT_EQ(txt::TrimRight("  a "), "  a");
    EXPECT_EQ(txt::Trim(""), "");
    EXPECT_EQ(ms::Cut255(std::string(300, 'x')).size(), 255u);
    EXPECT_EQ(ms::Cut255("abc"), "abc");
}

TEST(ByteStrings, AsciiCaseOnly)
{
    EXPECT_TRUE(txt::SameText("Content-Type", "CONTENT-TYPE"));
    EXPECT_FALSE(txt::SameText("\xe9", "\xc9")); // no locale folding
    // The literal is split because a hex escape would otherwise take the following "e" as another
    // digit.
    EXPECT_EQ(txt::UpperCase("stra\xdf"
                             "e"),
              "STRA\xdf"
              "E");
    // Negative only if case is ignored: by raw bytes "a" (97) sorts after "A" (65).
    EXPECT_LT(txt::CompareText("abc", "ABD"), 0);
    EXPECT_GT(txt::CompareText("abcd", "ABC"), 0);
    EXPECT_TRUE(txt::StartsText("re:", "RE: hi"));
    EXPECT_EQ(txt::FindText("To: X", "to:"), 0u);
    EXPECT_EQ(txt::FindText("abc", "C"), 2u);
    EXPECT_EQ(txt::FindText("abc", "d"), std::string_view::npos);
}

TEST(ByteStrings, SplitAndJoinLines)
{
    struct Case {
        std::string text;
        ms::StringList lines;
    };
    // CR LF, a lone CR and a lone LF each end a line, so "\n\r" counts as two ends with an empty
    // line between. An end at the close of the text opens no further line.
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\nb\rc\r\n", {"a", "b", "c"}},
        {"\r\n", {""}},
        {"a\r\n\r\n", {"a", ""}},
        {"a\n\rb", {"a", "", "b"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ms::SplitLines(c.text), c.lines) << c.text;
    // The last line gets its CR LF too, which keeps an empty list distinct from a list holding one
    // empty line.
    EXPECT_EQ(ms::JoinLines({"a", "", "b"}), "a\r\n\r\nb\r\n");
    EXPECT_EQ(ms::JoinLines({}), "");
}
