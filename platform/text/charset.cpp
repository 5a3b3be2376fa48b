#include "platform/text/charset.h"

#include "platform/text/ascii.h"
#include "platform/text/utf8.h"

#include <cerrno>
#include <cstdint>
#include <iconv.h>

namespace txt {

namespace {

constexpr std::size_t kNameMax = 40;

bool PlainNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == ':' ||
           c == '+' || c == '-';
}

bool IsUtf8Name(std::string_view n) { return n == "utf-8" || n == "utf8"; }

// Names read as Windows-1252: ASCII and Latin-1 under their usual names.
bool IsWindows1252Name(std::string_view n)
{
    for (std::string_view x :
         {"us-ascii", "ascii", "iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "latin-1", "l1",
          "cp819", "ibm819", "windows-1252", "cp1252", "x-cp1252", "ansi_x3.4-1968", "iso-ir-100"})
        if (n == x)
            return true;
    return false;
}

// Charsets in which ASCII bytes may still stand for something else (escape
// sequences, 16-bit units), so an all-ASCII text must still be converted.
bool AsciiMayDiffer(std::string_view n)
{
    for (std::string_view p : {"utf-7", "utf7", "utf-16", "utf16", "utf-32", "utf32", "ucs",
                               "unicode", "iso-2022", "iso2022", "csiso2022", "hz"})
        if (n.starts_with(p))
            return true;
    return false;
}

// A handle of iconv closed on every path.
class Converter {
public:
    explicit Converter(const std::string &from) : cd_(iconv_open("UTF-8", from.c_str())) {}
    ~Converter()
    {
        if (ok())
            iconv_close(cd_);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1)); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

} // namespace

std::string CharsetName(std::string_view charset)
{
    std::string n = LowerCase(Trim(charset));
    if (n.size() >= 2 && n.front() == '"' && n.back() == '"')
        n = Trim(std::string_view(n).substr(1, n.size() - 2));
    // A parameter list run together with the value ends it, and so does a
    // language suffix.
    if (const std::size_t end = n.find_first_of("*; \t"); end != std::string::npos)
        n.resize(end);
    if (n.empty() || n.size() > kNameMax)
        return {};
    for (char c : n)
        if (!PlainNameChar(c))
            return {};
    return n;
}

bool AsciiStaysAscii(std::string_view charset) { return !AsciiMayDiffer(CharsetName(charset)); }

std::optional<std::string> CharsetToUtf8(std::string_view bytes, std::string_view charset)
{
    const std::string name = CharsetName(charset);
    if (name.empty())
        return std::nullopt;
    Converter conv(name);
    if (!conv.ok())
        return std::nullopt;
    std::string out;
    out.resize(bytes.size() * 2 + 16);
    std::size_t used = 0;
    // iconv takes a non-const input pointer but never writes through it.
    char *in = const_cast<char *>(bytes.data());
    std::size_t inLeft = bytes.size();
    auto convert = [&](char **src, std::size_t *srcLeft) {
        for (;;) {
            char *dst = out.data() + used;
            std::size_t dstLeft = out.size() - used;
            const std::size_t r = iconv(conv.get(), src, srcLeft, &dst, &dstLeft);
            used = out.size() - dstLeft;
            if (r != static_cast<std::size_t>(-1))
                return 0;
            if (errno == E2BIG) {
                out.resize(out.size() * 2 + 16);
                continue;
            }
            return errno;
        }
    };
    while (inLeft > 0) {
        const int err = convert(&in, &inLeft);
        if (err == 0)
            break;
        // A byte the charset does not allow (EILSEQ), or a sequence cut
        // short at the end (EINVAL): that byte is read as Windows-1252 and
        // the conversion goes on after it from the initial state.
        out.resize(used);
        AppendUtf8(out, Cp1252CodePoint(static_cast<unsigned char>(*in)));
        used = out.size();
        ++in;
        --inLeft;
        iconv(conv.get(), nullptr, nullptr, nullptr, nullptr);
    }
    // The shift back to the initial state, for charsets that keep one.
    convert(nullptr, nullptr);
    out.resize(used);
    return out;
}

std::string IncomingTextToUtf8(std::string_view bytes, std::string_view charset)
{
    const std::string name = CharsetName(charset);
    if (Trim(charset).empty())
        return StoredTextToUtf8(bytes);
    if (name.empty())
        return std::string(bytes); // no name iconv could know
    if (IsAscii(bytes) && !AsciiMayDiffer(name))
        return std::string(bytes);
    if (IsUtf8Name(name))
        return RepairUtf8(bytes);
    if (IsWindows1252Name(name))
        return Cp1252ToUtf8(bytes);
    if (std::optional<std::string> text = CharsetToUtf8(bytes, name))
        return std::move(*text);
    return std::string(bytes);
}

std::string HeaderTextToUtf8(std::string_view bytes, std::string_view charset)
{
    if (IsValidUtf8(bytes))
        return std::string(bytes);
    const std::string name = CharsetName(charset);
    if (name.empty() || IsUtf8Name(name) || AsciiMayDiffer(name))
        return Cp1252ToUtf8(bytes);
    return IncomingTextToUtf8(bytes, name);
}

} // namespace txt
