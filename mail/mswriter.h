// The mail text writer: turns a TmsMessage into the text that goes after
// the SMTP DATA command. RFC 822 header lines in fixed columns, then a MIME
// body (plain text, one attachment as the whole body, multipart/mixed,
// multipart/alternative, or mixed with a nested alternative) or, in
// uuencode mode, the plain body followed by uuencoded attachments. Every
// line ends in CR LF, and every line that begins with "." gets one more "."
// in front of it, so the text can be sent after DATA unchanged.
//
// Text is UTF-8 (a line or value that is not valid UTF-8 is read as
// Windows-1252). Header text outside ASCII (the subject, display names, the
// message's own header lines) goes out as RFC 2047 encoded words, folded
// within 76 characters, and an attachment name outside ASCII as an RFC 2231
// parameter; a body with bytes outside ASCII goes out as UTF-8 in
// quoted-printable, unless the message is marked iso-8859-1 (csISO8859),
// which keeps that label. A text attachment is labelled with the charset
// its bytes are in (utf-8 or us-ascii) when that is certain. Uuencode mode
// writes plain text without MIME while it is all ASCII; with text outside
// ASCII it writes one text/plain part in UTF-8 and quoted-printable with
// the uuencoded blocks as lines of it. Addresses go in their ASCII form (a
// domain outside ASCII as its IDNA A-label; one with a part before "@"
// outside ASCII is refused). Text that is all ASCII is written exactly as
// before.
//
// TmsMessage::SaveToStream is the one caller: it creates a
// TmsMessageEncoder on the message, sets Stream and calls Execute.
#pragma once

#include "mail/msmsg.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ms {

// ---------------------------------------------------------------------------
// Sources of the values that change from one writing to the next: part
// boundaries, the Date header and the Message-ID header. The writer draws
// them through the functions installed here; tests install fixed ones.

// A point in time as the Date header shows it: the local date and time (days
// since 30 December 1899 plus the fraction of the day) and the local zone's
// offset from UTC in minutes (east positive).
struct TmsMailTime {
    double DateTime = 0;
    int UtcOffsetMinutes = 0;
};

// Returns one candidate boundary (the writer draws again when the candidate
// occurs in the message). The default draws eight random decimal digits
// from the system's random source.
using BoundarySource = std::function<std::string()>;
// Returns the current time. The default reads the system clock and zone.
using ClockSource = std::function<TmsMailTime()>;
// Returns a Message-ID value with its angle brackets for a message from
// senderAddress. The default is "<" random hexadecimal "@" the sender's
// domain (or this machine's name) ">".
using MessageIdSource = std::function<std::string(std::string_view senderAddress)>;

// Installing an empty function goes back to the default.
void SetBoundarySource(BoundarySource source);
void SetClockSource(ClockSource source);
void SetMessageIdSource(MessageIdSource source);

std::string DrawBoundary();
TmsMailTime MailNow();
std::string NewMessageId(std::string_view senderAddress);

// The default sources themselves (also usable while others are installed).
std::string RandomBoundary();
TmsMailTime SystemMailTime();
std::string RandomMessageId(std::string_view senderAddress);

// A Date header value: "Thu, 17 Dec 2026 03:55:20 +0100" (English names,
// numeric zone).
std::string FormatMailDate(const TmsMailTime &time);

// The display name as written before " <address>": a name holding any of
// ()<>[]:;@\,." is put between double quotes with \ and " escaped; a name
// that already stands between double quotes is taken without them first.
// CR, LF and NUL become blanks.
std::string QuoteDisplayName(std::string_view name);

// text with every CR LF, CR, LF and NUL replaced by one blank, so that it
// stays on one header line.
std::string OneLine(std::string_view text);

// ---------------------------------------------------------------------------
// Transfer-encoding names written for an attachment, by its Encoding value.
inline constexpr const char *EncodingNames[] = {"7bit", "Base64", "Quoted-Printable"};

