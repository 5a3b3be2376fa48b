// The SMTP client against scripted servers on 127.0.0.1.
#include "mail/mssmtp.h"
#include "support/netcheck.h"
#include "support/scriptserver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <unistd.h>

using namespace ms;
using namespace net;
using testsupport::CodeOf;

namespace fs = std::filesystem;

namespace {

// Every test gets a temporary folder of its own, so that a file the client
// leaves behind is seen.
class Smtp : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "smtptest.XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        oldTmp_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        ::setenv("TMPDIR", dir_.c_str(), 1);
    }
    void TearDown() override
    {
        if (oldTmp_.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", oldTmp_.c_str(), 1);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    int TempFiles() const
    {
        int n = 0;
        for ([[maybe_unused]] auto &e : fs::directory_iterator(dir_))
            ++n;
        return n;
    }

    fs::path dir_;
    std::string oldTmp_;
};

struct Client : TmsSMTP {
    std::vector<std::string> events;
    std::vector<int> progress;
    std::string written; // the mail text as it stood in the temporary file
    TmsMessage message;

    explicit Client(const ScriptServer &srv)
    {
        Server = srv.Address();
        TimeOut = 5;
        message.Sender().SetAddress("ann@example.org");
        message.Sender().SetName("Ann Example");
        message.Recipients().AddAddress("bob@example.org", "Bob");
        message.Recipients().AddAddress("carl@example.org", "");
        message.CC().AddAddress("dora@example.org", "");
        message.BCC().AddAddress("eve@example.org", "");
        message.SetSubject("Hello");
        message.Body().push_back("First line");
        message.Body().push_back(".a line that begins with a dot");
        SetMailMessage(&message);
        auto note = [this](const char *name) {
            return [this, name](TagSocket &) { events.push_back(name); };
        };
        OnOpen = note("open");
        OnPrepare = note("prepare");
        OnSending = [this](TagSocket &) {
            events.push_back("sending");
            TempStream->SetPosition(0);
            written = TempStream->ReadRest();
        };
        OnMailSent = note("mailsent");
        OnClosing = note("closing");
        OnClosed = note("closed");
        OnCancel = note("cancel");
        OnError = [this](TagSocket &, std::string &m) { events.push_back("error:" + m); };
        OnProgress = [this](TagSocket &, int32_t p) { progress.push_back(p); };
    }
};

// Greeting and HELO as the client says it.
void Hello(ScriptServer &srv, const std::string &host)
{
    srv.Line("220 mx.example.org ESMTP").Expect("HELO " + host).Line("250 mx.example.org");
}

std::string LocalName()
{
    // What Connect reports as LocalHostName for a dotted Server.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) == 0 && name[0])
        return name;
    return "127.0.0.1";
}

} // namespace

// The exchange of a successful send: greeting, HELO with this machine's
// name, MAIL, RCPT for To then CC then BCC, DATA, the file's bytes exactly,
// ".", QUIT; events in order; the temporary file is gone.
TEST_F(Smtp, GoldenTranscript)
{
    ScriptServer srv;
    Hello(srv, LocalName());
    srv.Expect("MAIL FROM:<ann@example.org>").Line("250 2.1.0 Ok");
    srv.Expect("RCPT TO:<bob@example.org>").Line("250 2.1.5 Ok");
    srv.Expect("RCPT TO:<carl@example.org>").Line("250 2.1.5 Ok");
    srv.Expect("RCPT TO:<dora@example.org>").Line("250 2.1.5 Ok");
    srv.Expect("RCPT TO:<eve@example.org>").Line("250 2.1.5 Ok");
    srv.Expect("DATA").Line("354 End data with <CR><LF>.<CR><LF>");
    srv.ExpectData().Line("250 2.0.0 Ok: queued as 1234");
    srv.Expect("QUIT").Line("221 2.0.0 Bye");
    srv.Start();

    Client c(srv);
    c.SendMail();
    srv.Finish();
    EXPECT_EQ(srv.Failures(), "");
    EXPECT_EQ(c.LocalHostName, LocalName());
    EXPECT_EQ(c.events, (std::vector<std::string>{"open", "prepare", "sending", "mailsent",
                                                  "closing", "closed"}));
    ASSERT_EQ(srv.Data().size(), 1u);
    ASSERT_FALSE(c.written.empty());
    EXPECT_EQ(srv.Data()[0], c.written); // unchanged, no extra line before "."
    EXPECT_NE(c.written.find("\r\n..a line that begins with a dot\r\n"), std::string::npos);
    // BCC goes into the envelope only.
    EXPECT_EQ(c.written.find("eve@example.org"), std::string::npos);
    ASSERT_FALSE(c.progress.empty());
    EXPECT_EQ(c.progress.back(), 0);
    EXPECT_EQ(c.progress[c.progress.size() - 2], 100);
    EXPECT_EQ(c.LastResponse, "221 2.0.0 Bye");
    EXPECT_FALSE(c.Connected());
    EXPECT_FALSE(c.TempStream);
    EXPECT_EQ(TempFiles(), 0);
}

