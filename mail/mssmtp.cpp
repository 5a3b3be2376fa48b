#include "mail/mssmtp.h"

#include "mail/msaddress.h"
#include "mail/mscoding.h"

#include <exception>
#include <functional>
#include <optional>

namespace ms {

namespace {

// The mail text for the socket's stream writer, from its temporary file.
// Before every block after the first (and before the end is told) it calls
// Between; it remembers the last two bytes it handed out.
class TTextSource : public net::TagByteSource {
public:
    TTextSource(TStream &stream, std::function<void()> between)
        : stream_(stream), between_(std::move(between))
    {}
    const std::string &Tail() const { return tail_; }

    int64_t Size() override { return stream_.Size(); }
    void Rewind() override
    {
        stream_.SetPosition(0);
        started_ = false;
        tail_.clear();
    }
    std::size_t Read(char *buffer, std::size_t count) override
    {
        if (started_)
            between_();
        started_ = true;
        const std::size_t n = stream_.Read(buffer, count);
        if (n >= 2)
            tail_.assign(buffer + n - 2, 2);
        else if (n == 1)
            tail_ = (tail_.empty() ? std::string() : tail_.substr(tail_.size() - 1)) + buffer[0];
        return n;
    }

private:
    TStream &stream_;
    std::function<void()> between_;
    bool started_ = false;
    std::string tail_;
};

} // namespace

TmsSMTP::TmsSMTP()
{
    ServiceName = "smtp";
    DefaultPort = 25;
    InHelo = false;
}

TmsSMTP::~TmsSMTP() { SetMailMessage(nullptr); }

void TmsSMTP::SetMailMessage(TmsMessage *message)
{
    if (message == mailMessage_)
        return;
    if (mailMessage_)
        mailMessage_->RemoveFreeNotification(notifyKey_);
    mailMessage_ = message;
    notifyKey_ = 0;
    if (mailMessage_)
        notifyKey_ = mailMessage_->FreeNotification([this](TmsCustomMessage &m) { Forget(m); });
}

void TmsSMTP::Forget(TmsCustomMessage &message)
{
    if (&message == mailMessage_) {
        mailMessage_ = nullptr;
        notifyKey_ = 0;
    }
}

void TmsSMTP::CheckResponse(const std::string &Line)
{
    if (Line.size() >= 4 && Line[3] == '-')
        return; // a continuation line; the final line decides
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    bool complete = Line.size() >= 4 ||
                    (Line.size() == 3 && digit(Line[0]) && digit(Line[1]) && digit(Line[2]));
    bool accepted = complete && (ExpectedReply == TReply::StartData ? Line.compare(0, 3, "354") == 0
                                                                    : Line[0] == '2');
    if (!accepted)
        ReplyError(Line, !InHelo);
}

void TmsSMTP::Connect()
{
    CheckServer();
    ResetFlags();
    TmsMailBase::Connect();
}

void TmsSMTP::GetResponse(TReply Expected, int &Lines)
{
    ExpectedReply = Expected;
    std::string first, other; // the first line, the first with another code
    for (;;) {
        if (++Lines > MaxReplyLines)
            SocketErrorAndClose(msErrTooManyLines);
        ReadLine(LastResponse);
        if (LastResponse.size() >= 4 && LastResponse[3] == '-') {
            if (first.empty())
                first = LastResponse;
            else if (other.empty() && LastResponse.compare(0, 3, first, 0, 3) != 0)
                other = LastResponse;
            continue;
        }
        // The final line was accepted; every line before it must agree.
        if (!first.empty() && first.compare(0, 3, LastResponse, 0, 3) != 0)
            ReplyError(first, !InHelo);
        if (!other.empty())
            ReplyError(other, !InHelo);
        return;
    }
}

void TmsSMTP::TakeWaiting(int &Lines)
{
    while (DataWaiting())
        GetResponse(TReply::Positive, Lines);
}

void TmsSMTP::Command(const std::string &Line, TReply Expected)
{
    int lines = 0;
    TakeWaiting(lines);
    WriteLine(Line.size() > MaxCommandLine ? Line.substr(0, MaxCommandLine) : Line);
    GetResponse(Expected, lines);
}

void TmsSMTP::Login()
{
    TBusyGuard guard(*this);
    OpenConnection();
    int lines = 0;
    GetResponse(TReply::Positive, lines);
    // A greeting sent more than once is judged here, before the HELO step,
    // whose rejections are not reported.
    TakeWaiting(lines);

    struct HeloOff {
        bool &flag;
        ~HeloOff() { flag = false; }
    } off{InHelo};
    InHelo = true;
    try {
        Command("HELO " + LocalHostName);
    } catch (const std::exception &) {
        // Some servers refuse the name this machine gives itself; try
        // without it. A failure now is reported.
        InHelo = false;
        Command("HELO");
    }
}

void TmsSMTP::Logout()
{
    TBusyGuard guard(*this);
    PumpEvents();
    Command("QUIT");
    FireNotify(OnMailSent);
}

void TmsSMTP::CheckEnvelope(const TmsMessage &message)
{
    auto check = [this](const std::string &given, std::size_t command) {
        // A domain outside ASCII goes as its A-label, and that is the form
        // measured; an address with no ASCII form is refused, saying why.
        std::string why;
        const std::optional<std::string> ascii = AsciiMailAddress(given, &why);
        const std::string &address = ascii ? *ascii : given;
        bool bad = !ascii || address.size() + command + 1 > MaxCommandLine ||
                   address.find_first_of(std::string("\r\n\0<>", 5)) != std::string::npos;
        if (!bad)
            return;
        std::string shown = address;
        for (char &c : shown)
            if (c == '\r' || c == '\n' || c == '\0')
                c = ' ';
        Raise<EMessageError>(ErrorText(msErrInvalidAddress) + ": \"" + shown + "\"" +
                                 (why.empty() ? "" : ": " + why),
                             msErrInvalidAddress);
    };
    const std::size_t mailFrom = std::string("MAIL FROM:<").size();
    const std::size_t rcptTo = std::string("RCPT TO:<").size();
    if (!message.Sender().Address().empty())
        check(message.Sender().Address(), mailFrom);
    for (const TmsAddressList *list : {&message.Recipients(), &message.CC(), &message.BCC()})
        for (int i = 0; i < list->GetCount(); ++i)
            check(list->GetItem(i).Address(), rcptTo);
}

void TmsSMTP::Envelope(const TmsMessage &message)
{
    TBusyGuard guard(*this);
    FireNotify(OnSending);
    if (!message.Sender().Address().empty())
        Command("MAIL FROM:<" + WireMailAddress(message.Sender().Address()) + ">");
    for (const TmsAddressList *list : {&message.Recipients(), &message.CC(), &message.BCC()})
        for (int i = 0; i < list->GetCount(); ++i)
            Command("RCPT TO:<" + WireMailAddress(list->GetItem(i).Address()) + ">");
    Command("DATA", TReply::StartData);
}

void TmsSMTP::RefuseEarlyReply(int &Lines, bool TextSent)
{
    if (!DataWaiting())
        return;
    // Once text has gone out the server may still be reading it: a "QUIT"
    // would be taken for text, so the connection is closed instead.
    try {
        GetResponse(TReply::Positive, Lines);
        Error(msErrEarlyReply, ": \"" + Readable(LastResponse) + "\"");
    } catch (...) {
        if (TextSent)
            Disconnect();
        throw;
    }
}

void TmsSMTP::Data()
{
    TBusyGuard guard(*this);
    int lines = 0;
    RefuseEarlyReply(lines, false); // the server spoke again after its 354
    TTextSource source(*TempStream, [&] { RefuseEarlyReply(lines, true); });
    WriteStream(source);
    // The "." must begin a line of its own; the writer ends its text with a
    // line break, which then is not doubled.
    if (source.Tail() != "\r\n" && source.Tail() != "\n")
        WriteLine("");
    RefuseEarlyReply(lines, true);
    WriteLine(".");
    GetResponse(TReply::Positive, lines);
}

void TmsSMTP::SendMessage()
{
    // Started again from an event handler while a send runs: refused
    // before it can touch the running send's temporary file.
    if (Busy || TempStream)
        SocketError(msErrServerBusy);
    if (!mailMessage_)
        SocketError(msErrMailMessageRequired);
    TmsMessage &message = *mailMessage_;
    message.Validate();
    CheckEnvelope(message);

    struct TempOff {
        std::unique_ptr<TTempFileStream> &stream;
        ~TempOff() { stream.reset(); }
    } off{TempStream};
    TempStream = std::make_unique<TTempFileStream>();

    FireNotify(OnPrepare);
    {
        // Writing a large message takes a while. The writer asks for the
        // event pump once per block of work it has done (ProcessMessagesWork
        // bytes), and each ask runs the idle hook; an Abort meanwhile ends
        // the send.
        TProcessMessagesRoute idle([this] { Worked(IdleWork); });
        message.SaveToStream(*TempStream);
    }

    Envelope(message);
    Data();
}

void TmsSMTP::SendMail()
{
    std::exception_ptr failure;
    try {
        OpenSession();
        SendMessage();
    } catch (...) {
        failure = std::current_exception();
        SetFailed(true); // closing then reports nothing new
    }
    try {
        CloseSession();
    } catch (const ESocketError &e) {
        // After a failure the first error is the one that counts. After a
        // send, a connection lost at QUIT leaves the message sent; but a
        // refusal read now may be the true answer to the text (a server
        // that answered twice, the first time before the text had ended):
        // the message does not count as sent.
        const bool refusal = e.Code() == 0 || e.Code() == msErrEmptyReply;
        if (!failure && !refusal)
            return;
        if (!failure)
            throw;
    } catch (...) {
        if (!failure)
            return;
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace ms
