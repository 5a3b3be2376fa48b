#include "app/outgoing.h"

#include "app/database.h"
#include "app/helpers.h"
#include "app/mailinglists.h"
#include "app/mailstatus.h"
#include "app/settings.h"
#include "app/windowlink.h"
#include "mail/msaddress.h"
#include "mail/msutils.h"
#include "platform/os/clock.h"
#include "platform/os/datetime.h"
#include "platform/os/dialup.h"
#include "platform/os/paths.h"
#include "platform/xbase/xbcursor.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <random>

using ms::csISO8859;
using ms::csUSASCII;
using ms::meMIME;
using ms::meUU;
using ms::TmsAddressList;
using ms::TmsMessage;
using ms::TmsSMTP;

namespace fs = std::filesystem;

std::string LastErrorText;

namespace {

constexpr const char *kListCounterPrefix = "List: ";
constexpr const char *kNoAccountText = "No account to send the message from";
constexpr const char *kNothingDueText = "No mail due to be sent";
constexpr const char *kActivityHeading = "[Tarrow Message Activity]";

// Why a record whose NAME finds nobody is not sent.
std::string NoRecipientText(const std::string &name)
{
    return "\"" + name + "\" is no address, address-book shortcut or mailing list";
}

// Header values lose every control character.
std::string HeaderSafe(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 32 && u != 127)
            out += c;
    }
    return out;
}

// An address goes on the wire only without blanks and control characters.
bool CleanAddress(std::string_view address)
{
    return std::none_of(address.begin(), address.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u <= 32 || u == 127;
    });
}

bool ExistingFile(const std::string &path)
{
    if (path.empty())
        return false;
    std::error_code ec;
    return fs::is_regular_file(os::ResolvePath(path), ec);
}

// The lines of a text file; a file that cannot be read raises.
std::vector<std::string> FileLines(const std::string &path) { return LoadListFile(path); }

// The lines of a memo: the program writes each line followed by CR LF.
std::vector<std::string> MemoLines(const std::string &memo) { return ms::SplitLines(memo); }

// The cipher lines of an enciphered body may hold any byte, lone CR and LF
// included: only the CR LF that ends each stored line separates them.
std::vector<std::string> CipherLines(const std::string &memo)
{
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < memo.size()) {
        std::size_t end = memo.find("\r\n", from);
        if (end == std::string::npos) {
            lines.push_back(memo.substr(from));
            break;
        }
        lines.push_back(memo.substr(from, end - from));
        from = end + 2;
    }
    return lines;
}

// A recipient line of a list, an address book entry or a CC or BCC memo:
// "Name <address>" or "address (Name)" gives the address and the name (the
// address helpers' way); any other line is one address as it stands.
void SplitRecipientLine(const std::string &line, std::string &address, std::string &name)
{
    if (line.find('@') != std::string::npos && line.find_first_of("<(") != std::string::npos) {
        address = ExtractAddress(line);
        name = ExtractName(line);
    } else {
        address = line;
        name.clear();
    }
}

// Runs fn for every "|"-separated piece of text (the token walker's way).
template <class F>
void ForEachPiece(const std::string &text, F &&fn)
{
    int pos = 1;
    std::string token;
    do {
        NextToken(text, '|', pos, token);
        fn(token);
    } while (pos != 0);
}

} // namespace

// ------------------------------------------------------------ free helpers

std::string QueueTimeText(double when)
{
    return os::ShortDateText(when) + " " + os::ShortTimeText(when);
}

std::string SmtpServerFor(std::string_view smtpHost, std::string_view pop3Host, int port)
{
    std::string host = txt::Trim(smtpHost);
    if (host.empty())
        host = txt::Trim(pop3Host);
    if (port > 0 && port != kSmtpPort && !host.empty() && host.find(':') == std::string::npos)
        host.append(":").append(std::to_string(port));
    return host;
}

