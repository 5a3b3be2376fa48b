// Reads each mail file named on the command line with TmsMessage and writes
// one JSON object a line: sender, subject, encoding, body lines and
// attachments (name, type, encoding, bytes). Texts and bytes are written in
// hexadecimal so that any byte comes through. Used by reader_check.py.
// With "-" as the only argument the file names come from standard input,
// one a line.
#include "mail/msmsg.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

using namespace ms;
using namespace net;

namespace {

std::string Hex(std::string_view s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() * 2 + 2);
    out += '"';
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    out += '"';
    return out;
}

std::string Dump(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return "{\"file\":" + Hex(file) + ",\"missing\":true}";
    TMemoryStream stream(std::string(std::istreambuf_iterator<char>(in), {}));
    TmsMessage m;
    m.LoadFromStream(stream);
    std::string out = "{\"file\":" + Hex(file);
    out += ",\"sender\":" + Hex(m.Sender().Address());
    out += ",\"subject\":" + Hex(m.Subject());
    out += ",\"uu\":" + std::string(m.Encoding() == meUU ? "true" : "false");
    out += ",\"body\":[";
    for (std::size_t i = 0; i < m.Body().size(); ++i)
        out += (i ? "," : "") + Hex(m.Body()[i]);
    out += "],\"atts\":[";
    for (int i = 0; i < m.Attachments().GetCount(); ++i) {
        const TmsAttItem &a = m.Attachments()[i];
        out += i ? "," : "";
        out += "{\"name\":" + Hex(a.FileName()) + ",\"type\":" + Hex(a.ContentType()) +
               ",\"enc\":" + std::to_string(a.Encoding()) + ",\"data\":" + Hex(a.Data().Bytes()) +
               "}";
    }
    out += "]}";
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> files;
    if (argc == 2 && std::string(argv[1]) == "-") {
        std::string line;
        while (std::getline(std::cin, line))
            if (!line.empty())
                files.push_back(line);
    } else {
        for (int i = 1; i < argc; ++i)
            files.push_back(argv[i]);
    }
    for (const std::string &f : files) {
        // Any exception is a failure of the check: the reader must file
        // every message.
        std::cout << Dump(f) << '\n';
        std::cout.flush();
    }
    return 0;
}
