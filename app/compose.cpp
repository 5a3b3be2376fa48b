/*
 * Works out what a new outgoing message starts with, for a fresh message, a reply, a forward, a
 * redirect or a mail-to link. ComposeInputFor gathers the current list record, the viewer's lines
 * and the settings; PlanCompose turns them into a plan without writing to any table, using
 * ParseMailto for a link and the accounts cursor for signature and sender. AppendComposeRecord
 * then writes the plan's fields into a new record. The list cursor must stand on the message being
 * answered when the input is gathered.
 */
#include "app/compose.h"

#include "app/helpers.h"
#include "app/outgoing.h"
#include "app/settings.h"
#include "mail/msutils.h"
#include "platform/text/ascii.h"
#include "platform/text/utf8.h"
#include "platform/xbase/xbcursor.h"

#include <cstdint>
#include <filesystem>

// Maps a control's name to a kind by exact match, case included. A name not in the table starts a
// new message.
TComposeKind ComposeKindOf(std::string_view name)
{
    struct Entry {
        const char *name;
        TComposeKind kind;
    };
    static const Entry table[] = {
        {"ReplyBtn", TComposeKind::Reply},
        {"Reply1", TComposeKind::Reply},
        {"Reply2", TComposeKind::Reply},
        {"FlameBtn", TComposeKind::Postmaster},
        {"ForwardBtn", TComposeKind::Forward},
        {"Forward1", TComposeKind::Forward},
        {"RedirBtn", TComposeKind::Redirect},
        {"Redirect1", TComposeKind::Redirect},
        {"Support", TComposeKind::Support},
    };
    for (const Entry &e : table)
        if (name == e.name)
            return e.kind;
    return TComposeKind::New;
}

bool IsAttachableFile(const std::string &path)
{
    std::error_code ec;
    // The error_code form keeps a missing or unreadable path from raising; it simply counts as not
    // attachable, as a folder does.
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

std::string FieldText(std::string_view value) { return txt::CutText(value, kFieldTextMax); }

TCurrentMessage CurrentMessage(xb::Cursor &list)
{
    TCurrentMessage m;
    m.MsgId = list.GetString("MSG_ID");
    m.Account = list.GetString("ACCOUNT");
    m.Name = list.GetString("NAME");
    m.Subject = list.GetString("SUBJECT");
    m.DateTime = list.GetString("DATE_TIME");
    m.Attachments = ms::SplitLines(list.GetMemo("ATTACHMENT"));
    return m;
}

namespace {

// A field of a mail-to request with its %-escapes decoded; the bytes are
// UTF-8 (a sequence that is not is read as Windows-1252, as stored text
// is). A "%" without two hexadecimal digits stays as it is.
std::string DecodeMailtoField(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: "%41" gives "A", while "%4" at the end stays as it
        // is. Bytes are collected first and converted together at the end, so "%C3%A9" becomes one
        // character.
        const bool escape = text[i] == '%' && i + 2 < text.size();
        const int hi = escape ? txt::HexDigitValue(text[i + 1]) : -1;
        const int lo = hi >= 0 ? txt::HexDigitValue(text[i + 2]) : -1;
        if (lo >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return txt::StoredTextToUtf8(out);
}

// Text for a one-line field: every control character becomes a blank.
std::string OneLineField(std::string text)
{
    // Without the unsigned cast, bytes above 127 could count as negative and the parts of UTF-8
    // characters would be blanked.
    for (char &c : text)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            c = ' ';
    return text;
}

// Text for the editor: line ends as LF, no NUL.
std::string EditorText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // CR LF gives one LF, and so does a lone CR.
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (text[i] != '\0') {
            out += text[i];
        }
    }
    return out;
}

} // namespace

