// The outgoing queue and sending.
//
// The queue is every maildata record with STATUS 10 (folder "Outgoing")
// that is not deleted; DATE_TIME holds the time it is due. A queued record
// ends in one of three states:
//
//   sent and kept      STATUS 14, MBOX "Sent Mail", DATE_TIME = time sent
//                      (the account saves copies of outgoing mail)
//   sent and deleted   the account keeps no copies, or it no longer exists
//   failed             STATUS 12, MBOX "In Box", and a line in SendMail.log
//                      and the status bar saying why
//
// A record that is not yet due, or that the composer is editing, stays
// queued untouched.
//
// NAME says who gets the message: one address ("Ann <ann@example.org>"),
// several separated by "|" (pieces without "@" are dropped), an
// address-book shortcut, or the path of a mailing list (an existing file in
// the documents folder), which gets one message per address, each in an
// SMTP session of its own. A line of a list, of an address-book entry or of
// the CC and BCC memos may be a bare address or "Name <address>" (also
// "address (Name)"): the message goes to the address, under that name.
//
// Addresses go out in ASCII: a domain outside ASCII as its IDNA A-label,
// in the envelope and the header alike. An address that cannot be sent (a
// part before "@" outside ASCII, blanks or control characters, a domain
// with no ASCII form, or a list address the server refused) is left out
// and reported: a line in SendMail.log, the status bar, an activity line
// "Not mailed to: " on the record (and beside the sending audit lines), and
// at the end of the run one message naming every such address. The record
// is sent to the others; when none is left, it fails without connecting.
//
// The unit works on the cursors, the SMTP client and the message it is
// handed, and reports through the window link: status texts, the mailing
// list counter in panel 2, the idle pump and Abort (which cancels the
// exchange that runs and stops the queue: the records after it stay
// queued). Errors while one record is built or sent (a missing attachment,
// a refused address, a lost connection) fail that record only; errors of
// the tables themselves pass on to the caller.
#pragma once

#include "mail/msmsg.h"
#include "mail/mssmtp.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class TWindowLink;

namespace os {
class DialUp;
}
namespace xb {
class Cursor;
}

// Every message sent carries this header line first.
inline constexpr const char *kXMailerLine =
    "X-Mailer: Tarrow Beta1 97-0507a Fenwhistle Software, Inc.";
// The signature choice that means none.
inline constexpr const char *kNoSignature = "<No Signature>";
// The SMTP time-out in seconds without a dial-up link.
inline constexpr std::int32_t kSmtpTimeOut = 60;
// The standard SMTP port; an account's port is named in the server text
// only when it differs.
inline constexpr int kSmtpPort = 25;

// The text of the most recent error event of the SMTP or POP3 client (the
// main window's error handlers write it).
extern std::string LastErrorText;

// A date-time as queued records hold it: the short date, a blank and the
// time as "h:mm" with "am"/"pm".
std::string QueueTimeText(double when);

// The SMTP server text for an account: its SMTP host (the POP3 host when
// that is empty) with ":" and the account's port when the port is set and
// differs from the standard one, unless the host already names a port.
std::string SmtpServerFor(std::string_view smtpHost, std::string_view pop3Host, int port);

// One paragraph of a tag-line file (runs of non-empty lines, separated by
// empty lines), picked at random; empty when the file does not exist.
std::string GetParagraph(const std::string &FileName);
// The paragraph GetParagraph picks when its random line is `line` (files
// of fewer than three lines always give the first paragraph): the
// paragraph after the first empty line at or after that line, or the first
// paragraph when no empty line follows; its lines joined without a
// separator.
std::string PickParagraph(const std::vector<std::string> &Lines, std::size_t line);

// True when NAME names a mailing list: an existing file in the documents
// folder itself (whatever its name ends in).
bool IsMailingListFile(const std::string &Name);

enum class TSendResult {
    Kept,    // sent; STATUS 14 in "Sent Mail"
    Deleted, // sent; the record deleted
    Failed,  // STATUS 12 in "In Box"
    NotSent, // nothing done: no record, or a send is already running
};

