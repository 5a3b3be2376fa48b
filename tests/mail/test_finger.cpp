// The finger client against scripted servers on 127.0.0.1.
#include "mail/finger.h"
#include "support/scriptserver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace ms;
using namespace net;

using namespace std::string_literals;

namespace {

// Stands in for the window that shows the answer. It starts read-only, so a test can tell whether
// the client unlocked it for the text and locked it again afterwards.
struct StringTerminal : TFingerTerminal {
    std::string text;
    bool readOnly = true;
    // One entry for each AddText call, taken before the text is added.
    std::vector<bool> writableWhileAdding;
    bool ReadOnly() const override { return readOnly; }
    void SetReadOnly(bool on) override { readOnly = on; }
    void AddText(const std::string &t) override
    {
        writableWhileAdding.push_back(!readOnly);
        text += t;
    }
};

// A finger client with a record of its events.
struct Probe {
    TFinger f;
    StringTerminal term;
    std::vector<std::string> events;
    // The handlers keep a pointer to this Probe, so a Probe must stay where it was built and not
    // be copied or moved.
    Probe()
    {
        f.TimeOut = 5;
        f.Terminal = &term;
        // Makes one handler per event name. It keeps only the pointer, which is enough because the
        // names are string literals and outlive the client.
        auto note = [this](const char *what) {
            return [this, what](TFinger &) { events.push_back(what); };
        };
        f.OnConnecting = note("connecting");
        f.OnSending = note("sending");
        f.OnReceiving = note("receiving");
        f.OnClosed = note("closed");
        f.OnCanceled = note("canceled");
        f.OnError = note("error");
    }
    void Query(const std::string &user, uint16_t port)
    {
        f.Port = port;
        f.SetQuery(user + "@127.0.0.1");
    }
};

// What Execute raised: "finger:<text>", "socket:<text>" or "" when nothing.
std::string Query(TFinger &f)
{
    // The two exception classes are unrelated, so each handler catches just its own kind and the
    // prefix tells which one it was. Any other exception passes through and fails the test.
    try {
        f.Execute();
    } catch (const EFingerSocketError &e) {
        return std::string("socket:") + e.what();
    } catch (const EFingerError &e) {
        return std::string("finger:") + e.what();
    }
    return "";
}

// A listening socket on 127.0.0.1 that accepts nothing; once its queue is
// full, further connects hang unanswered.
struct SilentListener {
    int fd = -1;
    std::vector<int> fillers;
    uint16_t port = 0;
    SilentListener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, which lets the system pick a free one;
        // getsockname then puts the chosen port into the same structure, and the connects below
        // use it.
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        ::listen(fd, 0);
        socklen_t len = sizeof sa;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
        port = ntohs(sa.sin_port);
        // Fill the accept queue: it is full once one of them is through.
        std::vector<pollfd> polls;
        // The sockets are non-blocking because a blocking connect to a full queue would hang this
        // constructor. More connections are tried than the queue is meant to hold, and the ones
        // left over simply stay pending.
        for (int i = 0; i < 3; ++i) {
            int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
            fillers.push_back(c);
            // A non-blocking connect reports its completion by the socket becoming writable.
            polls.push_back({c, POLLOUT, 0});
        }
        // Returns as soon as one socket is ready, without waiting for the others, which may never
        // be answered.
        const int ready = ::poll(polls.data(), polls.size(), 30000);
        // An EXPECT is used because the ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_GT(ready, 0) << "no connection came through to fill the queue";
    }
    ~SilentListener()
    {
        for (int c : fillers)
            ::close(c);
        ::close(fd);
    }
};

// A server that reads the query line, sends Bytes and resets the connection.
struct ResettingServer {
    int fd = -1;
    uint16_t port = 0;
    std::thread t;
    explicit ResettingServer(std::string bytes)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        ::listen(fd, 1);
        socklen_t len = sizeof sa;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
        port = ntohs(sa.sin_port);
        // Started last, when the socket already listens and the port is known. A client may
        // connect before accept runs, since the system queues the connection. The bytes are copied
        // into the thread, so the constructor's argument may go away.
        t = std::thread([this, bytes] {
            int c = ::accept(fd, nullptr, nullptr);
            if (c < 0)
                return;
            char buf[256];
            (void)::recv(c, buf, sizeof buf, 0);
            // What is sent before the reset is read before the reset is
            // seen, however late the client comes to read.
            (void)::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            // Lingering switched on with a time of zero makes close drop the connection with a
            // reset instead of the normal end of stream, which the client would take for a
            // complete answer.
            linger l{1, 0};
            ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            ::close(c);
        });
    }
    ~ResettingServer()
    {
        // The thread still uses fd, so it is joined before the socket is closed. The join waits
        // for accept to return, so a test that creates this server has to connect to it once.
        t.join();
        ::close(fd);
    }
};

} // namespace

