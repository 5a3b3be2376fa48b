#include "mail/mspop3.h"

#include "mail/msutils.h"
#include "platform/text/ascii.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <string_view>

namespace {

// A count or size: decimal digits only, within 64 bits.
bool Decimal(std::string_view text, int64_t &value)
{
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// The text after the status word and its blank.
std::string_view AfterStatus(const std::string &line)
{
    return line.size() > 4 ? std::string_view(line).substr(4) : std::string_view();
}

// Line feeds without a CR before them among the bytes from..to of text.
int64_t BareLineFeeds(std::string_view text, std::size_t from, std::size_t to)
{
    int64_t bare = 0;
    const char *const start = text.data();
    for (const char *p = start + from, *end = start + to;
         (p = static_cast<const char *>(std::memchr(p, '\n', std::size_t(end - p)))) != nullptr;
         ++p)
        if (p == start || p[-1] != '\r')
            ++bare;
    return bare;
}

// A rejection that says the message asked for is no longer there, in the
// words servers use for it.
bool SaysMessageGone(const std::string &line)
{
    const std::string lower = txt::LowerCase(line);
    for (const char *words : {"expunged", "no such message", "no message", "does not exist"})
        if (lower.find(words) != std::string::npos)
            return true;
    return false;
}

} // namespace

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
        if (goneAllowed_ && SaysMessageGone(Line))
            throw EMessageGone(Readable(Line));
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
    deleteSent_ = false;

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
    if (deleteSent_) {
        FireNotify(OnBeforeQuit);
        deleteSent_ = false;
    }
    WriteLine("QUIT");
    ReadAnswer();
}

void TmsCustomPOP::BadNumber()
{
    Raise<ESocketError>(ErrorText(msErrBadNumber) + ": \"" + Readable(LastResponse) + "\"",
                        msErrBadNumber);
}

void TmsCustomPOP::Stat()
{
    TBusyGuard guard(*this);
    WriteLine("STAT");
    ReadAnswer();
    std::string_view rest = AfterStatus(LastResponse);
    auto blank = rest.find(' ');
    int64_t count = 0, size = 0;
    if (blank == std::string_view::npos || !Decimal(rest.substr(0, blank), count) ||
        count > INT_MAX)
        BadNumber();
    rest.remove_prefix(blank + 1);
    if (!Decimal(rest.substr(0, rest.find(' ')), size))
        BadNumber();
    MessageCount = count;
    MailboxSize = size;
}

int64_t TmsCustomPOP::ListSize(int Index)
{
    WriteLine("LIST " + std::to_string(Index + 1));
    ReadAnswer();
    std::string_view rest = AfterStatus(LastResponse);
    auto blank = rest.find(' ');
    std::string_view num = blank == std::string_view::npos ? rest : rest.substr(blank + 1);
    int64_t size = 0;
    if (!Decimal(num.substr(0, num.find(' ')), size))
        BadNumber();
    return size;
}

void TmsCustomPOP::RetrieveMessage(int Index)
{
    TBusyGuard guard(*this);
    int64_t size = ListSize(Index);
    const std::string which = " (message " + std::to_string(Index + 1) + ", listed as " +
                              std::to_string(size) + " octets)";
    // Nothing is asked for that would be refused anyway; the connection
    // stays in step.
    if (MaxMessageSize > 0 && size > MaxMessageSize)
        Error(msErrMessageTooLarge, which);
    if (OnRetrieving)
        OnRetrieving(*this, Index);
    WriteLine("RETR " + std::to_string(Index + 1));
    ReadAnswer();
    int64_t limit =
        size <= (INT64_MAX - RetrieveMargin) / 2 ? 2 * size + RetrieveMargin : INT64_MAX;
    const bool capped = MaxMessageSize > 0 && MaxMessageSize < limit;
    if (capped)
        limit = MaxMessageSize;
    // Straight into the memory stream, with room for what LIST says (within
    // the caps): a large message is never copied whole in one go, as a
    // block that outgrows its room may be, which would stop the idle hook.
    // A message longer than LIST said grows the block, which the system
    // then moves rather than copies.
    struct StreamSink : net::TagByteSink {
        TMemoryStream &stream;
        explicit StreamSink(TMemoryStream &s) : stream(s) {}
        void Append(const char *data, std::size_t count) override { stream.Write(data, count); }
    };
    TMemoryStream stream;
    stream.Reserve(static_cast<std::size_t>(std::min({size, limit, DefaultMaxMessageSize})));
    StreamSink sink(stream);
    if (!ReadDotTerminated(sink, size, limit))
        Error(capped ? msErrMessageTooLarge : msErrMessageLong, which);
    // The bytes with every line end counted as CR LF, looked at a block at
    // a time: a large message takes a while, the idle hook keeps running.
    const std::string_view contents = stream.Bytes();
    int64_t crlfSize = static_cast<int64_t>(contents.size());
    for (std::size_t at = 0; at < contents.size();) {
        const std::size_t end = std::min(contents.size(), at + IdleWork);
        crlfSize += BareLineFeeds(contents, at, end);
        Worked(end - at);
        at = end;
    }
    if (crlfSize < size)
        Error(msErrMessageShort, which);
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
    deleteSent_ = true;
    rejected_ = false;
    bool failed = Failed();
    try {
        ReadAnswer();
    } catch (const ESocketError &) {
        // OnError has fired; a refused deletion leaves the message on the
        // server and the transfer goes on, and the session has not failed.
        if (!rejected_)
            throw;
        SetFailed(failed);
    }
}