class TmsCustomEncoder {
public:
    // Stores the message and works out LongLines. Writes nothing.
    explicit TmsCustomEncoder(TmsCustomMessage &message);
    virtual ~TmsCustomEncoder() = default;
    TmsCustomEncoder(const TmsCustomEncoder &) = delete;
    TmsCustomEncoder &operator=(const TmsCustomEncoder &) = delete;

    // Where the text goes (not owned); set before Execute.
    TStream *Stream = nullptr;

    // Writes the whole text into Stream from position 0; the stream ends
    // where the text ends. Errors pass to the caller (the stream then holds
    // what was written so far).
    void Execute();

    TmsCustomMessage &Message() { return message_; }
    // At least one body line is longer than 255 characters.
    bool LongLines() const { return longLines_; }

protected:
    // Writes the header lines that come from the message's own fields.
    virtual void WriteHeaders() = 0;

    // Writes text and CR LF, with one more "." in front of a line that
    // begins with ".". text must hold no CR or LF.
    void WriteLine(std::string_view text);
    // A header line: CR, LF and NUL in text become blanks first; a value
    // outside ASCII goes as encoded words (EncodeHeaderWords).
    void WriteHeaderLine(std::string_view text);
    // "To:" / "CC:" padded to ten characters and the addresses, one a line.
    void WriteAddressField(std::string_view name, const TmsAddressList &list);
    // Deletes the first From, To, CC, BCC, Return-Receipt-To, X-Priority,
    // Subject, Mime-Version, Content-Type, X-Encoding and
    // Content-Transfer-Encoding field from the message's Headers.
    void RemoveStandardHeaders();
    // The uuencode form's text (body lines and the names of the blocks) is
    // all ASCII, and goes without MIME labels.
    bool UUTextIsAscii();

private:
    struct TextPart {
        std::string charset;
        bool quotedPrintable = false;
        // The encoded lines; a body that goes out as it is keeps its lines
        // in the message (ForEachTextLine).
        ms::StringList lines;
    };

    TextPart EncodeBody();
    // Calls f with every line of the text part, in order.
    template <class F>
    void ForEachTextLine(const TextPart &part, F &&f);
    void WriteTextPartHeaders(const TextPart &part);
    void WriteTextBody();
    void WriteSingleAttachment();
    void WriteMultipart(bool alternativeOnly);
    // The encoded lines of a quoted-printable attachment (a 7bit one keeps
    // its lines in its data: ForEachAttachmentLine).
    ms::StringList EncodeAttachmentLines(TmsAttItem &item);
    // Calls f with every line of a quoted-printable or 7bit attachment;
    // lines: its encoded lines when they were made before.
    template <class F>
    void ForEachAttachmentLine(TmsAttItem &item, const ms::StringList *lines, F &&f);
    void WriteAttachmentData(TmsAttItem &item, const ms::StringList *lines);
    void WriteUUMessage();
    // The uuencode form with text outside ASCII: one labelled text part.
    void WriteLabelledUUMessage();
    // A boundary such that no line of lines begins with "--" and it, and
    // that is no prefix of an enclosing boundary (nor has one as prefix).
    std::string MakeBoundary(const std::vector<std::string_view> &dashLines,
                             const std::vector<std::string> &enclosing) const;
    void Flush();
    // Counts bytes of work done before they reach the output (scanned,
    // copied, coded); calls ProcessMessages once per ProcessMessagesWork.
    void Worked(std::size_t bytes);

    TmsCustomMessage &message_;
    bool longLines_ = false;
    std::optional<bool> uuAscii_; // what UUTextIsAscii found for this message
    std::string out_;
    std::size_t work_ = 0; // since ProcessMessages was last called
};

class TmsMessageEncoder : public TmsCustomEncoder {
public:
    // message must be a TmsMessage.
    explicit TmsMessageEncoder(TmsCustomMessage &message) : TmsCustomEncoder(message) {}

protected:
    // From, To, CC, Return-Receipt-To, X-Priority, the message's own
    // header lines, Subject, Date, Message-ID and Mime-Version.
    void WriteHeaders() override;
};

} // namespace ms