// Multi-line replies are judged by their final line; a large message goes
// in many blocks with progress rising to 100.
TEST_F(Smtp, MultiLineRepliesAndLargeData)
{
    ScriptServer srv;
    srv.Line("220-mx.example.org").Line("220-second line").Line("220 ready");
    srv.Expect("HELO " + LocalName())
        .Line("250-mx.example.org")
        .Line("250-PIPELINING")
        .Line("250 8BITMIME");
    srv.Expect("MAIL FROM:<ann@example.org>").Line("250 Ok");
    srv.Expect("RCPT TO:<bob@example.org>").Line("250-first part").Line("250 Ok after all");
    srv.Expect("DATA").Line("354 go");
    srv.ExpectData().Line("250 Ok");
    srv.Expect("QUIT").Line("221 Bye");
    srv.Start();

    Client c(srv);
    c.message.Recipients().Clear();
    c.message.CC().Clear();
    c.message.BCC().Clear();
    c.message.Recipients().AddAddress("bob@example.org", "");
    for (int i = 0; i < 2000; ++i)
        c.message.Body().push_back("Line " + std::to_string(i) +
                                   " of a longer message body, long enough to fill blocks");
    c.SendMail();
    srv.Finish();
    EXPECT_EQ(srv.Failures(), "");
    ASSERT_EQ(srv.Data().size(), 1u);
    EXPECT_EQ(srv.Data()[0], c.written);
    EXPECT_GT(c.progress.size(), 40u);
    for (std::size_t i = 1; i + 1 < c.progress.size(); ++i)
        EXPECT_LE(c.progress[i - 1], c.progress[i]);
    EXPECT_EQ(c.progress[c.progress.size() - 2], 100);
    EXPECT_EQ(c.progress.back(), 0);
}

// The reply check: which lines pass as the final line of a positive reply
// and of the answer to DATA, which are rejected, and that a rejection
// during the HELO step raises without OnError. An empty line and a line
// holding NUL are rejected with a readable text.
TEST_F(Smtp, ReplyCheckTable)
{
    const std::string empty = ErrorText(msErrEmptyReply);
    struct Case {
        std::string line;
        bool positive, startData;
        std::string text; // the error's text when rejected; empty: the line itself
        int code = 0;
    } cases[] = {
        {"250 Ok", true, false, ""},
        {"250 ", true, false, ""},
        {"250", true, false, ""}, // a code alone is a complete reply
        {"2xx whatever", true, false, ""},
        {"221 Bye", true, false, ""},
        {"354 go ahead", false, true, ""},
        {"354", false, true, ""},
        {"354x", false, true, ""},
        {"3540", false, true, ""},
        {"550-continued", true, true, ""},
        {"421-closing", true, true, ""},
        {"25", false, false, ""},
        {"2a5", false, false, ""},
        {"", false, false, empty, msErrEmptyReply},
        {"550 no such user", false, false, ""},
        {"451 try later", false, false, ""},
        {"334 VXNlcm5hbWU6", false, false, ""},
        {"  250 Ok", false, false, ""},
        {"550 -x", false, false, ""},
        {std::string("550 a\0b", 7), false, false, "550 a b"},
    };
    for (const auto &tc : cases) {
        for (auto expected : {TmsSMTP::TReply::Positive, TmsSMTP::TReply::StartData}) {
            bool accepted = expected == TmsSMTP::TReply::Positive ? tc.positive : tc.startData;
            for (bool helo : {false, true}) {
                SCOPED_TRACE("'" + tc.line + "'" + (helo ? " in HELO" : "") +
                             (expected == TmsSMTP::TReply::StartData ? " after DATA" : ""));
                TmsSMTP c;
                std::vector<std::string> errors;
                c.OnError = [&](TagSocket &, std::string &m) { errors.push_back(m); };
                c.InHelo = helo;
                c.ExpectedReply = expected;
                std::string msg;
                int code = CodeOf<ESocketError>([&] { c.CheckResponse(tc.line); }, &msg);
                if (accepted) {
                    EXPECT_EQ(code, -1);
                    EXPECT_TRUE(errors.empty());
                } else {
                    EXPECT_EQ(code, tc.code);
                    EXPECT_EQ(msg, tc.text.empty() ? tc.line : tc.text);
                    EXPECT_EQ(errors.size(), helo ? 0u : 1u);
                }
            }
        }
    }
}

