#include "mail/msparser.h"

#include "mail/msutils.h"

#include "mail/mscoding.h"
#include "mail/mserrors.h"

#include <bit>
#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <utility>

namespace ms {

namespace {

bool Contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// The value with every comment in parentheses removed (nested ones too).
std::string StripComments(std::string_view value)
{
    std::string out;
    int depth = 0;
    for (char c : value) {
        if (c == '(')
            ++depth;
        else if (c == ')' && depth > 0)
            --depth;
        else if (depth == 0)
            out += c;
    }
    return out;
}

// Attachment encoding of a Content-Transfer-Encoding value (lower case).
std::uint8_t EncodingOf(std::string_view cte)
{
    if (cte == "base64" || cte.starts_with("x-uue"))
        return aeBase64;
    if (cte == "quoted-printable")
        return aeQuotedPrintable;
    return aeRaw;
}

// Runs one decoding step. A parser error passes as it is; so do
// out-of-memory and the mail session's own errors (cancel, time-out,
// socket), which only the application's event pump can raise here. Every
// other failure (an invalid Base64 or uuencode character) becomes
// "Error decoding the attachment".
template <class F>
void DecodeStep(F &&step)
{
    try {
        step();
    } catch (const EMessageParserError &) {
        throw;
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const ENetError &) {
        throw;
    } catch (const std::exception &) {
        throw EMessageParserError(msErrDecodingAttachment);
    }
}

// The lines of a quoted-printable text, decoded.
ms::StringList DecodeQPLines(std::string_view text)
{
    TMemoryStream stream;
    QPDecodeText(text, stream);
    return ms::SplitLines(stream.Bytes());
}

bool IsUUSkipLine(std::string_view line)
{
    return IsUUBeginLine(line) || line == "`" || txt::SameText(line, "end");
}

// A line that belongs to a header block: a field ("Name:", the name of
// printable characters other than the colon), a continuation (it begins
// with a blank or a tab), or a "From " envelope line.
bool IsHeaderLine(std::string_view line)
{
    if (line[0] == ' ' || line[0] == '\t' || line.starts_with("From "))
        return true;
    const char *data = line.data();
    const std::size_t size = line.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    // The first byte that is the colon or not printable decides.
    const __m128i colon = _mm_set1_epi8(':');
    const __m128i low = _mm_set1_epi8(33);
    const __m128i del = _mm_set1_epi8(127);
    for (; i + 16 <= size; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
        // Signed: bytes from 128 up count as below 33.
        const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, colon),
                                                       _mm_cmplt_epi8(v, low)),
                                          _mm_cmpeq_epi8(v, del));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
        if (mask != 0)
            return data[i + static_cast<std::size_t>(std::countr_zero(mask))] == ':';
    }
#endif
    for (; i < size; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (c == ':')
            return true;
        if (c < 33 || c > 126)
            return false;
    }
    return false;
}

std::string_view First255(std::string_view line) { return line.substr(0, ms::kShortTextMax); }

// Calls f with every line of text, split as the reader splits them (CR LF,
// a lone CR, a lone LF; no empty line after a final line end).
template <class F>
void ForEachLine(std::string_view text, F &&f)
{
    const char *data = text.data();
    const std::size_t size = text.size();
    std::size_t pos = 0;
    while (pos < size) {
        const std::size_t end = FindLineBreak(data, pos, size);
        f(text.substr(pos, end - pos));
        if (end >= size)
            break;
        pos = (data[end] == '\r' && end + 1 < size && data[end + 1] == '\n') ? end + 2 : end + 1;
    }
}

// The lines of text, each followed by CR LF, written to dest.
void WriteLinesCrLf(std::string_view text, TMemoryStream &dest)
{
    dest.Reserve(static_cast<std::size_t>(dest.Size()) + text.size() + 2);
    ForEachLine(text, [&](std::string_view line) {
        dest.Write(line.data(), line.size());
        dest.Write("\r\n", 2);
    });
}

