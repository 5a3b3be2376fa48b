// The in-memory mail message: sender, recipients, subject, header lines,
// body lines, attachments and the options that decide how it is written.
#pragma once

#include "mail/mserrors.h"
#include "mail/msmsgcls.h"
#include "mail/msstreams.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace ms {

class TmsCustomMessage {
public:
    // A new message: empty lists, meMIME, csUSASCII, empty subject.
    TmsCustomMessage() = default;
    // Runs the free notifications, then frees every owned part.
    virtual ~TmsCustomMessage();
    TmsCustomMessage(const TmsCustomMessage &) = delete;
    TmsCustomMessage &operator=(const TmsCustomMessage &) = delete;

    // The sender; its Name and Address are edited in place.
    TmsMailAddress &Sender() { return sender_; }
    const TmsMailAddress &Sender() const { return sender_; }

    const std::string &Subject() const { return subject_; }
    void SetSubject(std::string_view value) { subject_ = ms::Cut255(value); }

    TMsgEncoding Encoding() const { return encoding_; }
    void SetEncoding(TMsgEncoding value) { encoding_ = value; }

    TCharSet CharSet() const { return charSet_; }
    void SetCharSet(TCharSet value) { charSet_ = value; }

    // The charset the mail text declared for the body text (the charset
    // parameter of its Content-Type, as written); empty when it declared
    // none or the body is no MIME text. The reader sets it; the body lines
    // stay in that charset until the program converts them.
    const std::string &BodyCharset() const { return bodyCharset_; }
    void SetBodyCharset(std::string_view value) { bodyCharset_ = ms::Cut255(value); }

    // Extra header lines for outgoing mail; every header line after parsing.
    TmsHeaders &Headers() { return headers_; }
    const TmsHeaders &Headers() const { return headers_; }
    void SetHeaders(const ms::StringList &lines) { headers_ = lines; }

    // Body lines, without line ends.
    ms::StringList &Body() { return body_; }
    const ms::StringList &Body() const { return body_; }
    void SetBody(const ms::StringList &lines) { body_ = lines; }

    TmsAttList &Attachments() { return attachments_; }
    const TmsAttList &Attachments() const { return attachments_; }
    // Gives the message its own copies of the items (bytes included).
    void SetAttachments(const TmsAttList &list) { attachments_.Assign(list); }

    // The content type computed from the message's contents:
    // meUU gives ""; attachments all named "_alt.*" give
    // "multipart/alternative"; no body lines give the one attachment's type,
    // "multipart/mixed" for several or "text/plain" for none; body lines give
    // "multipart/mixed" with attachments, else "text/plain".
    std::string ContentType() const;
    // Stores the value in lower case; the next read replaces it by the
    // computed value.
    void SetContentType(std::string_view value);

    // A free value for the owner's use; copied by Assign.
    std::intptr_t Tag = 0;

    // Raises EMessageError (57100) when the sender's address is empty.
    virtual void Validate() const;
    // Writes the message as mail text.
    virtual void SaveToStream(TStream &stream) = 0;
    // Fills the message from mail text, without emptying it first.
    virtual void LoadFromStream(TStream &stream) = 0;
    // Empties Body (and BodyCharset), Attachments, Sender and Headers.
    // Subject, Encoding and CharSet keep their values.
    virtual void Clear();
    // Copies Sender, Subject, Encoding, CharSet, Headers, Body with its
    // BodyCharset, Attachments (with their bytes) and Tag.
    virtual void Assign(const TmsCustomMessage &source);
    // Called after the stored properties were read: reloads each
    // attachment's bytes from the file its FileName names, in list order.
    // Raises EFOpenError when a file cannot be opened (earlier items keep
    // their data).
    virtual void Loaded();

    // Writes the bytes of attachment index into directory, under the name
    // part of its FileName (see SafeAttachmentName): never outside the
    // directory and never through a symbolic link. The file is created or
    // overwritten. Raises EListError for a bad index, EFCreateError when the
    // file cannot be created and EWriteError when it cannot be written.
    void SaveAttachment(int index, std::string_view directory) const;

    // Free notification: a component that refers to this message without
    // owning it (the SMTP client's MailMessage) registers a call that is made
    // when the message is destroyed, and removes it with the returned key
    // when it lets go of the message first.
    using FreeNotify = std::function<void(TmsCustomMessage &message)>;
    int FreeNotification(FreeNotify notify);
    void RemoveFreeNotification(int key);

private:
    TmsMailAddress sender_;
    std::string subject_;
    TMsgEncoding encoding_ = meMIME;
    TCharSet charSet_ = csUSASCII;
    std::string bodyCharset_;
    TmsHeaders headers_;
    ms::StringList body_;
    TmsAttList attachments_;
    mutable std::string contentType_ = "text/plain";
    std::map<int, FreeNotify> freeNotifies_;
    int nextNotifyKey_ = 1;
};

class TmsMessage : public TmsCustomMessage {
public:
    TmsMessage() = default;

    // To, CC and BCC addresses.
    TmsAddressList &Recipients() { return recipients_; }
    const TmsAddressList &Recipients() const { return recipients_; }
    void SetRecipients(const TmsAddressList &list) { recipients_.Assign(list); }
    TmsAddressList &CC() { return cc_; }
    const TmsAddressList &CC() const { return cc_; }
    void SetCC(const TmsAddressList &list) { cc_.Assign(list); }
    TmsAddressList &BCC() { return bcc_; }
    const TmsAddressList &BCC() const { return bcc_; }
    void SetBCC(const TmsAddressList &list) { bcc_.Assign(list); }

    bool ReturnReceipt() const { return returnReceipt_; }
    void SetReturnReceipt(bool value) { returnReceipt_ = value; }

    TPriority Priority() const { return priority_; }
    void SetPriority(TPriority value) { priority_ = value; }

    // The sender check, then EMessageError (57101) unless Recipients, CC or
    // BCC holds at least one non-empty address.
    void Validate() const override;
    // Runs the mail text composer on this message into stream.
    void SaveToStream(TStream &stream) override;
    // Runs the mail text parser over stream's whole content into this
    // message.
    void LoadFromStream(TStream &stream) override;
    // The inherited Clear, then Recipients, CC and BCC emptied;
    // ReturnReceipt and Priority keep their values.
    void Clear() override;
    // From a TmsMessage also Recipients, CC, BCC, Priority and ReturnReceipt;
    // then the inherited Assign.
    void Assign(const TmsCustomMessage &source) override;

private:
    TmsAddressList recipients_;
    TmsAddressList cc_;
    TmsAddressList bcc_;
    bool returnReceipt_ = false;
    TPriority priority_ = ptNormal;
};

} // namespace ms