// The error handler may rewrite the text the exception carries.
TEST_F(Smtp, ErrorHandlerChangesTheText)
{
    TmsSMTP c;
    c.OnError = [](TagSocket &, std::string &m) { m = "changed: " + m; };
    std::string msg;
    EXPECT_EQ(CodeOf<ESocketError>([&] { c.CheckResponse("550 no"); }, &msg), 0);
    EXPECT_EQ(msg, "changed: 550 no");
}

// A refused HELO with the machine's name is followed by a bare HELO and no
// error event; a refused bare HELO fails the send, and QUIT still follows.
TEST_F(Smtp, HeloFallback)
{
    {
        ScriptServer srv;
        srv.Line("220 hi")
            .Expect("HELO " + LocalName())
            .Line("501 5.5.2 bad name")
            .Expect("HELO")
            .Line("250 ok");
        srv.Expect("MAIL FROM:<ann@example.org>").Line("250 Ok");
        for (const char *a : {"bob", "carl", "dora", "eve"})
            srv.Expect(std::string("RCPT TO:<") + a + "@example.org>").Line("250 Ok");
        srv.Expect("DATA").Line("354 go").ExpectData().Line("250 Ok").Expect("QUIT").Line(
            "221 Bye");
        srv.Start();
        Client c(srv);
        c.SendMail();
        srv.Finish();
        EXPECT_EQ(srv.Failures(), "");
        EXPECT_EQ(c.events, (std::vector<std::string>{"open", "prepare", "sending", "mailsent",
                                                      "closing", "closed"}));
        EXPECT_FALSE(c.InHelo);
    }
    {
        ScriptServer srv;
        srv.Line("220 hi")
            .Expect("HELO " + LocalName())
            .Line("501 bad name")
            .Expect("HELO")
            .Line("501 still bad");
        srv.Expect("QUIT").Line("221 Bye");
        srv.Start();
        Client c(srv);
        std::string msg;
        EXPECT_EQ(CodeOf<ESocketError>([&] { c.SendMail(); }, &msg), 0);
        srv.Finish();
        EXPECT_EQ(srv.Failures(), "");
        EXPECT_EQ(msg, "501 still bad");
        EXPECT_EQ(c.events, (std::vector<std::string>{"open", "error:501 still bad", "mailsent",
                                                      "closing", "closed"}));
        EXPECT_FALSE(c.InHelo);
    }
}

// A time-out during the HELO step closes the connection; the bare HELO
// then fails with 57008 and no QUIT can follow.
TEST_F(Smtp, TimeOutDuringHelo)
{
    ScriptServer srv;
    srv.Line("220 hi").Expect("HELO " + LocalName()).Hang();
    srv.Start();
    Client c(srv);
    c.TimeOut = 1;
    EXPECT_EQ(CodeOf<ESocketError>([&] { c.SendMail(); }), msErrNotConnected);
    srv.Finish();
    EXPECT_EQ(c.events,
              (std::vector<std::string>{"open", "error:Operation timed out", "closing", "closed",
                                        "error:You have to connect to the server first"}));
    EXPECT_EQ(TempFiles(), 0);
}

