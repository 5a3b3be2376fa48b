// The session base: connect then log in, log out then disconnect, and the
// busy guard.
#include "mail/msmb.h"
#include "support/netcheck.h"
#include "support/scriptserver.h"

#include <gtest/gtest.h>

using namespace ms;
using namespace net;
using testsupport::CodeOf;

namespace {

// A line protocol that logs in by reading the greeting and logs out with
// "QUIT"; replies starting with "-" are rejected.
struct Client : TmsMailBase {
    std::vector<std::string> events;
    int logins = 0;
    Client()
    {
        ServiceName = "pop3";
        TimeOut = 5;
        OnOpen = [this](TagSocket &) { events.push_back("open"); };
        OnClosing = [this](TagSocket &) { events.push_back("closing"); };
        OnClosed = [this](TagSocket &) { events.push_back("closed"); };
        OnError = [this](TagSocket &, std::string &m) { events.push_back("error:" + m); };
    }
    void CheckResponse(const std::string &l) override
    {
        if (l.empty() || l[0] == '-')
            ReplyError(l);
    }
    void Login() override
    {
        TBusyGuard guard(*this);
        OpenConnection();
        std::string l;
        ReadLine(l);
        ++logins;
    }
    void Logout() override
    {
        TBusyGuard guard(*this);
        WriteLine("QUIT");
        std::string l;
        ReadLine(l);
    }
    // A step that runs an event handler inside its guard.
    void Step(const std::function<void()> &inside)
    {
        TBusyGuard guard(*this);
        inside();
    }
};

} // namespace

TEST(MailBase, SessionOpensOnceAndClosesWithLogout)
{
    ScriptServer srv;
    srv.Line("+OK hello").Expect("QUIT").Line("+OK bye");
    srv.Start();
    Client c;
    c.Server = srv.Address();
    c.OpenSession();
    c.OpenSession(); // already connected: nothing
    EXPECT_EQ(c.logins, 1);
    EXPECT_TRUE(c.Connected());
    EXPECT_FALSE(c.Busy);
    c.CloseSession();
    EXPECT_FALSE(c.Connected());
    c.CloseSession(); // not connected: nothing
    EXPECT_EQ(c.events, (std::vector<std::string>{"open", "closing", "closed"}));
    srv.Finish();
    EXPECT_EQ(srv.Failures(), "");
    EXPECT_EQ(srv.Connections(), 1);
}

TEST(MailBase, FailedLogoutStillDisconnects)
{
    ScriptServer srv;
    srv.Line("+OK hello").Expect("QUIT").Line("-ERR no");
    srv.Start();
    Client c;
    c.Server = srv.Address();
    c.OpenSession();
    std::string msg;
    EXPECT_EQ(CodeOf<ESocketError>([&] { c.CloseSession(); }, &msg), 0);
    EXPECT_EQ(msg, "-ERR no");
    EXPECT_FALSE(c.Connected());
    EXPECT_FALSE(c.Busy);
    srv.Finish();
    EXPECT_EQ(srv.Failures(), "");
}

TEST(MailBase, BusyGuardRefusesASecondCommand)
{
    ScriptServer srv;
    srv.Line("+OK hello").Expect("QUIT").Line("+OK bye");
    srv.Start();
    Client c;
    c.Server = srv.Address();
    c.OpenSession();
    std::string msg;
    c.Step([&] { EXPECT_EQ(CodeOf<ESocketError>([&] { c.Logout(); }, &msg), msErrServerBusy); });
    EXPECT_EQ(msg, "Server is busy");
    EXPECT_FALSE(c.Busy);
    EXPECT_EQ(c.events.back(), "error:Server is busy");
    // A failing step clears Busy too.
    EXPECT_THROW(c.Step([] { throw std::runtime_error("x"); }), std::runtime_error);
    EXPECT_FALSE(c.Busy);
    c.CloseSession();
    srv.Finish();
    EXPECT_EQ(srv.Failures(), "");
}

TEST(MailBase, ServerClosingAfterGreetingFailsTheNextCommand)
{
    ScriptServer srv;
    srv.Line("+OK hello").Close();
    srv.Start();
    Client c;
    c.Server = srv.Address();
    c.OpenSession();
    srv.Finish();
    // QUIT may still go out; its reply never comes.
    EXPECT_THROW(c.CloseSession(), ENetError);
    EXPECT_FALSE(c.Connected());
}
