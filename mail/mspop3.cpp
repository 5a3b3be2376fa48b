#include "mail/mspop3.h"

#include "mail/msutils.h"

#include <algorithm>

namespace ms {

// ---------------------------------------------------------------------------
// TmsRemoteInfo

TmsRemoteInfoItem &TmsRemoteInfo::GetItem(int Index) const
{
    if (Index < 0 || Index >= GetCount())
        throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
    return *items_[static_cast<std::size_t>(Index)];
}

void TmsRemoteInfo::Clear()
{
    while (!items_.empty())
        items_.pop_back();
}

// ---------------------------------------------------------------------------
// TmsCustomPOP

TmsCustomPOP::TmsCustomPOP()
{
    ServiceName = "pop3";
    DefaultPort = 110;
}

void TmsCustomPOP::CheckResponse(const std::string &Line)
{
    if (Line.empty() || Line[0] != '+') {
        rejected_ = true;
        ReplyError(Line);
    }
}

void TmsCustomPOP::ReadAnswer() { ReadLine(LastResponse); }

void TmsCustomPOP::CheckUserPass()
{
    if (UserName.empty())
        Error(msErrUserNameRequired);
    if (Password.empty())
        Error(msErrPasswordRequired);
}

void TmsCustomPOP::Connect()
{
    CheckUserPass();
    ResetFlags();
    net::TagSocket::Connect();
}

void TmsCustomPOP::Login()
{
    if (Busy)
        Error(msErrServerBusy);
    ResetFlags();
    Busy = true;
    struct BusyOff {
        TmsCustomPOP *c;
        ~BusyOff() { c->Busy = false; }
    } off{this};

    // A new mailbox: nothing of the previous one may be taken for it.
    MessageCount = -1;
    MailboxSize = -1;

    OpenConnection();
    ReadAnswer();
    WriteLine("USER " + UserName);
    ReadAnswer();
    WriteLine("PASS " + Password);
    ReadAnswer();
    Stat();
}

void TmsCustomPOP::Logout()
{
    TBusyGuard guard(*this);
    WriteLine("QUIT");
    ReadAnswer();
}

void TmsCustomPOP::Stat()
{
    TBusyGuard guard(*this);
    WriteLine("STAT");
    ReadAnswer();
    std::string rest = LastResponse.size() > 4 ? LastResponse.substr(4) : std::string();
    auto blank = rest.find(' ');
    if (blank == std::string::npos)
        return;
    int32_t count = ms::StrToInt(std::string_view(rest).substr(0, blank));
    rest.erase(0, blank + 1);
    auto next = rest.find(' ');
    int32_t size = ms::StrToInt(next == std::string::npos ? std::string_view(rest)
                                                          : std::string_view(rest).substr(0, next));
    MessageCount = count;
    MailboxSize = size;
}

int32_t TmsCustomPOP::ListSize(int Index)
{
    WriteLine("LIST " + std::to_string(Index + 1));
    ReadAnswer();
    std::string rest = LastResponse.size() > 4 ? LastResponse.substr(4) : std::string();
    auto blank = rest.find(' ');
    std::string_view num = blank == std::string::npos ? std::string_view(rest)
                                                      : std::string_view(rest).substr(blank + 1);
    int32_t size = 0;
    if (!ms::TryStrToInt(num, size))
        size = 0;
    return size;
}

void TmsCustomPOP::RetrieveMessage(int Index)
{
    TBusyGuard guard(*this);
    int32_t size = ListSize(Index);
    if (OnRetrieving)
        OnRetrieving(*this, Index);
    WriteLine("RETR " + std::to_string(Index + 1));
    ReadAnswer();
    std::string contents;
    ReadDotTerminated(contents, size);
    TMemoryStream stream(std::move(contents));
    stream.Seek(0, TSeekOrigin::soEnd);
    ProcessMessage(Index, stream);
    if (OnRetrieved)
        OnRetrieved(*this, Index);
}

void TmsCustomPOP::DeleteMessage(int Index)
{
    TBusyGuard guard(*this);
    if (OnDeleting)
        OnDeleting(*this, Index);
    WriteLine("DELE " + std::to_string(Index + 1));
    rejected_ = false;
    try {
        ReadAnswer();
    } catch (const ESocketError &) {
        // OnError has fired; a refused deletion leaves the message on the
        // server and the transfer goes on.
        if (!rejected_)
            throw;
    }
}

// ---------------------------------------------------------------------------
// TmsRemotePOP

TmsRemotePOP::TmsRemotePOP() = default;

void TmsRemotePOP::SetMessageDirectory(const std::string &dir)
{
    messageDirectory_ = dir;
    if (!messageDirectory_.empty() && messageDirectory_.back() != '\\')
        messageDirectory_ += '\\';
}

void TmsRemotePOP::GetMessageInfo(int Index, TmsRemoteInfoItem &Item)
{
    TBusyGuard guard(*this);
    Item.Size = ListSize(Index);
    WriteLine("TOP " + std::to_string(Index + 1) + " 1");
    ReadAnswer();
    std::string contents;
    ReadDotTerminated(contents, -1);
    Item.Headers = ms::SplitLines(contents);
    Item.Headers.StripTopBody();
}

void TmsRemotePOP::UpdateInfo()
{
    OpenSession();
    FireNotify(OnUpdatingInfo);
    RemoteInfo.Clear();
    for (int i = 0; i < MessageCount; ++i) {
        auto item = std::make_unique<TmsRemoteInfoItem>();
        GetMessageInfo(i, *item);
        RemoteInfo.Add(std::move(item));
        if (OnNextInfoUpdated)
            OnNextInfoUpdated(*this, RemoteInfo.GetCount() - 1);
    }
    if (!KeepConnected)
        CloseSession();
    FireNotify(OnInfoUpdated);
}

bool TmsRemotePOP::SameMessage(const TmsRemoteInfoItem &Fresh, const TmsRemoteInfoItem &Stored)
{
    std::string a = Fresh.Headers.GetFieldValue("Message-ID");
    std::string b = Stored.Headers.GetFieldValue("Message-ID");
    if (!a.empty() && !b.empty())
        return a == b;
    std::size_t n = std::min(Fresh.Headers.size(), Stored.Headers.size());
    for (std::size_t i = 0; i < n; ++i)
        if (Fresh.Headers[i] != Stored.Headers[i])
            return false;
    return true;
}

bool TmsRemotePOP::VerifyMessage(int Index)
{
    TmsRemoteInfoItem fresh;
    GetMessageInfo(Index, fresh);
    if (!SameMessage(fresh, RemoteInfo.GetItem(Index)))
        Error(msErrIdsDifferent);
    return true;
}

void TmsRemotePOP::TransferData()
{
    if (RemoteInfo.GetCount() == 0)
        return;
    OpenSession();
    FireNotify(OnTransferringData);
    for (int i = 0; i < RemoteInfo.GetCount(); ++i) {
        if (RemoteInfo.GetItem(i).RetrieveMark()) {
            VerifyMessage(i);
            RetrieveMessage(i);
        }
        if (i < RemoteInfo.GetCount() && RemoteInfo.GetItem(i).DeleteMark()) {
            VerifyMessage(i);
            DeleteMessage(i);
        }
    }
    FireNotify(OnDataTransfered);
    CloseSession();
}

void TmsRemotePOP::ProcessMessage(int Index, TMemoryStream &Stream)
{
    if (OnUserMessageSave) {
        OnUserMessageSave(*this, Index, Stream);
        return;
    }
    // The folder is kept with "\" separators like every folder setting of
    // the program; the file system takes "/".
    std::string path = messageDirectory_ + "msg_" + std::to_string(Index) + ".eml";
    std::replace(path.begin(), path.end(), '\\', '/');
    Stream.SaveToFile(path);
}

} // namespace ms