// A rejection at every stage: the server's line is the error, OnError fires
// once with it, QUIT still ends the session (the server drops the
// transaction) and no temporary file is left.
TEST_F(Smtp, RejectionsAtEveryStage)
{
    enum Stage { Greeting, Mail, Rcpt, Data, Dot };
    struct Case {
        Stage stage;
        std::string reply;
        std::vector<std::string> events;
    } cases[] = {
        {Greeting, "554 go away", {"open", "error:554 go away", "mailsent", "closing", "closed"}},
        {Mail,
         "553 sender refused",
         {"open", "prepare", "sending", "error:553 sender refused", "mailsent", "closing",
          "closed"}},
        {Rcpt,
         "550 5.1.1 no such user",
         {"open", "prepare", "sending", "error:550 5.1.1 no such user", "mailsent", "closing",
          "closed"}},
        {Data,
         "554 no valid recipients",
         {"open", "prepare", "sending", "error:554 no valid recipients", "mailsent", "closing",
          "closed"}},
        {Dot,
         "552 too big",
         {"open", "prepare", "sending", "error:552 too big", "mailsent", "closing", "closed"}},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.reply);
        ScriptServer srv;
        if (tc.stage == Greeting) {
            srv.Line(tc.reply);
        } else {
            Hello(srv, LocalName());
            srv.Expect("MAIL FROM:<ann@example.org>").Line(tc.stage == Mail ? tc.reply : "250 Ok");
            if (tc.stage > Mail) {
                srv.Expect("RCPT TO:<bob@example.org>").Line("250 Ok");
                srv.Expect("RCPT TO:<carl@example.org>")
                    .Line(tc.stage == Rcpt ? tc.reply : "250 Ok");
            }
            if (tc.stage > Rcpt) {
                srv.Expect("RCPT TO:<dora@example.org>").Line("250 Ok");
                srv.Expect("RCPT TO:<eve@example.org>").Line("250 Ok");
                srv.Expect("DATA").Line(tc.stage == Data ? "554-first line" : "354 go");
                if (tc.stage == Data)
                    srv.Line(tc.reply);
            }
            if (tc.stage == Dot)
                srv.ExpectData().Line(tc.reply);
        }
        srv.Expect("QUIT").Line("221 Bye");
        srv.Start();
        Client c(srv);
        std::string msg;
        EXPECT_EQ(CodeOf<ESocketError>([&] { c.SendMail(); }, &msg), 0);
        srv.Finish();
        EXPECT_EQ(srv.Failures(), "");
        EXPECT_EQ(msg, tc.reply);
        EXPECT_EQ(c.events, tc.events);
        EXPECT_FALSE(c.Busy);
        EXPECT_FALSE(c.Connected());
        EXPECT_EQ(TempFiles(), 0);
    }
}

// Once the server has taken the message, a connection that drops instead
// of answering QUIT leaves the send a success. A refusal read at QUIT may
// be the true answer to the text (a server that answered it twice): the
// send fails with it. A failure before that stays the error even when QUIT
// then fails too.
TEST_F(Smtp, AcceptedMessageAndWhatQuitBrings)
{
    auto accepted = [](ScriptServer &srv) {
        Hello(srv, LocalName());
        srv.Expect("MAIL FROM:<ann@example.org>").Line("250 Ok");
        for (const char *a : {"bob", "carl", "dora", "eve"})
            srv.Expect(std::string("RCPT TO:<") + a + "@example.org>").Line("250 Ok");
        srv.Expect("DATA").Line("354 go").ExpectData().Line("250 queued");
    };
    {
        ScriptServer srv;
        accepted(srv);
        srv.Expect("QUIT").Line("554 5.7.1 refused after all");
        srv.Start();
        Client c(srv);
        std::string msg;
        EXPECT_EQ(CodeOf<ESocketError>([&] { c.SendMail(); }, &msg), 0);
        EXPECT_EQ(msg, "554 5.7.1 refused after all");
        srv.Finish();
        EXPECT_EQ(srv.Failures(), "");
        EXPECT_EQ(c.events, (std::vector<std::string>{"open", "prepare", "sending",
                                                      "error:554 5.7.1 refused after all",
                                                      "closing", "closed"}));
    }
    {
        ScriptServer srv;
        accepted(srv);
        srv.Expect("QUIT").Close();
        srv.Start();
        Client c(srv);
        EXPECT_NO_THROW(c.SendMail());
        srv.Finish();
        EXPECT_FALSE(c.Connected());
        EXPECT_EQ(TempFiles(), 0);
    }
    {
        ScriptServer srv;
        Hello(srv, LocalName());
        srv.Expect("MAIL FROM:<ann@example.org>").Line("451 later");
        srv.Expect("QUIT").Line("500 what?");
        srv.Start();
        Client c(srv);
        std::string msg;
        EXPECT_EQ(CodeOf<ESocketError>([&] { c.SendMail(); }, &msg), 0);
        srv.Finish();
        EXPECT_EQ(msg, "451 later");
    }
}

