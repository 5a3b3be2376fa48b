// The POP3 client. TmsCustomPOP holds the protocol: log-in, the mailbox
// status, retrieving and deleting one message. TmsRemotePOP adds the way the
// program works: UpdateInfo lists the mailbox and fetches the header lines
// of every message into RemoteInfo, the caller marks entries, and
// TransferData re-checks each marked message and retrieves or deletes it.
//
// Every operation takes a 0-based Index; the server is sent Index + 1.
//
// Nothing is deleted that did not arrive whole: a retrieved message must be
// at least as long as LIST said (counting its line ends as CR LF, so that a
// server that counts them as LF only passes), and may not grow beyond twice
// that plus RetrieveMargin; the answer to TOP may hold at most TopLimit
// bytes. Either failure stops the transfer before the message is handed
// over or deleted. Counts and sizes are 64 bits wide and read strictly: an
// answer without them, or with a sign or a word in their place, is a
// protocol error (57117), never an empty mailbox.
//
// Memory has caps that no real message reaches, whatever LIST claims: a
// message larger than MaxMessageSize is not asked for (by its LIST size)
// nor read beyond that size (57119), and the header lines of one listing
// hold at most ListingLimit bytes together (57120). Beyond a cap the
// message stays on the server.
//
// Another session may take a listed message off the server before this one
// gets to it ("-ERR Message 4 expunged."). Such an answer to the commands of
// one listed message is no error of this session: UpdateInfo keeps the
// item, marked Gone, and TransferData passes over the message; neither
// fires OnError.
//
// The server forgets the messages deleted in a session at its "QUIT":
// OnBeforeQuit fires before that "QUIT" when the session sent "DELE", so
// that what was taken from the server is made safe first.
#pragma once

#include "mail/msmb.h"
#include "mail/msmsgcls.h"
#include "mail/msstreams.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ms {

// The server no longer holds a listed message (another session deleted it
// since the listing). Raised without OnError, only for the commands of one
// listed message inside UpdateInfo and TransferData, which pass it over.
class EMessageGone : public ESocketError {
public:
    explicit EMessageGone(const std::string &Line) : ESocketError(Line, 0) {}
};

// One message on the server.
class TmsRemoteInfoItem {
public:
    bool RetrieveMark() const { return (flags_ & 1) != 0; }
    void SetRetrieveMark(bool on) { flags_ = static_cast<uint8_t>(on ? flags_ | 1 : flags_ & ~1); }
    bool DeleteMark() const { return (flags_ & 2) != 0; }
    void SetDeleteMark(bool on) { flags_ = static_cast<uint8_t>(on ? flags_ | 2 : flags_ & ~2); }
    // The message went from the server while it was being listed; its
    // Size and Headers hold nothing, and it is neither retrieved nor
    // deleted.
    bool Gone() const { return (flags_ & 4) != 0; }
    void SetGone(bool on) { flags_ = static_cast<uint8_t>(on ? flags_ | 4 : flags_ & ~4); }

    // Size in octets from the LIST answer.
    int64_t Size = 0;
    // The header lines from the TOP answer.
    TmsHeaders Headers;

private:
    uint8_t flags_ = 0;
};

// The owned, ordered list of items; item i is the message numbered i + 1.
class TmsRemoteInfo {
public:
    int GetCount() const { return static_cast<int>(items_.size()); }
    // An index out of range raises EListError.
    TmsRemoteInfoItem &GetItem(int Index) const;
    void Add(std::unique_ptr<TmsRemoteInfoItem> Item) { items_.push_back(std::move(Item)); }
    // Frees every item, the last first.
    void Clear();

private:
    std::vector<std::unique_ptr<TmsRemoteInfoItem>> items_;
};

class TmsCustomPOP : public TmsMailBase {
public:
    using TmsNumNotifyEvent = std::function<void(net::TagSocket &Sender, int32_t Num)>;

    TmsCustomPOP();

    std::string UserName, Password;
    // From STAT; -1 until a STAT answer of this session has been read.
    int64_t MessageCount = -1;
    int64_t MailboxSize = -1;
    TmsNumNotifyEvent OnRetrieving, OnRetrieved, OnDeleting;
    // The last answer line read.
    std::string LastResponse;
    // Fires before the "QUIT" of a session that sent "DELE". An exception
    // from the handler ends the session without "QUIT" (the server keeps
    // every message) and passes on; the next "QUIT" on this connection
    // fires it again.
    TNotifyEvent OnBeforeQuit;

    // Rejects an empty line and any line not starting with "+".
    void CheckResponse(const std::string &Line) override;
    // CheckUserPass, ResetFlags, then the socket's Connect.
    void Connect() override;
    // Greeting, USER, PASS, STAT.
    void Login() override;
    // OnBeforeQuit when the session sent "DELE", then "QUIT".
    void Logout() override;
    // UserName empty: 57103; Password empty: 57104.
    virtual void CheckUserPass();