TEST(FingerQuery, SplitsAtTheFirstAtSign)
{
    struct Case {
        const char *query;
        const char *user, *host;
    } cases[] = {
        {"ann@example.org", "ann", "example.org"},
        {"@example.org", "", "example.org"},
        {"ann@b@c", "ann", "b@c"},
        {"ann@", "ann", ""},
    };
    // SetQuery alone fills all three values; no connection is needed. In "ann@b@c" the second sign
    // stays in the host part.
    for (const Case &c : cases) {
        TFinger f;
        f.SetQuery(c.query);
        EXPECT_EQ(f.Query(), c.query);
        EXPECT_EQ(f.User(), c.user) << c.query;
        EXPECT_EQ(f.Host(), c.host) << c.query;
    }
}

TEST(FingerQuery, RefusesNoAtSignAndLineBreaksBeforeAnyTraffic)
{
    // The length 8 is given because a plain literal would end at the NUL, leaving "a", which would
    // be refused for having no '@' and would not test the NUL at all.
    for (std::string bad : {std::string("ann"), std::string(""), std::string("ann\r\nroot@host"),
                            std::string("ann@host\n"), std::string("a\0b@host", 8)}) {
        Probe p;
        // A good query comes first, so the checks below can show that a refused one leaves the
        // earlier query and user in place.
        p.f.SetQuery("old@127.0.0.1");
        try {
            p.f.SetQuery(bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const EFingerError &e) {
            EXPECT_STREQ(e.what(), "Invalid query string format.\r\nValid format is user@domain");
        }
        // A refusal both fires OnError once and throws.
        EXPECT_EQ(p.events, std::vector<std::string>{"error"});
        EXPECT_EQ(p.f.Query(), "old@127.0.0.1");
        EXPECT_EQ(p.f.User(), "old");
    }
}

TEST(FingerAnswer, ShownAsTextAsItArrives)
{
    ScriptServer srv;
    srv.Expect("ann")
        .SendSplit("Login: ann\t\tName: Ann\r\nPlan:\r\n\x1b[2Jbell\x07 del\x7f nul\0 caf\xe9\r\n"
                   "no end"s,
                   {5, 30})
        .Close();
    srv.Start();
    Probe p;
    p.Query("ann", srv.Port());
    EXPECT_EQ(Query(p.f), "");
    // CR, ESC, BEL, DEL and NUL are dropped one by one, while tabs, LF and the byte 0xE9 stay. Of
    // the sequence ESC "[2J" only the ESC goes, so "[2J" is shown as ordinary text.
    EXPECT_EQ(p.term.text, "Login: ann\t\tName: Ann\nPlan:\n[2Jbell del nul caf\xe9\nno end");
    EXPECT_EQ(p.events, (std::vector<std::string>{"connecting", "sending", "receiving", "closed"}));
    // Writable while the answer comes in, read-only again afterwards.
    EXPECT_TRUE(p.term.readOnly);
    // The text compared above proves that AddText was called, so this loop has entries to check.
    for (bool w : p.term.writableWhileAdding)
        EXPECT_TRUE(w);
    EXPECT_FALSE(p.f.Connected());
    srv.Finish();
    EXPECT_EQ(srv.Failures(), "");
}

TEST(FingerAnswer, EmptyUserAsksForTheUserListAndEmptyAnswer)
{
    ScriptServer srv;
    srv.Expect("").Close();
    srv.Start();
    Probe p;
    p.Query("", srv.Port());
    EXPECT_EQ(Query(p.f), "");
    EXPECT_EQ(p.term.text, "");
    EXPECT_EQ(p.events.back(), "closed");
    srv.Finish();
    EXPECT_EQ(srv.Failures(), "");
}

TEST(FingerAnswer, AtMost64KiBIsShown)
{
    ScriptServer srv;
    std::string big;
    for (int i = 0; big.size() < 200000; ++i)
        big += "line " + std::to_string(i) + "\r\n";
    // The server keeps the connection open after sending, so the client has to stop by itself at
    // the limit instead of waiting for the end.
    srv.Expect("big").Send(big).Hang();
    srv.Start();
    Probe p;
    p.Query("big", srv.Port());
    EXPECT_EQ(Query(p.f), "");
    EXPECT_EQ(p.term.text.size(), TFinger::kMaxAnswer);
    // The CRs are taken out before the cut, because the limit counts the characters shown and not
    // the bytes received.
    std::string expected;
    for (char c : big)
        if (c != '\r')
            expected += c;
    EXPECT_EQ(p.term.text, expected.substr(0, TFinger::kMaxAnswer));
    EXPECT_EQ(p.events.back(), "closed");
    srv.Finish();
}

TEST(FingerAnswer, TerminalMayBeEmptyAndEarlierTextStays)
{
    ScriptServer srv;
    srv.Expect("x").Send("one\r\n").Close().Accept().Expect("y").Send("two\r\n").Close();
    srv.Start();
    Probe p;
    p.Query("x", srv.Port());
    EXPECT_EQ(Query(p.f), "");
    // The same client is used again for a second connection, and its text is added behind the
    // first answer.
    p.Query("y", srv.Port());
    EXPECT_EQ(Query(p.f), "");
    EXPECT_EQ(p.term.text, "one\ntwo\n");
    p.f.Terminal = nullptr;
    srv.Finish();
}

TEST(FingerTimeOut, NoAnswerAndAnAnswerThatNeverEnds)
{
    {
        ScriptServer srv;
        srv.Expect("slow").Hang();
        srv.Start();
        Probe p;
        p.f.TimeOut = 1;
        p.Query("slow", srv.Port());
        EXPECT_EQ(Query(p.f), "finger:Operation timed out");
        EXPECT_EQ(p.events.back(), "error");
        EXPECT_FALSE(p.f.Connected());
        srv.Finish();
    }
    {
        // The whole answer must come within TimeOut of its first byte: an
        // answer that never ends is given up while it still comes (the
        // server drips until the client closes, or for a minute, which only
        // a client that waits for each part anew would see); what came
        // stays.
        ScriptServer srv;
        // Raised so that the server does not give up before a client that reads on for too long
        // has been noticed.
        srv.WaitLimitMs = 60000;
        srv.Expect("drip").Repeat("part\n", 0, 200);
        srv.Start();
        Probe p;
        p.f.TimeOut = 1;
        p.Query("drip", srv.Port());
        EXPECT_EQ(Query(p.f), "finger:Operation timed out");
        // The script has to be over before its counter is read.
        srv.Finish();
        // Five is the length of "part\n", so the limit is 150 parts.
        EXPECT_LT(srv.Repeated(), int64_t{5} * 150) << "the answer was read until the server gave up";
        EXPECT_GE(p.term.text.size(), 5u);
        EXPECT_EQ(p.term.text.substr(0, 5), "part\n");
        EXPECT_TRUE(p.term.readOnly);
        srv.Finish();
    }
}

TEST(FingerTimeOut, ConnectThatHangsAndRefusedConnection)
{
    {
        SilentListener l;
        Probe p;
        p.f.TimeOut = 1;
        p.Query("ann", l.port);
        EXPECT_EQ(Query(p.f), "finger:Operation timed out");
        // No "sending" appears, because the connection never came about.
        EXPECT_EQ(p.events, (std::vector<std::string>{"connecting", "error"}));
    }
    {
        // Nothing listens: a refused connection says so at once.
        uint16_t port;
        {
            // This listener lives only for the inner block: it supplies a port number that was
            // free a moment ago, and closing it makes the next connect refused instead of pending.
            SilentListener l;
            port = l.port;
        }
        Probe p;
        p.Query("ann", port);
        EXPECT_EQ(Query(p.f), "socket:WinSock Error No. 10061");
    }
}

TEST(FingerCancel, InEachPhase)
{
    // Connecting: the connect hangs until Cancel.
    {
        SilentListener l;
        Probe p;
        int idles = 0;
        // OnIdle runs while the client waits, so cancelling at the third call makes sure that the
        // wait is already under way.
        p.f.OnIdle = [&] {
            if (++idles == 3)
                p.f.Cancel();
        };
        p.Query("ann", l.port);
        EXPECT_EQ(Query(p.f), "finger:Operation canceled");
        EXPECT_EQ(p.events, (std::vector<std::string>{"connecting", "canceled"}));
    }
    // Sending.
    {
        ScriptServer srv;
        srv.Stall(500);
        srv.Start();
        Probe p;
        // This replaces the handler that records "sending", which is why that event is not in the
        // expected list although it was fired.
        p.f.OnSending = [&](TFinger &f) { f.Cancel(); };
        p.Query("ann", srv.Port());
        EXPECT_EQ(Query(p.f), "finger:Operation canceled");
        EXPECT_EQ(p.events, (std::vector<std::string>{"connecting", "canceled"}));
        srv.Finish();
    }
    // Receiving, before the answer and in the middle of it.
    for (bool partial : {false, true}) {
        ScriptServer srv;
        srv.Expect("ann");
        if (partial)
            srv.Send("half\n");
        srv.Hang();
        srv.Start();
        Probe p;
        int idles = 0;
        // By the third idle call the partial answer has been shown, and the cancel must not take
        // it away again.
        p.f.OnIdle = [&] {
            if (++idles == 3)
                p.f.Cancel();
        };
        p.Query("ann", srv.Port());
        EXPECT_EQ(Query(p.f), "finger:Operation canceled");
        EXPECT_EQ(p.events.back(), "canceled");
        // A cancel is reported by OnCanceled alone.
        EXPECT_EQ(std::count(p.events.begin(), p.events.end(), "error"), 0);
        EXPECT_EQ(p.term.text, partial ? "half\n" : "");
        EXPECT_FALSE(p.f.Connected());
        srv.Finish();
    }
    // A cancel before the query is forgotten by the next one.
    {
        ScriptServer srv;
        srv.Expect("ann").Send("ok\n").Close();
        srv.Start();
        Probe p;
        p.f.Cancel();
        p.Query("ann", srv.Port());
        EXPECT_EQ(Query(p.f), "");
        EXPECT_EQ(p.term.text, "ok\n");
        srv.Finish();
    }
}

TEST(FingerErrors, LookupFailuresAndAResetConnection)
{
    // A host part that names a port, or none at all, is no host.
    for (const char *query : {"ann@127.0.0.1:25", "ann@"}) {
        Probe p;
        p.f.SetQuery(query);
        EXPECT_EQ(Query(p.f), "socket:WinSock Error No. 11001") << query;
        EXPECT_EQ(p.events, (std::vector<std::string>{"connecting", "error"}));
    }
    // The server resets the connection in the middle of the answer.
    ResettingServer srv("some text\r\n");
    Probe p;
    p.Query("ann", srv.port);
    EXPECT_EQ(Query(p.f), "socket:WinSock Error No. 10054");
    EXPECT_EQ(p.events.back(), "error");
    // What arrived before the reset stays on the terminal.
    EXPECT_EQ(p.term.text, "some text\n");
}

TEST(FingerErrors, SocketLayerErrorsByPhase)
{
    // Translate is called directly with hand-made exceptions, so each combination of phase, error
    // and cancel flag can be checked without a server. The lookup phase has its own wording:
    // "Operation canceled." with a full stop and "Timed Out".
    struct Case {
        bool lookup;
        int kind; // 0 cancel, 1 time-out, 2 socket error
        int code;
        // Whether a cancel had been asked for. It outweighs the kind of the exception: a time-out
        // with this flag set gives the cancel text and fires no error.
        bool canceled;
        // Tells the socket class from the plain one. An unresolved host is the exception among the
        // socket errors here: it has its own text and no error number.
        bool socketError;
        const char *text;
        bool fireError;
    } cases[] = {
        {true, 0, msErrCanceled, false, false, "Operation canceled.", false},
        {false, 0, msErrCanceled, false, false, "Operation canceled", false},
        {true, 1, msErrTimedOut, false, false, "Timed Out", true},
        {false, 1, msErrTimedOut, false, false, "Operation timed out", true},
        {true, 2, 11001, false, true, "WinSock Error No. 11001", true},
        {true, 2, msErrResolveHost, false, false, "Error resolving remote host", true},
        {false, 2, 10054, false, true, "WinSock Error No. 10054", true},
        // A cancel that shows only as the lost socket is a cancel.
        {false, 2, msErrNotConnected, true, false, "Operation canceled", false},
        {true, 1, msErrTimedOut, true, false, "Operation canceled.", false},
    };
    for (const Case &c : cases) {
        TFinger::TFailure f;
        if (c.kind == 0)
            f = TFinger::Translate(c.lookup, ECanceledError(c.code), c.canceled);
        else if (c.kind == 1)
            f = TFinger::Translate(c.lookup, ETimedOutError(c.code), c.canceled);
        else
            f = TFinger::Translate(c.lookup, ESocketError(c.code), c.canceled);
        EXPECT_EQ(f.SocketError, c.socketError) << c.text;
        EXPECT_EQ(f.Text, c.text);
        EXPECT_EQ(f.FireError, c.fireError) << c.text;
    }
}

// The relations are checked when the test is compiled. A handler for the mail clients'
// ESocketError therefore does not catch finger errors.
TEST(FingerErrors, ClassesAreTheirOwn)
{
    // Neither is a socket error of the mail clients, nor one the other.
    static_assert(!std::is_base_of_v<ESocketError, EFingerSocketError>);
    static_assert(!std::is_base_of_v<ESocketError, EFingerError>);
    static_assert(!std::is_base_of_v<EFingerError, EFingerSocketError>);
    // The Query helper above depends on this: its handler for the socket class comes first and
    // would otherwise catch the plain errors too.
    static_assert(!std::is_base_of_v<EFingerSocketError, EFingerError>);
    SUCCEED();
}
