// The socket layer against scripted servers on 127.0.0.1.
#include "platform/net/agsocket.h"
#include "support/netcheck.h"
#include "support/scriptserver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <algorithm>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace net;
using testsupport::ClosedPort;
using testsupport::CodeOf;

namespace {

// A socket with a record of its events.
struct Probe : TagSocket {
    std::vector<std::string> events;
    std::vector<int> progress;
    std::vector<std::string> lines;
    Probe()
    {
        TimeOut = 5;
        ServiceName = "pop3";
        OnOpen = [this](TagSocket &) { events.push_back("open"); };
        OnClosing = [this](TagSocket &) { events.push_back("closing"); };
        OnClosed = [this](TagSocket &) { events.push_back("closed"); };
        OnCancel = [this](TagSocket &) { events.push_back("cancel"); };
        OnError = [this](TagSocket &, std::string &m) { events.push_back("error:" + m); };
        OnProgress = [this](TagSocket &, int32_t p) { progress.push_back(p); };
    }
    void CheckResponse(const std::string &l) override { lines.push_back(l); }
    void Open(const std::string &server)
    {
        Server = server;
        Connect();
        OpenConnection();
    }
};

} // namespace

TEST(SocketConnect, SettingErrors)
{
    struct Case {
        std::string server, service;
        int code;
    };
    const Case cases[] = {
        {"", "pop3", msErrServerRequired},
        {"127.0.0.1", "", msErrServiceRequired},
        {"127.0.0.1:70000", "pop3", msErrInvalidPort},
    };
    for (const auto &c : cases) {
        Probe s;
        s.Server = c.server;
        s.ServiceName = c.service;
        std::string msg;
        EXPECT_EQ(CodeOf<ESocketError>([&] { s.Connect(); }, &msg), c.code) << c.server;
        EXPECT_EQ(msg, ErrorText(c.code));
        ASSERT_FALSE(s.events.empty());
        EXPECT_EQ(s.events.front(), "open");
        EXPECT_EQ(s.events.back(), "error:" + ErrorText(c.code));
        EXPECT_FALSE(s.Connected());
    }
}

TEST(SocketConnect, PortChoice)
{
    struct Case {
        std::string server, service;
        uint16_t defaultPort, port;
    };
    const Case cases[] = {
        {"127.0.0.1:2525", "smtp", 99, 2525}, // the port in Server wins
        {"127.0.0.1:0", "no-such-service-x", 99, 99},
        {"127.0.0.1:abc", "no-such-service-x", 77, 77},
        {"127.0.0.1", "no-such-service-x", 110, 110},
    };
    for (const auto &c : cases) {
        Probe s;
        s.Server = c.server;
        s.ServiceName = c.service;
        s.DefaultPort = c.defaultPort;
        s.Connect();
        EXPECT_EQ(s.Port(), c.port) << c.server;
        EXPECT_EQ(s.Address(), "127.0.0.1");
        EXPECT_TRUE(s.Connected());
        EXPECT_FALSE(s.LocalHostName.empty());
    }
    // The services database, when it knows the name, beats DefaultPort.
    if (::getservbyname("smtp", "tcp")) {
        Probe s;
        s.Server = "127.0.0.1";
        s.ServiceName = "smtp";
        s.DefaultPort = 2500;
        s.Connect();
        EXPECT_EQ(s.Port(), 25);
    }
}

// Refused, not timed out: the connection does not wait for its time-out.
TEST(SocketConnect, RefusedSaysSoAtOnce)
{
    Probe s;
    s.TimeOut = 30;
    std::string msg;
    EXPECT_EQ(
        CodeOf<ESocketError>([&] { s.Open("127.0.0.1:" + std::to_string(ClosedPort())); }, &msg),
        10061);
    EXPECT_EQ(msg, "[10061] Connection refused");
    EXPECT_FALSE(s.TimedOut());
    EXPECT_FALSE(s.Connected());
    EXPECT_FALSE(s.Busy);
}