// ---------------------------------------------------------------------------
// TmsRemotePOP

TmsRemotePOP::TmsRemotePOP() = default;

void TmsRemotePOP::SetMessageDirectory(const std::string &dir)
{
    messageDirectory_ = dir;
    // A folder that ends in either separator has its end already.
    if (!messageDirectory_.empty() && messageDirectory_.back() != '\\' &&
        messageDirectory_.back() != '/')
        messageDirectory_ += '\\';
}

void TmsRemotePOP::GetMessageInfo(int Index, TmsRemoteInfoItem &Item)
{
    ReadMessageInfo(Index, Item, INT64_MAX);
}

int64_t TmsRemotePOP::ReadMessageInfo(int Index, TmsRemoteInfoItem &Item, int64_t Room)
{
    TBusyGuard guard(*this);
    if (Room <= 0)
        Error(msErrListingTooLarge);
    Item.Size = ListSize(Index);
    WriteLine("TOP " + std::to_string(Index + 1) + " 1");
    ReadAnswer();
    std::string contents;
    const int64_t limit = std::min(TopLimit, Room);
    if (!ReadDotTerminated(contents, -1, limit))
        Error(limit < TopLimit ? msErrListingTooLarge : msErrHeadersTooLong);
    // The lines are kept as places in one block, the body line given back.
    std::vector<TmsHeaders::Span> spans;
    ms::ForEachLineSpan(contents, [&](std::size_t start, std::size_t length) {
        spans.push_back({start, length});
    });
    Item.Headers.AssignBlock(std::move(contents), std::move(spans));
    Item.Headers.StripTopBody();
    Item.Headers.ShrinkToFit();
    const auto held = static_cast<int64_t>(Item.Headers.HeldBytes());
    if (held > Room)
        Error(msErrListingTooLarge);
    return held;
}

void TmsRemotePOP::UpdateInfo()
{
    try {
        OpenSession();
        FireNotify(OnUpdatingInfo);
        RemoteInfo.Clear();
        int64_t held = 0;
        for (int i = 0; i < MessageCount; ++i) {
            auto item = std::make_unique<TmsRemoteInfoItem>();
            try {
                TGoneAllowed allowed(*this);
                held += ReadMessageInfo(i, *item, ListingLimit - held);
            } catch (const EMessageGone &) {
                *item = TmsRemoteInfoItem();
                item->SetGone(true);
            }
            RemoteInfo.Add(std::move(item));
            if (OnNextInfoUpdated)
                OnNextInfoUpdated(*this, RemoteInfo.GetCount() - 1);
        }
        if (!KeepConnected)
            CloseSession();
    } catch (...) {
        SetFailed(true); // also a handler's own failure: closing reports nothing new
        throw;
    }
    FireNotify(OnInfoUpdated);
}

bool TmsRemotePOP::SameMessage(const TmsRemoteInfoItem &Fresh, const TmsRemoteInfoItem &Stored)
{
    if (Fresh.Size != Stored.Size)
        return false;
    std::string a = Fresh.Headers.GetFieldValue("Message-ID");
    std::string b = Stored.Headers.GetFieldValue("Message-ID");
    if (!a.empty() && !b.empty())
        return a == b;
    // A server that answers TOP with nothing has not shown the same message.
    if (Fresh.Headers.empty() != Stored.Headers.empty())
        return false;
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
    const TmsRemoteInfoItem &stored = RemoteInfo.GetItem(Index);
    // Two empty header lists show nothing of the message: after the server
    // renumbered its messages they may belong to two others.
    const bool blind = fresh.Headers.empty() && stored.Headers.empty();
    if (!SameMessage(fresh, stored) || (blind && MessageCount != RemoteInfo.GetCount()))
        Error(msErrIdsDifferent);
    return true;
}

void TmsRemotePOP::TransferData()
{
    if (RemoteInfo.GetCount() == 0)
        return;
    try {
        OpenSession();
        FireNotify(OnTransferringData);
        for (int i = 0; i < RemoteInfo.GetCount(); ++i) {
            // A message whose retrieval or saving failed is not deleted:
            // the failure ends the transfer here. One that another session
            // took off the server meanwhile is passed over.
            try {
                TGoneAllowed allowed(*this);
                if (RemoteInfo.GetItem(i).RetrieveMark()) {
                    VerifyMessage(i);
                    RetrieveMessage(i);
                }
                if (i < RemoteInfo.GetCount() && RemoteInfo.GetItem(i).DeleteMark()) {
                    VerifyMessage(i);
                    DeleteMessage(i);
                }
            } catch (const EMessageGone &) {
            }
        }
        FireNotify(OnDataTransfered);
    } catch (...) {
        SetFailed(true); // also a handler's own failure: closing reports nothing new
        throw;
    }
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