std::string PickParagraph(const std::vector<std::string> &Lines, std::size_t line)
{
    const std::size_t n = Lines.size();
    std::size_t i = n < 3 ? 0 : std::min(line, n - 1);
    if (i > 0) {
        std::size_t j = i;
        while (j < n && !Lines[j].empty())
            ++j;
        i = j < n ? j + 1 : 0;
    }
    std::string out;
    for (; i < n && !Lines[i].empty(); ++i)
        out += Lines[i];
    return out;
}

std::string GetParagraph(const std::string &FileName)
{
    if (!ExistingFile(FileName))
        return {};
    const std::vector<std::string> lines = FileLines(FileName);
    if (lines.empty())
        return {};
    static std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<std::size_t> pick(0, lines.size() - 1);
    return PickParagraph(lines, pick(random));
}

bool IsMailingListFile(const std::string &Name)
{
    if (txt::Trim(Name).empty())
        return false;
    std::error_code ec;
    const fs::path file = fs::canonical(os::ResolvePath(Name), ec);
    if (ec || !fs::is_regular_file(file, ec))
        return false;
    const fs::path docs = fs::canonical(os::ResolvePath(DocDir), ec);
    if (ec)
        return false;
    return file.parent_path() == docs;
}

// ------------------------------------------------------------------ queue

struct TOutgoingQueue::Account {
    bool Fallback = false;
    std::string Company, TagFile, SigFile, SmtpServ, Pop3Serv, CcAll, RetAdd, RealName;
    int SmtpPort = 0;
    bool SaveOut = false;
};

TOutgoingQueue::TOutgoingQueue(Tables tables, TmsSMTP &smtp, TmsMessage &message,
                               TWindowLink &window)
    : t_(tables), smtp_(smtp), message_(message), window_(window)
{}

void TOutgoingQueue::MarkSendFailed()
{
    xb::Cursor &q = t_.Queue;
    q.Edit();
    q.Replace("STATUS", xb::xbInteger, int(stSendFailed));
    q.Replace("MBOX", xb::xbCharacter, kInBox);
    q.Post();
}

template <class F>
auto TOutgoingQueue::InOneRun(F &&work) -> decltype(work())
{
    if (inRun_)
        return work();
    inRun_ = true;
    try {
        auto result = work();
        inRun_ = false;
        ReportUnsent();
        return result;
    } catch (...) {
        inRun_ = false;
        ReportUnsent();
        throw;
    }
}

bool TOutgoingQueue::CheckOutgoing()
{
    return InOneRun([this] { return CheckQueue(); });
}

bool TOutgoingQueue::CheckQueue()
{
    xb::Cursor &q = t_.Queue;
    TBusyHold hold(window_);
    window_.SetStatusText("Checking for outgoing mail...");

    // The queue is taken as a list of record numbers first: sending changes
    // the records the query selects.
    struct QueryOff {
        xb::Cursor &c;
        ~QueryOff()
        {
            try {
                c.Query("");
            } catch (...) {
            }
        }
    } off{q};
    q.Query("status=" + std::to_string(int(stOutgoing)) + ".and..not.deleted()");
    // Due: DATE_TIME has passed, or cannot be read.
    auto due = [&q] {
        const double now = os::CurrentClock().Now();
        double when = now;
        if (!os::ParseDateTime(q.GetString("DATE_TIME"), when))
            when = now;
        return now >= when;
    };
    const std::uint32_t editing = ComposerRecNo ? ComposerRecNo() : 0;
    bool queued = false;
    std::vector<std::uint32_t> sends;
    for (q.GoTop(); !q.Eof(); q.Skip()) {
        queued = true;
        if (q.RecNo() != editing && due())
            sends.push_back(q.RecNo());
    }
    if (!queued)
        return false;
    if (sends.empty()) {
        window_.SetStatusText(kNothingDueText);
        return true;
    }
    window_.SetStatusText("Sending " + std::to_string(sends.size()) + " outgoing messages...");

    for (std::uint32_t recno : sends) {
        if (window_.AbortRequested())
            break;
        // Another cursor (or another user of the database) may have changed
        // the record since the list was taken.
        q.Go(recno);
        if (q.Eof() || q.GetInteger("STATUS") != stOutgoing || !due())
            continue;
        SendOutgoing(recno);
    }
    // Abort stopped the queue (the records after it stay queued); the work
    // after the queue goes on.
    if (window_.AbortRequested())
        window_.ClearAbort();
    return true;
}