TEST(SocketLines, ReadsLinesAndHandsThemToTheCheck)
{
    ScriptServer srv;
    std::string longLine(300, 'x');
    srv.Send("+OK one\r\ntwo\n\r\n" + longLine + "\r\n").Expect("HELLO").Line("+OK");
    srv.Start();
    Probe s;
    s.Open(srv.Address());
    EXPECT_FALSE(s.Busy);
    std::string line;
    s.ReadLine(line);
    EXPECT_EQ(line, "+OK one");
    s.ReadLine(line);
    EXPECT_EQ(line, "two");
    s.ReadLine(line);
    EXPECT_EQ(line, "");
    s.ReadLine(line);
    EXPECT_EQ(line, std::string(255, 'x'));
    s.WriteLine("HELLO");
    s.ReadLine(line);
    EXPECT_EQ(line, "+OK");
    EXPECT_EQ(s.lines,
              (std::vector<std::string>{"+OK one", "two", "", std::string(255, 'x'), "+OK"}));
    s.Disconnect();
    srv.Finish();
    EXPECT_EQ(srv.Failures(), "");
}

// A server that closes the connection is reported as such wherever the
// close is noticed: before a line, in the middle of one, inside a
// multi-line answer. The socket is closed with it.
TEST(SocketLines, PeerCloseIsConnectionClosed)
{
    struct Case {
        std::string sent;
        bool dotted;
    };
    const Case cases[] = {
        {"", false},
        {"+OK partial", false},
        {"line\r\n", true},
        {"line\r\npart", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sent);
        ScriptServer srv;
        srv.Send(c.sent).Close();
        srv.Start();
        Probe s;
        s.Open(srv.Address());
        std::string line = "old", got;
        std::string msg;
        int code = CodeOf<ESocketError>(
            [&] {
                if (c.dotted)
                    (void)s.ReadDotTerminated(got, -1);
                else
                    s.ReadLine(line);
            },
            &msg);
        EXPECT_EQ(code, msErrConnectionClosed);
        EXPECT_EQ(msg, "Connection closed by the server");
        EXPECT_TRUE(s.lines.empty()); // a partial line is never judged
        EXPECT_TRUE(s.PeerClosed());
        EXPECT_FALSE(s.Connected());
        std::vector<std::string> tail(s.events.end() - 3, s.events.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"error:Connection closed by the server",
                                                  "closing", "closed"}));
        // Nothing more can come.
        EXPECT_EQ(CodeOf<ESocketError>([&] { s.ReadLine(line); }), msErrNotConnected);
        srv.Finish();
    }
}

// DataWaiting tells whether the server has sent more than was read, without
// waiting and without taking anything.
TEST(SocketLines, DataWaiting)
{
    ScriptServer srv;
    // The answer comes only once the client has looked (and said so).
    srv.Send("220 one\r\n220 two\r\n").Expect("NOOP").Expect("LOOKED").Line("250 three");
    srv.Start();
    Probe s;
    s.Open(srv.Address());
    std::string line;
    s.ReadLine(line);
    EXPECT_TRUE(s.DataWaiting());
    s.ReadLine(line);
    EXPECT_EQ(line, "220 two");
    EXPECT_FALSE(s.DataWaiting());
    s.WriteLine("NOOP");
    EXPECT_FALSE(s.DataWaiting()); // the answer comes later
    s.WriteLine("LOOKED");
    s.ReadLine(line);
    EXPECT_EQ(line, "250 three");
    s.Disconnect();
    srv.Finish();
    EXPECT_EQ(srv.Failures(), "");
}

TEST(SocketLines, NotConnected)
{
    Probe s;
    std::string line;
    EXPECT_EQ(CodeOf<ESocketError>([&] { s.ReadLine(line); }), msErrNotConnected);
    EXPECT_EQ(CodeOf<ESocketError>([&] { s.WriteLine("QUIT"); }), msErrNotConnected);
    std::istringstream in("x");
    EXPECT_EQ(CodeOf<ESocketError>([&] { s.WriteStream(in); }), msErrNotConnected);
    EXPECT_EQ(s.events.back(), "error:You have to connect to the server first");
}

