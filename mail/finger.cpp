/*
 * Runs one finger query over a blocking socket. SetQuery stores the user and host parts; Execute
 * then drives Open, SendQuery and ReceiveResponse in that order, each firing its notification
 * first. Connecting, writing and reading go through Guard, which closes the connection and
 * rethrows socket-layer errors as the two finger exception classes. Received bytes pass through
 * Show, which filters them and counts what it keeps in shown_ towards the limit.
 */
#include "mail/finger.h"

#include <chrono>
#include <cmath>

namespace ms {

namespace {

// The socket error of a host that cannot be found.
constexpr int kHostNotFound = 11001;

// The parameter is unsigned so that bytes from 0x80 up pass; as negative chars they would fail the
// 0x20 test.
bool Shown(unsigned char c) { return c == '\n' || c == '\t' || (c >= 0x20 && c != 0x7F); }

} // namespace

TFinger::TFinger()
{
    socket_.ServiceName = "finger";
    socket_.DefaultPort = kFingerPort;
}

void TFinger::Fire(const TNotifyEvent &e)
{
    if (e)
        e(*this);
}

void TFinger::RaiseError(const std::string &msg)
{
    Fire(OnError);
    throw EFingerError(msg);
}

void TFinger::RaiseSocketError(int code)
{
    Fire(OnError);
    throw EFingerSocketError(kSocketErrorPrefix + std::to_string(code));
}

void TFinger::SetQuery(const std::string &Value)
{
    auto at = Value.find('@');
    // The explicit length 3 keeps the NUL in the search set. RaiseError does not return, so a bad
    // value leaves the three fields untouched.
    if (at == std::string::npos ||
        Value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        RaiseError(kInvalidQuery);
    // "ann@b@c" gives user "ann" and host "b@c".
    user_ = Value.substr(0, at);
    host_ = Value.substr(at + 1);
    query_ = Value;
}

TFinger::TFailure TFinger::Translate(bool Lookup, const ENetError &Error, bool Canceled)
{
    // Tested first, since a cancel may surface as any other socket error.
    if (Canceled || dynamic_cast<const ECanceledError *>(&Error))
        return {false, Lookup ? kCanceledLookup : kCanceled, false};
    if (dynamic_cast<const ETimedOutError *>(&Error))
        return {false, Lookup ? kTimedOutLookup : kTimedOut, true};
    if (Lookup && Error.Code() == net::msErrResolveHost)
        return {false, kResolveError, true};
    return {true, kSocketErrorPrefix + std::to_string(Error.Code()), true};
}

// Runs one step on the socket layer and raises its errors as this unit's.
template <class F>
void TFinger::Guard(Phase phase, F &&step)
{
    try {
        step();
    } catch (const ENetError &e) {
        // Closed before OnError fires, so the handler already finds the connection down.
        Close();
        TFailure f = Translate(phase == Phase::Lookup, e, socket_.Canceled());
        if (f.FireError)
            Fire(OnError);
        if (f.SocketError)
            throw EFingerSocketError(f.Text);
        throw EFingerError(f.Text);
    }
}

void TFinger::Open()
{
    Fire(OnConnecting);
    socket_.ResetFlags();
    socket_.TimeOut = TimeOut;
    socket_.OnIdle = OnIdle;
    shown_ = 0;
    // A host part that names a port, or no host at all, is no host name: it
    // fails as the lookup of such a name does.
    if (host_.empty() || host_.find(':') != std::string::npos)
        RaiseSocketError(kHostNotFound);
    // Port 8079 turns "example.org" into "example.org:8079"; with 0 the service name and default
    // port set in the constructor apply.
    socket_.Server = Port ? host_ + ":" + std::to_string(Port) : host_;
    // Two guarded steps, because the phase picks the text: a timeout reads "Timed Out" here but
    // "Operation timed out" in the next.
    Guard(Phase::Lookup, [this] { socket_.Connect(); });
    Guard(Phase::Connect, [this] { socket_.OpenConnection(); });
}

void TFinger::Close() { socket_.Disconnect(); }

void TFinger::Cancel()
{
    socket_.Cancel();
    Fire(OnCanceled);
}

void TFinger::Execute()
{
    Open();
    // Declared after Open, whose guarded steps close on failure themselves; from here the
    // destructor closes on return and on a throw alike.
    struct CloseAtEnd {
        TFinger *f;
        ~CloseAtEnd() { f->Close(); }
    } closeAtEnd{this};
    SendQuery();
    ReceiveResponse();
}

void TFinger::SendQuery()
{
    Fire(OnSending);
    socket_.TimeOut = TimeOut;
    Guard(Phase::Transfer, [this] { socket_.WriteLine(user_); });
}

bool TFinger::Show(const std::string &Bytes)
{
    std::string text;
    text.reserve(Bytes.size());
    for (char c : Bytes) {
        // Only kept bytes count: "a\r\nb" adds 3 to shown_, as the carriage return is dropped.
        if (shown_ + text.size() >= kMaxAnswer)
            break;
        if (Shown(static_cast<unsigned char>(c)))
            text += c;
    }
    shown_ += text.size();
    if (Terminal && !text.empty())
        Terminal->AddText(text);
    return shown_ < kMaxAnswer;
}

void TFinger::ReceiveResponse()
{
    using Clock = std::chrono::steady_clock;
    Fire(OnReceiving);
    socket_.TimeOut = TimeOut;
    std::string chunk;
    bool open = false;
    Guard(Phase::Transfer, [&] { open = socket_.ReadAvailable(chunk); });

    // The whole answer must arrive within TimeOut seconds from here.
    const auto deadline = Clock::now() + std::chrono::seconds(TimeOut);
    // Makes the terminal writable while text is added and restores its earlier state even when a
    // read throws.
    struct ReadOnlyState {
        TFingerTerminal *t;
        bool was = false;
        explicit ReadOnlyState(TFingerTerminal *term) : t(term)
        {
            if (t) {
                was = t->ReadOnly();
                t->SetReadOnly(false);
            }
        }
        ~ReadOnlyState()
        {
            if (t)
                t->SetReadOnly(was);
        }
    } readOnly(Terminal);

    while (open) {
        bool more = Show(chunk);
        chunk.clear();
        if (!more)
            break; // the limit: the rest of the answer is not read
        // A TimeOut of zero or less skips this overall deadline.
        if (TimeOut > 0) {
            const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
            if (left <= 0) {
                Close();
                RaiseError(kTimedOut);
            }
            // Rounded up so that 0.2 seconds left becomes 1; truncation would give 0.
            socket_.TimeOut = static_cast<int32_t>(std::ceil(left));
        }
        Guard(Phase::Transfer, [&] { open = socket_.ReadAvailable(chunk); });
    }
    Fire(OnClosed);
}

} // namespace ms
