#include "platform/net/aghttp.h"

#include "platform/text/ascii.h"

#include <algorithm>

namespace net {

namespace {

// The most the header block may hold, and a chunk-size line.
constexpr std::size_t kMaxHeader = 64 * 1024;
constexpr std::size_t kMaxChunkLine = 4096;

// A string of blanks alone gives an empty one. Once b is found, the search from the end also finds
// something, so the length is at least 1.
std::string TrimBlanks(const std::string &s)
{
    std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The empty test is needed because all_of is true for an empty range, and callers pass the string
// on to stoi, stol or stoull, which throw on no digits.
bool IsDigits(const std::string &s)
{
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Plain ASCII comparisons, free of the locale. '@', '[' and '_' are refused, so user names and
// bracketed IPv6 addresses do not pass SetURL.
bool IsHostChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
}

// "HTTP/1.1 404 Not Found" gives 404; anything else 0.
int StatusOf(const std::string &line)
{
    if (line.size() < 12 || txt::LowerCase(line.substr(0, 5)) != "http/")
        return 0;
    std::size_t sp = line.find(' ');
    if (sp == std::string::npos || line.size() < sp + 4)
        return 0;
    // In "HTTP/1.1 404 Not Found" sp is 8, so the code is characters 9 to 11 and character 12 must
    // be a blank. "HTTP/1.1 2000" fails that last test and gives 0.
    std::string code = line.substr(sp + 1, 3);
    if (!IsDigits(code) || (line.size() > sp + 4 && line[sp + 4] != ' '))
        return 0;
    return std::stoi(code);
}

// The value of the last header field of that name (ASCII case ignored);
// nothing when there is none.
bool FieldValue(const std::vector<std::string> &header, const std::string &name, std::string &value)
{
    bool found = false;
    // Starts at 1 because entry 0 is the status line. The name passed in must be lower case, since
    // only the header's side is lowered here.
    for (std::size_t i = 1; i < header.size(); ++i) {
        const std::string &l = header[i];
        std::size_t colon = l.find(':');
        if (colon == std::string::npos || txt::LowerCase(TrimBlanks(l.substr(0, colon))) != name)
            continue;
        value = TrimBlanks(l.substr(colon + 1));
        found = true;
    }
    return found;
}

[[noreturn]] void CutShort() { throw ESocketError(msErrConnectionClosed); }

} // namespace

// What arrives on the socket, taken apart as lines and counted bytes.
class TagHTTP::Reader {
public:
    explicit Reader(TagSocket &s) : s_(s) {}

    // The next line without its CR LF; false when the server closed before
    // its LF. More than limit bytes without a LF raise 57011.
    bool Line(std::string &line, std::size_t limit)
    {
        std::size_t scan = pos_;
        for (;;) {
            std::size_t lf = buf_.find('\n', scan);
            if (lf != std::string::npos) {
                std::size_t end = lf;
                if (end > pos_ && buf_[end - 1] == '\r')
                    --end;
                line.assign(buf_, pos_, end - pos_);
                pos_ = lf + 1;
                Compact();
                return true;
            }
            if (buf_.size() - pos_ > limit)
                throw ESocketError(msErrLineTooLong);
            // The next search starts at the new bytes, so a long line is not scanned again. pos_
            // stays put, which lets Pending return the unfinished line after a close.
            scan = buf_.size();
            if (!More())
                return false;
        }
    }

    // Appends up to n bytes to out; fewer only when the server closed.
    std::size_t Take(std::string &out, std::size_t n, const std::function<void()> &progress)
    {
        std::size_t taken = 0;
        for (;;) {
            std::size_t avail = std::min(n - taken, buf_.size() - pos_);
            out.append(buf_, pos_, avail);
            pos_ += avail;
            taken += avail;
            if (avail && progress)
                progress();
            if (taken == n)
                break;
            // Fewer than n bytes so far means the buffer is used up, so it can be emptied without
            // losing data.
            buf_.clear();
            pos_ = 0;
            if (!More())
                break;
        }
        Compact();
        return taken;
    }

