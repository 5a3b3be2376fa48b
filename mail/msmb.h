// The common base of the mail clients: opening a session is connect, then
// log in; closing one is log out, then disconnect. Each protocol supplies
// its own Login and Logout.
#pragma once

#include "mail/msstreams.h"
#include "platform/net/agsocket.h"

namespace ms {

class TmsMailBase : public net::TagSocket {
public:
    // When not connected: Connect, then Login. Otherwise nothing.
    void OpenSession();
    // When connected: Logout, then Disconnect. The connection is closed also
    // when Logout fails; the failure then passes on.
    //
    // After a failure in the session (Failed) the first error is the one
    // that counts: the log-out is still sent when the server is there to
    // take it (so that what the session did takes effect), but whatever it
    // brings is neither raised nor reported through OnError. A server that
    // has closed the connection by then gets no log-out at all.
    void CloseSession();

    virtual void Login() = 0;
    virtual void Logout() = 0;

    // Sends the whole of a library stream (a temporary file of outgoing
    // mail) from its start, unchanged, with progress; see TagSocket.
    using net::TagSocket::WriteStream;
    void WriteStream(TStream &Stream);

protected:
    // The busy guard of one protocol step: Busy set raises 57009 ("Server is
    // busy"); otherwise Busy is set for the life of the guard and cleared at
    // its end, also on failure.
    class TBusyGuard {
    public:
        explicit TBusyGuard(TmsMailBase &client);
        ~TBusyGuard();
        TBusyGuard(const TBusyGuard &) = delete;
        TBusyGuard &operator=(const TBusyGuard &) = delete;

    private:
        TmsMailBase &client_;
    };

    // Fires OnError with the text of Code and raises ESocketError.
    [[noreturn]] void Error(int Code) { SocketError(Code); }
    // Fires OnError (when Notify) with a server's reply line and raises
    // ESocketError with the (possibly changed) line, code 0. NUL bytes of
    // the line are shown as blanks; a line with nothing to read raises
    // 57013 ("Empty reply from the server") instead.
    [[noreturn]] void ReplyError(const std::string &Line, bool Notify = true);
    // Fires OnError with the text of Code followed by Detail and raises
    // ESocketError with Code.
    [[noreturn]] void Error(int Code, const std::string &Detail)
    {
        Raise<ESocketError>(ErrorText(Code) + Detail, Code);
    }
    // A server's line made readable for an error text: NUL shown as a blank.
    static std::string Readable(const std::string &Line);
};

} // namespace ms
