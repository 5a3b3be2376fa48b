// Filing: one message the POP3 client has just retrieved becomes one new
// record in maildata, folder "In Box".
//
//   NEW        true
//   STATUS     1 new; 2 with attachments; 8 enciphered (8 wins)
//   ONSERVER   whether the check leaves the message on the server
//   MBOX       "In Box"
//   MSG_ID     the key screening computed for the server message
//   ACCOUNT    the account name; NAME, SUBJECT, RETURNPATH the From,
//              Subject and Return-Path values; DATE_TIME the Date (below)
//   HEADER     "[Original Message Headers]", the header lines, a line of
//              one blank, "[Tarrow Message Activity]" and the Received
//              audit line
//   ATTACHMENT one line per attachment: the folder and the file's name
//   ENCRYPTED, EBODY   an enciphered message keeps its body enciphered in
//              EBODY; BODY then holds a notice
//   BODY       the body text; a body of more than 32768 characters goes to
//              a file of its own in the attachment folder and BODY names it
//
// Attachments are written into the attachment folder under the name part
// of their file name; a name that is taken becomes base(k).ext (base up to
// the first ".", extension from the last one) for the first free k. Files
// are always created new, never over an existing one, so two copies of the
// program filing at once cannot overwrite each other's files.
//
// Text is stored as UTF-8: the header lines and the body are converted
// from the charset the message declares (ToStoredText); attachments are
// bytes and stay as they came, and so does an enciphered body.
//
// Either the message is filed whole (record, memos, attachment and body
// files written) or nothing of it stays: on any failure the record is
// cancelled, the files written for it are removed and the error passes on,
// so that the caller can keep the server copy.
//
// Filing itself forces nothing onto the disk. Before the server may forget
// a message, the caller makes the table (its Sync) and the files written
// (SyncFiledFiles) durable, once for all the messages of a session.
#pragma once

#include "mail/msmsg.h"
#include "mail/msmsgcls.h"
#include "mail/msstreams.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class TAutoAnswer;
namespace xb {
class Cursor;
}

inline constexpr std::size_t kLargestBody = 32768;
inline constexpr const char *kEncryptedNotice = "Tarrow encrypted nessage. Press F9 to decrypt.";
inline constexpr const char *kTooLargeNotice = "Message too large. Saved as ";

// The name an attachment is saved under when Name is taken in Folder:
// base + "(" + k + ")" + extension for k = 1, 2, ...; Name itself for
// k = 0. Base is Name up to its first "."; extension from its last ".".
std::string NumberedName(std::string_view Name, int k);

// DATE_TIME of an incoming message: the Date value as the short date and
// "h:mmam/pm"; the value itself when it cannot be read; Now when there is
// no Date header.
std::string IncomingDateText(const ms::TmsHeaders &Headers, double Now);

// The HEADER memo of an incoming message.
std::string IncomingHeaderMemo(const ms::TmsHeaders &Headers, double Now);

// True when the X-Encryption value marks the message as enciphered by this
// program.
bool IsTarrowEncrypted(const ms::TmsHeaders &Headers);

// The charset a parsed message declares: the charset parameter of its own
// Content-Type, else that of its body text; empty when it declares none.
std::string MessageCharset(const ms::TmsMessage &Msg);

// Turns a parsed message's text into the UTF-8 the program stores: header
// lines holding bytes outside ASCII by txt::HeaderTextToUtf8 (encoded words
// are ASCII and decode to UTF-8 when read), and, unless KeepBody, the body
// from its declared charset by txt::IncomingTextToUtf8 (none declared: UTF-8
// when valid, else Windows-1252). A charset that is not known leaves the
// bytes as they are.
void ToStoredText(ms::TmsMessage &Msg, bool KeepBody);

// Forces files that filing wrote (attachments, long bodies) onto the disk:
// the data of each, then the entries of their folders, each folder once. A
// file that is no longer there is passed over. Raises os::EInOutError
// naming the file or folder that could not be synced. Fault (for tests) is
// asked before each sync with the file's or folder's path: a non-zero errno
// value fails that sync with it.
void SyncFiledFiles(const std::vector<std::string> &Files,
                    const std::function<int(const std::string &)> &Fault = {});

struct TFiledMessage {
    std::uint32_t RecNo = 0;
    int Status = 0;
    std::vector<std::string> Files; // attachment and body files written
};

class TFiling {
public:
    // Mail: an open cursor on maildata that receives the records.
    explicit TFiling(xb::Cursor &Mail) : mail_(Mail) {}

    std::string AttachDir;   // ends with "/"
    std::string AccountName; // ACCT_NAME
    bool LeaveMail = false;
    // The account's automatic answers, run on the message as it is filed
    // (none when null). They are queued after the record is posted; their
    // own failures are logged and never undo the filing.
    TAutoAnswer *Answers = nullptr;

    // Files the retrieved message under Key. Raises on any failure, after
    // undoing what was written.
    TFiledMessage FileMessage(ms::TMemoryStream &Stream, const std::string &Key);

private:
    xb::Cursor &mail_;
};