// A server that drops the connection in the middle of the reply to the
// final "." has not accepted the message: the send fails.
TEST_F(Smtp, ConnectionLostInTheFinalReplyIsAFailure)
{
    for (const std::string cut : {"25", "250-first line of two\r\n"}) {
        SCOPED_TRACE(cut);
        ScriptServer srv;
        Hello(srv, LocalName());
        srv.Expect("MAIL FROM:<ann@example.org>").Line("250 Ok");
        for (const char *a : {"bob", "carl", "dora", "eve"})
            srv.Expect(std::string("RCPT TO:<") + a + "@example.org>").Line("250 Ok");
        srv.Expect("DATA").Line("354 go").ExpectData().Send(cut).Close();
        srv.Start();
        Client c(srv);
        EXPECT_THROW(c.SendMail(), ENetError);
        srv.Finish();
        EXPECT_EQ(std::count(c.events.begin(), c.events.end(), "mailsent"), 0);
        EXPECT_FALSE(c.Connected());
        EXPECT_EQ(TempFiles(), 0);
    }
}

// A server that stalls ends the send with a time-out; the connection is
// closed at once, so no QUIT follows.
TEST_F(Smtp, StallTimesOut)
{
    ScriptServer srv;
    Hello(srv, LocalName());
    srv.Expect("MAIL FROM:<ann@example.org>").Hang();
    srv.Start();
    Client c(srv);
    c.TimeOut = 1;
    std::string msg;
    EXPECT_EQ(CodeOf<ETimedOutError>([&] { c.SendMail(); }, &msg), msErrTimedOut);
    srv.Finish();
    EXPECT_EQ(srv.Failures(), "");
    EXPECT_EQ(msg, "Operation timed out");
    EXPECT_EQ(c.events,
              (std::vector<std::string>{"open", "prepare", "sending", "error:Operation timed out",
                                        "closing", "closed"}));
    EXPECT_TRUE(c.TimedOut());
    EXPECT_FALSE(c.Busy);
    EXPECT_EQ(TempFiles(), 0);
}

// Cancel from the idle hook during a wait (as an Abort button would) ends
// the send with the cancel error, closes the connection and leaves no file.
TEST_F(Smtp, CancelFromTheIdleHook)
{
    ScriptServer srv;
    Hello(srv, LocalName());
    srv.Expect("MAIL FROM:<ann@example.org>").Line("250 Ok");
    srv.Expect("RCPT TO:<bob@example.org>").Hang();
    srv.Start();
    Client c(srv);
    c.TimeOut = 30;
    int idles = 0;
    bool sawRcpt = false;
    c.OnIdle = [&] {
        ++idles;
        if (!sawRcpt) {
            for (const auto &l : srv.Received())
                sawRcpt = sawRcpt || l == "RCPT TO:<bob@example.org>";
            if (sawRcpt)
                c.Cancel();
        }
    };
    std::string msg;
    EXPECT_EQ(CodeOf<ECanceledError>([&] { c.SendMail(); }, &msg), msErrCanceled);
    srv.Finish();
    EXPECT_EQ(msg, "Operation has been canceled");
    EXPECT_GT(idles, 0);
    EXPECT_EQ(c.events, (std::vector<std::string>{"open", "prepare", "sending", "cancel", "closing",
                                                  "closed", "error:Operation has been canceled"}));
    EXPECT_FALSE(c.Connected());
    EXPECT_EQ(TempFiles(), 0);
}

// A second command of the same client started from an event handler while
// a step runs is refused with 57009, and the running send goes on
// untouched (its temporary file included).
TEST_F(Smtp, BusyGuard)
{
    ScriptServer srv;
    Hello(srv, LocalName());
    srv.Expect("MAIL FROM:<ann@example.org>").Line("250 Ok");
    for (const char *a : {"bob", "carl", "dora", "eve"})
        srv.Expect(std::string("RCPT TO:<") + a + "@example.org>").Line("250 Ok");
    srv.Expect("DATA").Line("354 go").ExpectData().Line("250 Ok").Expect("QUIT").Line("221 Bye");
    srv.Start();
    Client c(srv);
    std::vector<int> codes;
    auto outer = c.OnSending;
    c.OnSending = [&](TagSocket &s) {
        outer(s);
        codes.push_back(CodeOf<ESocketError>([&] { c.SendMessage(); }));
        codes.push_back(CodeOf<ESocketError>([&] { c.Logout(); }));
        codes.push_back(CodeOf<ESocketError>([&] { c.Login(); }));
    };
    bool once = false;
    c.OnProgress = [&](TagSocket &, int32_t) {
        if (!once)
            codes.push_back(CodeOf<ESocketError>([&] { c.SendMessage(); }));
        once = true;
    };
    EXPECT_NO_THROW(c.SendMail());
    srv.Finish();
    EXPECT_EQ(srv.Failures(), "");
    EXPECT_EQ(codes, (std::vector<int>{msErrServerBusy, msErrServerBusy, msErrServerBusy,
                                       msErrServerBusy}));
    ASSERT_EQ(srv.Data().size(), 1u);
    EXPECT_EQ(srv.Data()[0], c.written);
    EXPECT_EQ(TempFiles(), 0);
}

