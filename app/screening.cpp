/*
 * Takes the messages a POP3 client has listed, builds a key for each and looks it up in maildata
 * to learn whether the message was filed before. Known state, kill phrases and size limits go into
 * DecideMessage, which changes nothing itself; ScreenMailbox then turns its answer into record
 * changes, log lines, counters and marks on the client. The info list must be filled before
 * screening starts, and the keys returned run parallel to it.
 */
#include "app/screening.h"

#include "app/database.h"
#include "app/mailstatus.h"
#include "app/windowlink.h"
#include "mail/mspop3.h"
#include "platform/net/neterrors.h"
#include "platform/text/ascii.h"
#include "platform/text/sha256.h"
#include "platform/xbase/xbcursor.h"

namespace {

// Fields that servers add to or rewrite in a message they keep between
// sessions (mailbox-file status and IMAP bookkeeping, counts they work
// out): the same message shows other values of them from one session to
// the next.
constexpr std::string_view kRewrittenFields[] = {
    "Status", "X-Status", "X-UID", "X-Keywords", "X-IMAP", "X-IMAPbase", "Content-Length", "Lines",
};

// Whether line begins a field that servers rewrite.
bool RewrittenField(std::string_view line)
{
    // A line without a colon is no field, so it stays in the digest.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return false;
    // Blanks before the colon are dropped, so "Status : RO" is recognised like "Status: RO".
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.remove_suffix(1);
    for (std::string_view field : kRewrittenFields)
        if (txt::SameText(name, field))
            return true;
    return false;
}

} // namespace

std::string HeaderDigest(const ms::TmsHeaders &Headers)
{
    txt::Sha256 digest;
    // Holds the verdict on the last field seen, so that its continuation lines are left out or
    // digested along with it.
    bool skipping = false;
    for (std::string_view line : Headers) {
        // A line that begins with a blank or a tab goes with the field
        // before it.
        const bool continued = !line.empty() && (line[0] == ' ' || line[0] == '\t');
        if (!continued)
            skipping = RewrittenField(line);
        if (skipping)
            continue;
        digest.Add(line);
        // The line end keeps boundaries in the digest: the lines "ab", "c" and "a", "bc" would
        // otherwise hash alike.
        digest.Add("\r\n");
    }
    return digest.FinishHex();
}

std::string MessageKey(const ms::TmsHeaders &Headers, std::string_view AccountName)
{
    std::string key = Headers.GetFieldValue("X-UIDL");
    if (key.empty()) {
        // Whatever follows the first ">" is cut off: "<a1@host> (x)" becomes "<A1@HOST>".
        const std::string id = txt::UpperCase(Headers.GetFieldValue("Message-ID"));
        const std::size_t gt = id.find('>');
        if (gt != std::string::npos)
            key = id.substr(0, gt + 1);
    }
    if (key.empty())
        key = HeaderDigest(Headers);
    // The account name keeps the same message in two accounts apart. It is added before the width
    // check, so in a long key it is the front that gets cut.
    key = txt::UpperCase(txt::TrimRight(AccountName)) + key;
    if (key.size() > kMessageKeyWidth) {
        const std::size_t n = key.size();
        // With 140 characters, from is 10 and characters 10 to 137 stay, dropping the last two.
        // With 129 the subtraction would wrap below zero, so from is 0 and just the last character
        // goes.
        const std::size_t from = n >= kMessageKeyWidth + 2 ? n - kMessageKeyWidth - 2 : 0;
        key = key.substr(from, kMessageKeyWidth);
    }
    return key;
}

bool IsKilled(const std::vector<std::string> &KillList, std::string_view From,
              std::string_view Subject, const ms::TmsHeaders &Headers, bool KillX)
{
    ms::StringList unfolded; // read once, when a phrase needs the lines
    for (const std::string &phrase : KillList) {
        if (phrase.empty())
            continue;
        // ScreenMailbox passes From and Subject lower-cased, so a phrase holding a capital letter
        // can match only in the header lines, which keep their case.
        if (From.find(phrase) != std::string_view::npos)
            return true;
        if (!KillX)
            continue;
        if (Subject.find(phrase) != std::string_view::npos)
            return true;
        if (unfolded.empty())
            unfolded = Headers.Unfolded();
        for (const std::string &line : unfolded)
            if (line.find(phrase) != std::string::npos)
                return true;
    }
    return false;
}

bool IsTooLarge(bool LeaveBig, int LeaveSizeKb, std::int64_t Size)
{
    // Widened before multiplying, since 2097152 KB times 1024 no longer fits a 32-bit int. For a
    // limit of 10 KB, 12288 bytes still pass and 12289 are too large.
    const std::int64_t limit = std::int64_t(LeaveSizeKb) * 1024;
    return LeaveBig && limit >= 1024 && Size > limit + 2048;
}

