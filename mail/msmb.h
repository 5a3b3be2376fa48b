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
    // Fires OnError with a server's reply line and raises ESocketError with
    // the (possibly changed) line.
    [[noreturn]] void ReplyError(const std::string &Line) { Raise<ESocketError>(Line, 0); }
};

} // namespace ms
