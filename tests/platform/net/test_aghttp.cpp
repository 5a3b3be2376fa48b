// The HTTP client against scripted servers on 127.0.0.1.
#include "platform/net/aghttp.h"
#include "support/netcheck.h"
#include "support/scriptserver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace net;
using testsupport::ClosedPort;
using testsupport::CodeOf;

namespace {

// The server's part of one request: the request lines, then Answer.
ScriptServer &Serve(ScriptServer &srv, const std::string &answer, bool close = true)
{
    // The five lines are those of a plain GET: request line, Host, Accept, Connection and the
    // blank line. The answer comes after them in the script, so a further header sent by the
    // client would need a further ExpectAny here.
    srv.ExpectAny().ExpectAny().ExpectAny().ExpectAny().ExpectAny().Send(answer);
    // With close false the caller can chain more steps, such as Hang, to the returned server.
    if (close)
        srv.Close();
    return srv;
}

std::string Url(const ScriptServer &srv, const std::string &path)
{
    return "http://127.0.0.1:" + std::to_string(srv.Port()) + path;
}

} // namespace

TEST(HttpUrl, AcceptedAndRefusedAddresses)
{
    struct Case {
        const char *url;
        bool ok;
        const char *host;
        int port;
        const char *path;
    } cases[] = {
        {"http://www.example.invalid/renotes/relnotes.txt", true, "www.example.invalid", 80,
         "/renotes/relnotes.txt"},
        {"HTTP://Example.invalid", true, "Example.invalid", 80, "/"},
        {"http://127.0.0.1:8080/a?b=c#frag", true, "127.0.0.1", 8080, "/a?b=c"},
        {"http://host?x=1", true, "host", 80, "/?x=1"},
        {"https://example.invalid/", false, "", 0, ""},
        {"ftp://example.invalid/", false, "", 0, ""},
        {"www.example.invalid/x", false, "", 0, ""},
        {"http://", false, "", 0, ""},
        {"http:///path", false, "", 0, ""},
        {"http://host:0/", false, "", 0, ""},
        {"http://host:65536/", false, "", 0, ""},
        {"http://host:80x/", false, "", 0, ""},
        {"http://user@host/", false, "", 0, ""},
        {"http://host/a b", false, "", 0, ""},
        {"http://host/a\r\nX-Injected: 1", false, "", 0, ""},
        {"", false, "", 0, ""},
    };
    for (const Case &c : cases) {
        TagHTTP h;
        // A valid address set first lets the refused rows show that a failed SetURL leaves the
        // former one in place.
        h.SetURL("http://old.invalid/old");
        if (c.ok) {
            h.SetURL(c.url);
            EXPECT_EQ(h.URL(), c.url);
            EXPECT_EQ(h.Host(), c.host) << c.url;
            EXPECT_EQ(h.Port(), c.port) << c.url;
            EXPECT_EQ(h.Path(), c.path) << c.url;
        } else {
            EXPECT_EQ(CodeOf<ESocketError>([&] { h.SetURL(c.url); }), msErrInvalidUrl) << c.url;
            EXPECT_EQ(h.URL(), "http://old.invalid/old");
        }
    }
    // Get without an address.
    TagHTTP none;
    EXPECT_EQ(CodeOf<ESocketError>([&] { none.Get(); }), msErrInvalidUrl);
}

TEST(HttpGet, ExactRequestAndAnAnswerWithALength)
{
    ScriptServer srv;
    Serve(srv, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 13\r\n\r\n"
               "line 1\r\nend\r\n");
    srv.Start();
    TagHTTP h;
    h.TimeOut = 5;
    std::vector<int> progress;
    h.OnProgress = [&](int32_t p) { progress.push_back(p); };
    h.SetURL(Url(srv, "/renotes/relnotes.txt"));
    h.Get();
    srv.Finish();
    EXPECT_EQ(srv.Failures(), "");
    // Host names the port because it is not the default 80. The empty last entry is the blank line
    // that ends the request.
    EXPECT_EQ(srv.Received(), (std::vector<std::string>{
                                  "GET /renotes/relnotes.txt HTTP/1.1",
                                  "Host: 127.0.0.1:" + std::to_string(srv.Port()),
                                  "Accept: */*",
                                  "Connection: close",
                                  "",
                              }));
    EXPECT_EQ(h.StatusCode(), 200);
    EXPECT_TRUE(h.Success());
    EXPECT_EQ(h.Header, (std::vector<std::string>{"HTTP/1.1 200 OK", "Content-Type: text/plain",
                                                  "Content-Length: 13"}));
    EXPECT_EQ(h.Body, "line 1\r\nend\r\n");
    // This has to be an ASSERT: calling back() on an empty vector is undefined, so the test must
    // stop here.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
}

