/*
 * Turns a composition into field values of one mail record and answers the look-ups behind the
 * composer's boxes, with no window code. StoreSend and StoreDraft put a browsed record into edit
 * state, replace its fields and return unposted, so the caller must post. The look-ups seek when
 * the cursor has an index order and otherwise scan from the top. SignatureOf goes back to the row
 * it started on, whereas the address book look-ups leave their cursor where the search ended.
 */
#include "forms/sndmaillogic.h"

#include "app/cipherlines.h"
#include "app/compose.h"
#include "app/helpers.h"
#include "app/outgoing.h"
#include "mail/msutils.h"
#include "platform/os/filebytes.h"
#include "platform/os/paths.h"
#include "platform/text/ascii.h"
#include "platform/text/utf8.h"
#include "platform/xbase/xbcursor.h"

#include <algorithm>
#include <dirent.h>
#include <filesystem>

std::vector<std::string> SplitLines(std::string_view text) { return ms::SplitLines(text); }

std::string JoinCrLf(const std::vector<std::string> &lines) { return ms::JoinLines(lines); }

// Expects LF-only text: each LF becomes two bytes and any other byte, a CR included, is copied as
// it is, so "a\nb" gives "a\r\nb".
std::string BodyText(std::string_view editorText)
{
    std::string out;
    // Leaves room for one line end per 32 bytes, so 3200 bytes reserve 3300; text with shorter
    // lines still works, at the cost of the string growing.
    out.reserve(editorText.size() + editorText.size() / 32);
    for (char c : editorText) {
        if (c == '\n')
            out += "\r\n";
        else
            out += c;
    }
    return out;
}

namespace {

void SetText(xb::Cursor &c, const char *field, std::string_view value)
{
    c.Replace(field, xb::xbCharacter, FieldText(value));
}

void SetMemo(xb::Cursor &c, const char *field, const std::string &value)
{
    c.Replace(field, xb::xbMemo, value);
}

// A record the compose command has already put into edit state is left alone, so its pending
// values stay.
void BeginEdit(xb::Cursor &c)
{
    if (c.State() == xb::CursorState::Browse)
        c.Edit();
}

// The files of a folder whose names end with ext (any case), names that
// begin with "." left out.
std::vector<std::string> FilesWithExt(const std::string &folder, std::string_view ext)
{
    std::vector<std::string> out;
    const std::string dir = os::ResolvePath(folder);
    // A folder that cannot be opened counts as empty, so the choice lists then hold just their
    // fixed entry.
    DIR *d = opendir(dir.c_str());
    if (!d)
        return out;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        // The name must be longer than the extension, which also keeps the subtraction below from
        // wrapping under zero.
        if (name.empty() || name[0] == '.' || name.size() <= ext.size())
            continue;
        if (txt::SameText(std::string_view(name).substr(name.size() - ext.size()), ext))
            out.push_back(name);
    }
    closedir(d);
    return out;
}

} // namespace

void StoreSend(xb::Cursor &c, const TComposition &m, double due, const std::string &user)
{
    BeginEdit(c);
    SetText(c, "DATE_TIME", QueueTimeText(due));
    SetText(c, "NEXT_DATE", user.empty() ? std::string("[No user name]") : user);
    SetText(c, "MBOX", "Outgoing");
    c.Replace("STATUS", xb::xbInteger, 10);
    c.Replace("PROTECTED", xb::xbLogical, m.Encoding == "Mime");
    SetMemo(c, "CC", JoinCrLf(m.CC));
    SetMemo(c, "BCC", JoinCrLf(m.BCC));
    SetText(c, "REPLYTO", m.Signature);
    SetMemo(c, "ATTACHMENT", JoinCrLf(m.Attachments));
    if (m.PassPhrase.empty()) {
        // Uses the whole paragraphs, not the shown lines, so wrapping in the window adds no line
        // ends to a plain body.
        SetMemo(c, "BODY", BodyText(m.Text));
        // A record that was enciphered before goes out as the text typed now.
        if (c.GetLogical("ENCRYPTED") || !c.IsEmpty("EBODY")) {
            SetMemo(c, "EBODY", "");
            c.Replace("ENCRYPTED", xb::xbLogical, false);
        }
    } else {
        // The enciphered form is built from the lines as wrapped in the window, each cut
        // separately to the limit.
        std::vector<std::string> lines;
        lines.reserve(m.Shown.size());
        for (const std::string &l : m.Shown)
            lines.push_back(txt::CutText(l, kCipherLineMax));
        // Overwrites any readable text BODY still holds from an earlier save of this record.
        SetMemo(c, "BODY", std::string(kEncryptedBody) + "\r\n");
        SetMemo(c, "EBODY", EncipherBody(lines, m.PassPhrase));
        c.Replace("ENCRYPTED", xb::xbLogical, true);
    }
}

// Leaves NEXT_DATE and PROTECTED untouched; StoreSend fills them when the draft is sent.
void StoreDraft(xb::Cursor &c, const TComposition &m)
{
    BeginEdit(c);
    SetText(c, "REPLYTO", m.Signature);
    SetText(c, "DATE_TIME", kDraftTime);
    SetText(c, "MBOX", "Drafts");
    c.Replace("STATUS", xb::xbInteger, 9);
    SetMemo(c, "CC", JoinCrLf(m.CC));
    SetMemo(c, "BCC", JoinCrLf(m.BCC));
    SetMemo(c, "ATTACHMENT", JoinCrLf(m.Attachments));
    SetMemo(c, "BODY", BodyText(m.Text));
}

