/*
 * Enciphers text line by line with a pass phrase and reads it back, keeping NUL, CR and LF out of
 * each stored line. CryptLine serves both directions, so putting its result through it again must
 * give the text back. EncipherBody and DecipherBody handle whole memos and pass each line to the
 * line functions, which work only when both use the same pass phrase.
 */
#include "app/cipherlines.h"

#include "app/helpers.h"
#include "platform/text/ascii.h"

namespace {

bool Unstorable(char c) { return c == '\0' || c == '\n' || c == '\r'; }

// The first byte of the second form: one that deciphers, as the first byte
// of a line, to NUL, LF or CR, and is itself none of them.
char MarkerFor(std::string_view passPhrase)
{
    for (char plain : {'\0', '\n', '\r'}) {
        const char m = CryptLine(std::string(1, plain), passPhrase)[0];
        if (!Unstorable(m))
            return m;
    }
    return '\x01'; // not reached: the three candidates differ by 3, 10 and 13
}

} // namespace

std::string EncipherStoredLine(std::string_view line, std::string_view passPhrase)
{
    const std::string cipher = CryptLine(line, passPhrase);
    bool plain = true;
    for (char c : cipher)
        if (Unstorable(c))
            plain = false;
    if (plain)
        return cipher;
    static const char kHex[] = "0123456789ABCDEF";
    std::string out(1, MarkerFor(passPhrase));
    for (unsigned char c : cipher) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

std::string DecipherStoredLine(std::string_view stored, std::string_view passPhrase)
{
    if (stored.empty() || passPhrase.empty())
        return std::string(stored);
    const char first = CryptLine(stored.substr(0, 1), passPhrase)[0];
    // The second form has an odd length, one marker and two digits for each cipher byte: 3 cipher
    // bytes take 7 characters. An even length, or a first byte that deciphers to ordinary text,
    // means the plain form.
    if (!Unstorable(first) || stored.size() % 2 == 0)
        return CryptLine(stored, passPhrase);
    std::string cipher;
    for (std::size_t i = 1; i + 1 < stored.size(); i += 2) {
        const int hi = txt::HexDigitValue(stored[i]), lo = txt::HexDigitValue(stored[i + 1]);
        if (hi < 0 || lo < 0)
            return CryptLine(stored, passPhrase); // not the second form
        cipher += static_cast<char>(hi * 16 + lo);
    }
    return CryptLine(cipher, passPhrase);
}

std::string EncipherBody(const std::vector<std::string> &lines, std::string_view passPhrase)
{
    std::string memo;
    for (const std::string &l : lines)
        memo += EncipherStoredLine(l, passPhrase) + "\r\n";
    return memo;
}

std::vector<std::string> DecipherBody(std::string_view memo, std::string_view passPhrase)
{
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from < memo.size()) {
        std::size_t end = memo.find("\r\n", from);
        if (end == std::string_view::npos)
            end = memo.size();
        out.push_back(DecipherStoredLine(memo.substr(from, end - from), passPhrase));
        // Steps over the CR LF. After a last line without one, end is the memo's size, so from
        // passes it and the loop stops.
        from = end + 2;
    }
    return out;
}
