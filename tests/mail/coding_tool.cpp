// Runs one of the coders over standard input and writes the result to
// standard output, for the independent check in coding_check.py.
//   b64enc    bytes -> Base64 lines of 57-byte chunks, each ending CR LF
//   b64dec    Base64 text -> bytes (the whole text in one call)
//   b64lines  Base64 text -> bytes, one call per line
//   qpenc     bytes -> quoted-printable lines, each ending CR LF
//   qpdec     quoted-printable text -> bytes
//   hdr       header values, one a line (LF) -> decoded values, one a line
//   uuenc     bytes -> uuencoded lines of 45-byte chunks, each ending LF
//   uudec     uuencoded lines -> bytes
//   serve     many of the above in one process (see Serve)
#include "mail/mscoding.h"
#include "mail/msstreams.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>

using namespace ms;
using namespace net;

namespace {

// Runs one coder over in; throws what the coder throws.
std::string Run(const std::string &mode, const std::string &in)
{
    std::string out;
    if (mode == "b64enc") {
        for (std::size_t i = 0; i < in.size(); i += 57)
            out += Base64EncodeStr(std::string_view(in).substr(i, 57)) + "\r\n";
    } else if (mode == "b64dec") {
        out = Base64DecodeStr(in);
    } else if (mode == "b64lines") {
        for (const auto &line : ms::SplitLines(in))
            out += Base64DecodeStr(line);
    } else if (mode == "qpenc") {
        TMemoryStream stream(in);
        ms::StringList lines;
        TQuotedPrintable(stream, lines).Encode();
        out = ms::JoinLines(lines);
    } else if (mode == "qpdec") {
        TMemoryStream stream;
        ms::StringList lines = ms::SplitLines(in);
        TQuotedPrintable(stream, lines).Decode();
        out = stream.Bytes();
    } else if (mode == "hdr") {
        std::size_t start = 0;
        while (start < in.size()) {
            std::size_t end = in.find('\n', start);
            if (end == std::string::npos)
                end = in.size();
            out += DecodeHeaderText(std::string_view(in).substr(start, end - start)) + "\n";
            start = end + 1;
        }
    } else if (mode == "uuenc") {
        for (std::size_t i = 0; i < in.size(); i += 45)
            out += UUEncodeLine(std::string_view(in).substr(i, 45)) + "\n";
    } else if (mode == "uudec") {
        for (const auto &line : ms::SplitLines(in))
            out += UUDecodeLine(line);
    } else {
        throw std::invalid_argument("unknown mode " + mode);
    }
    return out;
}

// One request after another on standard input, "MODE LENGTH\n" and that
// many bytes; each answer is "OK LENGTH\n" or "ERR LENGTH\n" and that many
// bytes (the result or the error text). One process serves the whole check.
int Serve()
{
    std::string mode;
    std::size_t length = 0;
    while (std::cin >> mode >> length && std::cin.get() == '\n') {
        std::string in(length, '\0');
        if (length > 0 && !std::cin.read(in.data(), static_cast<std::streamsize>(length)))
            return 1;
        std::string out, status = "OK";
        try {
            out = Run(mode, in);
        } catch (const std::exception &e) {
            status = "ERR";
            out = mode + ": " + e.what();
        }
        std::cout << status << ' ' << out.size() << '\n';
        std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
        std::cout.flush();
    }
    return std::cout ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: coding_tool MODE < input > output\n"
                             "       coding_tool serve (framed requests)\n");
        return 2;
    }
    const std::string mode = argv[1];
    std::ios::sync_with_stdio(false);
    if (mode == "serve")
        return Serve();
    const std::string in((std::istreambuf_iterator<char>(std::cin)),
                         std::istreambuf_iterator<char>());
    std::string out;
    try {
        out = Run(mode, in);
    } catch (const std::invalid_argument &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", mode.c_str(), e.what());
        return 1;
    }
    std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
    return std::cout ? 0 : 1;
}