TMailto ParseMailto(std::string_view request)
{
    // The command line ends every word with a blank, which is no part of
    // the request; a blank inside one is written %20.
    std::string text = txt::Trim(request);
    // Drops the scheme, that is everything up to the first colon; a request without a colon is
    // taken whole.
    if (const std::size_t colon = text.find(':'); colon != std::string::npos)
        text.erase(0, colon + 1);
    TMailto out;
    std::string address;
    if (const std::size_t q = text.find('?'); q != std::string::npos) {
        address = text.substr(0, q);
        // The fields: name=value pairs separated by "&"; the subject and
        // the body are read, every other field is left alone.
        std::string_view fields = std::string_view(text).substr(q + 1);
        // Fields are split before they are decoded, so an escaped "&" stays inside its value:
        // "subject=A%26B&body=x" gives the subject "A&B". The rest is cut off before the test for
        // "=", so a field without one is passed over and the loop still ends. When a name occurs
        // twice, the later value stands.
        while (!fields.empty()) {
            const std::size_t amp = fields.find('&');
            const std::string_view field = fields.substr(0, amp);
            fields = amp == std::string_view::npos ? std::string_view() : fields.substr(amp + 1);
            const std::size_t eq = field.find('=');
            if (eq == std::string_view::npos)
                continue;
            const std::string name = txt::LowerCase(DecodeMailtoField(field.substr(0, eq)));
            if (name == "subject")
                out.Subject = txt::CutText(OneLineField(DecodeMailtoField(field.substr(eq + 1))), 99);
            else if (name == "body")
                out.Body = EditorText(DecodeMailtoField(field.substr(eq + 1)));
        }
    } else {
        // Only a request without "?" gets this subject; one with fields but no subject leaves it
        // empty.
        out.Subject = kWebLinkSubject;
        address = text;
    }
    // Decoded before the tests below, so an escaped "|" is caught as well. An address that fails
    // them leaves Name empty, but the subject and body are kept.
    address = txt::Trim(OneLineField(DecodeMailtoField(address)));
    // Only one plain address: a list ("|") or a shortcut would reach
    // others than the page meant.
    if (address.find('@') != std::string::npos && address.find('|') == std::string::npos)
        out.Name = address;
    return out;
}

std::string SupportAddress()
{
    // The default also stands in when the setting is missing or blank.
    if (IniFileName.empty())
        return kDefaultSupportAddress;
    const std::string v = txt::Trim(SettingsFile().ReadString("Settings", kSupportAddressKey, ""));
    return v.empty() ? std::string(kDefaultSupportAddress) : v;
}

std::string ReplySubject(std::string_view subject)
{
    // Keeps an existing prefix in any case: "re: Lunch" stays, "Lunch" becomes "Re: Lunch".
    if (subject.size() >= 3 && txt::SameText(subject.substr(0, 3), "RE:"))
        return std::string(subject);
    return "Re: " + std::string(subject);
}

namespace {

struct AccountInfo {
    std::string SigFile, RealName, RetAdd;
};

// Moves the cursor to the account of that name, ignoring case. With an order set it seeks the
// upper-case key and then compares the whole name, so landing on a different name is no match;
// without one it reads the table from the top. A blank name fails without moving.
bool SeekAccount(xb::Cursor &a, const std::string &name)
{
    const std::string wanted = txt::Trim(name);
    if (wanted.empty())
        return false;
    if (a.IndexOrd() >= 1)
        return a.Seek(txt::UpperCase(wanted)) &&
               txt::SameText(txt::TrimRight(a.GetString("ACCT_NAME")), wanted);
    for (a.GoTop(); !a.Eof(); a.Skip())
        if (txt::SameText(txt::TrimRight(a.GetString("ACCT_NAME")), wanted))
            return true;
    return false;
}

// The account found by the first name that names one, else the first.
AccountInfo FindAccount(xb::Cursor &a, std::initializer_list<std::string> names)
{
    AccountInfo info;
    if (!a.Active())
        return info;
    // The caller's record is noted here and gone back to at the end, as the search moves the
    // cursor. A cursor that stood on no record is left where the search ended.
    const bool had = !a.Eof() && !a.Bof();
    const std::uint32_t at = had ? a.RecNo() : 0;
    bool found = false;
    for (const std::string &n : names)
        if ((found = SeekAccount(a, n)))
            break;
    // No name matched, so the first account serves; in an empty table the info stays blank.
    if (!found) {
        a.GoTop();
        found = !a.Eof();
    }
    if (found) {
        info.SigFile = txt::Trim(a.GetString("SIG_FILE"));
        info.RealName = txt::Trim(a.GetString("REAL_NAME"));
        info.RetAdd = txt::Trim(a.GetString("RET_ADD"));
    }
    if (at)
        a.Go(at);
    return info;
}

} // namespace

