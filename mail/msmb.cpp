#include "mail/msmb.h"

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

TmsMailBase::TBusyGuard::~TBusyGuard()
{
    client_.Busy = false;
}
