// Automatic answers to a message that has just been filed: forwarding it,
// carrying out a list-server command written in its subject, sending files
// asked for by mail, and an automatic reply. Each answer is a new record in
// "Outgoing" (STATUS 10), due at once; the outgoing queue sends it.
//
// Filing drives one TAutoAnswer per incoming message, in this order:
//
//   TAutoAnswer answers(ReadAnswerRules(accounts), mail, pop.Password);
//   answers.ScreenForward(msg.Headers());      // before attachments are saved
//   answers.PrepareBody(msg);                  // before any copy of the body
//                                              // is written
//   if (encrypted) answers.MessageEncrypted();
//   ... the incoming record is posted ...
//   answers.Answer(msg, key, attachmentPaths, filedRecNo);
//
// The account's switches (acctdata): FWD_MAIL and FWD_TO forward every
// message except those whose sender holds a line of the do-not-forward list
// (FOLDERS, ASCII case ignored); AUTO_REP and REP_FILE reply with the lines
// of a text file; REQ_PASS carries out the list-server commands of the
// subject (upper-cased and trimmed; the argument is the text after its
// first blank, at most 99 characters, or the subject itself):
//
//   SUBSCRIBE name     the sender's bare address is added to name.lst
//   UNSUBSCRIBE name   ... and removed from it
//   REQUEST name       a reply whose body is the letter name.trw
//   SEND FILE          a reply carrying the files named by the body lines
//
// What reaches the outside is kept narrow:
// - List and letter names are plain file names inside the documents folder,
//   and requested files plain names inside the file-request folder (a line
//   is cut at its last "\", "/" or ":"; ".", "..", empty names and control
//   characters are refused, and the file found must lie inside the folder,
//   symbolic links resolved). Anything else has no effect.
// - A reply goes only to the sender's bare address, when it holds "@" and
//   "." and no "|", blank or control character: never to a list file or a
//   shortcut.
// - No reply to automatic or bulk mail: "Auto-Submitted" other than "no",
//   "Precedence" bulk, junk or list, a "List-Id", an empty or "<>" return
//   path, the account's own address as sender, a sender naming a daemon,
//   postmaster or mail administrator, a subject that is a reply ("RE:" at
//   its start, "RE: " anywhere) or about returned mail.
// - No forward of automatic mail ("Auto-Submitted" other than "no", an
//   empty or "<>" return path) or of the account's own mail. The queue marks
//   every automatic answer with "Auto-Submitted", so two accounts answering
//   each other stop after one round. Mailing-list mail is still forwarded.
// - A body line equal to the session's password in a file request is
//   stored as fifteen asterisks in every copy of the body.
// - An answer that cannot be written is logged in SendMail.log and does not
//   stop the others or the check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ms {
class TmsHeaders;
class TmsMessage;
} // namespace ms
namespace xb {
class Cursor;
}

// An account's answer settings, as stored in its acctdata record.
struct TAnswerRules {
    std::string AcctName;                  // ACCT_NAME
    std::string OwnAddress;                // RET_ADD
    bool ForwardMail = false;              // FWD_MAIL
    std::string ForwardTo;                 // FWD_TO
    std::vector<std::string> DoNotForward; // FOLDERS, one text a line
    bool ListServer = false;               // REQ_PASS
    bool AutoReply = false;                // AUTO_REP
    std::string ReplyFile;                 // REP_FILE
};

// The rules of the account record the cursor is on.
TAnswerRules ReadAnswerRules(xb::Cursor &Account);

// The text that stands for the password in a stored body.
inline constexpr const char *kMaskedPassword = "***************";
inline constexpr const char *kAutoForwardSource = "[Auto Forward]";
inline constexpr const char *kAutoReplySource = "[Auto Reply]";

// A name taken from mail reduced to a plain file name: the text after the
// last "\", "/" or ":". Empty when nothing usable is left (".", "..", an
// empty name, a control character).
std::string PlainRequestName(const std::string &Text);
// The path of the existing regular file Name inside Folder (letter case
// ignored), when it lies inside the folder once symbolic links are
// resolved; else empty.
std::string FileInsideFolder(const std::string &Folder, const std::string &Name);

// True when the headers mark a message that must get no automatic reply or
// forward: automatic, bulk or list mail, or without a return path.
bool IsAutomaticMail(const ms::TmsHeaders &Headers, bool ForReply);

class TAutoAnswer {
public:
    // Mail is the cursor new records are appended through (the check's
    // second cursor on maildata). Password is the POP3 session's.
    TAutoAnswer(TAnswerRules Rules, xb::Cursor &Mail, std::string Password);

    // The do-not-forward test on the incoming message's From value.
    void ScreenForward(const ms::TmsHeaders &Headers);
    // Before any copy of the body is written: for a file request, gathers
    // the requested files and masks the password line in Msg's body.
    void PrepareBody(ms::TmsMessage &Msg);
    // An encrypted message is neither forwarded nor answered by the
    // automatic reply; its list-server command is still carried out.
    void MessageEncrypted();

    // After the incoming record FiledRecNo has been posted: appends the
    // forward and reply records and carries out a subscription command.
    // Key is the message's MSG_ID, Attachments the saved attachment paths.
    // Errors are logged and never raised.
    void Answer(const ms::TmsMessage &Msg, const std::string &Key,
                const std::vector<std::string> &Attachments, std::uint32_t FiledRecNo);

    bool WillForward() const { return forward_; }
    bool WillReply() const { return reply_; }
    const std::vector<std::string> &RequestedFiles() const { return requested_; }

private:
    enum class Command { None, Subscribe, Unsubscribe, Request, SendFile };
    void ReadCommand(const ms::TmsHeaders &Headers);
    void AppendForward(const ms::TmsMessage &Msg, const std::string &Key,
                       const std::vector<std::string> &Attachments);
    void AppendReply(const ms::TmsMessage &Msg, const std::string &Key, std::uint32_t FiledRecNo);

    TAnswerRules rules_;
    xb::Cursor &mail_;
    std::string password_;
    bool forward_ = false, reply_ = false;
    std::string replyFile_;
    Command command_ = Command::None;
    std::string argument_;
    bool commandRead_ = false;
    std::vector<std::string> requested_;
};