// Without a message, or with one that fails its check, the send fails after
// HELO and QUIT follows; only the missing message fires OnError.
TEST_F(Smtp, MissingOrIncompleteMessage)
{
    struct Case {
        std::function<void(Client &)> spoil;
        int code;
        std::vector<std::string> events;
    } cases[] = {
        {[](Client &c) { c.SetMailMessage(nullptr); },
         msErrMailMessageRequired,
         {"open", "error:MailMessage property must be assigned", "mailsent", "closing", "closed"}},
        {[](Client &c) { c.message.Sender().SetAddress(""); },
         msErrSenderRequired,
         {"open", "mailsent", "closing", "closed"}},
        {[](Client &c) {
             c.message.Recipients().Clear();
             c.message.CC().Clear();
             c.message.BCC().Clear();
             c.message.BCC().AddAddress("", "nobody");
         },
         msErrRecipientRequired,
         {"open", "mailsent", "closing", "closed"}},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.code);
        ScriptServer srv;
        Hello(srv, LocalName());
        srv.Expect("QUIT").Line("221 Bye");
        srv.Start();
        Client c(srv);
        tc.spoil(c);
        int code = -1;
        try {
            c.SendMail();
        } catch (const ESocketError &e) {
            code = e.Code();
            EXPECT_EQ(tc.code, msErrMailMessageRequired);
        } catch (const EMessageError &e) {
            code = e.Code();
            EXPECT_NE(tc.code, msErrMailMessageRequired);
        }
        srv.Finish();
        EXPECT_EQ(srv.Failures(), "");
        EXPECT_EQ(code, tc.code);
        EXPECT_EQ(c.events, tc.events);
        EXPECT_EQ(TempFiles(), 0);
    }
}

