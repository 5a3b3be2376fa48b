// Writes the golden-file messages for the Python cross-check.
//   writer_tool manifest      prints the expected structure of every case
//                             as JSON (bytes in hexadecimal)
//   writer_tool write DIR     writes every case as DIR/<name>.eml
#include "writer_cases.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

using namespace ms;
using namespace net;

namespace {

// Gives two lower-case digits per byte, high half first: "A\n" becomes 410a. The result holds
// nothing but 0-9 and a-f, so a value with quotes, line breaks or NUL bytes needs no escaping
// inside the JSON.
std::string Hex(const std::string &s)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() * 2);
    // The bytes have to be unsigned: as a negative char, 0xE9 would shift to an index below zero,
    // while here it gives 14 and 9, that is "e9".
    for (unsigned char c : s) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

std::string Json(const std::string &s) { return "\"" + Hex(s) + "\""; }

std::string Json(const writercases::Address &a)
{
    return "{\"name\":" + Json(a.name) + ",\"address\":" + Json(a.address) + "}";
}

std::string Json(const std::vector<writercases::Address> &list)
{
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i)
        out += (i ? "," : "") + Json(list[i]);
    return out + "]";
}

// Calls itself for each part, so the JSON nests as the message does; a node without parts writes
// an empty array and ends the recursion.
std::string Json(const writercases::Node &n)
{
    std::string out = "{\"type\":" + Json(n.type) + ",\"fileName\":" + Json(n.fileName) +
                      ",\"bytes\":" + Json(n.bytes) + ",\"innerSubject\":" + Json(n.innerSubject) +
                      ",\"multipart\":" + (n.multipart ? "true" : "false") + ",\"parts\":[";
    for (std::size_t i = 0; i < n.parts.size(); ++i)
        out += (i ? "," : "") + Json(n.parts[i]);
    return out + "]}";
}

} // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    const auto cases = writercases::AllCases();
    if (mode == "manifest") {
        std::cout << "[";
        for (std::size_t i = 0; i < cases.size(); ++i) {
            // Each case gets a fresh message, and build has to run before expect, which is handed
            // the message that build worked on.
            TmsMessage m;
            cases[i].build(m);
            const writercases::Expected e = cases[i].expect(m);
            std::string uu = "[";
            for (std::size_t k = 0; k < e.uuFiles.size(); ++k)
                uu += std::string(k ? "," : "") + "{\"name\":" + Json(e.uuFiles[k].name) +
                      ",\"bytes\":" + Json(e.uuFiles[k].bytes) + "}";
            uu += "]";
            // Unlike the values, the case name goes out as plain text, so it must not hold a quote
            // or a backslash.
            std::cout << (i ? ",\n" : "") << "{\"name\":\"" << cases[i].name
                      << "\",\"from\":" << Json(e.from) << ",\"to\":" << Json(e.to)
                      << ",\"cc\":" << Json(e.cc) << ",\"subject\":" << Json(e.subject)
                      << ",\"uu\":" << (e.uu ? "true" : "false") << ",\"uuFiles\":" << uu
                      << ",\"root\":" << Json(e.root) << "}";
        }
        std::cout << "]\n";
        return 0;
    }
    if (mode == "write" && argc > 2) {
        for (const auto &c : cases) {
            // Binary mode keeps the line ends as Write gives them. The stream does not create DIR:
            // if it is missing the open fails, and the test after the output catches that too.
            std::ofstream f(std::string(argv[2]) + "/" + c.name + ".eml", std::ios::binary);
            f << writercases::Write(c);
            if (!f) {
                std::cerr << "cannot write " << c.name << "\n";
                return 1;
            }
        }
        return 0;
    }
    std::cerr << "usage: writer_tool manifest | write DIR\n";
    return 2;
}
