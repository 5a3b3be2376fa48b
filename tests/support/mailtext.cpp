/*
 * Has a Python script parse a mail and turns its line-based report into a TReadMail. The text goes
 * to the script through a file, and the report comes back as one record per line: a key, then
 * fields separated by blanks. Most texts travel as hex, so blanks and line ends inside them cannot
 * break the records.
 */
#include "support/mailtext.h"
#include "support/files.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace testsupport {

namespace {

// Two digits make one byte, so "4869" gives "Hi". A last odd digit is dropped, and a pair that
// does not start with a hex digit makes stoi throw.
std::string Unhex(const std::string &hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

} // namespace

TReadMail ReadMailWithPython(const std::string &text, const std::string &dir)
{
    const char *src = std::getenv("TARROW_SOURCE_DIR");
    const std::string script = std::string(src ? src : ".") + "/tests/support/mail_text.py";
    const std::string file = dir + "/read.eml";
    Spill(file, text);
    int status = 0;
    const std::string out = RunPython({script, file}, status);
    TReadMail r;
    // On failure only the failure field is filled, so tests should check that it is empty before
    // they look at the rest.
    if (status != 0) {
        r.failure = out.empty() ? "the script did not run" : out;
        return r;
    }
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // Fields are separated by one blank each; an empty value is empty.
        std::vector<std::string> f;
        // Splitting by hand keeps empty fields: "from", two blanks and "6140" give "from", "" and
        // "6140", so an address without a display name stays in the third field.
        for (std::size_t at = 0;;) {
            const std::size_t blank = line.find(' ', at);
            f.push_back(line.substr(at, blank == std::string::npos ? blank : blank - at));
            if (blank == std::string::npos)
                break;
            at = blank + 1;
        }
        // Short records are padded to five fields so the indexes below exist. This must precede
        // the references, which a resize could leave dangling.
        f.resize(std::max<std::size_t>(f.size(), 5));
        const std::string &key = f[0], &a = f[1], &b = f[2];
        // Unknown keys are ignored. A defect is cut from the whole line after the seven characters
        // of "defect ", because its text may contain blanks.
        if (key == "subject")
            r.subject = Unhex(a);
        else if (key == "from")
            r.from.emplace_back(Unhex(a), Unhex(b));
        else if (key == "to")
            r.to.emplace_back(Unhex(a), Unhex(b));
        else if (key == "header")
            r.headers[Unhex(a)] = Unhex(b);
        else if (key == "body")
            r.body = Unhex(a);
        else if (key == "charset")
            r.charset = a;
        else if (key == "header-bytes")
            r.headerAscii = a == "ascii";
        else if (key == "header-longest")
            r.headerLongest = std::stoul(a);
        else if (key == "part")
            r.parts.push_back({a, b, Unhex(f[3]), Unhex(f[4])});
        else if (key == "defect")
            r.defects.push_back(line.substr(7));
    }
    return r;
}

} // namespace testsupport