// Builds the plan for one kind of message. Kinds that answer a message, and Support, give nothing
// when there is no current one, so the caller must check the result. The accounts cursor is only
// read.
std::optional<TComposePlan> PlanCompose(xb::Cursor &accounts, const TComposeInput &in)
{
    const TComposeKind k = in.Kind;
    const bool answers = k == TComposeKind::Reply || k == TComposeKind::Postmaster ||
                         k == TComposeKind::Forward || k == TComposeKind::Redirect;
    if ((answers || k == TComposeKind::Support) && !in.Current)
        return std::nullopt;
    // Only New can get here without a message; the static blank record lets cur be a valid
    // reference then.
    static const TCurrentMessage none;
    const TCurrentMessage &cur = in.Current ? *in.Current : none;

    TComposePlan p;
    if (answers)
        p.MsgId = cur.MsgId;
    AccountInfo acct;
    if (k == TComposeKind::New || k == TComposeKind::Support) {
        acct = FindAccount(accounts, {in.MainAccount});
        p.Account = in.MainAccount;
    } else {
        // The message's own account comes first, then the main account. The fallback supplies only
        // signature and sender data: Account still takes the message's text, or for a redirect the
        // original sender's name, which is copied to ReturnPath as well.
        acct = FindAccount(accounts, {cur.Account, in.MainAccount});
        p.Account = k == TComposeKind::Redirect ? cur.Name : cur.Account;
    }
    if (k == TComposeKind::Redirect)
        p.ReturnPath = p.Account;
    // ReplyTo carries the signature file here, not an address. Forwards, redirects and accounts
    // without a signature get kNoSignature.
    p.ReplyTo = (k == TComposeKind::Forward || k == TComposeKind::Redirect || acct.SigFile.empty())
                    ? std::string(kNoSignature)
                    : acct.SigFile;

    // Lines collected here become the text at the end. New fills Text directly and leaves this
    // empty, so a link's body is not overwritten.
    std::vector<std::string> opening;
    switch (k) {
    case TComposeKind::New:
        if (!in.MailtoArg.empty()) {
            const TMailto m = ParseMailto(in.MailtoArg);
            p.Name = m.Name;
            p.Subject = m.Subject;
            p.Text = m.Body;
        }
        break;
    case TComposeKind::Reply:
    case TComposeKind::Postmaster:
        p.Name = cur.Name;
        p.Subject = ReplySubject(cur.Subject);
        // Replaces the name and subject just set: the mail goes to the postmaster of the sender's
        // domain, and the sender's address is put in the CC box text.
        if (k == TComposeKind::Postmaster) {
            p.Name = "postmaster@" + ExtractDomain(cur.Name);
            p.CCBoxText = ExtractAddress(cur.Name);
            p.Subject = kPostmasterSubject;
        }
        // QuoteMsg governs only replies and postmaster mail; forwards and redirects carry the
        // viewer's lines regardless, without ">".
        if (in.QuoteMsg) {
            opening.push_back(k == TComposeKind::Postmaster
                                  ? "On " + cur.DateTime + " " + cur.Name + " wrote..."
                                  : "On " + cur.DateTime + " you wrote...");
            for (const std::string &l : in.ViewerLines)
                opening.push_back(">" + l);
        }
        break;
    case TComposeKind::Forward:
    case TComposeKind::Redirect:
        p.Name = in.LastForwardTo;
        // The stored paths may name files that are gone by now; those are left out of the plan.
        for (const std::string &a : cur.Attachments)
            if (IsAttachableFile(a))
                p.Attachments.push_back(a);
        if (k == TComposeKind::Forward) {
            p.Subject = ReplySubject(cur.Subject);
            opening.push_back("On " + cur.DateTime + " " + cur.Name + " wrote...");
        } else {
            p.Subject = cur.Subject;
            opening.push_back("[Redirected by: " + acct.RealName + " <" + acct.RetAdd + ">]");
        }
        for (const std::string &l : in.ViewerLines)
            opening.push_back(l);
        break;
    case TComposeKind::Support:
        p.Name = in.SupportAddress;
        p.Subject = kSupportSubject;
        break;
    }
    // The caret's line, empty, above the opening text: what is typed
    // there is what goes out, with no blank before or after it.
    if (!opening.empty()) {
        // An opening of "On ... you wrote..." and ">Hi" gives an empty line, then those two lines,
        // each ended by LF.
        p.Text = "\n";
        for (const std::string &l : opening)
            p.Text += l + "\n";
    }
    return p;
}

