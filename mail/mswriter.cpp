#include "mail/mswriter.h"

#include "mail/msaddress.h"
#include "mail/mscoding.h"
#include "platform/text/daynum.h"
#include "platform/text/utf8.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>
#include <unistd.h>

namespace ms {

namespace {

// ---- installed sources ----

// Each source is shared, so a source that keeps state (a sequence) keeps it
// from one draw to the next.
std::mutex sourcesMutex;
std::shared_ptr<ms::BoundarySource> boundarySource;
std::shared_ptr<ms::ClockSource> clockSource;
std::shared_ptr<ms::MessageIdSource> messageIdSource;

template <class F>
std::shared_ptr<F> Installed(const std::shared_ptr<F> &f)
{
    std::lock_guard<std::mutex> lock(sourcesMutex);
    return f;
}

template <class F>
void Install(std::shared_ptr<F> &slot, F value)
{
    auto p = value ? std::make_shared<F>(std::move(value)) : nullptr;
    std::lock_guard<std::mutex> lock(sourcesMutex);
    slot = std::move(p);
}

// ---- texts ----

bool IsDomainText(std::string_view s)
{
    if (s.empty() || s.front() == '.' || s.back() == '.' || s.front() == '-')
        return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-'))
            return false;
    return true;
}

// A parameter value between double quotes, with \ and " escaped and the
// text kept on one line.
std::string QuotedParam(std::string_view value)
{
    std::string out = "\"";
    for (char c : ms::OneLine(value)) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// The name written for an attachment: its file name without any folder.
std::string AttachmentName(const TmsAttItem &item) { return ExtractNamePart(item.FileName()); }

// A parameter naming a file: param="value", or for a name outside ASCII
// its RFC 2231 form param*=utf-8''value with every byte outside letters,
// digits and "!#$&+-.^_`|~" written as "%" and two hexadecimal digits.
std::string NameParam(std::string_view param, std::string_view value)
{
    const std::string name = ms::OneLine(value);
    if (txt::IsAscii(name))
        return std::string(param) + "=" + QuotedParam(name);
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = std::string(param) + "*=utf-8''";
    for (char c : txt::StoredTextToUtf8(name)) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
            std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos) {
            out += c;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

// The lines of an address: lead (the field name padded, or blanks), the
// display name, " <", the address, ">" and tail. A name outside ASCII goes
// as encoded words, folded where the line would grow too long; the address
// goes in its ASCII form (a domain outside ASCII as its A-label), and one
// that has none is refused.
ms::StringList AddressLines(std::string_view lead, std::string_view name, std::string_view address,
                            std::string_view tail)
{
    const std::string trail =
        " <" + ms::WireMailAddress(ms::OneLine(address)) + ">" + std::string(tail);
    std::string n = ms::OneLine(name);
    if (txt::IsAscii(n))
        return {std::string(lead) + ms::QuoteDisplayName(n) + trail};
    if (n.size() >= 2 && n.front() == '"' && n.back() == '"')
        n = n.substr(1, n.size() - 2);
    return EncodeHeaderWords(lead, n, trail);
}

// The charset parameter of a text attachment, from its bytes: "utf-8" for
// valid UTF-8 outside ASCII, "us-ascii" for ASCII; nothing for other bytes
// (their charset is unknown), for a type that is not text, or for one that
// names its charset already. The bytes themselves are sent as they are.
std::string CharsetParam(const TmsAttItem &item)
{
    const std::string type = txt::LowerCase(item.ContentType());
    if (!type.starts_with("text/") || type.find("charset") != std::string::npos)
        return {};
    const std::string_view data = item.Data().Bytes();
    if (txt::IsAscii(data))
        return "; charset=\"us-ascii\"";
    if (txt::IsValidUtf8(data))
        return "; charset=\"utf-8\"";
    return {};
}

bool IsAlternative(const TmsAttItem &item)
{
    return txt::LowerCase(ExtractNamePart(item.FileName())).starts_with("_alt.");
}

const char *EncodingName(std::uint8_t encoding)
{
    return encoding < 3 ? EncodingNames[encoding] : EncodingNames[0];
}

// Calls f with every line of the body, a line that holds line breaks of
// its own (CR LF, CR or LF) split there, so that no bare CR or LF reaches
// the text.
template <class F>
void ForEachBodyLine(const ms::StringList &body, F &&f)
{
    for (const std::string &line : body) {
        const std::string_view l(line);
        std::size_t start = 0;
        for (;;) {
            const std::size_t brk = l.find_first_of("\r\n", start);
            if (brk == std::string_view::npos) {
                f(l.substr(start));
                break;
            }
            f(l.substr(start, brk - start));
            start = brk + ((l[brk] == '\r' && brk + 1 < l.size() && l[brk + 1] == '\n') ? 2 : 1);
        }
    }
}

bool IsDashLine(std::string_view l) { return l.size() >= 2 && l[0] == '-' && l[1] == '-'; }

constexpr std::size_t kFlushSize = 1 << 16;

} // namespace

// ---------------------------------------------------------------------------

void SetBoundarySource(BoundarySource source) { Install(boundarySource, std::move(source)); }
void SetClockSource(ClockSource source) { Install(clockSource, std::move(source)); }
void SetMessageIdSource(MessageIdSource source) { Install(messageIdSource, std::move(source)); }

std::string DrawBoundary()
{
    const auto f = Installed(boundarySource);
    return f ? (*f)() : RandomBoundary();
}

TmsMailTime MailNow()
{
    const auto f = Installed(clockSource);
    return f ? (*f)() : SystemMailTime();
}

std::string NewMessageId(std::string_view senderAddress)
{
    const auto f = Installed(messageIdSource);
    return f ? (*f)(senderAddress) : RandomMessageId(senderAddress);
}

std::string RandomBoundary()
{
    std::random_device rd;
    std::uniform_int_distribution<int> digit(0, 8);
    std::string b(8, '0');
    for (char &c : b)
        c = static_cast<char>('0' + digit(rd));
    return b;
}

TmsMailTime SystemMailTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    TmsMailTime t;
    t.DateTime = static_cast<double>(
                     txt::DayNumber(local.tm_year + 1900LL, local.tm_mon + 1, local.tm_mday)) +
                 (local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec) / 86400.0;
    t.UtcOffsetMinutes = static_cast<int>(local.tm_gmtoff / 60);
    return t;
}

std::string RandomMessageId(std::string_view senderAddress)
{
    std::string domain;
    const std::size_t at = senderAddress.rfind('@');
    if (at != std::string_view::npos && IsDomainText(senderAddress.substr(at + 1)))
        domain = std::string(senderAddress.substr(at + 1));
    if (domain.empty()) {
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) == 0 && IsDomainText(host))
            domain = host;
        else
            domain = "localhost";
    }
    std::random_device rd;
    std::string id = "<";
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        const unsigned v = rd();
        for (int k = 0; k < 4; ++k)
            id += kHex[(v >> (k * 4)) & 15];
    }
    id += '.';
    id += std::to_string(static_cast<long long>(std::time(nullptr)));
    id += '@';
    id += domain;
    id += '>';
    return id;
}