bool TOutgoingQueue::FindAccount(const std::string &name)
{
    xb::Cursor &a = t_.Accounts;
    const std::string wanted = txt::TrimRight(name);
    if (wanted.empty() || !a.Active())
        return false;
    // The exact name: a longer account name that merely begins with it is
    // another account.
    if (a.IndexOrd() >= 1)
        return a.Seek(txt::UpperCase(wanted)) && txt::SameText(a.GetString("ACCT_NAME"), wanted);
    for (a.GoTop(); !a.Eof(); a.Skip())
        if (txt::SameText(a.GetString("ACCT_NAME"), wanted))
            return true;
    return false;
}

TOutgoingQueue::Account TOutgoingQueue::ReadAccount(bool fallback)
{
    xb::Cursor &a = t_.Accounts;
    Account acct;
    acct.Fallback = fallback;
    if (!a.Active() || a.Eof())
        return acct; // no account at all: the send fails for want of a server
    acct.Company = a.GetString("COMPANY");
    acct.TagFile = a.GetString("KILL_FILE");
    acct.SigFile = a.GetString("SIG_FILE");
    acct.SmtpServ = a.GetString("SMTP_SERV");
    acct.Pop3Serv = a.GetString("POP3_SERV");
    acct.SmtpPort = int(a.GetInteger("SMTP_PORT"));
    acct.CcAll = a.GetString("LAST");
    acct.RetAdd = a.GetString("RET_ADD");
    acct.RealName = a.GetString("REAL_NAME");
    acct.SaveOut = !fallback && a.GetLogical("SAVE_OUT");
    return acct;
}

void TOutgoingQueue::Refuse(const std::string &address, const std::string &why)
{
    LogSentMail(address + " dropped: " + why);
    window_.SetStatusText("Not sent to " + address + ": " + why);
    refused_.push_back({address, why});
}

bool TOutgoingQueue::AddChecked(TmsAddressList &list, std::string address,
                                std::string_view displayName)
{
    address = txt::Trim(address);
    if (address.empty())
        return false;
    if (!CleanAddress(address)) {
        Refuse(address, "an address may not hold blanks or control characters");
        return false;
    }
    // A domain outside ASCII goes as its A-label, in the envelope and the
    // header alike; a part before "@" outside ASCII cannot go at all.
    std::string why;
    const std::optional<std::string> ascii = ms::AsciiMailAddress(address, &why);
    if (!ascii) {
        Refuse(address, why);
        return false;
    }
    list.AddAddress(*ascii, HeaderSafe(displayName));
    return true;
}

bool TOutgoingQueue::AddLine(TmsAddressList &list, const std::string &line,
                             std::string_view defaultName)
{
    std::string address, name;
    SplitRecipientLine(txt::Trim(line), address, name);
    return AddChecked(list, address, name.empty() ? defaultName : std::string_view(name));
}