TEST(SocketLines, WriteLineRefusesLineBreaksAndNul)
{
    ScriptServer srv;
    srv.Expect("NOOP");
    srv.Start();
    Probe s;
    s.Open(srv.Address());
    for (std::string bad : {std::string("RCPT TO:<a>\r\nDATA"), std::string("A\nB"),
                            std::string("A\rB"), std::string("A\0B", 3)}) {
        EXPECT_EQ(CodeOf<ESocketError>([&] { s.WriteLine(bad); }), msErrInvalidCommand);
    }
    s.WriteLine("NOOP");
    s.Disconnect();
    srv.Finish();
    EXPECT_EQ(srv.Failures(), "");
}

TEST(SocketStream, SendsUnchangedInBlocksWithProgress)
{
    std::string text;
    for (int i = 0; i < 400; ++i)
        text += (i % 7 == 0 ? ".dot line " : "line ") + std::to_string(i) + "\r\n";
    text += ".\r\n"; // not an end marker for the writer: sent as it stands
    ScriptServer srv;
    srv.ExpectData().ExpectData();
    srv.Start();
    Probe s;
    s.Open(srv.Address());
    std::istringstream in(text);
    in.seekg(100); // the writer starts from the beginning whatever the position
    s.WriteStream(in);
    s.WriteLine("");
    s.WriteLine(".");
    s.Disconnect();
    srv.Finish();
    ASSERT_GE(srv.Data().size(), 1u);
    EXPECT_EQ(srv.Data()[0], text.substr(0, text.size() - 3));
    std::size_t blocks = (text.size() + 2046) / 2047;
    ASSERT_EQ(s.progress.size(), blocks + 1);
    EXPECT_EQ(s.progress[blocks - 1], 100);
    EXPECT_EQ(s.progress.back(), 0);
    for (std::size_t i = 1; i < blocks; ++i)
        EXPECT_GE(s.progress[i], s.progress[i - 1]);
}

// The multi-line reader gets the same result wherever the server's bytes
// are cut: inside the terminating line, inside a stuffed dot, anywhere.
TEST(SocketDotReader, EverySplitPoint)
{
    std::string wireBytes = std::string("Subject: x\r\n\r\n..leading dot\r\nmid") +
                            std::string(1, '\0') + "nul\r\n..\r\n...x\r\nend\r\n.\r\n";
    const std::string expect = "Subject: x\r\n\r\n.leading dot\r\nmid nul\r\n.\r\n..x\r\nend\r\n";
    for (std::size_t cut = 1; cut < wireBytes.size(); ++cut) {
        ScriptServer srv;
        srv.Line("+OK").SendSplit(wireBytes, {cut}).Line("+OK next");
        srv.Start();
        Probe s;
        s.Open(srv.Address());
        std::string line, got;
        s.ReadLine(line);
        s.ReadDotTerminated(got, -1);
        EXPECT_EQ(got, expect) << "cut at " << cut;
        s.ReadLine(line);
        EXPECT_EQ(line, "+OK next");
        EXPECT_TRUE(s.progress.empty());
        s.Disconnect();
        srv.Finish();
    }
}

TEST(SocketDotReader, EmptyAnswerAndProgress)
{
    ScriptServer srv;
    std::string big;
    for (int i = 0; i < 20000; ++i)
        big += "0123456789012345678901234567890123456789\r\n";
    srv.Send(".\r\n").Send(big + ".\r\n");
    srv.Start();
    Probe s;
    s.Open(srv.Address());
    std::string got;
    s.ReadDotTerminated(got, 100);
    EXPECT_EQ(got, "");
    s.ReadDotTerminated(got, static_cast<int64_t>(big.size()));
    EXPECT_EQ(got, big);
    ASSERT_FALSE(s.progress.empty());
    EXPECT_EQ(s.progress.front(), 0);
    for (int p : s.progress)
        EXPECT_EQ(p % 10, 0);
    s.Disconnect();
    srv.Finish();
}