    // "STAT": MessageCount and MailboxSize. An answer without both numbers
    // (or with a count beyond what a list can hold) raises 57117.
    void Stat();
    // "LIST", then "RETR"; the message goes to ProcessMessage when it
    // arrived whole (57114 when shorter than listed, 57115 when longer
    // than the margin allows; the connection is closed then).
    void RetrieveMessage(int Index);
    // "DELE". A rejected answer is not an error for the caller (OnError
    // still fires); a time-out, a cancel or a socket error passes on.
    void DeleteMessage(int Index);

    // Receives each retrieved message; the stream's position is at its end.
    virtual void ProcessMessage(int Index, TMemoryStream &Stream) = 0;

    // What a RETR answer may hold beyond twice the listed size.
    static constexpr int64_t RetrieveMargin = 64 * 1024;
    // What a TOP answer may hold.
    static constexpr int64_t TopLimit = 4 * 1024 * 1024;
    // The largest message retrieved, in octets; 0 or less: no cap beyond
    // the listed size's.
    static constexpr int64_t DefaultMaxMessageSize = int64_t{256} * 1024 * 1024;
    int64_t MaxMessageSize = DefaultMaxMessageSize;

protected:
    // Reads one answer line into LastResponse (checked by CheckResponse).
    void ReadAnswer();
    // "LIST n": the size after the message number, up to the next blank
    // (57117 when there is none).
    int64_t ListSize(int Index);
    // 57117 with the last answer line.
    [[noreturn]] void BadNumber();
    // While one is alive, an answer saying that the message is no longer
    // there raises EMessageGone (without OnError).
    class TGoneAllowed {
    public:
        explicit TGoneAllowed(TmsCustomPOP &client) : client_(client)
        {
            client_.goneAllowed_ = true;
        }
        ~TGoneAllowed() { client_.goneAllowed_ = false; }
        TGoneAllowed(const TGoneAllowed &) = delete;
        TGoneAllowed &operator=(const TGoneAllowed &) = delete;

    private:
        TmsCustomPOP &client_;
    };

private:
    bool rejected_ = false;
    bool goneAllowed_ = false;
    bool deleteSent_ = false; // in this session
};

class TmsRemotePOP : public TmsCustomPOP {
public:
    using TmsUserMsgSaveEvent =
        std::function<void(net::TagSocket &Sender, int32_t Num, TMemoryStream &Contents)>;

    TmsRemotePOP();

    // Folder of the message files written when OnUserMessageSave has no
    // handler; the setter appends "\" to a value that lacks it.
    const std::string &MessageDirectory() const { return messageDirectory_; }
    void SetMessageDirectory(const std::string &dir);

    TmsRemoteInfo RemoteInfo;
    // Keep the session that UpdateInfo opened for TransferData.
    bool KeepConnected = false;

    TNotifyEvent OnUpdatingInfo, OnInfoUpdated, OnTransferringData, OnDataTransfered;
    TmsNumNotifyEvent OnNextInfoUpdated;
    TmsUserMsgSaveEvent OnUserMessageSave;

    // Opens the session when needed and rebuilds RemoteInfo from the server.
    void UpdateInfo();
    void MarkForRetrieve(int Index) { RemoteInfo.GetItem(Index).SetRetrieveMark(true); }
    void MarkForDelete(int Index) { RemoteInfo.GetItem(Index).SetDeleteMark(true); }
    // Carries out the marks, verifying each marked message first.
    void TransferData();

    // What the header lines of one listing may hold together (as the lines
    // are kept: their bytes and places).
    int64_t ListingLimit = int64_t{256} * 1024 * 1024;

    // "LIST" and "TOP n 1" into Item.
    void GetMessageInfo(int Index, TmsRemoteInfoItem &Item);
    // The same LIST size, and the same Message-ID or (when either has none)
    // the same header lines over the length of the shorter list; an empty
    // list is never the same as one with lines.
    static bool SameMessage(const TmsRemoteInfoItem &Fresh, const TmsRemoteInfoItem &Stored);
    // Reads item Index afresh and compares it with RemoteInfo's; 57105
    // ("IDs are different") when it changed, and also when both header
    // lists are empty and the mailbox holds another count of messages now.
    bool VerifyMessage(int Index);

    void ProcessMessage(int Index, TMemoryStream &Stream) override;

private:
    // GetMessageInfo with at most Room bytes for the lines kept (57120
    // beyond it, 57116 beyond TopLimit); returns what the lines hold.
    int64_t ReadMessageInfo(int Index, TmsRemoteInfoItem &Item, int64_t Room);

    std::string messageDirectory_;
};

} // namespace ms