// The uuencoded lines of text, decoded (begin, end and "`" lines skipped).
std::string DecodeUULines(std::string_view text)
{
    std::string bytes;
    ForEachLine(text, [&](std::string_view line) {
        if (!line.empty() && !IsUUSkipLine(line))
            bytes += UUDecodeLine(First255(line));
    });
    return bytes;
}

} // namespace

// ---------------------------------------------------------------------------
TmsCustomDecoder::TmsCustomDecoder(TStream &stream)
{
    // A memory stream is read in place (the reader never changes it); any
    // other stream is first read from its start into LineStream.
    if (auto *memory = dynamic_cast<TMemoryStream *>(&stream)) {
        text_ = memory->Bytes();
    } else {
        LineStream.LoadFromStream(stream);
        LineStream.Reset();
        text_ = LineStream.Bytes();
    }
}

std::string_view TmsCustomDecoder::ReadLine()
{
    const std::size_t size = text_.size();
    if (eod_ || pos_ >= size) {
        eod_ = true;
        lineStart_ = size;
        return TLineStream::EndMarker;
    }
    lineStart_ = pos_;
    const char *data = text_.data();
    const std::size_t end = FindLineBreak(data, pos_, size);
    const std::string_view line = text_.substr(pos_, end - pos_);
    if (end >= size)
        pos_ = size;
    else if (data[end] == '\r' && end + 1 < size && data[end + 1] == '\n')
        pos_ = end + 2;
    else
        pos_ = end + 1;
    return line;
}

bool TmsCustomDecoder::IsSeparator(std::string_view line) const
{
    return line.starts_with(Boundary);
}

std::size_t TmsCustomDecoder::FindSeparatorLine(std::size_t from) const
{
    const std::size_t size = text_.size();
    for (std::size_t at = from; at < size;) {
        const std::size_t hit = text_.find(Boundary, at);
        if (hit == std::string_view::npos)
            break;
        if (hit == from || text_[hit - 1] == '\n' || text_[hit - 1] == '\r')
            return hit;
        at = hit + 1;
    }
    return size;
}

std::size_t TmsCustomDecoder::FindDotLine(std::size_t from) const
{
    const std::size_t size = text_.size();
    for (std::size_t at = from; at < size;) {
        const std::size_t hit = text_.find('.', at);
        if (hit == std::string_view::npos)
            break;
        const bool starts = hit == from || text_[hit - 1] == '\n' || text_[hit - 1] == '\r';
        const bool ends = hit + 1 == size || text_[hit + 1] == '\n' || text_[hit + 1] == '\r';
        if (starts && ends)
            return hit;
        at = hit + 1;
    }
    return size;
}

bool TmsCustomDecoder::IsFirstSeparator(std::string_view line) const
{
    if (!line.starts_with(Boundary))
        return false;
    // Transport padding: blanks and tabs after the boundary.
    for (char c : line.substr(Boundary.size()))
        if (c != ' ' && c != '\t')
            return false;
    return true;
}

bool TmsCustomDecoder::IsClosing(std::string_view line) const
{
    return line.size() >= Boundary.size() + 2 && line.starts_with(Boundary) &&
           line.substr(Boundary.size(), 2) == "--";
}

int TmsCustomDecoder::AttachmentCount() const { return Message->Attachments().GetCount(); }

std::string TmsCustomDecoder::WireName(std::string_view raw) const
{
    if (raw.empty())
        return {};
    std::string plain = ExtractNamePart(raw);
    return SafeAttachmentName(raw, AttachmentCount()) == plain ? plain : std::string();
}

void TmsCustomDecoder::RaiseParserError(int code) { throw EMessageParserError(code); }

void TmsCustomDecoder::FindMessageFields()
{
    static constexpr std::string_view kNames[mfFieldCount] = {"FROM",
                                                              "X-Priority",
                                                              "Return-receipt-to",
                                                              "Subject",
                                                              "MIME-Version",
                                                              "Content-Type",
                                                              "Content-Transfer-Encoding",
                                                              "Content-Disposition",
                                                              "TO",
                                                              "CC"};
    MessageHeaders.FindFields(kNames, mfFieldCount, fieldLine_, 2);
}