// An answer longer than the caller allows stops at the limit: what is
// stored stays within it and the connection, out of step now, is closed.
TEST(SocketDotReader, LimitStopsTheAnswer)
{
    for (bool endless : {false, true}) {
        SCOPED_TRACE(endless);
        ScriptServer srv;
        std::string block;
        for (int i = 0; i < 100; ++i)
            block += "0123456789012345678901234567890123456789\r\n";
        if (endless)
            srv.Repeat(block, 0);
        else
            srv.Send(block + ".\r\n");
        srv.Start();
        Probe s;
        s.Open(srv.Address());
        std::string got = "kept";
        EXPECT_FALSE(s.ReadDotTerminated(got, -1, 1000));
        EXPECT_EQ(got.substr(0, 4), "kept");
        EXPECT_LE(got.size(), 1004u);
        EXPECT_FALSE(s.Connected());
        srv.Finish();
    }
    // An answer that fits exactly is whole.
    ScriptServer srv;
    srv.Send("12345678\r\n.\r\n");
    srv.Start();
    Probe s;
    s.Open(srv.Address());
    std::string got;
    EXPECT_TRUE(s.ReadDotTerminated(got, -1, 10));
    EXPECT_EQ(got, "12345678\r\n");
    EXPECT_TRUE(s.Connected());
    s.Disconnect();
    srv.Finish();
}

TEST(SocketWaits, StallEndsInTimeOut)
{
    ScriptServer srv;
    srv.Hang();
    srv.Start();
    Probe s;
    s.TimeOut = 1;
    int idles = 0;
    s.OnIdle = [&] { ++idles; };
    s.Open(srv.Address());
    std::string line;
    EXPECT_EQ(CodeOf<ETimedOutError>([&] { s.ReadLine(line); }), msErrTimedOut);
    EXPECT_GT(idles, 0); // the wait kept the hook running
    EXPECT_TRUE(s.TimedOut());
    EXPECT_FALSE(s.Connected());
    std::vector<std::string> tail(s.events.end() - 3, s.events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"error:Operation timed out", "closing", "closed"}));
    srv.Finish();
}

// The idle hook runs at least once per IdleWork bytes of work, also while
// data keeps coming (or going out) without a single wait: counted by the
// work done, whatever the time it takes. Each call records the bytes moved
// so far; between two calls no more than IdleWork and one receive (32 KiB)
// or one block of a stream (2047 bytes) went by.
TEST(SocketWaits, IdleHookRunsOncePerBlockOfWork)
{
    constexpr int64_t kReceiveBlock = 32 * 1024, kStreamBlock = 2047;
    // About 3 MB of lines, some of them starting with a dot, NUL bytes here
    // and there: the answer outgrows the first store and is kept in pieces.
    std::string text;
    for (int i = 0; text.size() < 3u * 1024 * 1024; ++i)
        text += (i % 7 == 0 ? "." : "") + std::string("line ") + std::to_string(i) +
                (i % 1000 == 0 ? std::string(1, '\0') : std::string()) + std::string(60, 'x') +
                "\r\n";
    std::string wire, expected;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t lf = text.find('\n', at) + 1;
        const std::string line = text.substr(at, lf - at);
        wire += (line[0] == '.' ? "." : "") + line;
        at = lf;
    }
    wire += ".\r\n";
    expected = text;
    std::replace(expected.begin(), expected.end(), '\0', ' ');

    struct Source : TagByteSource {
        const std::string &bytes;
        std::size_t at = 0;
        explicit Source(const std::string &b) : bytes(b) {}
        int64_t Size() override { return static_cast<int64_t>(bytes.size()); }
        void Rewind() override { at = 0; }
        std::size_t Read(char *buffer, std::size_t count) override
        {
            const std::size_t n = std::min(count, bytes.size() - at);
            std::memcpy(buffer, bytes.data() + at, n);
            at += n;
            return n;
        }
    };

    const struct Case {
        const char *what;
        int64_t step; // what may go by between two calls besides IdleWork
    } cases[] = {
        {"dot-terminated answer", kReceiveBlock},
        {"line by line", kReceiveBlock},
        {"stream sent", kStreamBlock},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const std::string what = k.what;
        ScriptServer srv;
        if (what == "stream sent")
            srv.Line("+OK").ExpectData();
        else
            srv.Line("+OK").Send(what == "line by line" ? text : wire);
        srv.Start();
        Probe s;
        std::vector<int64_t> work; // bytes moved at each call of the hook
        auto moved = [&s] { return s.BytesSent() + s.BytesReceived(); };
        s.OnIdle = [&] { work.push_back(moved()); };
        s.Open(srv.Address());
        std::string line;
        s.ReadLine(line);
        const int64_t from = 0;
        if (what == "dot-terminated answer") {
            std::string got;
            ASSERT_TRUE(s.ReadDotTerminated(got, -1));
            EXPECT_TRUE(got == expected);
        } else if (what == "line by line") {
            std::size_t lines = 0;
            while (s.BytesReceived() < static_cast<int64_t>(text.size()) + 5 ||
                   s.DataWaiting()) {
                s.ReadLine(line);
                ++lines;
            }
            EXPECT_EQ(lines, static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
        } else {
            Source source(wire);
            s.WriteStream(source);
        }
        const int64_t to = moved();
        ASSERT_GE(to - from, static_cast<int64_t>(text.size()));
        const int64_t most = static_cast<int64_t>(TagSocket::IdleWork) + k.step;
        int64_t last = from;
        for (int64_t w : work) {
            EXPECT_LE(w - last, most);
            last = w;
        }
        EXPECT_LE(to - last, most);
        EXPECT_GE(static_cast<int64_t>(work.size()), (to - from) / most);
        s.OnIdle = nullptr;
        s.Disconnect();
        srv.Finish();
        EXPECT_EQ(srv.Failures(), "");
        if (what == "stream sent") {
            ASSERT_EQ(srv.Data().size(), 1u);
            EXPECT_TRUE(srv.Data()[0] == wire.substr(0, wire.size() - 3));
        }
    }
}

