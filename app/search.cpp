#include "app/search.h"

#include "app/helpers.h"
#include "app/mailstatus.h"
#include "app/windowlink.h"
#include "platform/text/ascii.h"
#include "platform/text/scope.h"
#include "platform/text/utf8.h"
#include "platform/ui/qtext.h"
#include "platform/xbase/xbcursor.h"
#include "platform/xbase/xbexpr.h"

#include <QString>

#include <vector>

namespace {

constexpr std::size_t kMaxKey = 99;

// The field part that follows the quoted key.
const char *FieldPart(TRelatedBy by, bool inView)
{
    switch (by) {
    case TRelatedBy::Subject: return " $ UPPER(subject)";
    case TRelatedBy::Name: return inView ? " $ UPPER(name)" : " $ UPPER(NAME)";
    default: return " $ UPPER(NAME)";
    }
}

struct NodeTerm {
    const char *Node;
    bool Live;         // the live term comes first
    const char *Scope; // the scope term
};

const NodeTerm kNodeTerms[] = {
    {kUnreadMail, true, ".and.status=1"},
    {kFollowUp, true, ".and.status=11"},
    {kOutgoing, true, ".and.status=10"},
    {kSentMail, false, ".and.status=14"},
    {kTrash, false, ".and.status=13.and..not.deleted()"},
    {kKeptMail, false, ".and.status=15"},
};

const NodeTerm *FixedNode(std::string_view node)
{
    for (const NodeTerm &t : kNodeTerms)
        if (node == t.Node)
            return &t;
    return nullptr;
}

} // namespace

std::optional<std::string> RelatedKey(TRelatedBy by, std::string_view name,
                                      std::string_view subject)
{
    switch (by) {
    case TRelatedBy::Address: return txt::UpperCase(ExtractAddress(name));
    case TRelatedBy::Name: {
        std::string key = txt::UpperCase(ExtractName(name));
        if (key.empty())
            return std::nullopt;
        return key;
    }
    case TRelatedBy::Domain: {
        std::string address = txt::UpperCase(ExtractAddress(name));
        if (address.empty())
            return std::nullopt;
        const std::size_t at = address.find('@');
        if (at == std::string::npos)
            return address;
        return txt::CutText(std::string_view(address).substr(at + 1), kMaxKey);
    }
    case TRelatedBy::Subject: {
        std::string key = txt::UpperCase(txt::TrimRight(subject));
        if (key.empty())
            return std::nullopt;
        while (key.compare(0, 3, "RE:") == 0)
            key = txt::Trim(txt::CutText(std::string_view(key).substr(3), kMaxKey));
        return key;
    }
    }
    return std::nullopt;
}

std::string RelatedQueryAll(TRelatedBy by, std::string_view key)
{
    CurQuery = xb::QuoteLiteral(key) + FieldPart(by, false);
    return CurQuery;
}

std::string RelatedQueryInView(TRelatedBy by, std::string_view key, std::string_view nodeText)
{
    std::string live = ".and.STATUS<13";
    if (const NodeTerm *t = FixedNode(nodeText)) {
        QueryPart3 = t->Scope;
        if (!t->Live)
            live.clear();
    } else {
        // "In Box", "Drafts", the user folders and "Folders" itself.
        QueryPart3 = ".and." + FolderCondition(nodeText);
    }
    CurQuery = xb::QuoteLiteral(key) + FieldPart(by, true) + live + QueryPart3;
    return CurQuery;
}

bool FindRelated(xb::Cursor &list, TRelatedBy by, bool wholeTable, std::string_view nodeText)
{
    if (!list.Active() || list.Eof() || list.RecNo() == 0)
        return false;
    const std::optional<std::string> key =
        RelatedKey(by, list.GetString("NAME"), list.GetString("SUBJECT"));
    if (!key)
        return false;
    const std::string query =
        wholeTable ? RelatedQueryAll(by, *key) : RelatedQueryInView(by, *key, nodeText);
    list.Query(query);
    return true;
}

// ------------------------------------------------------------- letter case

void FoldCaseInto(std::string_view text, std::string &out)
{
    // One pass folds the ASCII letters and notes any byte above 127 (a plain
    // loop the compiler vectorises); only text holding one goes through Qt.
    out.resize(text.size());
    const char *__restrict src = text.data();
    char *__restrict dst = out.data();
    unsigned char high = 0;
    for (std::size_t i = 0, n = text.size(); i < n; ++i) {
        const char c = src[i];
        high |= static_cast<unsigned char>(c);
        dst[i] = txt::LowerChar(c);
    }
    if (high & 0x80)
        out = ui::FromQ(ui::ToQ(text).toCaseFolded());
}