std::string TmsCustomDecoder::MessageField(TMessageField field) const
{
    return MessageHeaders.FieldValueAt(fieldLine_[field]);
}

// ---------------------------------------------------------------------------
void TmsCustomDecoder::ReadHeaders(TmsHeaders &list)
{
    // The lines are noted as places in the text and handed over as one
    // block at the end (also when the end marker ends the reading early).
    // The loop reads the lines as ReadLine does.
    const char *data = text_.data();
    const std::size_t size = text_.size();
    const std::size_t start = pos_;
    std::size_t end = start;
    bool marker = false;
    if (headerSpans_.capacity() == 0)
        headerSpans_.reserve(64);
    headerSpans_.clear();
    for (;;) {
        if (eod_ || pos_ >= size) {
            // The end of the text: ReadLine's end marker.
            eod_ = true;
            lineStart_ = size;
            break;
        }
        const std::size_t at = pos_;
        lineStart_ = at;
        const std::size_t stop = FindLineBreak(data, at, size);
        if (stop >= size)
            pos_ = size;
        else if (data[stop] == '\r' && stop + 1 < size && data[stop + 1] == '\n')
            pos_ = stop + 2;
        else
            pos_ = stop + 1;
        const std::string_view line(data + at, stop - at);
        if (line.empty())
            break;
        if (line == TLineStream::EndMarker) {
            // A content line that looks like the marker.
            marker = true;
            break;
        }
        if (!IsHeaderLine(line)) {
            // The block ran into the body without an empty line: this line
            // is the body's (or the part's) first.
            pos_ = at;
            break;
        }
        headerSpans_.push_back({at - start, line.size()});
        end = stop;
    }
    list.AssignBlock(text_.substr(start, end - start), headerSpans_);
    if (marker)
        RaiseParserError(msErrRetrieveHeaders);
}

void TmsCustomDecoder::Execute()
{
    if (!Message)
        return;
    try {
        try {
            ReadHeaders(MessageHeaders);
        } catch (const EMessageParserError &) {
            // The lines read so far still name the sender and subject.
            FindMessageFields();
            ProcessHeaders();
            throw;
        }
        FindMessageFields();
        ProcessHeaders();
        const std::string version = txt::Trim(StripComments(MessageField(mfMIMEVersion)));
        if (version == "1.0")
            DecodeMIME();
        else
            DecodePlain();
    } catch (const EMessageParserError &e) {
        KeepOriginal(e.Message());
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const ENetError &) {
        throw;
    } catch (const std::exception &) {
        KeepOriginal(ErrorText(msErrDecodingAttachment));
    }
    // The message keeps every header line as read. The lines are handed
    // over only now because the decoders look fields up in them.
    Message->Headers().swap(MessageHeaders);
    MessageHeaders.clear();
}

// ---------------------------------------------------------------------------
void TmsCustomDecoder::DecodeMIME()
{
    const std::string type = txt::LowerCase(MessageField(mfContentType));
    if (Contains(type, "multipart/alternative"))
        DecodeAlternative();
    else if (Contains(type, "multipart"))
        DecodeMultipart();
    else if (type.empty() || (Contains(type, "text/") && GetHeaderParam("name", type).empty()))
        DecodeSingleText();
    else
        DecodeSingleAttachment();
}

void TmsCustomDecoder::DecodeSingleText()
{
    const std::string cte = txt::LowerCase(MessageField(mfContentTransferEncoding));
    ms::StringList &body = Message->Body();
    if (cte == "quoted-printable")
        Message->SetCharSet(csISO8859);
    body.clear();
    Message->SetBodyCharset(GetHeaderParam("charset", MessageField(mfContentType)));
    if (cte == "base64") {
        // The rest of the text is one Base64 run; line breaks and blanks
        // between the characters are skipped by the decoder.
        DecodeStep([&] {
            const std::string bytes = Base64DecodeRun(text_.substr(pos_));
            body = ms::SplitLines(bytes);
        });
    } else {
        const std::string_view rest = text_.substr(pos_);
        pos_ = text_.size();
        if (cte == "quoted-printable")
            DecodeStep([&] { body = DecodeQPLines(rest); });
        else
            body = ms::SplitLines(rest);
    }
    // Only the uuencode form this program labels holds blocks in its text:
    // in any other text a line such as "Begin 100 tests" is just text.
    if (txt::SameText(txt::Trim(MessageHeaders.GetFieldValue("X-Encoding")), "UU"))
        FindUUBlocksInBody();
}