TOutgoingQueue::Built TOutgoingQueue::BuildMessage(const std::string &name, bool listMode,
                                                   const Account &acct)
{
    xb::Cursor &q = t_.Queue;
    TmsMessage &m = message_;
    m.Clear();
    m.Headers().push_back(kXMailerLine);
    if (const std::string company = HeaderSafe(acct.Company); !company.empty())
        m.Headers().push_back("Organization: " + company);

    // The signature: none, the record's file, or the account's.
    std::string sigFile = q.GetString("REPLYTO");
    if (sigFile == kNoSignature)
        sigFile.clear();
    else if (!ExistingFile(sigFile))
        sigFile = acct.SigFile;

    // CC to all outgoing mail, then the record's own CC and BCC.
    if (!acct.Fallback && !acct.CcAll.empty()) {
        ForEachPiece(acct.CcAll, [&](const std::string &piece) {
            if (piece.find('@') != std::string::npos)
                AddChecked(m.CC(), ExtractAddress(piece), ExtractName(piece));
        });
    }
    for (const std::string &line : MemoLines(q.GetMemo("CC")))
        AddLine(m.CC(), line, "");
    for (const std::string &line : MemoLines(q.GetMemo("BCC")))
        AddLine(m.BCC(), line, "");

    // The sender: the account's address and name. A record whose account is
    // gone (a redirect's is its original sender) goes out without the
    // X-Sender line.
    std::string why;
    const std::string retAdd = txt::Trim(acct.RetAdd);
    const std::optional<std::string> sender = ms::AsciiMailAddress(retAdd, &why);
    if (!sender) {
        senderRefused_ = "\"" + retAdd + "\" cannot be the sender: " + why;
        return Built::BadSender;
    }
    m.Sender().SetAddress(*sender);
    m.Sender().SetName(HeaderSafe(acct.RealName));
    if (!acct.Fallback)
        m.Headers().push_back("X-Sender: " + HeaderSafe(acct.RealName));
    m.SetCharSet(csUSASCII);

    // Records queued as automatic answers say so, so that other systems do
    // not answer them in turn.
    const std::string source = q.GetString("NEXT_DATE");
    if (txt::StartsText("[Auto", source))
        m.Headers().push_back(txt::StartsText("[Auto Forward", source)
                                  ? "Auto-Submitted: auto-generated"
                                  : "Auto-Submitted: auto-replied");

    // The recipients (a mailing list gets them one at a time later).
    if (!listMode) {
        if (name.find('@') != std::string::npos) {
            if (name.find('|') != std::string::npos) {
                ForEachPiece(name, [&](const std::string &piece) {
                    if (piece.find('@') != std::string::npos)
                        AddChecked(m.Recipients(), ExtractAddress(piece), ExtractName(piece));
                });
            } else {
                AddChecked(m.Recipients(), ExtractAddress(name), ExtractName(name));
            }
        } else {
            xb::Cursor &book = t_.AddBook;
            if (!book.Active() || !book.Seek(txt::UpperCase(name) + " "))
                return Built::NoShortcut;
            // A line that names its recipient keeps that name; a bare
            // address goes under the shortcut's.
            for (const std::string &line : MemoLines(book.GetMemo("RECIPIENTS")))
                AddLine(m.Recipients(), line, name);
            for (const std::string &line : MemoLines(book.GetMemo("CC")))
                AddLine(m.CC(), line, name);
            for (const std::string &line : MemoLines(book.GetMemo("BCC")))
                AddLine(m.BCC(), line, name);
        }
    }

    for (const std::string &line : MemoLines(q.GetMemo("ATTACHMENT")))
        if (!txt::Trim(line).empty())
            m.Attachments().AddFile(os::ResolvePath(txt::Trim(line)));

    const std::string subject = HeaderSafe(q.GetString("SUBJECT"));
    m.SetSubject(subject.empty() ? std::string("No subject") : subject);
    m.SetEncoding(q.GetLogical("PROTECTED") ? meMIME : meUU);

    if (q.GetLogical("ENCRYPTED")) {
        m.Headers().push_back("X-Encryption: Tarrow 1.0");
        m.SetCharSet(csISO8859);
        m.SetBody(CipherLines(q.GetMemo("EBODY")));
    } else {
        m.SetCharSet(csUSASCII);
        m.SetBody(MemoLines(q.GetMemo("BODY")));
        if (ExistingFile(sigFile)) {
            m.Body().push_back(" ");
            for (std::string &line : FileLines(sigFile))
                m.Body().push_back(std::move(line));
        }
        if (ExistingFile(acct.TagFile)) {
            m.Body().push_back(" ");
            m.Body().push_back(GetParagraph(acct.TagFile));
        }
    }
    return Built::Ready;
}

