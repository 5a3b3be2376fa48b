// The SMTP client: one SendMail sends the message MailMessage refers to, to
// one SMTP server in one session (connect, greeting, HELO, MAIL FROM, RCPT
// TO for every address of Recipients, CC and BCC, DATA, the mail text,
// ".", QUIT). The mail text is written by the message itself into a
// temporary file and sent from there unchanged, block by block.
//
// Replies are judged strictly: 354 only as the answer to DATA, 2xx for
// every other command (the final "." included); a multi-line reply by its
// final line, and as a failure when its lines carry different codes. A
// reply of a code alone ("250") is complete. Replies that are waiting
// before a command is written (a server that answered the previous command
// more than once) are read and judged first, so they cannot stand in for
// the answers that follow. A reply may hold at most MaxReplyLines lines.
//
// The mail text has no answer before its final ".": a reply that arrives
// while the text is being sent (it is looked for between the blocks and
// before the ".") fails the send whatever its code (57118, or the refusal's
// own line), and the reply to "." is read only after the "." was written.
// A refusal that comes with the QUIT after an accepted text (a second
// answer to the text) fails the send as well.
//
// Events fire in this order during a send: OnOpen, OnPrepare (before the
// mail text is written), OnSending (before "MAIL FROM"), OnProgress after
// every block of mail text, OnMailSent after the reply to "QUIT", then
// OnClosing and OnClosed. OnError fires before every exception the client
// or the socket layer raises itself, except for replies rejected during the
// HELO step (the client then tries a bare "HELO"), EMessageError from the
// message's Validate and failures of the writer or the temporary file.
#pragma once

#include "mail/msmb.h"
#include "mail/msmsg.h"
#include "mail/msstreams.h"

#include <memory>
#include <string>

namespace ms {

class TmsSMTP : public TmsMailBase {
public:
    // Service "smtp", DefaultPort 25, TimeOut 60.
    TmsSMTP();
    ~TmsSMTP() override;

    TNotifyEvent OnPrepare, OnSending, OnMailSent;

    // The message to send (not owned). When the message is destroyed first,
    // MailMessage becomes empty.
    TmsMessage *MailMessage() const { return mailMessage_; }
    void SetMailMessage(TmsMessage *message);

    // The temporary file of the send in progress; empty between sends.
    std::unique_ptr<TTempFileStream> TempStream;
    // The HELO step of Login is running: rejected replies raise without
    // OnError.
    bool InHelo = false;
    // What the final line of the reply being read must be: a positive
    // reply (2xx), or 354 as the answer to DATA.
    enum class TReply { Positive, StartData };
    TReply ExpectedReply = TReply::Positive;
    // The last reply line read.
    std::string LastResponse;

    // OpenSession, SendMessage, then CloseSession in every case. A failure
    // before the server accepted the mail text passes on unchanged (also
    // when closing fails after it); once the server has accepted the mail
    // text, a lost connection or a time-out at QUIT does not make the send
    // fail, but a refusal read at QUIT does.
    void SendMail();
    // The send steps inside an open session: check the message and its
    // envelope, write the mail text into TempStream, the envelope, the
    // data. TempStream is freed (its file erased) in every case.
    void SendMessage();

    // Accepts a continuation line ("-" fourth, whatever its code) and a
    // final line that ExpectedReply allows: one beginning with "2", or with
    // "354" after DATA. A final line is a code alone (three digits) or four
    // or more characters. Every other line is rejected with ESocketError
    // carrying the line (an empty one with 57013).
    void CheckResponse(const std::string &Line) override;
    // CheckServer, ResetFlags, then the socket's Connect.
    void Connect() override;
    // Opens the connection, reads the greeting and says HELO with this
    // machine's name, or a bare "HELO" when that fails.
    void Login() override;
    // "QUIT", its reply, then OnMailSent.
    void Logout() override;

    // Longest command line of the envelope: an address that would make
    // "MAIL FROM:<address>" or "RCPT TO:<address>" longer is refused.
    static constexpr std::size_t MaxCommandLine = 255;
    // Most lines read for one command (the replies waiting before it
    // included); beyond it the command fails with 57113 and the connection
    // is closed.
    static constexpr int MaxReplyLines = 1000;

protected:
    // Reads one reply (continuation lines up to the final line) into
    // LastResponse and judges it as Expected; Lines counts the lines read
    // for the command. A reply cut off by the server closing the connection
    // fails with 57010.
    void GetResponse(TReply Expected, int &Lines);
    // Reads and judges the replies that are waiting unasked.
    void TakeWaiting(int &Lines);
    // Sends a command line (after the replies waiting) and reads its reply.
    void Command(const std::string &Line, TReply Expected = TReply::Positive);

    // A reply waiting during the mail text: read, and the send fails with
    // its refusal or 57118. After text was sent (TextSent) the connection is
    // closed with the failure.
    void RefuseEarlyReply(int &Lines, bool TextSent);

private:
    // Refuses envelope addresses that cannot go on a command line unchanged
    // (a part before "@" outside ASCII among them: a domain outside ASCII
    // goes as its A-label, in the envelope as in the text).
    void CheckEnvelope(const TmsMessage &message);
    void Envelope(const TmsMessage &message);
    void Data();
    void Forget(TmsCustomMessage &message);

    TmsMessage *mailMessage_ = nullptr;
    int notifyKey_ = 0;
};

} // namespace ms