TScreenDecision DecideMessage(const std::optional<TKnownMessage> &Known, bool Killed, bool TooLarge,
                              bool LeaveMail, bool OverCap)
{
    TScreenDecision d;
    // A known message is settled here, before the kill list and the limits count, so it is never
    // logged, refused or retrieved again. One in the Trash with LeaveMail on gets no action at
    // all.
    if (Known) {
        if (Known->Status == stTrash) {
            d.Delete = d.DeleteRecord = !LeaveMail;
        } else if (!LeaveMail) {
            d.Delete = d.MarkNotOnServer = true;
        } else {
            // A copy the record says was taken off the server goes.
            d.Delete = !Known->OnServer;
        }
        return d;
    }
    // The order matters: a killed message over the cap is deleted and logged, not refused. Killed
    // and too large messages are deleted even when LeaveMail is on.
    if (Killed) {
        d.Delete = true;
        d.Logged = TScreenDecision::Killed;
    } else if (TooLarge) {
        d.Delete = true;
        d.Logged = TScreenDecision::TooLarge;
    } else if (OverCap) {
        d.Refused = true;
    } else {
        d.New = d.Retrieve = true;
        d.Delete = !LeaveMail;
    }
    return d;
}

namespace {

// Finds the live record holding exactly key on the msg_id order.
bool SeekExact(xb::Cursor &Mail, const std::string &key)
{
    // Padding to the field's width makes the comparison cover the whole field: "ABC" followed by
    // blanks differs from a stored "ABCD".
    std::string padded = key;
    if (padded.size() < kMessageKeyWidth)
        padded.append(kMessageKeyWidth - padded.size(), ' ');
    return Mail.Seek(padded) && Mail.GetFullString("MSG_ID") == padded;
}

} // namespace

std::vector<std::string> ScreenMailbox(ms::TmsRemotePOP &Pop, xb::Cursor &Mail,
                                       TScreenState &State, TWindowLink &Window,
                                       const std::function<void(const std::string &)> &LogKilled)
{
    Window.SetStatusText("Checking server for new mail...");
    const int savedOrder = Mail.IndexOrd();
    // Puts the caller's index order back on return and when an error passes through. Errors are
    // swallowed because one leaving a destructor would end the program.
    struct RestoreOrder {
        xb::Cursor &c;
        int order;
        ~RestoreOrder()
        {
            try {
                if (c.Active())
                    c.SetOrder(order);
            } catch (...) {
            }
        }
    } restore{Mail, savedOrder};
    Mail.SetOrder(MailOrderMsgId);

    std::vector<std::string> keys;
    const int count = Pop.RemoteInfo.GetCount();
    keys.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        ms::TmsRemoteInfoItem &item = Pop.RemoteInfo.GetItem(i);
        if (item.Gone()) {
            // Another session took it off the server: nothing to decide.
            keys.emplace_back();
            continue;
        }
        const std::string fromValue = item.Headers.GetFieldValue("From");
        const std::string subjectValue = item.Headers.GetFieldValue("Subject");
        const std::string from = txt::LowerCase(fromValue);
        const std::string subject = txt::LowerCase(subjectValue);
        const bool tooLarge = IsTooLarge(State.LeaveBig, State.LeaveSizeKb, item.Size);
        keys.push_back(MessageKey(item.Headers, State.AccountName));

        // A message that shows no header lines cannot be told from another
        // one: it is never taken for a message already filed.
        std::optional<TKnownMessage> known;
        // Header-less messages would all share one digest, and a match could delete an unread one.
        // Screening adds no records, so two listed messages with the same unfiled key both count
        // as new.
        if (!item.Headers.empty() && SeekExact(Mail, keys.back()))
            known = TKnownMessage{int(Mail.GetInteger("STATUS")), Mail.GetLogical("ONSERVER")};
        const bool killed =
            !known && IsKilled(State.KillList, from, subject, item.Headers, State.KillX);
        const bool overCap = State.MaxMessageSize > 0 && item.Size > State.MaxMessageSize;
        const TScreenDecision d = DecideMessage(known, killed, tooLarge, State.LeaveMail, overCap);

        // Both changes apply to the record SeekExact found, so nothing may move the cursor between
        // that lookup and this point.
        if (d.DeleteRecord) {
            Mail.Delete();
        } else if (d.MarkNotOnServer) {
            Mail.Edit();
            Mail.Replace("ONSERVER", xb::xbLogical, false);
            Mail.Post();
        }
        if (d.Logged == TScreenDecision::Killed)
            LogKilled("(Killed) " + from + " " + subjectValue);
        else if (d.Logged == TScreenDecision::TooLarge)
            LogKilled("(Too large)  " + from + " " + subjectValue);
        // Messages refused as too large for the account count as killed too.
        if (d.Logged != TScreenDecision::None)
            ++State.KilledCount;
        if (d.New) {
            ++State.NewMsgCount;
            ++State.PendingNewCount;
        }
        if (d.Refused) {
            ++State.Refused;
            State.RefusedText = net::ErrorText(net::msErrMessageTooLarge) + " (message " +
                                std::to_string(i + 1) + ", listed as " + std::to_string(item.Size) +
                                " octets): it stays on the server.";
        }
        // Marks come after the record changes: if a table error is thrown above, this message
        // stays unmarked, while marks already set on earlier ones remain.
        if (d.Retrieve)
            Pop.MarkForRetrieve(i);
        if (d.Delete)
            Pop.MarkForDelete(i);
    }
    return keys;
}