std::string TOutgoingQueue::NotMailedLine(const Refusal &r)
{
    return "Not mailed to: " + r.Address + " (" + r.Why + ")";
}

void TOutgoingQueue::NoteRefusedOnRecord()
{
    if (refused_.empty())
        return;
    xb::Cursor &q = t_.Queue;
    q.Edit();
    try {
        std::vector<std::string> lines = MemoLines(q.GetMemo("HEADER"));
        if (std::find(lines.begin(), lines.end(), kActivityHeading) == lines.end())
            lines.push_back(kActivityHeading);
        for (const Refusal &r : refused_)
            lines.push_back(NotMailedLine(r));
        q.Replace("HEADER", xb::xbMemo, ms::JoinLines(lines));
        q.Post();
    } catch (...) {
        q.Cancel();
        throw;
    }
}

void TOutgoingQueue::ReportUnsent()
{
    if (unsent_.empty())
        return;
    const std::vector<Unsent> unsent = std::move(unsent_);
    unsent_.clear();
    // A whole list refused would make a box taller than the screen: the
    // first ones are named, the rest counted (SendMail.log names them all).
    constexpr std::size_t kInStatus = 10, kInBox = 20;
    auto more = [&](std::size_t shown) {
        return "and " + std::to_string(unsent.size() - shown) + " more (see SendMail.log)";
    };
    std::string status = "Not sent to:";
    std::string box = "These recipients did not get the mail:";
    for (std::size_t i = 0; i < unsent.size(); ++i) {
        const Unsent &u = unsent[i];
        if (i < kInStatus)
            status += (i ? ", " : " ") + u.Address;
        else if (i == kInStatus)
            status += ", " + more(kInStatus);
        if (i < kInBox)
            box += "\n" + u.Address + " (\"" + u.Subject + "\"): " + u.Why;
        else if (i == kInBox)
            box += "\n" + more(kInBox);
    }
    window_.SetStatusText(status);
    ShowErrorText(box);
}

void TOutgoingQueue::Fail(const std::string &what, const std::string &error)
{
    LogSentMail(what + " " + error);
    window_.SetStatusText("Send mail " + error);
}

void TOutgoingQueue::SendOne()
{
    std::exception_ptr failure;
    try {
        smtp_.OpenSession();
        smtp_.SendMail();
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        smtp_.CloseSession();
    } catch (...) {
        // The connection is closed either way; the send's own result counts.
    }
    if (failure)
        std::rethrow_exception(failure);
}

int TOutgoingQueue::SendToList(const std::string &name)
{
    TmsMessage &m = message_;
    // Every line that gets a message (one with "@" and "."), in the form it
    // goes in, before anything is sent: a line "Name <address>" sends to
    // the address under that name, and a line that cannot be sent is
    // reported now.
    const std::vector<std::string> lines = FileLines(name);
    const std::string total = std::to_string(lines.size());
    struct Member {
        std::size_t line;
        TmsAddressList to;
    };
    std::vector<Member> members;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string line = txt::Trim(lines[i]);
        if (line.find('@') == std::string::npos || line.find('.') == std::string::npos)
            continue;
        Member member{i, {}};
        if (AddLine(member.to, line, ""))
            members.push_back(std::move(member));
    }
    if (members.empty()) {
        Fail(name, "No address of the mailing list can be sent to");
        return 0;
    }

    try {
        smtp_.OpenSession();
    } catch (const std::exception &e) {
        LogSentMail(e.what());
        window_.SetStatusText(std::string("Send mail ") + e.what());
    }
    int accepted = 0;
    for (const Member &member : members) {
        if (window_.AbortRequested())
            break;
        m.CC().Clear();
        m.BCC().Clear();
        m.Recipients().Assign(member.to);
        const std::string address = member.to.GetItem(0).Address();
        window_.SetStatusText(kListCounterPrefix + std::to_string(member.line + 1) + "/" + total,
                              2);
        try {
            smtp_.SendMail();
            ++accepted;
        } catch (const std::exception &e) {
            LogSentMail(address + " " + e.what());
            window_.SetStatusText(address + " " + e.what());
            refused_.push_back({address, e.what()});
        }
    }
    window_.SetStatusText("", 2);
    try {
        smtp_.CloseSession();
    } catch (...) {
    }
    if (accepted == 0)
        Fail(name, "No address of the mailing list accepted the message");
    return accepted;
}

