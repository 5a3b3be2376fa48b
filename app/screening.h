// Screening: what a check does with each message on a POP3 server before
// anything is transferred. For every message listed (its size and header
// lines) it decides: retrieve it as new mail, leave it, delete it from the
// server, or refuse it as killed or too large; it carries the decision out
// as the client's retrieve and delete marks, a few changes to known
// records, the counters of the check and lines in the killed-mail log.
//
// The message key identifies a server message in maildata (MSG_ID). It is
// computed once per message, from the header lines read at listing time,
// and the filing of that message stores the same key:
//   1. the X-UIDL value as it stands;
//   2. else the Message-ID value upper-cased, up to and including its
//      first ">" (a value without ">" counts as empty);
//   3. else the SHA-256 digest of the header block as the server listed
//      it (every line followed by CR LF), 64 hexadecimal digits, leaving
//      out the fields that servers add or rewrite in a message they keep
//      (Status, X-Status, X-UID, X-Keywords, X-IMAP, X-IMAPbase,
//      Content-Length and Lines, each with its continuation lines): two
//      messages differ in their Received lines at least, and one message
//      left on the server gives the same key at every check;
// with the upper-cased account name in front. A key longer than 128
// characters keeps the 128 that end two characters before its end (the
// form stored records hold).
//
// Screening deletes a server copy unseen only when a record holds its key,
// so the key is all the evidence there is. A key is known only when a live
// record holds exactly that key (a key that is the leading part of a
// longer stored one is new), and a message that shows no header lines at
// all is never known. Records filed under the keys of earlier versions
// (the first Received value, or From, Date and the message's position, or
// a digest over a block that held one of the rewritten fields) are not
// found: such a message still on the server is fetched once more, never
// deleted unseen. A message that went from the server while it was being
// listed gets no key and no marks.
#pragma once

#include "mail/msmsgcls.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TWindowLink;

namespace ms {
class TmsRemotePOP;
}
namespace xb {
class Cursor;
}

inline constexpr std::size_t kMessageKeyWidth = 128;

// The message key of a server message of the account.
std::string MessageKey(const ms::TmsHeaders &Headers, std::string_view AccountName);
// The digest step of the key: 64 upper-case hexadecimal digits, over the
// header lines but those of the fields servers rewrite.
std::string HeaderDigest(const ms::TmsHeaders &Headers);

// True when a kill phrase occurs (letter case respected) in From (given
// lower-cased), or with KillX also in Subject or in any header line as
// received, a folded field unfolded into one line. An empty phrase never
// occurs.
bool IsKilled(const std::vector<std::string> &KillList, std::string_view From,
              std::string_view Subject, const ms::TmsHeaders &Headers, bool KillX);

// The size limit: refuse when LEAVE_BIG is on, the limit is at least one
// kilobyte and the message is more than 2048 bytes over it.
bool IsTooLarge(bool LeaveBig, int LeaveSizeKb, std::int64_t Size);

// What a known record says about a server message.
struct TKnownMessage {
    int Status = 0;
    bool OnServer = false;
};

// The decision for one server message.
struct TScreenDecision {
    bool Retrieve = false;
    bool Delete = false;        // from the server
    bool DeleteRecord = false;  // the known record (it was in the Trash)
    bool MarkNotOnServer = false;
    enum Log { None, Killed, TooLarge } Logged = None;
    bool New = false;           // counted as new mail
    bool Refused = false;       // larger than any message accepted: left, with an error
};
// OverCap: the message is larger than the largest message accepted. A new
// message that is neither killed nor too large for the account is then
// left on the server untouched (and reported), never retrieved.
TScreenDecision DecideMessage(const std::optional<TKnownMessage> &Known, bool Killed, bool TooLarge,
                              bool LeaveMail, bool OverCap = false);

// The state of the check that screening reads and raises.
struct TScreenState {
    std::string AccountName; // ACCT_NAME
    bool LeaveBig = false;
    int LeaveSizeKb = 0;
    std::vector<std::string> KillList;
    bool LeaveMail = false;
    bool KillX = false;
    std::int64_t MaxMessageSize = 0; // octets; 0 or less: no cap
    int NewMsgCount = 0;
    int PendingNewCount = 0;
    int KilledCount = 0;
    // New messages left on the server for their size, and the text that
    // reports the last of them.
    int Refused = 0;
    std::string RefusedText;
};

// Screens every message of Pop's info list. Lookups and record changes go
// through Mail, a cursor on maildata of the check's own (the message
// list's view is not touched). Killed lines go to LogKilled. Returns the
// key of every message, by index. Errors of the tables pass on.
std::vector<std::string> ScreenMailbox(ms::TmsRemotePOP &Pop, xb::Cursor &Mail,
                                       TScreenState &State, TWindowLink &Window,
                                       const std::function<void(const std::string &)> &LogKilled);