// Matching is exact, case included. Removing the old entry first keeps a full list at ten when a
// path is reused; a new path makes eleven and the oldest drops off. The path must not refer to an
// element of the list itself, because erasing shifts the elements.
void AddRecent(std::vector<std::string> &recent, const std::string &path)
{
    recent.erase(std::remove(recent.begin(), recent.end(), path), recent.end());
    recent.insert(recent.begin(), path);
    if (recent.size() > kRecentMax)
        recent.resize(kRecentMax);
}

// An empty result means no such account, while an account without a signature file still yields a
// text, so the caller can tell the two apart.
std::optional<std::string> SignatureOf(xb::Cursor &accounts, const std::string &from)
{
    const std::string wanted = txt::Trim(from);
    if (wanted.empty() || !accounts.Active())
        return std::nullopt;
    // At either end of the table there is no row to return to; 0 marks that, as record numbers
    // start at 1.
    const bool had = !accounts.Eof() && !accounts.Bof();
    const std::uint32_t at = had ? accounts.RecNo() : 0;
    std::optional<std::string> sig;
    auto take = [&] {
        const std::string s = txt::Trim(accounts.GetString("SIG_FILE"));
        sig = s.empty() ? std::string(kNoSignature) : s;
    };
    if (accounts.IndexOrd() >= 1) {
        // The key is upper-cased for the index, and the full name is compared again so that a
        // longer name with the same beginning does not count.
        if (accounts.Seek(txt::UpperCase(wanted)) &&
            txt::SameText(txt::TrimRight(accounts.GetString("ACCT_NAME")), wanted))
            take();
    } else {
        for (accounts.GoTop(); !accounts.Eof(); accounts.Skip())
            if (txt::SameText(txt::TrimRight(accounts.GetString("ACCT_NAME")), wanted)) {
                take();
                break;
            }
    }
    if (at)
        accounts.Go(at);
    return sig;
}

namespace {

// Positions the address book on the shortcut named text (exactly, without
// regard to case).
bool FindShortcut(xb::Cursor &addbook, const std::string &text)
{
    const std::string wanted = txt::Trim(text);
    if (wanted.empty() || !addbook.Active())
        return false;
    // On success the cursor stays on the shortcut's row, and both callers read their fields from
    // there.
    if (addbook.IndexOrd() >= 1)
        return addbook.Seek(txt::UpperCase(wanted)) &&
               txt::SameText(txt::TrimRight(addbook.GetString("SHORTCUT")), wanted);
    for (addbook.GoTop(); !addbook.Eof(); addbook.Skip())
        if (txt::SameText(txt::TrimRight(addbook.GetString("SHORTCUT")), wanted))
            return true;
    return false;
}

} // namespace

// The "@" test runs first, so the address book is neither searched nor moved when From already
// holds an address.
std::optional<std::string> AccountForShortcut(xb::Cursor &addbook, const std::string &from,
                                              const std::string &to, const std::string &mainAccount)
{
    if (from.find('@') != std::string::npos || !FindShortcut(addbook, to))
        return std::nullopt;
    const std::string reply = txt::Trim(addbook.GetString("DATE_TIME"));
    return reply.empty() ? mainAccount : reply;
}

// Recipient lines are appended as they stand, and one that names another shortcut is not expanded.
// The duplicate test applies to typed text alone and is exact.
std::vector<std::string> AddCCEntry(xb::Cursor &addbook, const std::string &text,
                                    std::vector<std::string> cc)
{
    if (text.empty())
        return cc;
    if (FindShortcut(addbook, text)) {
        for (std::string &l : SplitLines(addbook.GetMemo("RECIPIENTS")))
            cc.push_back(std::move(l));
    } else if (std::find(cc.begin(), cc.end(), text) == cc.end()) {
        cc.push_back(text);
    }
    return cc;
}

std::string PostmasterCopy(const std::string &name)
{
    return "postmaster@" + ExtractDomain(txt::Trim(name));
}

std::vector<std::string> SignatureChoices(const std::string &docDir)
{
    std::vector<std::string> out;
    for (const std::string &n : FilesWithExt(docDir, ".sig"))
        out.push_back(os::WithSlash(docDir) + n);
    // Sorted together with the paths, so callers must not rely on its position.
    out.push_back(kNoSignature);
    std::sort(out.begin(), out.end(), [](const std::string &a, const std::string &b) {
        return txt::CompareText(a, b) < 0;
    });
    return out;
}

std::vector<std::string> LetterChoices(const std::string &docDir)
{
    std::vector<std::string> out{kNoDocument};
    for (const std::string &n : FilesWithExt(docDir, ".trw"))
        out.push_back(n.substr(0, n.find('.')));
    std::sort(out.begin(), out.end(), [](const std::string &a, const std::string &b) {
        return txt::CompareText(a, b) < 0;
    });
    return out;
}

// Rebuilds the line ends as the LF the editor uses, so "a\r\nb" becomes "a\nb\n\n".
std::string LetterText(const std::string &docDir, const std::string &name)
{
    std::string text;
    for (const std::string &l : SplitLines(txt::StoredTextToUtf8(
             os::ReadFileBytes(os::ResolvePath(os::WithSlash(docDir) + name + ".trw")))))
        text += l + "\n";
    return text + "\n";
}

// Text after the caret is dropped: "alice" with the caret at 2 and "bob" pasted gives "albob".
std::string PasteIntoTo(const std::string &to, int caret, const std::string &clip)
{
    // A negative caret is caught before the conversion to an unsigned size, where it would turn
    // huge; one past the end is held to the text's length.
    const std::size_t keep = caret <= 0 ? 0 : std::min<std::size_t>(to.size(), caret);
    return to.substr(0, keep) + clip;
}