TEST(HttpGet, StatusesAndBodiesOfEveryKind)
{
    struct Case {
        const char *name;
        std::string answer;
        // Offsets in the answer where the sending is split. In the chunked row, 40 falls inside
        // the word "chunked", 49 between the CR and LF of the first size line, 50 just before
        // "hello", 58 between the size 7 and its extension, and 70 inside ", world". The body must
        // come out the same, without sizes, extension or trailer.
        std::vector<std::size_t> cuts;
        // 0 stands for an answer without a status line: Get does not throw, but Success is false
        // and the text is not taken as a body.
        int status;
        std::string body;
    } cases[] = {
        {"not found",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nno such.\n",
         {},
         404,
         "no such.\n"},
        {"server error", "HTTP/1.0 500 Internal Server Error\r\n\r\nbroken", {}, 500, "broken"},
        {"until close", "HTTP/1.0 200 OK\n\nfirst\nsecond", {3, 20}, 200, "first\nsecond"},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5\r\nhello\r\n7;ext=1\r\n, world\r\n0\r\nX-Trailer: 1\r\n\r\n",
         {40, 49, 50, 58, 70},
         200,
         "hello, world"},
        {"chunked, upper-case hex",
         "HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\n"
         "A\r\n0123456789\r\n0\r\n\r\n",
         {},
         200,
         "0123456789"},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", {}, 204, ""},
        {"no status line", "just text\n", {}, 0, ""},
        {"header only, closed", "HTTP/1.1 200 OK\r\nX-A: 1", {}, 200, ""},
    };
    for (const Case &c : cases) {
        ScriptServer srv;
        srv.ExpectAny().ExpectAny().ExpectAny().ExpectAny().ExpectAny();
        if (c.cuts.empty())
            srv.Send(c.answer);
        else
            srv.SendSplit(c.answer, c.cuts);
        // The close is what ends a body that has neither a length nor chunks, as in the "until
        // close" and "server error" rows.
        srv.Close();
        srv.Start();
        TagHTTP h;
        h.TimeOut = 5;
        h.SetURL(Url(srv, "/x"));
        h.Get();
        EXPECT_EQ(h.StatusCode(), c.status) << c.name;
        // An error status is not an exception: 404 and 500 return normally with their body, and
        // only Success tells them from a 2xx answer.
        EXPECT_EQ(h.Success(), c.status >= 200 && c.status < 300) << c.name;
        EXPECT_EQ(h.Body, c.body) << c.name;
        srv.Finish();
    }
}

TEST(HttpGet, EndsWithTheAnswerWhenTheServerKeepsTheConnection)
{
    // Both answers mark their own end, one by a length of 4, the other by the chunk of size 0.
    for (std::string answer :
         {std::string("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody"),
          std::string(
              "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n")}) {
        // The server keeps the connection until the end of the test: a
        // download that waited for the close would end in its time-out.
        ScriptServer srv;
        Serve(srv, answer, false).Hang();
        srv.Start();
        TagHTTP h;
        h.TimeOut = 30;
        h.SetURL(Url(srv, "/keep"));
        EXPECT_NO_THROW(h.Get());
        EXPECT_EQ(h.Body, "body");
        srv.Finish();
    }
}

TEST(HttpGet, BrokenAnswersFail)
{
    // A close counts as the end of the body only if the answer promised nothing else. Here 100
    // bytes are announced and 9 come, or a chunk of hexadecimal 10, which is 16 bytes, brings 3.
    // Whole chunks without the final 0 chunk fail as well.
    struct Case {
        const char *name;
        std::string answer;
        int code; // 0: the server's line is the text
    } cases[] = {
        {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this",
         msErrConnectionClosed},
        {"chunk cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc",
         msErrConnectionClosed},
        {"no last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n",
         msErrConnectionClosed},
        {"bad chunk size",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", 0},
        {"header too long", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(70000, 'x') + "\r\n\r\n",
         msErrLineTooLong},
        {"nothing at all", "", msErrConnectionClosed},
    };
    for (const Case &c : cases) {
        ScriptServer srv;
        // Serve closes after the answer, so the short answers end in a closed connection and not
        // in a stall.
        Serve(srv, c.answer);
        srv.Start();
        TagHTTP h;
        h.TimeOut = 5;
        h.SetURL(Url(srv, "/x"));
        try {
            h.Get();
            ADD_FAILURE() << c.name << ": no error";
        } catch (const ESocketError &e) {
            EXPECT_EQ(e.Code(), c.code) << c.name;
        }
        srv.Finish();
    }
}

TEST(HttpGet, RefusedStalledAndCanceled)
{
    {
        TagHTTP h;
        h.TimeOut = 5;
        h.SetURL("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x");
        // A time-out is caught ahead of the general ESocketError, so it is reported as the wrong
        // kind of failure instead of being compared with the refusal text.
        try {
            h.Get();
            ADD_FAILURE() << "a refused connection got an answer";
        } catch (const ETimedOutError &) {
            ADD_FAILURE() << "a refused connection ended as a time-out";
        } catch (const ESocketError &e) {
            EXPECT_STREQ(e.what(), "[10061] Connection refused");
        }
    }
    {
        ScriptServer srv;
        // 3 of 10 promised bytes arrive and the connection stays open, so neither the length nor a
        // close can end Get; the time-out has to.
        Serve(srv, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", false).Hang();
        srv.Start();
        TagHTTP h;
        h.TimeOut = 1;
        h.SetURL(Url(srv, "/slow"));
        EXPECT_THROW(h.Get(), ETimedOutError);
        srv.Finish();
    }
    {
        ScriptServer srv;
        // The header never gets its blank line, so Get is still waiting when the hook cancels it.
        Serve(srv, "HTTP/1.1 200 OK\r\n", false).Hang();
        srv.Start();
        TagHTTP h;
        // The long time-out leaves room for three idle calls, so that the cancel ends the wait
        // first.
        h.TimeOut = 30;
        int idles = 0;
        h.OnIdle = [&] {
            if (++idles == 3)
                h.Cancel();
        };
        h.SetURL(Url(srv, "/x"));
        EXPECT_THROW(h.Get(), ECanceledError);
        // Exactly 3 shows that the hook is not run again once it has called Cancel.
        EXPECT_EQ(idles, 3);
        srv.Finish();
    }
}
