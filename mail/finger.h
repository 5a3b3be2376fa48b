// The finger client (RFC 1288): given "user@host" it connects to the host's
// finger service, sends the user part and shows the answer, as it arrives,
// in a text control (its Terminal).
//
//   TFinger f;
//   f.Terminal = &terminal;      // may stay empty
//   f.SetQuery("ann@example.org");
//   f.Execute();                 // blocks, running the idle hook while it waits
//
// Every wait takes at most TimeOut seconds; the whole answer must arrive
// within TimeOut seconds of its first byte. Cancel (from the idle hook, an
// Abort button) ends the wait in progress.
//
// The answer is shown as text: line feeds and tabs are kept, carriage
// returns and every other control byte are dropped, and at most 64 KiB is
// shown (the query then ends as if the server had closed).
//
// Errors are this unit's own classes, neither of them an ESocketError:
//   EFingerSocketError  "WinSock Error No. " + the socket error number
//   EFingerError        the query's format, time-outs, cancels, an unusable
//                       host address
// OnError fires before each of them except the cancel errors.
#pragma once

#include "mail/mserrors.h"
#include "platform/net/agsocket.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace ms {

// The query's format, time-outs, cancels and an unusable host address.
class EFingerError : public EMailError {
public:
    explicit EFingerError(std::string msg) : EMailError(std::move(msg)) {}
};

// Failures of the socket library.
class EFingerSocketError : public EMailError {
public:
    explicit EFingerSocketError(std::string msg) : EMailError(std::move(msg)) {}
};

// Where the answer goes: a multi-line text control.
class TFingerTerminal {
public:
    virtual ~TFingerTerminal() = default;
    virtual bool ReadOnly() const = 0;
    virtual void SetReadOnly(bool on) = 0;
    // Adds text at the end (plain text: line feeds start new lines).
    virtual void AddText(const std::string &text) = 0;
};

class TFinger {
public:
    using TNotifyEvent = std::function<void(TFinger &Sender)>;

    static constexpr const char *kInvalidQuery =
        "Invalid query string format.\r\nValid format is user@domain";
    static constexpr const char *kTimedOutLookup = "Timed Out";
    static constexpr const char *kTimedOut = "Operation timed out";
    static constexpr const char *kCanceledLookup = "Operation canceled.";
    static constexpr const char *kCanceled = "Operation canceled";
    static constexpr const char *kResolveError = "Error resolving remote host";
    static constexpr const char *kSocketErrorPrefix = "WinSock Error No. ";
    // The most of an answer that is shown.
    static constexpr std::size_t kMaxAnswer = 64 * 1024;
    // The port used when the services database does not know "finger".
    static constexpr uint16_t kFingerPort = 79;

    TFinger();
    TFinger(const TFinger &) = delete;
    TFinger &operator=(const TFinger &) = delete;

    // Longest time one wait may take, in seconds.
    int32_t TimeOut = 60;
    // Receives the answer; not owned, may be empty.
    TFingerTerminal *Terminal = nullptr;
    // 0: the port of the "finger" service from the services database (79
    // when it has none); otherwise this port.
    uint16_t Port = 0;

    TNotifyEvent OnConnecting, OnSending, OnReceiving, OnClosed, OnCanceled, OnError;
    // Runs between the slices of every wait; when empty, the socket layer's
    // global idle hook runs.
    std::function<void()> OnIdle;

    const std::string &Query() const { return query_; }
    const std::string &User() const { return user_; }
    const std::string &Host() const { return host_; }
    // Splits Value at its first "@" into User and Host. A value without "@",
    // or one holding a line break or NUL (it would reach the wire), raises
    // EFingerError kInvalidQuery (OnError first) and changes nothing.
    void SetQuery(const std::string &Value);

    // Open, then the query and the answer; Close after these two in every
    // case. Blocks the caller, running the idle hook while it waits.
    void Execute();
    // Ends the wait in progress with EFingerError kCanceledLookup (host
    // lookup) or kCanceled (connect, send, receive); fires OnCanceled. May be
    // called at any time; the next Open clears it.
    void Cancel();
    // OnConnecting; resolves the host and the port, creates the socket and
    // connects. A failure closes the socket.
    void Open();
    // Closes the socket when one is open.
    void Close();
    bool Connected() const { return socket_.Connected(); }

    // How an error of the socket layer reaches the caller: the class (true:
    // EFingerSocketError), its text and whether OnError fires first. Lookup:
    // the error came while the host was looked up; Canceled: Cancel was
    // called (the error may then be only the lost socket).
    struct TFailure {
        bool SocketError = false;
        std::string Text;
        bool FireError = true;
    };
    static TFailure Translate(bool Lookup, const ENetError &Error, bool Canceled);

private:
    enum class Phase { Lookup, Connect, Transfer };
    template <class F>
    void Guard(Phase phase, F &&step);
    [[noreturn]] void RaiseError(const std::string &msg);
    [[noreturn]] void RaiseSocketError(int code);
    void Fire(const TNotifyEvent &e);
    void SendQuery();
    void ReceiveResponse();
    // Shows what may be shown of Bytes; false once the limit is reached.
    bool Show(const std::string &Bytes);

    std::string query_, user_, host_;
    std::size_t shown_ = 0;
    net::TagSocket socket_;
};

} // namespace ms