std::string FoldCase(std::string_view text)
{
    std::string out;
    FoldCaseInto(text, out);
    return out;
}

// ------------------------------------------------------------------ search

std::string SearchFilter(TSearchIn in, std::string_view text, bool allFolders,
                         std::string_view nodeText)
{
    // The filter's FOLD() folds the fields as the text is folded here.
    xb::SetTextFolder(&FoldCaseInto);
    const std::string term = xb::QuoteLiteral(FoldCase(text)) +
                             (in == TSearchIn::Names ? " $ FOLD(name)" : " $ FOLD(subject)");
    if (allFolders) {
        CurQuery = term;
        return CurQuery;
    }
    QueryPart1 = term;
    QueryPart2.clear();
    QueryPart3.clear();
    const NodeTerm *t = FixedNode(nodeText);
    if (t)
        QueryPart2 = t->Scope;
    else
        QueryPart3 = ".and." + FolderCondition(nodeText);
    CurQuery = QueryPart1 + QueryPart2 + QueryPart3;
    return CurQuery;
}

void SearchList(xb::Cursor &list, TSearchIn in, std::string_view text, bool allFolders,
                std::string_view nodeText, TWindowLink &window)
{
    if (in == TSearchIn::Messages) {
        SearchBodies(list, text, allFolders, window);
        return;
    }
    list.Query(SearchFilter(in, text, allFolders, nodeText));
    if (!list.Eof()) // an empty view is not searched twice
        list.GoBottom();
}

bool BodyContains(std::string_view body, std::string_view foldedText)
{
    // Without a line break in the text, an occurrence in the whole body
    // lies inside one line.
    if (foldedText.empty() || foldedText.find_first_of("\r\n") != std::string_view::npos)
        return false;
    // Folded into a buffer kept between calls, then the library's
    // memchr-based find.
    thread_local std::string folded;
    FoldCaseInto(body, folded);
    return std::string_view(folded).find(foldedText) != std::string_view::npos;
}

std::uint32_t SearchBodies(xb::Cursor &list, std::string_view text, bool allFolders,
                           TWindowLink &window)
{
    const std::string foldedText = FoldCase(text);
    list.DisableControls();
    txt::ScopeGuard thaw([&] {
        window.SetProgress(0);
        list.EnableControls();
    });
    if (allFolders)
        list.Query("STATUS<13");
    const std::uint32_t total = list.Count();
    window.SetStatusText("Searching... Please wait.");
    std::vector<std::uint32_t> misses;
    std::uint32_t count = 0, matches = 0;
    for (list.GoTop(); !list.Eof(); list.Skip()) {
        if (BodyContains(list.GetMemo("BODY"), foldedText))
            ++matches;
        else
            misses.push_back(list.RecNo());
        ++count;
        if (total)
            window.SetProgress(int(std::uint64_t(count) * 100 / total));
    }
    // Taken out after the walk, so the walk never steps over a record that
    // has just left the view.
    for (std::uint32_t recno : misses)
        list.SetQueryBit(recno, false);
    if (matches == 0)
        list.Query("STATUS=999");
    else
        list.GoTop();
    window.SetStatusText("Ready");
    return matches;
}

std::optional<TTextMatch> FindForward(std::string_view text, std::string_view needle,
                                      std::size_t from)
{
    if (needle.empty() || from > text.size())
        return std::nullopt;
    if (txt::IsAscii(text) && txt::IsAscii(needle)) {
        const std::size_t at = txt::FindText(text, needle, from);
        if (at == std::string_view::npos)
            return std::nullopt;
        return TTextMatch{at, needle.size()};
    }
    // Qt compares folding each character as FoldCase does, one character
    // to one, so what is found is as long as the needle in the string's
    // units; offsets go back to bytes of the same text.
    const QString shown = QString::fromUtf8(text.data(), qsizetype(text.size()));
    const QString sought = ui::ToQ(needle);
    const qsizetype at = shown.indexOf(sought, ui::UnitOffset(text, from), Qt::CaseInsensitive);
    if (at < 0)
        return std::nullopt;
    const std::size_t first = ui::ByteOffset(shown, at);
    const std::size_t end = ui::ByteOffset(shown, at + sought.size());
    return TTextMatch{first, end - first};
}