std::string FormatMailDate(const TmsMailTime &time)
{
    static const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const long long total = std::llround(time.DateTime * 86400.0);
    long long days = total / 86400;
    long long secs = total % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    const txt::CivilDate c = txt::CivilFromDayNumber(days);
    const int wd = txt::WeekDay(days);
    const int off = time.UtcOffsetMinutes;
    const int aoff = off < 0 ? -off : off;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %d %s %04lld %02lld:%02lld:%02lld %c%02d%02d", kDays[wd],
                  c.Day, kMonths[c.Month - 1], static_cast<long long>(c.Year), secs / 3600,
                  secs / 60 % 60, secs % 60, off < 0 ? '-' : '+', aoff / 60 % 100, aoff % 60);
    return buf;
}

std::string OneLine(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n' || c == '\0') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::string QuoteDisplayName(std::string_view name)
{
    std::string n = OneLine(name);
    if (n.size() >= 2 && n.front() == '"' && n.back() == '"')
        n = n.substr(1, n.size() - 2);
    if (n.find_first_of("()<>[]:;@\\,.\"") == std::string::npos)
        return n;
    std::string out = "\"";
    for (char c : n) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// ---------------------------------------------------------------------------

TmsCustomEncoder::TmsCustomEncoder(TmsCustomMessage &message) : message_(message)
{
    for (const std::string &line : message_.Body())
        if (line.size() > 255) {
            longLines_ = true;
            break;
        }
}

void TmsCustomEncoder::Flush()
{
    if (!out_.empty()) {
        Stream->WriteBuffer(out_.data(), out_.size());
        out_.clear();
    }
    // A large message takes a while: the caller's windows stay live.
    work_ = 0;
    ms::ProcessMessages();
}

void TmsCustomEncoder::Worked(std::size_t bytes)
{
    work_ += bytes;
    if (work_ >= ProcessMessagesWork) {
        work_ = 0;
        ms::ProcessMessages();
    }
}

void TmsCustomEncoder::WriteLine(std::string_view text)
{
    if (!text.empty() && text.front() == '.')
        out_ += '.';
    out_.append(text);
    out_.append("\r\n", 2);
    if (out_.size() >= kFlushSize)
        Flush();
}

void TmsCustomEncoder::WriteHeaderLine(std::string_view text)
{
    const std::string line = ms::OneLine(text);
    if (txt::IsAscii(line)) {
        WriteLine(line);
        return;
    }
    // Text outside ASCII goes as encoded words after the field name, its
    // colon and the blanks that follow; a line without a field name is a
    // continuation and keeps its leading blanks.
    std::size_t lead = line.find(':');
    if (lead == std::string::npos || !txt::IsAscii(std::string_view(line).substr(0, lead)))
        lead = 0;
    else
        ++lead;
    while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t'))
        ++lead;
    for (const std::string &l :
         EncodeHeaderWords(std::string_view(line).substr(0, lead),
                           txt::TrimRight(std::string_view(line).substr(lead))))
        WriteLine(l);
}

void TmsCustomEncoder::Execute()
{
    if (!Stream)
        throw EMailError("The mail text writer has no stream");
    Stream->SetPosition(0);
    out_.clear();
    out_.reserve(kFlushSize + 1024);
    uuAscii_.reset();
    try {
        WriteHeaders();
        if (message_.Encoding() == meUU) {
            WriteUUMessage();
        } else {
            const std::string type = message_.ContentType();
            const int count = message_.Attachments().GetCount();
            if (type == "multipart/mixed")
                WriteMultipart(false);
            else if (type == "text/plain" && count == 0)
                WriteTextBody();
            else if (type == "text/plain")
                WriteSingleAttachment();
            else if (type == "multipart/alternative")
                WriteMultipart(true);
            else
                WriteSingleAttachment();
        }
        Flush();
    } catch (...) {
        // Hand over what was written so far; the original error is the one
        // that counts.
        try {
            Flush();
        } catch (...) {
        }
        throw;
    }
    // A stream that held a longer text before ends where this one ends.
    Stream->SetSize(Stream->Position());
}

void TmsCustomEncoder::WriteAddressField(std::string_view name, const TmsAddressList &list)
{
    const int count = list.GetCount();
    if (count == 0)
        return;
    std::string field(name);
    if (field.empty() || field.back() != ':')
        field += ':';
    if (field.size() < 10)
        field.append(10 - field.size(), ' ');
    for (int i = 0; i < count; ++i) {
        const TmsMailAddress &a = list[i];
        for (const std::string &line : AddressLines(i == 0 ? field : std::string(10, ' '), a.Name(),
                                                    a.Address(), i + 1 < count ? "," : ""))
            WriteLine(line);
    }
}

void TmsCustomEncoder::RemoveStandardHeaders()
{
    static const char *const kFields[] = {"From",
                                          "To",
                                          "CC",
                                          "BCC",
                                          "Return-Receipt-To",
                                          "X-Priority",
                                          "Subject",
                                          "Mime-Version",
                                          "Content-Type",
                                          "X-Encoding",
                                          "Content-Transfer-Encoding"};
    for (const char *f : kFields)
        message_.Headers().DeleteField(f);
}

TmsCustomEncoder::TextPart TmsCustomEncoder::EncodeBody()
{
    TextPart part;
    const ms::StringList &body = message_.Body();
    bool eightBit = false;
    for (const std::string &line : body) {
        for (char c : line)
            if (static_cast<unsigned char>(c) >= 128 || c == '\0') {
                eightBit = true;
                break;
            }
        if (eightBit)
            break;
        Worked(line.size() + 2); // with its line end
    }
    // A body marked iso-8859-1 (the enciphered one) keeps that form; any
    // other body with bytes outside ASCII is UTF-8.
    const bool iso = message_.CharSet() == csISO8859;
    const bool utf8 = !iso && eightBit;
    part.charset = iso ? "iso-8859-1" : utf8 ? "utf-8" : "us-ascii";
    part.quotedPrintable = iso || utf8 || longLines_;
    if (part.quotedPrintable) {
        TMemoryStream text;
        for (const std::string &line : body) {
            // A line that is no UTF-8 was written by the old code page.
            if (utf8 && !txt::IsValidUtf8(line))
                text.WriteString(txt::Cp1252ToUtf8(line));
            else
                text.WriteString(line);
            text.WriteString("\r\n");
            Worked(line.size() + 2); // with its line end
        }
        TQuotedPrintable coder(text, part.lines);
        coder.Encode();
    }
    // Otherwise the body goes out as it is, straight from the message.
    return part;
}

template <class F>
void TmsCustomEncoder::ForEachTextLine(const TextPart &part, F &&f)
{
    if (part.quotedPrintable) {
        for (const std::string &line : part.lines)
            f(std::string_view(line));
    } else {
        ForEachBodyLine(message_.Body(), f);
    }
}

void TmsCustomEncoder::WriteTextPartHeaders(const TextPart &part)
{
    WriteLine("Content-Type: text/plain; charset=\"" + part.charset + "\"");
    WriteLine(part.quotedPrintable ? "Content-Transfer-Encoding: quoted-printable"
                                   : "Content-Transfer-Encoding: 7bit");
}

void TmsCustomEncoder::WriteTextBody()
{
    const TextPart part = EncodeBody();
    WriteTextPartHeaders(part);
    WriteLine("");
    ForEachTextLine(part, [this](std::string_view line) { WriteLine(line); });
}

ms::StringList TmsCustomEncoder::EncodeAttachmentLines(TmsAttItem &item)
{
    ms::StringList lines;
    if (item.Encoding() == aeQuotedPrintable) {
        TQuotedPrintable coder(item.Data(), lines);
        coder.Encode();
    }
    return lines;
}

template <class F>
void TmsCustomEncoder::ForEachAttachmentLine(TmsAttItem &item, const ms::StringList *lines, F &&f)
{
    if (item.Encoding() != aeQuotedPrintable) {
        // 7bit: the lines of the data as they are.
        const std::string_view data = item.Data().Bytes();
        ms::ForEachLineSpan(data, [&](std::size_t start, std::size_t length) {
            f(data.substr(start, length));
        });
        return;
    }
    if (lines) {
        for (const std::string &line : *lines)
            f(std::string_view(line));
        return;
    }
    for (const std::string &line : EncodeAttachmentLines(item))
        f(std::string_view(line));
}

void TmsCustomEncoder::WriteAttachmentData(TmsAttItem &item, const ms::StringList *lines)
{
    if (item.Encoding() == aeBase64) {
        // Straight into the output buffer, a run of whole lines at a time
        // (Base64 lines never begin with a dot).
        const std::string_view data = item.Data().Bytes();
        constexpr std::size_t kChunk = 57 * 1024;
        for (std::size_t pos = 0; pos < data.size(); pos += kChunk) {
            const std::string_view piece = data.substr(pos, kChunk);
            const std::size_t at = out_.size();
            out_.resize(at + Base64LinesSize(piece.size()));
            out_.resize(at + Base64EncodeLines(piece, out_.data() + at));
            if (out_.size() >= kFlushSize)
                Flush();
        }
        return;
    }
    ForEachAttachmentLine(item, lines, [this](std::string_view line) { WriteLine(line); });
}

void TmsCustomEncoder::WriteSingleAttachment()
{
    TmsAttItem &item = message_.Attachments()[0];
    const std::string name = AttachmentName(item);
    WriteHeaderLine("Content-Type: " + item.ContentType() + CharsetParam(item) + "; " +
                    NameParam("name", name));
    WriteLine(std::string("Content-Transfer-Encoding: ") + EncodingName(item.Encoding()));
    WriteLine("Content-Disposition: attachment; " + NameParam("filename", name));
    WriteLine("");
    WriteAttachmentData(item, nullptr);
}

std::string TmsCustomEncoder::MakeBoundary(const std::vector<std::string_view> &dashLines,
                                           const std::vector<std::string> &enclosing) const
{
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string b = ms::OneLine(ms::DrawBoundary());
        if (b.empty())
            continue;
        const std::string delim = "--" + b;
        bool clash = false;
        for (std::string_view line : dashLines)
            if (line.starts_with(delim)) {
                clash = true;
                break;
            }
        for (const std::string &outer : enclosing)
            if (outer.starts_with(b) || b.starts_with(outer))
                clash = true;
        if (!clash)
            return b;
    }
    throw EMailError("No part boundary could be found that does not occur in the message");
}

void TmsCustomEncoder::WriteMultipart(bool alternativeOnly)
{
    TmsAttList &atts = message_.Attachments();
    const int count = atts.GetCount();

    // Everything that is written as text lines is encoded first, so that the
    // boundaries can be chosen to occur in none of it.
    const bool hasText = !message_.Body().empty();
    TextPart text;
    std::vector<std::string_view> dash;
    const auto collect = [&](std::string_view line) {
        if (IsDashLine(line))
            dash.push_back(line);
        Worked(line.size() + 2); // with its line end
    };
    if (hasText) {
        text = EncodeBody();
        ForEachTextLine(text, collect);
    }
    std::vector<ms::StringList> attLines(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        ms::StringList &lines = attLines[static_cast<std::size_t>(i)];
        lines = EncodeAttachmentLines(atts[i]);
        if (atts[i].Encoding() != aeBase64)
            ForEachAttachmentLine(atts[i], &lines, collect);
    }

    const std::string outer = MakeBoundary(dash, {});
    std::string b = outer;
    WriteHeaderLine("Content-Type: " + message_.ContentType() + "; boundary=\"" + b + "\"");
    WriteLine("X-Encoding: MIME");
    WriteLine("");
    WriteLine(ErrorText(msMultipartPreamble));
    WriteLine("");
    WriteLine("--" + b);

    bool alt = count > 0 && IsAlternative(atts[0]);
    if (alt && !alternativeOnly) {
        b = MakeBoundary(dash, {outer});
        WriteLine("Content-Type:  multipart/alternative; boundary=\"" + b + "\"");
        WriteLine("Content-Transfer-Encoding: 7bit");
        WriteLine("");
        WriteLine("--" + b);
    }

    if (hasText) {
        WriteTextPartHeaders(text);
        WriteLine("");
        ForEachTextLine(text, [this](std::string_view line) { WriteLine(line); });
        WriteLine("");
        if (count == 0) {
            WriteLine("--" + b + "--");
            if (b != outer)
                WriteLine("--" + outer + "--");
            return;
        }
        WriteLine("--" + b);
    }

    for (int i = 0; i < count; ++i) {
        TmsAttItem &item = atts[i];
        // The empty line after the previous part's data already stands
        // before this boundary.
        if (i > 0)
            WriteLine("--" + b);
        const bool plain = !alternativeOnly && !alt;
        const std::string name = AttachmentName(item);
        WriteHeaderLine("Content-Type: " + item.ContentType() + CharsetParam(item) +
                        (plain ? "; " + NameParam("name", name) : ""));
        WriteLine(std::string("Content-Transfer-Encoding: ") + EncodingName(item.Encoding()));
        if (plain)
            WriteLine("Content-Disposition: attachment; " + NameParam("filename", name));
        WriteLine("");
        WriteAttachmentData(item, &attLines[static_cast<std::size_t>(i)]);
        attLines[static_cast<std::size_t>(i)].clear();
        WriteLine("");
        if (i + 1 == count) {
            WriteLine("--" + b + "--");
            if (b != outer)
                WriteLine("--" + outer + "--");
        } else if (alt && !IsAlternative(atts[i + 1])) {
            // The nested alternative ends; the rest are ordinary files.
            WriteLine("--" + b + "--");
            alt = false;
            b = outer;
        }
    }
}

bool TmsCustomEncoder::UUTextIsAscii()
{
    // Looked at once a message: the headers and the text both ask.
    if (uuAscii_)
        return *uuAscii_;
    uuAscii_ = false;
    for (const std::string &line : message_.Body()) {
        if (!txt::IsAscii(line))
            return false;
        Worked(line.size() + 2); // with its line end
    }
    const TmsAttList &atts = message_.Attachments();
    for (int i = 0; i < atts.GetCount(); ++i)
        if (!txt::IsAscii(ms::OneLine(AttachmentName(atts[i]))))
            return false;
    uuAscii_ = true;
    return true;
}

void TmsCustomEncoder::WriteLabelledUUMessage()
{
    // One text/plain part in UTF-8 and quoted-printable, the uuencoded
    // blocks inside it as lines of that text: a reader that sees the mark
    // decodes the text, then finds the blocks in it.
    WriteLine("X-Encoding: UU");
    WriteLine("Content-Type: text/plain; charset=\"utf-8\"");
    WriteLine("Content-Transfer-Encoding: quoted-printable");
    WriteLine("");
    ms::StringList encoded;
    auto put = [&](std::string_view line) {
        encoded.clear();
        if (txt::IsValidUtf8(line))
            QPEncodeParagraph(line, kQPLineLimit, encoded);
        else // a line of the old code page
            QPEncodeParagraph(txt::Cp1252ToUtf8(line), kQPLineLimit, encoded);
        for (const std::string &l : encoded)
            WriteLine(l);
    };
    ForEachBodyLine(message_.Body(), put);
    TmsAttList &atts = message_.Attachments();
    for (int i = 0; i < atts.GetCount(); ++i) {
        TmsAttItem &item = atts[i];
        put("");
        put("begin 600 " + ms::OneLine(AttachmentName(item)));
        const std::string_view data = item.Data().Bytes();
        for (std::size_t pos = 0; pos < data.size(); pos += 45)
            put(UUEncodeLine(data.substr(pos, 45)));
        put("`");
        put("end");
    }
}

void TmsCustomEncoder::WriteUUMessage()
{
    if (!UUTextIsAscii()) {
        WriteLabelledUUMessage();
        return;
    }
    WriteLine("");
    ForEachBodyLine(message_.Body(), [this](std::string_view line) { WriteLine(line); });
    TmsAttList &atts = message_.Attachments();
    for (int i = 0; i < atts.GetCount(); ++i) {
        TmsAttItem &item = atts[i];
        WriteLine("");
        WriteLine("begin 600 " + ms::OneLine(AttachmentName(item)));
        const std::string_view data = item.Data().Bytes();
        for (std::size_t pos = 0; pos < data.size(); pos += 45)
            WriteLine(UUEncodeLine(data.substr(pos, 45)));
        WriteLine("`");
        WriteLine("end");
    }
}

// ---------------------------------------------------------------------------

void TmsMessageEncoder::WriteHeaders()
{
    TmsMessage &msg = dynamic_cast<TmsMessage &>(Message());
    for (const std::string &line :
         AddressLines("From:     ", msg.Sender().Name(), msg.Sender().Address(), ""))
        WriteLine(line);
    WriteAddressField("To", msg.Recipients());
    WriteAddressField("CC", msg.CC());
    if (msg.ReturnReceipt())
        WriteLine("Return-Receipt-To: <" + ms::WireMailAddress(ms::OneLine(msg.Sender().Address())) +
                  ">");
    if (msg.Priority() == ptHigh)
        WriteLine("X-Priority: 1");
    else if (msg.Priority() == ptLow)
        WriteLine("X-Priority: 5");
    RemoveStandardHeaders();
    bool hasDate = false;
    bool hasId = false;
    for (const std::string &line : msg.Headers()) {
        // An empty line would end the header block here.
        if (txt::Trim(ms::OneLine(line)).empty())
            continue;
        hasDate = hasDate || txt::StartsText("Date:", line);
        hasId = hasId || txt::StartsText("Message-ID:", line);
        WriteHeaderLine(line);
    }
    if (!msg.Subject().empty())
        WriteHeaderLine("Subject:  " + msg.Subject());
    if (!hasDate)
        WriteLine("Date:     " + ms::FormatMailDate(ms::MailNow()));
    if (!hasId)
        WriteHeaderLine("Message-ID: " +
                        ms::NewMessageId(ms::AsciiMailAddress(msg.Sender().Address())
                                             .value_or(msg.Sender().Address())));
    // The uuencode form is plain text without MIME while it is all ASCII;
    // text outside ASCII goes labelled.
    if (msg.Encoding() == meMIME || !UUTextIsAscii())
        WriteLine("Mime-Version: 1.0");
}

} // namespace ms
