/*
 * Decides what a newly received message sets off: a forward, a list-server command from its
 * Subject, and an automatic reply. ReadAnswerRules takes the settings from the account record, and
 * the constructor turns them into the flags forward_ and reply_. ScreenForward, PrepareBody and
 * MessageEncrypted adjust this state and must run before Answer, which acts on it and queues
 * outgoing records through the shared mail cursor. The state is never reset, so one object serves
 * one message. Errors while forwarding, obeying or replying are logged in Answer, and the
 * remaining steps still run.
 */
#include "app/autoanswer.h"

#include "app/helpers.h"
#include "app/mailinglists.h"
#include "app/mailstatus.h"
#include "app/outgoing.h"
#include "mail/msmsg.h"
#include "mail/msutils.h"
#include "platform/os/clock.h"
#include "platform/os/filebytes.h"
#include "platform/os/paths.h"
#include "platform/text/ascii.h"
#include "platform/text/utf8.h"
#include "platform/xbase/xbcursor.h"

#include <climits>
#include <cstdlib>
#include <exception>
#include <sys/stat.h>

namespace {

constexpr std::size_t kArgumentLimit = 99;

bool HasControl(std::string_view s)
{
    // The bytes are read as unsigned: with a signed char, the bytes of a multi-byte UTF-8 letter
    // would be negative and count as control characters.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

// The value up to a ";" (parameters), trimmed and lower-cased.
std::string Keyword(const std::string &value)
{
    // "Auto-Replied; x=1" gives "auto-replied". Without a ";" find returns npos, and substr then
    // takes the whole value.
    return txt::LowerCase(txt::Trim(std::string_view(value).substr(0, value.find(';'))));
}

bool IsFile(const std::string &path)
{
    // stat follows links, so a link to a regular file counts as a file here.
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The sender's bare address when an answer may go to it: "@" and ".", no
// "|", blank or control character. Empty otherwise.
std::string ReplyAddress(const std::string &name)
{
    std::string a = txt::Trim(ExtractAddress(name));
    if (a.find('@') == std::string::npos || a.find('.') == std::string::npos ||
        a.find('|') != std::string::npos || a.find(' ') != std::string::npos || HasControl(a))
        return {};
    return a;
}

void Log(const std::string &what, const std::exception &e)
{
    // Log is called from catch handlers in Answer, so an exception leaving it would end the steps
    // that still follow there.
    try {
        LogSentMail(LogSafeText(what + " " + e.what()));
    } catch (...) {
        // The log itself cannot be written: the check goes on regardless.
    }
}

} // namespace

TAnswerRules ReadAnswerRules(xb::Cursor &Account)
{
    TAnswerRules r;
    r.AcctName = Account.GetString("ACCT_NAME");
    r.OwnAddress = txt::Trim(Account.GetString("RET_ADD"));
    r.ForwardMail = Account.GetLogical("FWD_MAIL");
    r.ForwardTo = Account.GetString("FWD_TO");
    // The memo FOLDERS holds the do-not-forward texts, one a line, and REQ_PASS below is the
    // list-server switch.
    r.DoNotForward = ms::SplitLines(Account.GetMemo("FOLDERS"));
    r.ListServer = Account.GetLogical("REQ_PASS");
    r.AutoReply = Account.GetLogical("AUTO_REP");
    r.ReplyFile = Account.GetString("REP_FILE");
    return r;
}

std::string PlainRequestName(const std::string &Text)
{
    // Keeps what follows the last separator of either style: "C:\docs\a.txt" gives "a.txt", and
    // "docs/" leaves nothing and is refused. Control characters are looked for in the untrimmed
    // piece, so one at the edge is also noticed.
    const std::size_t cut = Text.find_last_of("\\/:");
    const std::string piece = cut == std::string::npos ? Text : Text.substr(cut + 1);
    const std::string name = txt::Trim(piece);
    if (name.empty() || name == "." || name == ".." || HasControl(piece))
        return {};
    return name;
}

std::string FileInsideFolder(const std::string &Folder, const std::string &Name)
{
    if (Name.empty() || Name.find('/') != std::string::npos || Name == "." || Name == "..")
        return {};
    const std::string path = os::ResolvePath(os::WithSlash(Folder) + Name);
    if (!IsFile(path))
        return {};
    char real[PATH_MAX], base[PATH_MAX];
    // Both paths are resolved, because the name may be a link that leads out of the folder, and
    // the folder itself may be reached through one.
    if (!::realpath(path.c_str(), real) || !::realpath(os::ResolvePath(Folder).c_str(), base))
        return {};
    const std::string r(real), b = os::WithSlash(base);
    // With base "/srv/docs/" (10 characters) the file "/srv/docs/a.trw" passes: it has the prefix
    // and no "/" from position 10 on. "/srv/docs/old/a.trw" fails the second test. The trailing
    // slash keeps "/srv/docs2/a.trw" from matching.
    if (r.compare(0, b.size(), b) != 0 || r.find('/', b.size()) != std::string::npos)
        return {};
    return path;
}

// True for mail that a program seems to have sent, which must not be answered lest two programs
// keep writing to each other. An empty Return-Path counts as such. With ForReply, bulk and
// mailing-list mail is included too; a forward lets that through.
bool IsAutomaticMail(const ms::TmsHeaders &Headers, bool ForReply)
{
    const std::string submitted = Keyword(Headers.GetFieldValue("Auto-Submitted"));
    if (!submitted.empty() && submitted != "no")
        return true;
    const std::string returnPath = txt::Trim(Headers.GetFieldValue("Return-Path"));
    if (returnPath.empty() || returnPath == "<>")
        return true;
    if (!ForReply)
        return false;
    const std::string precedence = Keyword(Headers.GetFieldValue("Precedence"));
    if (precedence == "bulk" || precedence == "junk" || precedence == "list")
        return true;
    return !txt::Trim(Headers.GetFieldValue("List-Id")).empty();
}

TAutoAnswer::TAutoAnswer(TAnswerRules Rules, xb::Cursor &Mail, std::string Password)
    : rules_(std::move(Rules)), mail_(Mail), password_(std::move(Password))
{
    forward_ = rules_.ForwardMail;
    replyFile_ = txt::TrimRight(rules_.ReplyFile);
    if (!replyFile_.empty())
        replyFile_ = os::ResolvePath(replyFile_);
    // Automatic replies need both the switch and an existing reply file. Answer may still set the
    // flag later for a command.
    reply_ = rules_.AutoReply && IsFile(replyFile_);
}

void TAutoAnswer::ScreenForward(const ms::TmsHeaders &Headers)
{
    if (!forward_)
        return;
    const std::string from = txt::UpperCase(Headers.GetFieldValue("From"));
    for (const std::string &line : rules_.DoNotForward) {
        const std::string text = txt::UpperCase(line);
        if (!text.empty() && from.find(text) != std::string::npos) {
            forward_ = false;
            return;
        }
    }
}

void TAutoAnswer::ReadCommand(const ms::TmsHeaders &Headers)
{
    // PrepareBody and Answer both call this; the first call settles the command and later ones
    // change nothing.
    if (commandRead_)
        return;
    commandRead_ = true;
    if (!rules_.ListServer)
        return;
    const std::string s = txt::Trim(txt::UpperCase(Headers.GetFieldValue("Subject")));
    const std::size_t blank = s.find(' ');
    // The Subject is in upper case by now: "Subscribe news" gives the argument "NEWS". Without a
    // blank the whole Subject becomes the argument.
    argument_ = txt::Trim(blank == std::string::npos ? s : s.substr(blank + 1));
    argument_ = txt::CutText(argument_, kArgumentLimit);
    if (txt::StartsText("SUBSCRIBE", s))
        command_ = Command::Subscribe;
    else if (txt::StartsText("UNSUBSCRIBE", s))
        command_ = Command::Unsubscribe;
    else if (txt::StartsText("REQUEST", s))
        command_ = Command::Request;
    else if (txt::StartsText("SEND FILE", s))
        command_ = Command::SendFile;
}

void TAutoAnswer::PrepareBody(ms::TmsMessage &Msg)
{
    ReadCommand(Msg.Headers());
    if (command_ != Command::SendFile)
        return;
    requested_.clear();
    for (std::string &line : Msg.Body()) {
        // A line equal to the password is overwritten in the message itself, so later users of Msg
        // see the mask, and it is not tried as a file name. An empty password is excluded, or it
        // would match blank lines.
        if (!password_.empty() && line == password_) {
            line = kMaskedPassword;
            continue;
        }
        // Each other line is tried as a file name; lines that name no file directly in the folder
        // are passed over.
        const std::string path = FileInsideFolder(FileReqDir, PlainRequestName(line));
        if (!path.empty())
            requested_.push_back(path);
    }
}

void TAutoAnswer::MessageEncrypted()
{
    forward_ = false;
    reply_ = false;
}

void TAutoAnswer::Answer(const ms::TmsMessage &Msg, const std::string &Key,
                         const std::vector<std::string> &Attachments, std::uint32_t FiledRecNo)
{
    ReadCommand(Msg.Headers());
    const ms::TmsHeaders &h = Msg.Headers();
    const std::string from = h.GetFieldValue("From");
    // Mail from the account's own address gets neither forward nor reply, which could otherwise go
    // round in circles. An account without an address has no own mail.
    const bool own = !rules_.OwnAddress.empty() &&
                     txt::SameText(txt::Trim(ExtractAddress(from)), rules_.OwnAddress);

    if (forward_ && !own && !IsAutomaticMail(h, false) && !txt::Trim(rules_.ForwardTo).empty()) {
        try {
            // A failed forward is logged and must not keep the command and the reply below from
            // running.
            AppendForward(Msg, Key, Attachments);
        } catch (const std::exception &e) {
            Log("Auto Forward of " + Key + ":", e);
        }
    }

    // A list-server command. Names are plain names inside the documents
    // folder; anything else does nothing.
    const std::string name = PlainRequestName(argument_) == argument_ ? argument_ : std::string();
    try {
        switch (command_) {
        case Command::Subscribe:
        case Command::Unsubscribe:
            if (!name.empty()) {
                // The address is lower-cased, and the list file is the argument plus
                // kListExtension in DocDir.
                const std::string address = ExtractAddress(txt::LowerCase(from));
                const std::string list = os::ResolvePath(DocDir + name + kListExtension);
                if (command_ == Command::Subscribe)
                    AddOneName(address, list);
                else
                    DeleteOneName(address, list);
            }
            break;
        case Command::Request:
            if (const std::string letter = FileInsideFolder(DocDir, name + ".trw");
                !name.empty() && !letter.empty()) {
                // The requested letter takes the place of the account's reply file, and the reply
                // goes out even when automatic replies are off.
                replyFile_ = letter;
                reply_ = true;
            }
            break;
        case Command::SendFile:
            if (!requested_.empty())
                reply_ = true;
            break;
        case Command::None: break;
        }
    } catch (const std::exception &e) {
        Log("List server command of " + Key + ":", e);
    }

    // The command has been carried out by now: a subscription takes effect even when these tests
    // suppress the reply.
    if (!reply_ || own || IsAutomaticMail(h, true))
        return;
    const std::string f = txt::UpperCase(from), t = txt::UpperCase(h.GetFieldValue("Subject"));
    for (const char *word : {"DAEMON", "ERROR", "POSTMASTER", "MAIL ADMIN"})
        if (f.find(word) != std::string::npos)
            return;
    // Bounces and answers to earlier mail get no reply, so that an exchange ends after one round.
    if (t.find("RETURNED MAIL") != std::string::npos || t.find("RE: ") != std::string::npos ||
        txt::StartsText("RE:", txt::Trim(t)))
        return;
    try {
        AppendReply(Msg, Key, FiledRecNo);
    } catch (const std::exception &e) {
        Log("Auto Reply to " + Key + ":", e);
    }
}

void TAutoAnswer::AppendForward(const ms::TmsMessage &Msg, const std::string &Key,
                                const std::vector<std::string> &Attachments)
{
    const ms::TmsHeaders &h = Msg.Headers();
    mail_.Append();
    try {
        mail_.Replace("NAME", xb::xbCharacter, txt::TrimRight(rules_.ForwardTo));
        mail_.Replace("STATUS", xb::xbInteger, int(stOutgoing));
        mail_.Replace("MSG_ID", xb::xbCharacter, Key);
        mail_.Replace("MBOX", xb::xbCharacter, kOutgoing);
        mail_.Replace("ACCOUNT", xb::xbCharacter, rules_.AcctName);
        mail_.Replace("SUBJECT", xb::xbCharacter, h.GetFieldValue("Subject"));
        mail_.Replace("DATE_TIME", xb::xbCharacter, QueueTimeText(os::CurrentClock().Now()));
        // NEXT_DATE carries a marker here that tells a forward from an automatic reply, which
        // stores kAutoReplySource in the same field.
        mail_.Replace("NEXT_DATE", xb::xbCharacter, kAutoForwardSource);
        mail_.Replace("RETURNPATH", xb::xbCharacter, h.GetFieldValue("Return-Path"));
        if (!Attachments.empty())
            mail_.Replace("ATTACHMENT", xb::xbMemo, ms::JoinLines(Attachments));
        mail_.Replace("BODY", xb::xbMemo, ms::JoinLines(Msg.Body()));
        mail_.Post();
    } catch (...) {
        // Drops the half-filled record before the error travels on to Answer, which logs it.
        mail_.Cancel();
        throw;
    }
}

void TAutoAnswer::AppendReply(const ms::TmsMessage &Msg, const std::string &Key,
                              std::uint32_t FiledRecNo)
{
    // A forward may have appended a record and moved the cursor, so the filed message is looked up
    // again. Its NAME must be read before the Append below makes a new record current.
    mail_.Go(FiledRecNo);
    const std::string to = ReplyAddress(mail_.GetString("NAME"));
    if (to.empty())
        return;
    const std::string subject = Msg.Headers().GetFieldValue("Subject");
    std::string body;
    // The file is tested again because it may have gone since the flag was set; the reply is then
    // queued without a BODY. Splitting and joining gives its lines uniform ends.
    if (IsFile(replyFile_))
        body = ms::JoinLines(ms::SplitLines(txt::StoredTextToUtf8(os::ReadFileBytes(replyFile_))));
    mail_.Append();
    try {
        mail_.Replace("NAME", xb::xbCharacter, to);
        mail_.Replace("STATUS", xb::xbInteger, int(stOutgoing));
        mail_.Replace("MSG_ID", xb::xbCharacter, Key);
        mail_.Replace("MBOX", xb::xbCharacter, kOutgoing);
        mail_.Replace("ACCOUNT", xb::xbCharacter, rules_.AcctName);
        mail_.Replace("SUBJECT", xb::xbCharacter,
                      txt::StartsText("RE:", subject) ? subject : "Re: " + subject);
        mail_.Replace("DATE_TIME", xb::xbCharacter, QueueTimeText(os::CurrentClock().Now()));
        mail_.Replace("NEXT_DATE", xb::xbCharacter, kAutoReplySource);
        // Filled by PrepareBody for a SEND FILE command and empty otherwise.
        if (!requested_.empty())
            mail_.Replace("ATTACHMENT", xb::xbMemo, ms::JoinLines(requested_));
        if (!body.empty())
            mail_.Replace("BODY", xb::xbMemo, body);
        mail_.Post();
    } catch (...) {
        mail_.Cancel();
        throw;
    }
}
