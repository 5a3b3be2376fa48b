#include "mail/msmb.h"

namespace ms {

void TmsMailBase::OpenSession()
{
    if (Connected())
        return;
    Connect();
    Login();
}

void TmsMailBase::CloseSession()
{
    if (!Connected())
        return;
    try {
        Logout();
    } catch (...) {
        Disconnect();
        throw;
    }
    Disconnect();
}

TmsMailBase::TBusyGuard::TBusyGuard(TmsMailBase &client) : client_(client)
{
    if (client_.Busy)
        client_.SocketError(msErrServerBusy);
    client_.Busy = true;
}

TmsMailBase::TBusyGuard::~TBusyGuard() { client_.Busy = false; }

void TmsMailBase::WriteStream(TStream &Stream)
{
    struct Source : net::TagByteSource {
        TStream &s;
        explicit Source(TStream &st) : s(st) {}
        int64_t Size() override { return s.Size(); }
        void Rewind() override { s.SetPosition(0); }
        std::size_t Read(char *buffer, std::size_t count) override { return s.Read(buffer, count); }
    } source(Stream);
    net::TagSocket::WriteStream(source);
}

} // namespace ms
