/*
 * Holds a mail message in memory, derives its content type from the body and attachments, and
 * checks that it is complete enough to send. The derived class adds the recipient lists and
 * extends the base's checking, clearing and copying by calling the base version as well.
 * Attachments can be written to disk one at a time, and parties that refer to a message without
 * owning it are told when it is destroyed.
 */
#include "mail/msmsg.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace ms {

namespace {

// A file name lower-cased and without its directory part begins with "_alt.".
bool IsAlternativeName(const std::string &fileName)
{
    return txt::LowerCase(ExtractNamePart(fileName)).starts_with("_alt.");
}

} // namespace

TmsCustomMessage::~TmsCustomMessage()
{
    // A notification may remove itself (or others) while it runs.
    while (!freeNotifies_.empty()) {
        // The entry leaves the map before its call runs, and each round starts again at begin(),
        // so no iterator is held while the callback changes the map. The derived part of the
        // message is already destroyed by then, so a callback can use only the base part.
        auto it = freeNotifies_.begin();
        FreeNotify notify = std::move(it->second);
        freeNotifies_.erase(it);
        if (notify)
            notify(*this);
    }
}

int TmsCustomMessage::FreeNotification(FreeNotify notify)
{
    // Keys only grow, so the map's order makes the oldest registration run first.
    const int key = nextNotifyKey_++;
    freeNotifies_.emplace(key, std::move(notify));
    return key;
}

void TmsCustomMessage::RemoveFreeNotification(int key) { freeNotifies_.erase(key); }

// The order of the cases matters: a body with the single attachment "_alt.html" gives
// "multipart/alternative", while the same body with "a.pdf" gives "multipart/mixed". The result is
// also stored in contentType_, so even this const call writes to the message.
std::string TmsCustomMessage::ContentType() const
{
    const int count = attachments_.GetCount();
    // Without this start value an empty list would pass as all alternatives.
    bool alternative = count > 0;
    for (int i = 0; i < count && alternative; ++i)
        alternative = IsAlternativeName(attachments_[i].FileName());

    if (encoding_ == meUU)
        contentType_.clear();
    else if (alternative)
        contentType_ = "multipart/alternative";
    else if (body_.empty())
        contentType_ = count == 1  ? attachments_[0].ContentType()
                       : count > 1 ? "multipart/mixed"
                                   : "text/plain";
    else
        contentType_ = count > 0 ? "multipart/mixed" : "text/plain";
    return contentType_;
}

void TmsCustomMessage::SetContentType(std::string_view value)
{
    contentType_ = txt::LowerCase(ms::Cut255(value));
}

void TmsCustomMessage::Validate() const
{
    if (sender_.Address().empty())
        throw EMessageError(msErrSenderRequired);
}

void TmsCustomMessage::Clear()
{
    body_.clear();
    bodyCharset_.clear();
    attachments_.Clear();
    sender_.Clear();
    headers_.clear();
}

// The free notifications stay with their own message and are not copied, nor is the stored content
// type, which is computed again on reading.
void TmsCustomMessage::Assign(const TmsCustomMessage &source)
{
    if (&source == this)
        return;
    sender_.Assign(source.sender_);
    subject_ = source.subject_;
    encoding_ = source.encoding_;
    charSet_ = source.charSet_;
    headers_ = source.headers_;
    body_ = source.body_;
    bodyCharset_ = source.bodyCharset_;
    attachments_.Assign(source.attachments_);
    Tag = source.Tag;
}

void TmsCustomMessage::Loaded()
{
    for (int i = 0; i < attachments_.GetCount(); ++i)
        attachments_[i].Data().LoadFromFile(NativePath(attachments_[i].FileName()));
}

void TmsCustomMessage::SaveAttachment(int index, std::string_view directory) const
{
    const TmsAttItem &item = attachments_.GetItem(index);
    std::string path = NativePath(directory);
    // An empty path gets no slash, which would turn it into the root directory.
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += SafeAttachmentName(item.FileName(), index);

    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link; O_TRUNC
    // empties an existing file, so no old tail remains behind shorter data.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        throw EFCreateError("Cannot create file \"" + path + "\". " + std::strerror(errno));
    const std::string_view data = item.Data().Bytes();
    std::size_t done = 0;
    int err = 0;
    // A write may take fewer bytes than asked: of 10 bytes, 6 may go first and the loop then
    // offers the other 4.
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Closing can report a write failure of its own, but an earlier error is kept. The descriptor
    // is closed before anything is raised; a partly written file stays on disk.
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0)
        throw EWriteError("Cannot write file \"" + path + "\". " + std::strerror(err));
}

// ---------------------------------------------------------------------------
void TmsMessage::Validate() const
{
    TmsCustomMessage::Validate();
    for (const TmsAddressList *list : {&recipients_, &cc_, &bcc_})
        for (int i = 0; i < list->GetCount(); ++i)
            if (!(*list)[i].Address().empty())
                return;
    throw EMessageError(msErrRecipientRequired);
}

void TmsMessage::Clear()
{
    TmsCustomMessage::Clear();
    cc_.Clear();
    bcc_.Clear();
    recipients_.Clear();
}

void TmsMessage::Assign(const TmsCustomMessage &source)
{
    // Tested here as well as in the base, because the lists below are copied before the base's own
    // test.
    if (&source == this)
        return;
    // A source of another message class leaves this message's recipients, priority and receipt
    // setting as they were.
    if (const auto *message = dynamic_cast<const TmsMessage *>(&source)) {
        recipients_.Assign(message->recipients_);
        cc_.Assign(message->cc_);
        bcc_.Assign(message->bcc_);
        priority_ = message->priority_;
        returnReceipt_ = message->returnReceipt_;
    }
    TmsCustomMessage::Assign(source);
}

} // namespace ms
