// The socket component the mail clients stand on: one TCP connection to a
// server named as "host" or "host:port", with a line reader and writer, a
// stream writer with progress and a reader for dot-terminated answers.
//
// Every wait is bounded by TimeOut seconds and can be ended by Cancel. The
// idle hook runs at least once per IdleWork bytes of work (bytes sent,
// bytes received, and what a client counts of its own work between its
// socket calls), and a wait polls the socket in short slices and calls the
// hook between them, each slice ending when the hook is due again (40 ms
// after it last ran). So a window can pump its events (and an Abort button
// can call Cancel) while an operation blocks its caller, also while data
// keeps arriving or going out: on a machine that moves IdleWork bytes well
// within a few milliseconds, the hook never waits much longer than 50 ms.
// Failures are
// exceptions of platform/net/neterrors.h; OnError fires first and may change
// the text the exception carries. A server that closes the connection is
// reported as 57010 ("Connection closed by the server") wherever the close
// is noticed, and the socket is closed with it.
//
// Plain POSIX, IPv4 only, one object per thread.
#pragma once

#include "platform/net/neterrors.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

namespace net {

// What WriteStream sends: bytes that can be read again from their start.
class TagByteSource {
public:
    virtual ~TagByteSource() = default;
    // Total bytes, for the progress; 0 or less when unknown.
    virtual int64_t Size() = 0;
    virtual void Rewind() = 0;
    // Up to count bytes; 0 at the end.
    virtual std::size_t Read(char *buffer, std::size_t count) = 0;
};

// Where ReadDotTerminated puts an answer: the bytes, as they arrive.
class TagByteSink {
public:
    virtual ~TagByteSink() = default;
    virtual void Append(const char *data, std::size_t count) = 0;
};

class TagSocket {
public:
    using TNotifyEvent = std::function<void(TagSocket &Sender)>;
    using TmsErrorEvent = std::function<void(TagSocket &Sender, std::string &Msg)>;
    using TmsProgressEvent = std::function<void(TagSocket &Sender, int32_t Perc)>;

    TagSocket();
    virtual ~TagSocket();
    TagSocket(const TagSocket &) = delete;
    TagSocket &operator=(const TagSocket &) = delete;

    // Host name or dotted address, optionally followed by ":" and a port.
    std::string Server;
    // Longest time one wait may take, in seconds; 0 or less waits without
    // a limit (only Cancel ends such a wait).
    int32_t TimeOut = 60;
    // The port used when Server names none and the services database does
    // not know ServiceName.
    uint16_t DefaultPort = 0;
    // Looked up with protocol "tcp" in the system's services database.
    std::string ServiceName;
    // Kept for the callers that set it; the POSIX sockets need no loading.
    bool WinsockLoaded = true;
    // This machine's name, set by Connect.
    std::string LocalHostName;
    // A command of the client is running.
    bool Busy = false;

    TNotifyEvent OnOpen, OnClosing, OnClosed, OnCancel;
    TmsErrorEvent OnError;
    TmsProgressEvent OnProgress;

    // Called between the slices of every wait and once per IdleWork bytes
    // of work. When empty, the hook set with SetIdleHook is called (the
    // program installs its event pump there).
    std::function<void()> OnIdle;
    static void SetIdleHook(std::function<void()> hook);
    // The work after which the idle hook runs again: counted at the next
    // send or receive call (at most 2047 bytes of a stream or 32 KiB of a
    // receive later) or at the next Worked of a client.
    static constexpr std::size_t IdleWork = 64 * 1024;

    // A socket is open.
    bool Connected() const { return fd_ >= 0; }

    // Clears the timed-out, canceled, error, resolved, connect-done,
    // readable, writable and peer-closed flags and Busy.
    virtual void ResetFlags();
    // Called by ReadLine for every line read; a client raises to reject it.
    virtual void CheckResponse(const std::string &Line);
    // Fires OnOpen, checks Server, finds this machine's name, resolves the
    // host and the port and creates the socket. It does not connect.
    virtual void Connect();
    // When a socket is open: OnClosing, close it, OnClosed; clears Busy.
    virtual void Disconnect();
    // Ends the running wait with ECanceledError: sets the canceled flag,
    // fires OnCancel, abandons a pending host lookup and disconnects.
    virtual void Cancel();