// Cancel from the idle hook also ends a read whose data keeps coming.
TEST(SocketWaits, CancelWhileDataKeepsComing)
{
    ScriptServer srv;
    srv.Line("+OK").Repeat(std::string(4000, 'x') + "\r\n", 0, 1);
    srv.Start();
    Probe s;
    s.Open(srv.Address());
    std::string line, got;
    s.ReadLine(line);
    int idles = 0;
    s.OnIdle = [&] {
        if (++idles == 5)
            s.Cancel();
    };
    EXPECT_EQ(CodeOf<ECanceledError>([&] { (void)s.ReadDotTerminated(got, -1); }), msErrCanceled);
    EXPECT_EQ(idles, 5);
    EXPECT_FALSE(s.Connected());
    srv.Finish();
}

TEST(SocketWaits, CancelFromTheIdleHook)
{
    ScriptServer srv;
    srv.Hang();
    srv.Start();
    Probe s;
    s.TimeOut = 30;
    int idles = 0;
    s.OnIdle = [&] {
        if (++idles == 3)
            s.Cancel();
    };
    s.Open(srv.Address());
    std::string line;
    EXPECT_EQ(CodeOf<ECanceledError>([&] { s.ReadLine(line); }), msErrCanceled);
    EXPECT_FALSE(s.TimedOut());
    EXPECT_TRUE(s.Canceled());
    EXPECT_FALSE(s.Connected());
    std::vector<std::string> tail(s.events.end() - 4, s.events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"cancel", "closing", "closed",
                                              "error:Operation has been canceled"}));
    // A canceled socket does not connect again until its flags are reset.
    s.Connect();
    EXPECT_EQ(CodeOf<ECanceledError>([&] { s.OpenConnection(); }), msErrCanceled);
    srv.Finish();
}

TEST(SocketWaits, ErrorHandlerChangesTheText)
{
    Probe s;
    s.OnError = [](TagSocket &, std::string &m) { m = "changed: " + m; };
    std::string msg;
    EXPECT_EQ(CodeOf<ESocketError>([&] { s.Connect(); }, &msg), msErrServerRequired);
    EXPECT_EQ(msg, "changed: Server property is required");
}
