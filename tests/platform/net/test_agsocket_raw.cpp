// Raw reads of the socket layer (answers that end when the server closes).
#include "platform/net/agsocket.h"
#include "support/scriptserver.h"

#include <gtest/gtest.h>

using namespace net;

namespace {

struct RawSocket : TagSocket {
    RawSocket() { TimeOut = 5; }
    void Open(const std::string &server)
    {
        Server = server;
        Connect();
        OpenConnection();
    }
    // Everything up to the server's close.
    std::string ReadAll(std::size_t block = 32768)
    {
        std::string all;
        while (ReadAvailable(all, block)) {
        }
        return all;
    }
};

} // namespace

TEST(SocketRaw, ReadsEverythingUpToTheCloseAfterALineRead)
{
    ScriptServer srv;
    std::string body(100000, 'b');
    body[0] = '\0'; // bytes come through unchanged
    srv.Send("first\r\n").SendSplit("rest\r\n" + body, {3, 50000}).Close();
    srv.Start();
    RawSocket s;
    s.Open(srv.Address());
    std::string line;
    s.ReadLine(line);
    EXPECT_EQ(line, "first");
    EXPECT_EQ(s.ReadAll(), "rest\r\n" + body);
    EXPECT_TRUE(s.PeerClosed());
    // After the close there is nothing more, at once.
    std::string more;
    EXPECT_FALSE(s.ReadAvailable(more));
    EXPECT_EQ(more, "");
    srv.Finish();
}

TEST(SocketRaw, BlockLimitAndErrors)
{
    ScriptServer srv;
    srv.Send("0123456789").Hang();
    srv.Start();
    RawSocket s;
    s.Open(srv.Address());
    std::string got;
    ASSERT_TRUE(s.ReadAvailable(got, 4));
    EXPECT_EQ(got, "0123");
    ASSERT_TRUE(s.ReadAvailable(got, 100));
    EXPECT_EQ(got, "0123456789");
    // Nothing more arrives: the wait ends as a time-out and closes.
    s.TimeOut = 1;
    EXPECT_THROW(s.ReadAvailable(got), ETimedOutError);
    EXPECT_FALSE(s.Connected());
    EXPECT_THROW(s.ReadAvailable(got), ESocketError);
    srv.Finish();
}