void TmsCustomDecoder::FindUUBlocksInBody()
{
    ms::StringList &body = Message->Body();
    std::size_t begin = 0;
    while (begin < body.size() && !IsUUBeginLine(body[begin]))
        ++begin;
    if (begin == body.size())
        return;
    // The blocks are read from the decoded text, as from a plain message.
    ms::StringList rest(std::make_move_iterator(body.begin() + std::ptrdiff_t(begin)),
                        std::make_move_iterator(body.end()));
    body.resize(begin);
    std::size_t at = 1;
    DecodeUUBlocks(rest[0], [&](std::string_view &line) {
        if (at >= rest.size())
            return false;
        line = rest[at++];
        return true;
    });
    Message->SetEncoding(meUU);
}

void TmsCustomDecoder::DecodeSingleAttachment()
{
    DecodeStep([&] {
        const std::string type = MessageField(mfContentType);
        const std::string media = GetFirstWord(type);
        const std::string cte = txt::LowerCase(MessageField(mfContentTransferEncoding));
        const std::uint8_t encoding = EncodingOf(cte);

        auto item = std::make_unique<TmsAttItem>();
        std::string name = WireName(GetHeaderParam("name", type));
        if (name.empty())
            name = WireName(GetHeaderParam("filename", MessageField(mfContentDisposition)));
        if (name.empty())
            name = "att." + std::to_string(AttachmentCount());
        item->SetFileName(name);
        item->SetContentType(media);
        item->SetEncoding(encoding);

        TMemoryStream &data = item->Data();
        const std::string_view rest = text_.substr(pos_);
        if (encoding == aeBase64) {
            // The data ends at a line "." or at the end of the text.
            const std::size_t stop = FindDotLine(pos_);
            const std::string_view run = text_.substr(pos_, stop - pos_);
            if (cte.starts_with("x-uue"))
                data.WriteString(DecodeUULines(run));
            else
                Base64DecodeRun(run, data);
        } else if (encoding == aeQuotedPrintable) {
            QPDecodeText(rest, data);
        } else {
            WriteLinesCrLf(rest, data);
        }
        pos_ = text_.size();
        data.SetPosition(0);
        Message->Attachments().Add(std::move(item));
    });
}

void TmsCustomDecoder::DecodeAlternative()
{
    Alternative = true;
    DecodeMultipart();
}

void TmsCustomDecoder::DecodeMultipart()
{
    Boundary = "--" + GetHeaderParam("boundary", MessageField(mfContentType));
    // The preamble.
    for (;;) {
        const std::string_view line = ReadLine();
        if (EndOfData())
            RaiseParserError(msErrFindBoundary);
        if (IsFirstSeparator(line))
            break;
    }
    bool base64Left = false;
    if (DecodeFirstPart(base64Left))
        DecodeParts(base64Left);
}