// Joins the viewer's lines unchanged, with neither the empty first line nor the quote marks that
// PlanCompose adds.
std::string AgainText(const std::vector<std::string> &viewerLines)
{
    std::string text;
    for (const std::string &l : viewerLines)
        text += l + "\n";
    return text;
}

TComposeInput ComposeInputFor(TComposeKind kind, xb::Cursor &list,
                              std::vector<std::string> viewerLines, std::string mailtoArg,
                              std::string lastForwardTo)
{
    TComposeInput in;
    in.Kind = kind;
    // Current stays empty when the list is closed, has no records or stands past its end;
    // PlanCompose then refuses every kind but New.
    if (list.Active() && list.Count() > 0 && !list.Eof() && list.RecNo() != 0)
        in.Current = CurrentMessage(list);
    in.ViewerLines = std::move(viewerLines);
    in.MailtoArg = std::move(mailtoArg);
    in.MainAccount = MainAccount;
    in.QuoteMsg = QuoteMsg;
    in.LastForwardTo = std::move(lastForwardTo);
    in.SupportAddress = SupportAddress();
    return in;
}

// Starts a record on c and fills it from the plan, cutting the character fields with FieldText.
// The plan's Text and CCBoxText are not written here.
void AppendComposeRecord(xb::Cursor &c, const TComposePlan &plan)
{
    // An edit or append still pending on the cursor is dropped before the new record is begun.
    if (c.State() != xb::CursorState::Browse)
        c.Cancel();
    c.SetOrder(0);
    c.Append();
    c.Replace("STATUS", xb::xbInteger, 99);
    c.Replace("ACCOUNT", xb::xbCharacter, FieldText(plan.Account));
    // The message id, return path and attachments are written only when the plan has them; the
    // other fields are written even when empty.
    if (!plan.MsgId.empty())
        c.Replace("MSG_ID", xb::xbCharacter, FieldText(plan.MsgId));
    if (!plan.ReturnPath.empty())
        c.Replace("RETURNPATH", xb::xbCharacter, FieldText(plan.ReturnPath));
    c.Replace("REPLYTO", xb::xbCharacter, FieldText(plan.ReplyTo));
    c.Replace("NAME", xb::xbCharacter, FieldText(plan.Name));
    c.Replace("SUBJECT", xb::xbCharacter, FieldText(plan.Subject));
    // One path to a line, the form CurrentMessage splits again when it reads a record.
    if (!plan.Attachments.empty())
        c.Replace("ATTACHMENT", xb::xbMemo, ms::JoinLines(plan.Attachments));
}
