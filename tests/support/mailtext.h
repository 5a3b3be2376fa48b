// What Python's email package (policy default) reads from a mail text: the
// independent reader for the text the program sends. The script is
// tests/support/mail_text.py.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct TReadMail {
    std::string subject;
    std::vector<std::pair<std::string, std::string>> from, to; // display name, address
    std::map<std::string, std::string> headers;                // other fields, decoded, by name
    std::string body;                                          // the first text/plain part, decoded
    std::string charset;                                       // its declared charset
    bool headerAscii = false;      // no byte above 127 in the header block
    std::size_t headerLongest = 0; // the longest header line
    std::vector<std::string> defects;
    struct Part {
        std::string type, charset, fileName, bytes; // charset "-" when none
    };
    std::vector<Part> parts; // every leaf part, in order
    std::string failure; // the script's output when it failed
};

// Reads text (as sent after DATA) with the script, through a file in dir.
// Texts come back as UTF-8.
TReadMail ReadMailWithPython(const std::string &text, const std::string &dir);

} // namespace testsupport