    // Server empty: error 57002.
    void CheckServer();
    // Opens the TCP connection made ready by Connect, waiting up to TimeOut.
    // A refused connection fails at once with ESocketError 10061 ("[10061]
    // Connection refused"). Sets Busy while it waits and clears it at the end.
    void OpenConnection();
    // Reads one line, removes the CR and LF that end it and hands it to
    // CheckResponse. When the peer closes before the line's LF, the part
    // line is not judged: ESocketError 57010, and the socket is closed.
    void ReadLine(std::string &Line);
    // Bytes from the server are waiting to be read (already received, or
    // arrived at the socket). Does not wait and takes nothing.
    bool DataWaiting();
    // The server has closed its end of the connection (seen by a read, or
    // seen now without waiting), or there is no connection.
    bool PeerGone();
    // Sends Text and CR LF. Text holding CR, LF or NUL is refused (57012).
    void WriteLine(const std::string &Text);
    // Sends the whole stream from its start, unchanged, in blocks of at most
    // 2047 bytes, with OnProgress (percent sent) after each block and
    // OnProgress 0 at the end.
    void WriteStream(TagByteSource &Source);
    void WriteStream(std::istream &Stream);
    // Reads a multi-line answer up to its "." line into Contents (appended):
    // the "." line is not stored, a leading "." of a line is removed, NUL
    // bytes become blanks. With Size above 0, OnProgress reports the part
    // received in steps of 10 percent. With Limit above 0, at most Limit
    // bytes are stored: an answer that would store more is left unread, the
    // socket is closed (the rest cannot be told from the next answer) and
    // false is returned; the caller raises its own error. True when the
    // whole answer was read. A server that closes before the "." line:
    // 57010; no memory for the answer: 10055 (the socket is closed, and a
    // string is given back as it was).
    bool ReadDotTerminated(TagByteSink &Contents, int64_t Size, int64_t Limit = 0);
    // The same into a string: for answers of a few megabytes at most, as
    // a string that grows copies all it holds (a large answer goes to a
    // sink whose memory grows without a copy).
    bool ReadDotTerminated(std::string &Contents, int64_t Size, int64_t Limit = 0);
    // Appends to Data what has arrived, at most MaxBytes (what a line read
    // left buffered comes first), waiting up to TimeOut for something to
    // arrive. False when the peer has closed and nothing is left to read.
    bool ReadAvailable(std::string &Data, std::size_t MaxBytes = 32768);

    // Fires OnError with the text of Code and raises ESocketError.
    [[noreturn]] void SocketError(int Code);

    // The state of the last waits.
    // An error was raised (through OnError) since the flags were reset.
    bool Failed() const { return failed_; }
    bool TimedOut() const { return timedOut_; }
    bool Canceled() const { return canceled_; }
    bool PeerClosed() const { return peerClosed_; }
    int ErrorCode() const { return errorCode_; }
    // The address and port Connect found.
    const std::string &Address() const { return address_; }
    uint16_t Port() const { return port_; }
    // Bytes sent and received since the socket object was made.
    int64_t BytesSent() const { return sent_; }
    int64_t BytesReceived() const { return received_; }

protected:
    // Runs the idle hook once, as a wait does between its slices.
    void PumpEvents() { Idle(true); }
    // Runs the idle hook when it is due, as the waits do: for long work
    // between the socket's calls, called as often as the work allows.
    void IdleWhenDue() { Idle(false); }
    // Long work of a client between its socket calls (writing or taking
    // apart a large message): counts bytes of work done, runs the idle hook
    // when it is due (by work or by time), and raises the cancel error when
    // the hook called Cancel.
    void Worked(std::size_t bytes);
    // Fires OnError with Msg and raises E with the (possibly changed) text.
    template <class E>
    [[noreturn]] void Raise(std::string Msg, int Code)
    {
        FireError(Msg);
        throw E(Msg, Code);
    }
    // Marks the socket as failed and fires OnError (not while quiet).
    void FireError(std::string &Msg);
    void FireNotify(const TNotifyEvent &e);
    void FireProgress(int32_t Perc);
    void SetFailed(bool failed) { failed_ = failed; }
    // While quiet, errors are raised without OnError.
    bool Quiet() const { return quiet_; }
    void SetQuiet(bool quiet) { quiet_ = quiet; }
    // Fires OnError with the text of Code, closes the socket and raises
    // ESocketError: for failures after which the connection is out of step.
    [[noreturn]] void SocketErrorAndClose(int Code);
    // The socket's descriptor, -1 when none is open: for a derived class
    // that waits on it (poll) for the peer's next bytes.
    int Handle() const { return fd_; }

private:
    using Clock = std::chrono::steady_clock;
    struct Lookup;

    Clock::time_point Arm() const;
    // Waits until the socket is ready for events; raises on time-out,
    // cancel or a lost socket.
    void WaitFd(short events, Clock::time_point deadline);
    // Runs the idle hook when force is set or when it is due.
    void Idle(bool force);
    // How long a wait may sleep (ms, rounded up): until the idle hook is
    // due or the deadline comes, whichever is first; 0 when either is now.
    int SliceMs(Clock::time_point deadline) const;
    [[noreturn]] void TimeOutError();
    [[noreturn]] void CancelError();
    // The server closed the connection: 57010, and the socket is closed.
    [[noreturn]] void PeerClosedError();
    // Runs the idle hook when it is due, then raises when Cancel was called
    // meanwhile or the socket was closed.
    void Tick();
    [[noreturn]] void ErrnoError(int err);
    void RequireConnected();
    // Receives what has arrived into the buffer (waiting for it); false
    // when the peer has closed.
    bool Fill(Clock::time_point deadline);
    void SendAll(const char *data, std::size_t len, Clock::time_point deadline);
    std::string ResolveHost(const std::string &host);
    void AbandonLookup();

    int fd_ = -1;
    bool timedOut_ = false, canceled_ = false, hostResolved_ = false, serviceResolved_ = false;
    bool connectDone_ = false, readable_ = false, writable_ = false, peerClosed_ = false;
    bool failed_ = false, quiet_ = false;
    int errorCode_ = 0;
    std::string address_;
    uint16_t port_ = 0;
    std::string rbuf_;
    std::size_t rpos_ = 0;
    std::shared_ptr<Lookup> lookup_;
    Clock::time_point lastIdle_;
    std::size_t work_ = 0; // bytes of work since the idle hook last ran
    int64_t sent_ = 0, received_ = 0;
};

} // namespace net
