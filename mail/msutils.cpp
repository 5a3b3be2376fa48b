/*
 * Cuts, splits and joins texts and parses 32-bit decimal integers, reporting a bad number either
 * by result or by exception.
 */
#include "mail/msutils.h"
#include "platform/text/utf8.h"

namespace ms {

std::string Cut255(std::string_view s) { return txt::CutText(s, kShortTextMax); }

StringList SplitLines(std::string_view text)
{
    std::size_t count = 0;
    // A first pass counts the lines so that the second fills the list without reallocating it.
    ForEachLineSpan(text, [&](std::size_t, std::size_t) { ++count; });
    StringList lines;
    lines.reserve(count);
    ForEachLineSpan(text, [&](std::size_t start, std::size_t length) {
        lines.emplace_back(text.substr(start, length));
    });
    return lines;
}

// An empty list gives an empty text, but one empty line gives CR LF.
std::string JoinLines(const StringList &lines)
{
    std::size_t total = 0;
    for (const auto &l : lines)
        total += l.size() + 2;
    std::string r;
    r.reserve(total);
    for (const auto &l : lines) {
        r += l;
        r += "\r\n";
    }
    return r;
}

bool TryStrToInt(std::string_view s, int32_t &value)
{
    std::size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        neg = s[i++] == '-';
    if (i >= s.size())
        return false;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + (s[i] - '0');
        // Stops v long before 64 bits could overflow. One above the positive maximum is let
        // through for "-2147483648"; the same digits without a minus fail below.
        if (v > 2147483648LL)
            return false;
    }
    if (neg)
        v = -v;
    if (v > 2147483647LL)
        return false;
    // Assigned only on success, so a refused text leaves the caller's value unchanged.
    value = static_cast<int32_t>(v);
    return true;
}

int32_t StrToInt(std::string_view s)
{
    int32_t v = 0;
    if (!TryStrToInt(s, v))
        throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
    return v;
}

} // namespace ms