// Envelope addresses that cannot go on a command line unchanged are
// refused before MAIL FROM, with OnError; the longest that fit are sent.
TEST_F(Smtp, EnvelopeAddressesAreChecked)
{
    const std::string maxSender =
        std::string(243 - 12, 's') + "@example.org"; // "MAIL FROM:<" + 243 + ">"
    const std::string maxRcpt =
        std::string(245 - 12, 'r') + "@example.org"; // "RCPT TO:<" + 245 + ">"
    ASSERT_EQ(maxSender.size(), 243u);
    ASSERT_EQ(maxRcpt.size(), 245u);
    struct Case {
        std::string sender, rcpt;
        bool refused;
        std::string wireSender = {}, wireRcpt = {}; // empty: as given
    } cases[] = {
        {"ann@example.org", "bob@example.org\r\nRCPT TO:<x@evil.example>", true},
        {"ann@example.org", "bob@example.org\nDATA", true},
        {"ann@example.org", std::string("bob@example.org\0x", 17), true},
        {"ann@example.org>", "bob@example.org", true},
        {"ann@example.org", "<bob@example.org>", true},
        {"ann@example.org", "bob@example.org> NOTIFY=NEVER", true},
        {"a" + maxSender, "bob@example.org", true},
        {"ann@example.org", "r" + maxRcpt, true},
        {maxSender, maxRcpt, false},
        {"ann@example.org", "", false}, // the server decides on an empty one
        // A domain outside ASCII goes as its A-label (letter case folded);
        // a part before "@" outside ASCII, or a domain with no ASCII form,
        // has no form to send.
        {"ann@b\xC3\xBC" "cher.test", "bob@B\xC3\x9C" "CHER.test", false,
         "ann@xn--bcher-kva.test", "bob@xn--bcher-kva.test"},
        {"ann@example.org", "j\xC3\xBCrgen@example.org", true},
        {"j\xC3\xBCrgen@example.org", "bob@example.org", true},
        {"ann@example.org", "bob@\xE2\x80\xAE.org", true},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.sender + " / " + tc.rcpt);
        ScriptServer srv;
        Hello(srv, LocalName());
        if (!tc.refused) {
            const std::string &sender = tc.wireSender.empty() ? tc.sender : tc.wireSender;
            const std::string &rcpt = tc.wireRcpt.empty() ? tc.rcpt : tc.wireRcpt;
            srv.Expect("MAIL FROM:<" + sender + ">").Line("250 Ok");
            srv.Expect("RCPT TO:<bob@example.org>").Line("250 Ok");
            srv.Expect("RCPT TO:<" + rcpt + ">").Line("250 Ok");
            srv.Expect("DATA").Line("354 go").ExpectData().Line("250 Ok");
        }
        srv.Expect("QUIT").Line("221 Bye");
        srv.Start();
        Client c(srv);
        c.message.Sender().SetAddress(tc.sender);
        c.message.Recipients().Clear();
        c.message.CC().Clear();
        c.message.BCC().Clear();
        c.message.Recipients().AddAddress("bob@example.org", "");
        c.message.BCC().AddAddress(tc.rcpt, "");
        std::string msg;
        int code = CodeOf<EMessageError>([&] { c.SendMail(); }, &msg);
        srv.Finish();
        EXPECT_EQ(srv.Failures(), "");
        if (tc.refused) {
            EXPECT_EQ(code, msErrInvalidAddress);
            EXPECT_EQ(msg.rfind("Invalid address in the envelope: \"", 0), 0u) << msg;
            EXPECT_EQ(msg.find_first_of(std::string("\r\n\0", 3)), std::string::npos);
            EXPECT_EQ(c.events, (std::vector<std::string>{"open", "error:" + msg, "mailsent",
                                                          "closing", "closed"}));
        } else {
            EXPECT_EQ(code, -1);
            // The text's own address lines carry the same forms.
            if (!tc.wireSender.empty()) {
                EXPECT_NE(c.written.find("<" + tc.wireSender + ">\r\n"), std::string::npos);
                for (char ch : c.written.substr(0, c.written.find("\r\n\r\n")))
                    EXPECT_LT(static_cast<unsigned char>(ch), 128u) << c.written;
            }
        }
        EXPECT_EQ(TempFiles(), 0);
    }
}

// Each SendMail has a session of its own, even after OpenSession.
TEST_F(Smtp, TwoSendsTwoSessions)
{
    ScriptServer srv;
    for (int i = 0; i < 2; ++i) {
        if (i)
            srv.Accept();
        Hello(srv, LocalName());
        srv.Expect("MAIL FROM:<ann@example.org>").Line("250 Ok");
        for (const char *a : {"bob", "carl", "dora", "eve"})
            srv.Expect(std::string("RCPT TO:<") + a + "@example.org>").Line("250 Ok");
        srv.Expect("DATA").Line("354 go").ExpectData().Line("250 Ok").Expect("QUIT").Line(
            "221 Bye");
    }
    srv.Start();
    Client c(srv);
    c.OpenSession();
    c.SendMail();
    c.SendMail();
    c.CloseSession();
    srv.Finish();
    EXPECT_EQ(srv.Failures(), "");
    EXPECT_EQ(srv.Connections(), 2);
    EXPECT_EQ(std::count(c.events.begin(), c.events.end(), "mailsent"), 2);
}

// The client lets go of a message that is destroyed first.
TEST_F(Smtp, MailMessageFollowsTheMessagesLife)
{
    TmsSMTP c;
    EXPECT_EQ(c.ServiceName, "smtp");
    EXPECT_EQ(c.DefaultPort, 25);
    EXPECT_EQ(c.TimeOut, 60);
    {
        TmsMessage m;
        c.SetMailMessage(&m);
        EXPECT_EQ(c.MailMessage(), &m);
    }
    EXPECT_EQ(c.MailMessage(), nullptr);
    auto other = std::make_unique<TmsMessage>();
    {
        TmsMessage first;
        c.SetMailMessage(&first);
        c.SetMailMessage(other.get());
    } // first goes; the client holds other
    EXPECT_EQ(c.MailMessage(), other.get());
    {
        TmsSMTP shortLived;
        shortLived.SetMailMessage(other.get());
    }
    other.reset(); // no call into the client that is gone
    EXPECT_EQ(c.MailMessage(), nullptr);
}