    // Everything up to the server's close.
    void Rest(std::string &out, const std::function<void()> &progress)
    {
        for (;;) {
            out.append(buf_, pos_, std::string::npos);
            buf_.clear();
            pos_ = 0;
            if (progress)
                progress();
            if (!More())
                return;
        }
    }

    // What is buffered and not yet taken.
    std::string Pending() const { return buf_.substr(pos_); }

private:
    // ReadAvailable appends to buf_. After the first close open_ stays false, and the socket is
    // not asked again.
    bool More()
    {
        if (!open_)
            return false;
        open_ = s_.ReadAvailable(buf_);
        return open_;
    }
    // Dropping used bytes only when they are over 64 KiB and over half the buffer keeps many short
    // lines from moving the rest each time.
    void Compact()
    {
        if (pos_ > 65536 && pos_ > buf_.size() / 2) {
            buf_.erase(0, pos_);
            pos_ = 0;
        }
    }

    TagSocket &s_;
    std::string buf_;
    std::size_t pos_ = 0;
    bool open_ = true;
};

TagHTTP::TagHTTP()
{
    socket_.ServiceName = "http";
    socket_.DefaultPort = 80;
}

void TagHTTP::SetURL(const std::string &Value)
{
    auto invalid = [] { throw ESocketError(msErrInvalidUrl); };
    if (Value.size() < 7 || txt::LowerCase(Value.substr(0, 7)) != "http://")
        invalid();
    std::string rest = Value.substr(7);
    // The "#" part goes first, because it may itself hold '/' or '?' and would mislead the search
    // for the path.
    rest = rest.substr(0, rest.find('#'));
    std::size_t slash = rest.find_first_of("/?");
    std::string authority = rest.substr(0, slash);
    std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
    if (path[0] == '?')
        path = "/" + path;
    std::string host = authority, portText;
    bool explicitPort = false;
    if (std::size_t colon = authority.find(':'); colon != std::string::npos) {
        host = authority.substr(0, colon);
        portText = authority.substr(colon + 1);
        explicitPort = true;
    }
    if (host.empty() || host.front() == '.' || host.front() == '-' ||
        !std::all_of(host.begin(), host.end(), IsHostChar))
        invalid();
    long port = 80;
    if (explicitPort) {
        // At most five digits, so stol cannot overflow before the range test.
        if (!IsDigits(portText) || portText.size() > 5)
            invalid();
        port = std::stol(portText);
        if (port < 1 || port > 65535)
            invalid();
    }
    if (std::any_of(path.begin(), path.end(), [](char c) {
            auto u = static_cast<unsigned char>(c);
            return u <= 0x20 || u == 0x7F;
        }))
        invalid();
    // Members change only after every test has passed, which is how a refused address leaves the
    // old one in place.
    url_ = Value;
    host_ = host;
    port_ = static_cast<uint16_t>(port);
    explicitPort_ = explicitPort;
    path_ = path;
}

void TagHTTP::Cancel() { socket_.Cancel(); }

void TagHTTP::Get()
{
    Header.clear();
    Body.clear();
    status_ = 0;
    if (host_.empty())
        throw ESocketError(msErrInvalidUrl);
    socket_.ResetFlags();
    socket_.TimeOut = TimeOut;
    socket_.OnIdle = OnIdle;
    socket_.Server = host_ + ":" + std::to_string(port_);
    // Disconnects on each way out, by return or exception. It stands outside the try block, so the
    // handlers below run before the socket is closed.
    struct CloseAtEnd {
        TagSocket &s;
        ~CloseAtEnd() { s.Disconnect(); }
    } closeAtEnd{socket_};
    try {
        socket_.Connect();
        socket_.OpenConnection();
        socket_.WriteLine("GET " + path_ + " HTTP/1.1");
        socket_.WriteLine("Host: " + host_ + (explicitPort_ ? ":" + std::to_string(port_) : ""));
        socket_.WriteLine("Accept: */*");
        socket_.WriteLine("Connection: close");
        socket_.WriteLine("");

        Reader r(socket_);
        std::string line;
        std::size_t headerBytes = 0;
        bool ended = false;
        while (r.Line(line, kMaxHeader)) {
            if (line.empty()) {
                ended = true;
                break;
            }
            // The 2 stands for CR LF. Line limits a single line; this sum limits a header made of
            // many short ones.
            headerBytes += line.size() + 2;
            if (headerBytes > kMaxHeader)
                throw ESocketError(msErrLineTooLong);
            Header.push_back(line);
        }
        if (!ended) {
            // Closed before the empty line: what came is all header.
            std::string last = r.Pending();
            if (!last.empty() && last.back() == '\r')
                last.pop_back();
            if (!last.empty())
                Header.push_back(last);
            if (Header.empty())
                CutShort();
            status_ = StatusOf(Header.front());
            return;
        }
        status_ = Header.empty() ? 0 : StatusOf(Header.front());
        // 204 and 304 answers carry no body, even if a 304 states a length; reading on would wait
        // for bytes that do not come.
        if (status_ == 204 || status_ == 304 || (status_ >= 100 && status_ < 200))
            return;

        std::string coding, length;
        bool chunked = false;
        if (FieldValue(Header, "transfer-encoding", coding)) {
            const std::string lc = txt::LowerCase(coding);
            // Looks at the end of the value, as the last coding applied frames the body: "gzip,
            // chunked" counts as chunked. This is tested before the length, so chunks win when
            // both fields are present.
            chunked = lc.size() >= 7 && lc.compare(lc.size() - 7, 7, "chunked") == 0;
        }
        if (chunked) {
            for (;;) {
                if (!r.Line(line, kMaxChunkLine))
                    CutShort();
                // "1A;name=x" gives "1A", a chunk of 26 bytes. Twelve hex digits are 48 bits,
                // which stoull can hold.
                std::string hex = TrimBlanks(line.substr(0, line.find(';')));
                if (hex.empty() || hex.size() > 12 ||
                    !std::all_of(hex.begin(), hex.end(), [](char c) {
                        return (c >= '0' && c <= '9') ||
                               (txt::LowerChar(c) >= 'a' && txt::LowerChar(c) <= 'f');
                    }))
                    throw ESocketError(line, 0);
                std::size_t size = std::stoull(hex, nullptr, 16);
                if (size == 0) {
                    // Trailer fields up to the empty line (or the close).
                    while (r.Line(line, kMaxHeader) && !line.empty()) {
                    }
                    break;
                }
                if (r.Take(Body, size, nullptr) < size)
                    CutShort();
                // Each chunk's data is followed by its own line end, so this line must be empty
                // before the next size is read.
                if (!r.Line(line, kMaxChunkLine))
                    CutShort();
                if (!line.empty())
                    throw ESocketError(line, 0);
            }
        } else if (FieldValue(Header, "content-length", length) && IsDigits(length) &&
                   length.size() <= 15) {
            const std::size_t total = std::stoull(length);
            // Body was cleared at the start, so its size is the count received: 2500 of 10000
            // bytes reports 25.
            auto progress = [&] {
                if (OnProgress && total > 0)
                    OnProgress(static_cast<int32_t>(Body.size() * 100 / total));
            };
            if (r.Take(Body, total, progress) < total)
                CutShort();
        } else {
            r.Rest(Body, nullptr);
        }
    } catch (const ECanceledError &) {
        throw;
    } catch (const ENetError &) {
        // Cancel between two waits shows as a lost socket.
        if (socket_.Canceled())
            throw ECanceledError(msErrCanceled);
        throw;
    }
}

} // namespace net