bool TmsCustomDecoder::DecodeFirstPart(bool &base64Left)
{
    base64Left = false;
    ReadHeaders(PartHeaders);
    const std::string type = PartHeaders.GetFieldValue("Content-Type");
    if (Contains(txt::LowerCase(type), "multipart/alternative")) {
        NestedAlternative = true;
        OuterBoundary = Boundary;
        Boundary = "--" + GetHeaderParam("boundary", type);
        for (;;) {
            const std::string_view line = ReadLine();
            if (EndOfData())
                RaiseParserError(msErrFindBoundary);
            if (IsFirstSeparator(line))
                break;
        }
        ReadHeaders(PartHeaders);
    }

    const std::string partType = PartHeaders.GetFieldValue("Content-Type");
    const std::string cte = txt::LowerCase(PartHeaders.GetFieldValue("Content-Transfer-Encoding"));
    const bool base64 = cte == "base64";
    if (base64 && !IsBase64TextBody(partType)) {
        base64Left = true;
        return true;
    }

    ms::StringList &body = Message->Body();
    body.clear();
    Message->SetBodyCharset(GetHeaderParam("charset", partType));
    const bool qp = cte == "quoted-printable";
    if (qp)
        Message->SetCharSet(csISO8859);
    const std::size_t stop = FindSeparatorLine(pos_);
    const std::string_view content = text_.substr(pos_, stop - pos_);
    // A Base64 text, like the parts after it, may end without its closing
    // line; other text without a separator after it stays in the body, as
    // read, before the notice of the fallback.
    if (stop >= text_.size() && !base64) {
        body = ms::SplitLines(content);
        pos_ = stop;
        RaiseParserError(msErrFindBoundary);
    }
    pos_ = stop;
    const std::string_view line = ReadLine(); // the separator, or the end
    if (base64)
        DecodeStep([&] { body = ms::SplitLines(Base64DecodeRun(content)); });
    else if (qp)
        DecodeStep([&] { body = DecodeQPLines(content); });
    else
        body = ms::SplitLines(content);
    if (!IsClosing(line) && !(base64 && EndOfData()))
        return true;
    if (!NestedAlternative)
        return false;
    return EndNestedAlternative();
}

bool TmsCustomDecoder::IsBase64TextBody(std::string_view partType) const
{
    // A part without a type is plain text.
    const std::string media = txt::LowerCase(GetFirstWord(partType));
    if (!media.empty() && media != "text/plain")
        return false;
    return GetHeaderParam("name", partType).empty() &&
           GetHeaderParam("filename", PartHeaders.GetFieldValue("Content-Disposition")).empty();
}

bool TmsCustomDecoder::EndNestedAlternative()
{
    NestedAlternative = false;
    Boundary = OuterBoundary;
    for (;;) {
        const std::string_view line = ReadLine();
        if (EndOfData())
            RaiseParserError(msErrClosingBoundary);
        if (IsSeparator(line))
            return !IsClosing(line);
    }
}

void TmsCustomDecoder::DecodeParts(bool headersRead)
{
    bool more = true;
    while (more) {
        ms::ProcessMessages();
        if (!headersRead)
            ReadHeaders(PartHeaders);
        headersRead = false;

        std::string type = PartHeaders.GetFieldValue("Content-Type");
        if (type.empty())
            type = "text/plain";
        const std::string media = GetFirstWord(type);
        const std::string cte =
            txt::LowerCase(PartHeaders.GetFieldValue("Content-Transfer-Encoding"));
        const std::uint8_t encoding = EncodingOf(cte);
        const bool uue = cte.starts_with("x-uue");

        auto item = std::make_unique<TmsAttItem>();
        item->SetContentType(media);
        item->SetFileName(WireName(GetHeaderParam("name", type)));
        item->SetEncoding(encoding);
        if (item->FileName().empty()) {
            item->SetFileName(WireName(
                GetHeaderParam("filename", PartHeaders.GetFieldValue("Content-Disposition"))));
            item->SetEncoding(encoding);
        }
        if (item->FileName().empty()) {
            const char *prefix = (NestedAlternative || Alternative) ? "_alt." : "att.";
            item->SetFileName(prefix + std::to_string(AttachmentCount()));
            item->SetContentType(media);
            item->SetEncoding(encoding);
        }

        DecodeStep([&] {
            TMemoryStream &data = item->Data();
            // The part's text runs to the next separator line (or to the
            // end), found without reading the lines between.
            const std::size_t stop = FindSeparatorLine(pos_);
            const std::string_view content = text_.substr(pos_, stop - pos_);
            pos_ = stop;
            const std::string_view line = ReadLine(); // the separator, or the end
            if (encoding == aeBase64 && uue)
                data.WriteString(DecodeUULines(content));
            else if (encoding == aeBase64)
                Base64DecodeRun(content, data);
            else if (encoding == aeQuotedPrintable)
                QPDecodeText(content, data);
            else
                WriteLinesCrLf(content, data);
            data.SetPosition(0);
            Message->Attachments().Add(std::move(item));

            if (EndOfData() || IsClosing(line))
                more = NestedAlternative ? EndNestedAlternative() : false;
        });
    }
}