void TOutgoingQueue::WriteAudit(const std::string &msgId, const std::string &by,
                                const std::string &to)
{
    xb::Cursor &c = t_.Audit;
    const bool wasOpen = c.Active();
    struct CloseAfter {
        xb::Cursor &c;
        bool close;
        ~CloseAfter()
        {
            if (close && c.Active())
                c.Close();
        }
    } after{c, !wasOpen};
    if (!wasOpen)
        c.Open();
    const int previous = c.SetOrder(MailOrderMsgId);
    if (c.Seek(msgId)) {
        const double now = os::CurrentClock().Now();
        // The header as it is once the record is ours: a line another user
        // added while we waited stays.
        c.Edit();
        try {
            std::vector<std::string> lines = MemoLines(c.GetMemo("HEADER"));
            lines.push_back("Mailed by: " + by + " - " + os::LongDateShortTimeText(now));
            lines.push_back("Mailed to: " + to);
            for (const Refusal &r : refused_)
                lines.push_back(NotMailedLine(r));
            c.Replace("HEADER", xb::xbMemo, ms::JoinLines(lines));
            c.Post();
        } catch (...) {
            c.Cancel();
            throw;
        }
    }
    if (wasOpen)
        c.SetOrder(previous);
}

TSendResult TOutgoingQueue::SendOutgoing(std::uint32_t RecNo)
{
    if (sending_)
        return TSendResult::NotSent;
    // One record sent on its own: its report comes at its end.
    return InOneRun([this, RecNo] { return SendRecord(RecNo); });
}