class TOutgoingQueue {
public:
    // The maildata queue cursor (order 1), the accounts (order 1), the
    // address book (order 1), and a closed maildata cursor for the audit
    // lines of sent messages.
    struct Tables {
        xb::Cursor &Queue;
        xb::Cursor &Accounts;
        xb::Cursor &AddBook;
        xb::Cursor &Audit;
    };
    TOutgoingQueue(Tables tables, ms::TmsSMTP &smtp, ms::TmsMessage &message, TWindowLink &window);
    TOutgoingQueue(const TOutgoingQueue &) = delete;
    TOutgoingQueue &operator=(const TOutgoingQueue &) = delete;

    // The dial-up link (nullptr: none). While dial-up is configured with
    // quick connect, the SMTP time-out grows by the link's time-out.
    os::DialUp *Ras = nullptr;
    // The SMTP time-out in seconds before a dial-up link's is added.
    std::int32_t SmtpTimeOut = kSmtpTimeOut;
    // The record number the composer is editing (0: none); the queue never
    // sends that record.
    std::function<std::uint32_t()> ComposerRecNo;

    // Sends every due record of the queue. True when the queue held at
    // least one record (due or not) when it started.
    bool CheckOutgoing();
    // Sends one record: the one at RecNo, or with 0 the one the queue
    // cursor stands on, and settles its fate.
    TSendResult SendOutgoing(std::uint32_t RecNo = 0);
    // The record at the queue cursor: STATUS 12 in "In Box".
    void MarkSendFailed();
    // The send-only session: dials when the settings ask for it, sends the
    // queue ("No mail due to be sent" when it is empty) and hangs up unless
    // the user asked to stay connected.
    void SendWaiting();

    // A send is running (a second one started meanwhile does nothing).
    bool Sending() const { return sending_; }

private:
    struct Account;
    enum class Built { Ready, NoShortcut, BadSender };
    // An address left out of the message, and why.
    struct Refusal {
        std::string Address, Why;
    };
    // The same, with the subject of its message, for the report.
    struct Unsent {
        std::string Address, Why, Subject;
    };

    bool CheckQueue();
    TSendResult SendRecord(std::uint32_t RecNo);
    bool FindAccount(const std::string &name);
    Account ReadAccount(bool fallback);
    Built BuildMessage(const std::string &name, bool listMode, const Account &acct);
    // Adds one address (a domain outside ASCII in its A-label form); one
    // that cannot be sent is refused (Refuse) instead. True when added.
    bool AddChecked(ms::TmsAddressList &list, std::string address, std::string_view displayName);
    // Adds a recipient line: "Name <address>", "address (Name)" or a bare
    // address; a line without a name of its own gets defaultName.
    bool AddLine(ms::TmsAddressList &list, const std::string &line, std::string_view defaultName);
    // Notes an address left out: the send log, the status bar, and the
    // report at the end of the run.
    void Refuse(const std::string &address, const std::string &why);
    static std::string NotMailedLine(const Refusal &r);
    // The activity lines of the record at the queue cursor name every
    // address refused for it.
    void NoteRefusedOnRecord();
    // At the end of a run: the status bar and one message name every
    // address that did not get its mail.
    void ReportUnsent();
    // Runs work as one send run (or as part of the run under way): the
    // addresses left out are reported once, when the outermost run ends,
    // also when it fails.
    template <class F>
    auto InOneRun(F &&work) -> decltype(work());
    void SendOne();
    int SendToList(const std::string &name);
    void Fail(const std::string &what, const std::string &error);
    void WriteAudit(const std::string &msgId, const std::string &by, const std::string &to);

    Tables t_;
    ms::TmsSMTP &smtp_;
    ms::TmsMessage &message_;
    TWindowLink &window_;
    bool sending_ = false;
    bool inRun_ = false;
    std::vector<Refusal> refused_; // of the record being sent
    std::string senderRefused_;    // why its sender's address cannot be sent
    std::vector<Unsent> unsent_;   // of the run
};