// ---------------------------------------------------------------------------
void TmsCustomDecoder::DecodePlain()
{
    ms::StringList &body = Message->Body();
    for (;;) {
        const std::string_view line = ReadLine();
        if (EndOfData())
            return;
        if (IsUUBeginLine(line)) {
            DecodeUUBlocks(line);
            Message->SetEncoding(meUU);
            return;
        }
        body.emplace_back(line);
    }
}

void TmsCustomDecoder::DecodeUUBlocks(std::string_view beginLine)
{
    DecodeUUBlocks(beginLine, [this](std::string_view &line) {
        line = ReadLine();
        return !EndOfData();
    });
}

void TmsCustomDecoder::DecodeUUBlocks(std::string_view beginLine,
                                      const std::function<bool(std::string_view &)> &next)
{
    // Once the lines have ended, they stay ended.
    bool more = true;
    auto read = [&](std::string_view &line) { return more && (more = next(line)); };
    DecodeStep([&] {
        std::string_view line = beginLine;
        for (;;) {
            auto item = std::make_unique<TmsAttItem>();
            std::string name = WireName(GetUUFileName(line));
            if (name.empty())
                name = "att." + std::to_string(AttachmentCount());
            item->SetFileName(name);
            std::string bytes;
            for (;;) {
                if (!read(line) || line == "`" || txt::SameText(line, "end"))
                    break;
                if (!line.empty())
                    bytes += UUDecodeLine(First255(line));
            }
            item->Data().WriteString(bytes);
            item->Data().SetPosition(0);
            Message->Attachments().Add(std::move(item));
            // Text between blocks is dropped.
            for (;;) {
                if (!read(line))
                    return;
                if (IsUUBeginLine(line))
                    break;
            }
        }
    });
}

// ---------------------------------------------------------------------------
void TmsCustomDecoder::KeepOriginal(const std::string &errorText)
{
    ms::StringList &body = Message->Body();
    body.emplace_back("The following error has been occured while processing the message:");
    body.emplace_back(errorText);
    body.emplace_back("The original message will be stored as an attachment");
    try {
        auto item = std::make_unique<TmsAttItem>();
        item->SetFileName("original.eml");
        item->SetContentType("message/rfc822");
        item->SetEncoding(aeRaw);
        item->Data().WriteString(text_);
        item->Data().SetPosition(0);
        Message->Attachments().Add(std::move(item));
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const std::exception &) {
        // The notice lines stay; the message goes without the copy.
    }
}

// ---------------------------------------------------------------------------
void TmsMessageDecoder::ProcessHeaders()
{
    TmsCustomMessage &m = *Message;
    ParseMailAddress(MessageField(mfFrom), m.Sender());
    if (auto *msg = dynamic_cast<TmsMessage *>(&m)) {
        ms::StringList list;
        list.reserve(8);
        MessageHeaders.GetFieldAddresses("TO", list, MessageFieldLine(mfTo));
        for (const std::string &text : list) {
            auto address = std::make_unique<TmsMailAddress>();
            ParseMailAddress(text, *address);
            msg->Recipients().Add(std::move(address));
        }
        MessageHeaders.GetFieldAddresses("CC", list, MessageFieldLine(mfCC));
        for (const std::string &text : list) {
            auto address = std::make_unique<TmsMailAddress>();
            ParseMailAddress(text, *address);
            msg->CC().Add(std::move(address));
        }
        const std::string priority = MessageField(mfXPriority);
        msg->SetPriority(priority == "1" ? ptHigh : priority == "5" ? ptLow : ptNormal);
        if (!MessageField(mfReturnReceiptTo).empty())
            msg->SetReturnReceipt(true);
    }
    const std::string subject = MessageField(mfSubject);
    if (!subject.empty())
        m.SetSubject(subject);
}

} // namespace ms
