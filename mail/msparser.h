// The mail text reader: fills a message from one mail text (RFC 822 header
// lines, then a MIME 1.0 body or a plain body with uuencoded blocks).
//
// TmsMessage::LoadFromStream is its only user: it creates a
// TmsMessageDecoder on the stream, sets Message and calls Execute once.
//
// The reader never gives up on a message: whatever it cannot read (a
// broken header block, a missing boundary, bad Base64 or uuencode data)
// ends in KeepOriginal, which adds three notice lines to the body and the
// whole input text as the attachment "original.eml". Only out-of-memory,
// and the cancel, time-out and socket errors of the mail session when the
// application's event pump raises them, leave Execute as exceptions.
//
// The body text and attachments keep the bytes of the mail text; the
// reader notes the charset the body text declares (BodyCharset) for the
// program to convert it. Header values decode their encoded words to UTF-8
// when they are read (TmsHeaders::GetFieldValue).
//
// Every step is linear in the size of the input.
#pragma once

#include "mail/msmsg.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ms {

class TmsCustomDecoder {
public:
    // Reads a memory stream in place: its content must stay unchanged until
    // the decoder is gone. Any other stream is copied whole (from its start)
    // into LineStream.
    explicit TmsCustomDecoder(TStream &stream);
    virtual ~TmsCustomDecoder() = default;
    TmsCustomDecoder(const TmsCustomDecoder &) = delete;
    TmsCustomDecoder &operator=(const TmsCustomDecoder &) = delete;

    // The message to fill (not owned). Addresses and attachments are added
    // to what it holds; Headers is overwritten; only the body-text decoders
    // empty Body first.
    TmsCustomMessage *Message = nullptr;

    // Reads the text into Message.
    void Execute();

protected:
    // Takes the header information of MessageHeaders over into the message
    // (Execute then hands the lines themselves to the message's Headers).
    virtual void ProcessHeaders() = 0;

    TLineStream LineStream;         // the input text when it is not a memory stream
    TmsHeaders MessageHeaders;      // the message's own header lines
    TmsHeaders PartHeaders;         // the header lines of the part being read
    std::string Boundary;           // the current separator: "--" and the parameter
    bool NestedAlternative = false; // reading the parts of a nested alternative
    std::string OuterBoundary;      // the enclosing separator meanwhile
    bool Alternative = false;       // the message itself is multipart/alternative

    // The fields the reader takes from the message's own header lines.
    enum TMessageField {
        mfFrom,
        mfXPriority,
        mfReturnReceiptTo,
        mfSubject,
        mfMIMEVersion,
        mfContentType,
        mfContentTransferEncoding,
        mfContentDisposition,
        mfTo, // the first line beginning with "TO" (GetFieldAddresses)
        mfCC, // the first line beginning with "CC"
        mfFieldCount
    };
    // The value of one of them before mfTo (MessageHeaders.GetFieldValue of
    // its name), from the lines found once after the header lines were read.
    std::string MessageField(TMessageField field) const;
    // The line where that field (or the mfTo or mfCC prefix) was found.
    std::size_t MessageFieldLine(TMessageField field) const { return fieldLine_[field]; }

    // Empties list and reads header lines up to an empty line, the end of
    // the text, or a line that is neither a field nor a continuation (the
    // block ran into the body without an empty line; that line is left to
    // be read next). A line that looks like the end marker before the end
    // raises EMessageParserError 57107.
    void ReadHeaders(TmsHeaders &list);
    void DecodeMIME();
    void DecodeAlternative();
    void DecodeMultipart();
    // Returns false when no further parts follow; sets base64Left when the
    // first part was left, with its headers read, to DecodeParts. A Base64
    // first part is the body when it is unnamed plain text (IsBase64TextBody);
    // any other one is left to DecodeParts and becomes the first attachment.
    bool DecodeFirstPart(bool &base64Left);
    // True when a Base64 part with this Content-Type value (and the
    // Content-Disposition in PartHeaders) is text to read: text/plain, or no
    // type at all, without a "name" or "filename" parameter.
    bool IsBase64TextBody(std::string_view partType) const;
    void DecodeParts(bool headersRead);
    void DecodeSingleText();
    void DecodeSingleAttachment();
    void DecodePlain();
    // The uuencoded blocks from beginLine on, as attachments: the lines
    // come from the text, or from next (false when there are no more).
    void DecodeUUBlocks(std::string_view beginLine);
    void DecodeUUBlocks(std::string_view beginLine,
                        const std::function<bool(std::string_view &)> &next);
    // A single text part that holds uuencoded blocks (the plain form of a
    // message whose text is outside ASCII, labelled as MIME text): the
    // blocks become attachments and the body ends before them.
    void FindUUBlocksInBody();
    // The fallback: three notice lines and the whole input as "original.eml".
    void KeepOriginal(const std::string &errorText);
    [[noreturn]] static void RaiseParserError(int code);

private:
    // The lines of the input, split at CR LF, lone LF and lone CR. After the
    // last line ReadLine returns the end marker (four bytes of 255) and sets
    // EndOfData; a content line that equals the marker is told apart only by
    // that flag. The views stay valid while the decoder lives.
    std::string_view ReadLine();
    bool EndOfData() const { return eod_; }

    // The separator and closing tests of the current Boundary. A part ends
    // at any line that begins with it; the first separator after a
    // preamble is the boundary alone or followed by blanks and tabs
    // (transport padding).
    bool IsSeparator(std::string_view line) const;
    // Where the first line at or after from that IsSeparator begins (from
    // being the start of a line); the text's size when there is none. The
    // lines between are not looked at one by one.
    std::size_t FindSeparatorLine(std::size_t from) const;
    // Where the first line at or after from that is "." alone begins; the
    // text's size when there is none.
    std::size_t FindDotLine(std::size_t from) const;
    bool IsFirstSeparator(std::string_view line) const;
    bool IsClosing(std::string_view line) const;
    // Leaves a nested alternative: back to OuterBoundary and on to its next
    // separator line. Returns false when that is the closing line.
    bool EndNestedAlternative();
    // The plain name an attachment gets from a name on the wire; empty when
    // the name is empty or leaves nothing usable.
    std::string WireName(std::string_view raw) const;
    int AttachmentCount() const;
    // Finds the first line of every TMessageField in MessageHeaders.
    void FindMessageFields();

    std::size_t fieldLine_[mfFieldCount] = {}; // where FindMessageFields found them
    std::vector<TmsHeaders::Span> headerSpans_; // ReadHeaders' lines, kept for its next call
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t lineStart_ = 0; // where the line read last begins
    bool eod_ = false;
};

class TmsMessageDecoder : public TmsCustomDecoder {
public:
    using TmsCustomDecoder::TmsCustomDecoder;

protected:
    void ProcessHeaders() override;
};

} // namespace ms