TSendResult TOutgoingQueue::SendRecord(std::uint32_t RecNo)
{
    xb::Cursor &q = t_.Queue;
    if (RecNo != 0)
        q.Go(RecNo);
    if (q.Eof())
        return TSendResult::NotSent;
    const std::uint32_t recno = q.RecNo();

    const std::string name = q.GetString("NAME");
    const std::string account = q.GetString("ACCOUNT");
    const std::string subject = q.GetString("SUBJECT");
    refused_.clear();
    // Whatever becomes of the record, the addresses refused on the way are
    // reported at the end of the run.
    struct Collect {
        std::vector<Refusal> &refused;
        std::vector<Unsent> &unsent;
        const std::string &subject;
        ~Collect()
        {
            for (const Refusal &r : refused)
                unsent.push_back({r.Address, r.Why, subject});
        }
    } collect{refused_, unsent_, subject};
    if (account.empty()) {
        Fail(name, kNoAccountText);
        MarkSendFailed();
        return TSendResult::Failed;
    }

    TBusyHold hold(window_);
    struct SendingFlag {
        bool &f;
        ~SendingFlag() { f = false; }
    } flag{sending_};
    sending_ = true;

    // The exchange pumps the window, and Abort cancels it.
    struct IdleHook {
        TmsSMTP &s;
        std::function<void()> saved;
        ~IdleHook() { s.OnIdle = std::move(saved); }
    } idle{smtp_, smtp_.OnIdle};
    smtp_.OnIdle = [this] {
        window_.ProcessMessages();
        if (window_.AbortRequested() && !smtp_.Canceled())
            smtp_.Cancel();
    };

    const bool listMode = IsMailingListFile(name);
    bool fallback = false;
    if (!FindAccount(account)) {
        fallback = true;
        if (!FindAccount(MainAccount) && t_.Accounts.Active())
            t_.Accounts.GoTop();
    }
    Account acct = ReadAccount(fallback);
    if (fallback && account.find('@') != std::string::npos) {
        // A redirect: ACCOUNT holds the original sender, who stays the
        // sender. (A record whose account was deleted goes out as the
        // account it fell back to.)
        acct.RetAdd = ExtractAddress(account);
        acct.RealName = ExtractName(account);
    }

    smtp_.Server = SmtpServerFor(acct.SmtpServ, acct.Pop3Serv, acct.SmtpPort);
    smtp_.DefaultPort = acct.SmtpPort > 0 ? std::uint16_t(acct.SmtpPort) : kSmtpPort;
    // Computed afresh for every send, so it never grows from send to send.
    const bool dialUp = Ras && IsDialup && !RasEntry.empty() && QuickConnect;
    smtp_.TimeOut = SmtpTimeOut + (dialUp ? Ras->TimeOut : 0);
    smtp_.SetMailMessage(&message_);

    bool failed = false;
    try {
        const Built built = BuildMessage(name, listMode, acct);
        if (built == Built::NoShortcut) {
            Fail("", NoRecipientText(name));
            q.Go(recno);
            MarkSendFailed();
            NoteRefusedOnRecord();
            q.Skip(1);
            return TSendResult::Failed;
        }
        const TmsMessage &m = message_;
        if (built == Built::BadSender) {
            failed = true;
            Fail("", senderRefused_);
        } else if (!listMode && !refused_.empty() && m.Recipients().GetCount() == 0 &&
                   m.CC().GetCount() == 0 && m.BCC().GetCount() == 0) {
            // Every recipient was refused: nothing goes to the server.
            failed = true;
            Fail(refused_.front().Address, "No recipient left to send the message to");
        } else if (listMode) {
            failed = SendToList(name) == 0;
        } else {
            SendOne();
        }
    } catch (const std::exception &e) {
        failed = true;
        const TmsAddressList &to = message_.Recipients();
        Fail(to.GetCount() > 0 ? to.GetItem(0).Address() : std::string(), e.what());
    }

    q.Go(recno);
    if (q.Eof())
        return TSendResult::NotSent; // deleted meanwhile by someone else
    if (failed) {
        MarkSendFailed();
        NoteRefusedOnRecord();
        q.Skip(1);
        return TSendResult::Failed;
    }

    // The key at full width: an id that merely begins with this one is
    // another message's.
    const std::string msgId = q.GetFullString("MSG_ID");
    const std::string by = q.GetString("NEXT_DATE");
    TSendResult result;
    if (acct.SaveOut) {
        q.Edit();
        q.Replace("STATUS", xb::xbInteger, int(stSent));
        q.Replace("MBOX", xb::xbCharacter, kSentMail);
        q.Replace("DATE_TIME", xb::xbCharacter, QueueTimeText(os::CurrentClock().Now()));
        q.Post();
        NoteRefusedOnRecord();
        q.Skip(1);
        result = TSendResult::Kept;
    } else {
        q.Delete();
        result = TSendResult::Deleted;
    }
    if (!txt::Trim(msgId).empty())
        WriteAudit(msgId, by, name);
    return result;
}

void TOutgoingQueue::SendWaiting()
{
    TBusyHold hold(window_);
    if (Ras && IsDialup && !RasEntry.empty() && QuickConnect && !smtp_.Connected()) {
        if (Ras->Dial()) {
            window_.OfferStayConnected();
        } else {
            Ras->HangUp();
            window_.SetStatusText("Unable to connect to " + RasEntry);
            return;
        }
    }
    if (!CheckOutgoing())
        window_.SetStatusText(kNothingDueText);
    if (Ras && !window_.StayConnectedChosen())
        Ras->HangUp();
}
