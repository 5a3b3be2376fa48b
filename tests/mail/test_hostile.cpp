// SMTP and POP3 against faulty and hostile servers. One scripted server,
// one row per behaviour; each row states what the client must report:
// whether the message counts as sent (SMTP) or the check as done (POP3),
// how many messages were handed over to be saved, whether "DELE" reached
// the server, and the error the user sees.
//
// The POP3 rows run the exchange as the check driver does: log in, list,
// mark (every message for retrieval and deletion unless the row says
// otherwise), transfer, and close the session whatever happened; the first
// error is the one reported.
#include "mail/mspop3.h"
#include "mail/mssmtp.h"
#include "support/scriptserver.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <random>
#include <unistd.h>

using namespace ms;
using namespace net;

namespace fs = std::filesystem;

namespace {

// The most work between two calls of the idle hook: IdleWork, and what one
// step adds before the hook is asked again (a block of Base64 text of the
// writer, 78 KiB; a receive, 32 KiB; a block of the text sent, 2047 bytes).
constexpr int64_t kMostWork = int64_t{TagSocket::IdleWork} + 80 * 1024;

// The error code of a failure that is not the mail library's or the socket
// layer's (a save handler's own exception, a file error).
constexpr int kOther = -2;
// No failure.
constexpr int kNone = -1;

std::string LocalName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) == 0 && name[0])
        return name;
    return "127.0.0.1";
}

// ---------------------------------------------------------------------------
// What a row expects, and what a run found.

struct Outcome {
    bool ok = false;      // SMTP: reported as sent; POP3: the check reported no failure
    int saved = 0;        // POP3: messages handed over to be saved
    bool deleted = false; // POP3: "DELE" reached the server
    int code = kNone;     // the reported error's code; 0 for a server's line
    std::string text;     // the reported error's text ("*" = not compared)
};

struct Result : Outcome {
    std::vector<std::string> errors; // every OnError text, in order
    std::vector<int64_t> idles;      // the work done at every call of the idle hook
    int64_t work = 0;                // the work done in all
};

// Work done by a client: bytes of mail text prepared (its temporary file,
// while it exists), sent and received.
struct WorkMeter {
    int64_t prepared = 0;
    int64_t Now(TagSocket &c, TStream *text)
    {
        if (text)
            prepared = std::max(prepared, text->Size());
        return prepared + c.BytesSent() + c.BytesReceived();
    }
};

template <class F>
void Capture(Result &run, F &&f)
{
    try {
        f();
    } catch (const ENetError &e) {
        run.code = e.Code();
        run.text = e.Message();
    } catch (const EMailError &e) {
        run.code = e.Code();
        run.text = e.Message();
    } catch (const std::exception &e) {
        run.code = kOther;
        run.text = e.what();
    }
}

// ---------------------------------------------------------------------------
// SMTP

const std::string kHelo = "HELO " + LocalName();

struct SmtpClient : TmsSMTP {
    TmsMessage message;
    explicit SmtpClient(const ScriptServer &srv)
    {
        Server = srv.Address();
        TimeOut = 5;
        message.Sender().SetAddress("ann@example.org");
        message.Recipients().AddAddress("bob@example.org", "Bob");
        message.SetSubject("Hello");
        message.Body().push_back("One line.");
        SetMailMessage(&message);
    }
    // Waits for the server's next bytes to arrive (a minute only ends a
    // hung run), as the reply check would find them.
    bool WaitForBytes()
    {
        pollfd p{Handle(), POLLIN, 0};
        return ::poll(&p, 1, 60000) == 1 && DataWaiting();
    }
};

// The exchange up to the data, every reply accepted.
void SmtpEnvelope(ScriptServer &srv)
{
    srv.Line("220 mx.example.org ESMTP").Expect(kHelo).Line("250 mx.example.org");
    srv.Expect("MAIL FROM:<ann@example.org>").Line("250 2.1.0 Ok");
    srv.Expect("RCPT TO:<bob@example.org>").Line("250 2.1.5 Ok");
    srv.Expect("DATA").Line("354 End data with <CR><LF>.<CR><LF>").ExpectData();
}

// A message of 20 MB: one attachment of random bytes, written as Base64.
void AttachTwentyMegabytes(SmtpClient &c)
{
    static const std::string data = [] {
        std::string bytes(20 * 1024 * 1024, '\0');
        std::mt19937 rng(36);
        for (char &b : bytes)
            b = static_cast<char>(rng());
        return bytes;
    }();
    auto item = std::make_unique<TmsAttItem>();
    item->SetFileName("big.bin");
    item->SetContentType("application/octet-stream");
    item->SetEncoding(aeBase64);
    item->Data().WriteString(data);
    c.message.Attachments().Add(std::move(item));
}

Result RunSmtp(const std::function<void(ScriptServer &)> &script,
               const std::function<void(SmtpClient &)> &setup)
{
    ScriptServer srv;
    script(srv);
    srv.Start();
    Result run;
    SmtpClient c(srv);
    if (setup)
        setup(c);
    c.OnError = [&](TagSocket &, std::string &m) { run.errors.push_back(m); };
    WorkMeter meter;
    c.OnIdle = [&] { run.idles.push_back(meter.Now(c, c.TempStream.get())); };
    Capture(run, [&] { c.SendMail(); });
    run.work = meter.Now(c, nullptr);
    run.ok = run.code == kNone;
    EXPECT_FALSE(c.Connected());
    EXPECT_FALSE(c.Busy);
    srv.Finish();
    EXPECT_EQ(srv.Failures(), "");
    return run;
}

// ---------------------------------------------------------------------------
// POP3

struct Message {
    std::string id;
    std::string Head() const { return "Message-ID: " + id + "\r\nSubject: hostile\r\n"; }
    std::string Text() const
    {
        return Head() + "\r\nfirst body line\r\n.a line with a dot\r\nlast line\r\n";
    }
    int64_t Size() const { return static_cast<int64_t>(Text().size()); }
    // The size as a server that counts line ends as LF only gives it.
    int64_t LfSize() const { return Size() - 6; }
    std::string Top() const { return "+OK\r\n" + Head() + "\r\nfirst body line\r\n.\r\n"; }
};

const Message kM1{"<m1@example.org>"};
const Message kM2{"<m2@example.org>"};

// Dot-stuffed with the terminating line.
std::string Wire(const std::string &text)
{
    std::string out;
    bool bol = true;
    for (char c : text) {
        if (bol && c == '.')
            out += '.';
        out += c;
        bol = c == '\n';
    }
    return out + ".\r\n";
}

void PopLogin(ScriptServer &srv, const std::string &stat)
{
    srv.Line("+OK POP3 ready").Expect("USER joe").Line("+OK").Expect("PASS s3cret");
    srv.Line("+OK logged in").Expect("STAT").Line(stat);
}

// "LIST n" and "TOP n 1" (listing or verification).
void PopInfo(ScriptServer &srv, int n, const Message &m, int64_t size = -1,
             const std::string &top = "")
{
    std::string num = std::to_string(n);
    srv.Expect("LIST " + num).Line("+OK " + num + " " + std::to_string(size < 0 ? m.Size() : size));
    srv.Expect("TOP " + num + " 1").Send(top.empty() ? m.Top() : top);
}

// "LIST n" and "RETR n", with the answer's bytes as given.
void PopRetr(ScriptServer &srv, int n, int64_t size, const std::string &answer)
{
    std::string num = std::to_string(n);
    srv.Expect("LIST " + num).Line("+OK " + num + " " + std::to_string(size));
    srv.Expect("RETR " + num).Line("+OK message follows").Send(answer);
}

// One message listed, verified, retrieved, verified and deleted; size is
// what LIST says, answer what RETR sends.
void PopOne(ScriptServer &srv, int64_t size, const std::string &answer)
{
    PopLogin(srv, "+OK 1 " + std::to_string(size));
    PopInfo(srv, 1, kM1, size);
    PopInfo(srv, 1, kM1, size);
    PopRetr(srv, 1, size, answer);
}

void PopWhole(ScriptServer &srv) { PopOne(srv, kM1.Size(), Wire(kM1.Text())); }

void PopDeleteAndQuit(ScriptServer &srv)
{
    PopInfo(srv, 1, kM1);
    srv.Expect("DELE 1").Line("+OK deleted").Expect("QUIT").Line("+OK bye");
}

struct PopClient : TmsRemotePOP {
    std::vector<std::string> saved;
    explicit PopClient(const ScriptServer &srv)
    {
        Server = srv.Address();
        UserName = "joe";
        Password = "s3cret";
        TimeOut = 5;
        KeepConnected = true;
        OnUserMessageSave = [this](TagSocket &, int32_t, TMemoryStream &s) {
            s.SetPosition(0);
            saved.push_back(s.ReadRest());
        };
        OnInfoUpdated = [this](TagSocket &) {
            for (int i = 0; i < RemoteInfo.GetCount(); ++i) {
                MarkForRetrieve(i);
                MarkForDelete(i);
            }
        };
    }
};

Result RunPop(const std::function<void(ScriptServer &)> &script,
              const std::function<void(PopClient &)> &setup,
              const std::function<void(PopClient &)> &check)
{
    ScriptServer srv;
    script(srv);
    srv.Start();
    Result run;
    PopClient c(srv);
    c.OnError = [&](TagSocket &, std::string &m) { run.errors.push_back(m); };
    WorkMeter meter;
    c.OnIdle = [&] { run.idles.push_back(meter.Now(c, nullptr)); };
    if (setup)
        setup(c);
    Capture(run, [&] {
        c.RemoteInfo.Clear();
        c.OpenSession();
        c.UpdateInfo();
        c.TransferData();
    });
    Result closing;
    Capture(closing, [&] { c.CloseSession(); });
    if (run.code == kNone) {
        run.code = closing.code;
        run.text = closing.text;
    }
    run.work = meter.Now(c, nullptr);
    run.ok = run.code == kNone;
    run.saved = static_cast<int>(c.saved.size());
    EXPECT_FALSE(c.Connected());
    EXPECT_FALSE(c.Busy);
    if (check)
        check(c);
    srv.Finish();
    EXPECT_EQ(srv.Failures(), "");
    for (const auto &line : srv.Received())
        run.deleted = run.deleted || line.rfind("DELE ", 0) == 0;
    return run;
}

// ---------------------------------------------------------------------------
// The table

// What a row asks of the idle hook.
enum class Idle {
    Unchecked,
    Ran,    // it ran (the run waited for the server)
    ByWork, // it ran at least once per kMostWork of work, from start to end
};

struct Row {
    std::string name;
    bool pop;
    std::function<void(ScriptServer &)> script;
    Outcome expect;
    std::function<void(PopClient &)> setup = nullptr;
    std::function<void(PopClient &)> check = nullptr;
    Idle idle = Idle::Unchecked;
    std::function<void(SmtpClient &)> smtpSetup = nullptr;
};

// Every step of an SMTP session up to the DATA command, each accepted,
// after the greeting.
void SmtpUpToData(ScriptServer &s)
{
    s.Expect(kHelo).Line("250 mx.example.org");
    s.Expect("MAIL FROM:<ann@example.org>").Line("250 2.1.0 Ok");
    s.Expect("RCPT TO:<bob@example.org>").Line("250 2.1.5 Ok");
    s.Expect("DATA");
}

std::string Lines(const std::string &line, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += line;
    return out;
}

// kM1 with a body of 20 MB, some lines starting with a dot.
const std::string &BigMessage()
{
    static const std::string text = [] {
        std::string t = kM1.Head() + "\r\n";
        const std::string line = std::string(76, 'b') + "\r\n";
        for (int i = 0; t.size() < 20u * 1024 * 1024; ++i)
            t += i % 100 == 0 ? "." + line : line;
        return t;
    }();
    return text;
}

// A TOP answer whose header lines hold about kb kilobytes.
std::string FatTop(int kb)
{
    return "+OK\r\n" + Lines("X-Filler: " + std::string(1012, 'z') + "\r\n", kb) +
           "\r\nbody\r\n.\r\n";
}

std::vector<Row> Rows()
{
    const std::string closed = ErrorText(msErrConnectionClosed);
    const std::string badNumber = ErrorText(msErrBadNumber);
    std::vector<Row> rows = {
        // --- SMTP ---------------------------------------------------------
        {"smtp: accepted",
         false,
         [](ScriptServer &s) {
             SmtpEnvelope(s);
             s.Line("250 2.0.0 queued").Expect("QUIT").Line("221 bye");
         },
         {true, 0, false, kNone, ""}},
        {"smtp: greeting sent twice as two complete lines",
         false,
         [](ScriptServer &s) {
             s.Send("220 mx.example.org ESMTP\r\n220 mx.example.org again\r\n");
             s.Expect(kHelo).Line("250 mx.example.org");
             s.Expect("MAIL FROM:<ann@example.org>").Line("250 Ok");
             s.Expect("RCPT TO:<bob@example.org>").Line("250 Ok");
             s.Expect("DATA").Line("354 go ahead").ExpectData();
             s.Line("250 queued").Expect("QUIT").Line("221 bye");
         },
         {true, 0, false, kNone, ""}},
        {"smtp: greeting twice, the second refuses",
         false,
         [](ScriptServer &s) {
             s.Send("220 mx.example.org ESMTP\r\n554 no service\r\n");
             s.Expect("QUIT").Line("221 bye");
         },
         {false, 0, false, 0, "554 no service"}},
        {"smtp: 354 as the answer to the final dot",
         false,
         [](ScriptServer &s) {
             SmtpEnvelope(s);
             s.Line("354 go on").Expect("QUIT").Line("221 bye");
         },
         {false, 0, false, 0, "354 go on"}},
        {"smtp: 354 as the answer to RCPT",
         false,
         [](ScriptServer &s) {
             s.Line("220 mx.example.org").Expect(kHelo).Line("250 mx.example.org");
             s.Expect("MAIL FROM:<ann@example.org>").Line("250 Ok");
             s.Expect("RCPT TO:<bob@example.org>").Line("354 what");
             s.Expect("QUIT").Line("221 bye");
         },
         {false, 0, false, 0, "354 what"}},
        {"smtp: final reply with disagreeing codes",
         false,
         [](ScriptServer &s) {
             SmtpEnvelope(s);
             s.Line("550-rejected").Line("250 ok").Expect("QUIT").Line("221 bye");
         },
         {false, 0, false, 0, "550-rejected"}},
        {"smtp: continuation lines with a code of their own",
         false,
         [](ScriptServer &s) {
             s.Line("220 mx.example.org").Expect(kHelo).Line("250 mx.example.org");
             s.Expect("MAIL FROM:<ann@example.org>");
             s.Line("250-first").Line("550-no").Line("250 Ok");
             s.Expect("QUIT").Line("221 bye");
         },
         {false, 0, false, 0, "550-no"}},
        {"smtp: bare 250 replies",
         false,
         [](ScriptServer &s) {
             s.Line("220").Expect(kHelo).Line("250");
             s.Expect("MAIL FROM:<ann@example.org>").Line("250");
             s.Expect("RCPT TO:<bob@example.org>").Line("250");
             s.Expect("DATA").Line("354").ExpectData();
             s.Line("250").Expect("QUIT").Line("221");
         },
         {true, 0, false, kNone, ""}},
        {"smtp: a second reply to RCPT refuses",
         false,
         [](ScriptServer &s) {
             s.Line("220 mx.example.org").Expect(kHelo).Line("250 mx.example.org");
             s.Expect("MAIL FROM:<ann@example.org>").Line("250 Ok");
             s.Expect("RCPT TO:<bob@example.org>").Send("250 Ok\r\n554 changed my mind\r\n");
             s.Expect("QUIT").Line("221 bye");
         },
         {false, 0, false, 0, "554 changed my mind"}},
        {"smtp: a second reply to DATA refuses before the data",
         false,
         [](ScriptServer &s) {
             s.Line("220 mx.example.org").Expect(kHelo).Line("250 mx.example.org");
             s.Expect("MAIL FROM:<ann@example.org>").Line("250 Ok");
             s.Expect("RCPT TO:<bob@example.org>").Line("250 Ok");
             s.Expect("DATA").Send("354 go\r\n554 no after all\r\n");
             s.Expect("QUIT").Line("221 bye");
         },
         {false, 0, false, 0, "554 no after all"}},
        {"smtp: endless continuation lines",
         false,
         [](ScriptServer &s) { s.Repeat(Lines("220-still greeting\r\n", 10), 0, 10); },
         {false, 0, false, msErrTooManyLines, ErrorText(msErrTooManyLines)},
         nullptr,
         nullptr,
         Idle::Ran},
        {"smtp: connection closed instead of the final reply",
         false,
         [](ScriptServer &s) {
             SmtpEnvelope(s);
             s.Close();
         },
         {false, 0, false, msErrConnectionClosed, closed}},
        {"smtp: connection closed in the middle of the greeting",
         false,
         [](ScriptServer &s) { s.Send("220-mx.example.org\r\n220-more").Close(); },
         {false, 0, false, msErrConnectionClosed, closed}},
        {"smtp: empty reply line",
         false,
         [](ScriptServer &s) {
             s.Line("220 mx.example.org").Expect(kHelo).Line("250 mx.example.org");
             s.Expect("MAIL FROM:<ann@example.org>").Line("");
             s.Expect("QUIT").Line("221 bye");
         },
         {false, 0, false, msErrEmptyReply, ErrorText(msErrEmptyReply)}},
        {"smtp: reply holding NUL",
         false,
         [](ScriptServer &s) {
             s.Send(std::string("554 no\0thing here\r\n", 19)).Expect("QUIT").Line("221 bye");
         },
         {false, 0, false, 0, "554 no thing here"}},
        {"smtp: a 250 to the dot, then the refusal as the answer to QUIT",
         false,
         [](ScriptServer &s) {
             s.Line("220 mx.example.org");
             SmtpUpToData(s);
             s.Line("354 go ahead").ExpectData().Line("250 stray");
             // The true answer to the text comes when the client has asked
             // for QUIT, and takes its place.
             s.Expect("QUIT").Line("554 5.7.1 refused");
         },
         {false, 0, false, 0, "554 5.7.1 refused"}},
        {"smtp: a 250 in the middle of a 20 MB text",
         false,
         [](ScriptServer &s) {
             s.Line("220 mx.example.org");
             SmtpUpToData(s);
             s.Line("354 go ahead").ExpectAny().Line("250 stray").ExpectCutData();
         },
         {false, 0, false, msErrEarlyReply, ErrorText(msErrEarlyReply) + ": \"250 stray\""},
         nullptr,
         nullptr,
         Idle::Unchecked,
         AttachTwentyMegabytes},
        {"smtp: a 20 MB message keeps the idle hook running",
         false,
         [](ScriptServer &s) {
             SmtpEnvelope(s);
             s.Line("250 2.0.0 queued").Expect("QUIT").Line("221 bye");
         },
         {true, 0, false, kNone, ""},
         nullptr,
         nullptr,
         Idle::ByWork,
         AttachTwentyMegabytes},
        {"smtp: greeting lines 45 ms apart keep the idle hook running",
         false,
         [](ScriptServer &s) {
             s.Repeat("220-slow greeting\r\n", 10, 45).Line("220 mx.example.org");
             SmtpUpToData(s);
             s.Line("354 go ahead").ExpectData();
             s.Line("250 2.0.0 queued").Expect("QUIT").Line("221 bye");
         },
         {true, 0, false, kNone, ""},
         nullptr,
         nullptr,
         Idle::Ran},

        // --- POP3 ---------------------------------------------------------
        {"pop3: a 20 MB message keeps the idle hook running",
         true,
         [](ScriptServer &s) {
             const std::string big = BigMessage();
             const auto size = static_cast<int64_t>(big.size());
             PopOne(s, size, Wire(big));
             PopInfo(s, 1, kM1, size);
             s.Expect("DELE 1").Line("+OK deleted").Expect("QUIT").Line("+OK bye");
         },
         {true, 1, true, kNone, ""},
         nullptr,
         [](PopClient &c) {
             ASSERT_EQ(c.saved.size(), 1u);
             EXPECT_TRUE(c.saved[0] == BigMessage());
         },
         Idle::ByWork},
        {"pop3: whole message",
         true,
         [](ScriptServer &s) {
             PopWhole(s);
             PopDeleteAndQuit(s);
         },
         {true, 1, true, kNone, ""}},
        {"pop3: size counted with LF line ends",
         true,
         [](ScriptServer &s) {
             PopOne(s, kM1.LfSize(), Wire(kM1.Text()));
             PopInfo(s, 1, kM1, kM1.LfSize());
             s.Expect("DELE 1").Line("+OK deleted").Expect("QUIT").Line("+OK bye");
         },
         {true, 1, true, kNone, ""}},
        {"pop3: RETR shorter than LIST",
         true,
         [](ScriptServer &s) {
             PopOne(s, kM1.Size() + 40, Wire(kM1.Text()));
             s.Expect("QUIT").Line("+OK bye");
         },
         {false, 0, false, msErrMessageShort, "*"}},
        {"pop3: RETR cut off by the server closing",
         true,
         [](ScriptServer &s) {
             PopOne(s, kM1.Size(), kM1.Text().substr(0, 40));
             s.Close();
         },
         {false, 0, false, msErrConnectionClosed, closed}},
        {"pop3: RETR far longer than LIST",
         true,
         [](ScriptServer &s) {
             PopOne(s, 100, "");
             // One answer of 200 KiB; the client may close before all of it is sent.
             s.Repeat(Wire(Lines(std::string(1022, 'x') + "\r\n", 200)), 1);
         },
         {false, 0, false, msErrMessageLong, "*"}},
        {"pop3: endless RETR",
         true,
         [](ScriptServer &s) {
             PopOne(s, 100, "");
             s.Repeat(Lines(std::string(1022, 'y') + "\r\n", 8), 0, 0);
         },
         {false, 0, false, msErrMessageLong, "*"}},
        {"pop3: endless TOP",
         true,
         [](ScriptServer &s) {
             PopLogin(s, "+OK 1 100");
             s.Expect("LIST 1").Line("+OK 1 100").Expect("TOP 1 1").Line("+OK");
             s.Repeat(Lines("X-Filler: " + std::string(1012, 'z') + "\r\n", 8), 0, 0);
         },
         {false, 0, false, msErrHeadersTooLong, ErrorText(msErrHeadersTooLong)}},
        {"pop3: empty TOP after renumbering stops the deletion",
         true,
         [](ScriptServer &s) {
             PopLogin(s, "+OK 1 100");
             PopInfo(s, 1, kM1);
             PopInfo(s, 1, kM1, -1, "+OK\r\n.\r\n");
             s.Expect("QUIT").Line("+OK bye");
         },
         {false, 0, false, msErrIdsDifferent, ErrorText(msErrIdsDifferent)},
         [](PopClient &c) { c.OnInfoUpdated = [&c](TagSocket &) { c.MarkForDelete(0); }; }},
        {"pop3: empty TOP in both sessions, LIST size changed",
         true,
         [](ScriptServer &s) {
             PopLogin(s, "+OK 1 100");
             s.Expect("LIST 1").Line("+OK 1 100").Expect("TOP 1 1").Send("+OK\r\n.\r\n");
             s.Expect("LIST 1").Line("+OK 1 250").Expect("TOP 1 1").Send("+OK\r\n.\r\n");
             s.Expect("QUIT").Line("+OK bye");
         },
         {false, 0, false, msErrIdsDifferent, ErrorText(msErrIdsDifferent)},
         [](PopClient &c) { c.OnInfoUpdated = [&c](TagSocket &) { c.MarkForDelete(0); }; }},
        {"pop3: empty TOP in both sessions, the mailbox renumbered",
         true,
         [](ScriptServer &s) {
             PopLogin(s, "+OK 2 200");
             for (const char *n : {"1", "2"}) {
                 s.Expect(std::string("LIST ") + n).Line(std::string("+OK ") + n + " 100");
                 s.Expect(std::string("TOP ") + n + " 1").Send("+OK\r\n.\r\n");
             }
             s.Expect("QUIT").Line("+OK bye").Accept();
             PopLogin(s, "+OK 1 100");
             s.Expect("LIST 1").Line("+OK 1 100").Expect("TOP 1 1").Send("+OK\r\n.\r\n");
             s.Expect("QUIT").Line("+OK bye");
         },
         {false, 0, false, msErrIdsDifferent, ErrorText(msErrIdsDifferent)},
         [](PopClient &c) {
             c.KeepConnected = false;
             c.OnInfoUpdated = [&c](TagSocket &) { c.MarkForDelete(0); };
         }},
        {"pop3: LIST claims 9,000,000,000,000,000,000 octets",
         true,
         [](ScriptServer &s) {
             const int64_t huge = 9000000000000000000;
             PopLogin(s, "+OK 1 9000000000000000000");
             PopInfo(s, 1, kM1, huge);
             PopInfo(s, 1, kM1, huge);
             s.Expect("LIST 1").Line("+OK 1 9000000000000000000");
             s.Expect("QUIT").Line("+OK bye");
         },
         {false, 0, false, msErrMessageTooLarge, "*"}},
        {"pop3: endless RETR within what LIST allows",
         true,
         [](ScriptServer &s) {
             PopOne(s, 900000, "");
             s.Repeat(Lines(std::string(1022, 'y') + "\r\n", 8), 0, 0);
         },
         {false, 0, false, msErrMessageTooLarge, "*"},
         [](PopClient &c) { c.MaxMessageSize = 1024 * 1024; }},
        {"pop3: TOP answers of one listing over the total",
         true,
         [](ScriptServer &s) {
             PopLogin(s, "+OK 5 2000000");
             for (int n = 1; n <= 3; ++n) {
                 const std::string num = std::to_string(n);
                 s.Expect("LIST " + num).Line("+OK " + num + " 400000");
                 s.Expect("TOP " + num + " 1").Send(FatTop(300));
             }
             s.Expect("LIST 4").Line("+OK 4 400000").Expect("TOP 4 1").Line("+OK");
             // The client may close before all of it is sent.
             s.Repeat(FatTop(300).substr(5), 1);
         },
         {false, 0, false, msErrListingTooLarge, ErrorText(msErrListingTooLarge)},
         [](PopClient &c) { c.ListingLimit = 1024 * 1024; }},
        {"pop3: mailbox of 3,000,000,000 bytes",
         true,
         [](ScriptServer &s) {
             PopLogin(s, "+OK 2 3000000000");
             PopInfo(s, 1, kM2, 2999990000);
             PopInfo(s, 2, kM1);
             PopInfo(s, 1, kM2, 2999990000);
             s.Expect("DELE 1").Line("+OK");
             PopInfo(s, 2, kM1);
             PopRetr(s, 2, kM1.Size(), Wire(kM1.Text()));
             PopInfo(s, 2, kM1);
             s.Expect("DELE 2").Line("+OK").Expect("QUIT").Line("+OK bye");
         },
         {true, 1, true, kNone, ""},
         [](PopClient &c) {
             c.OnInfoUpdated = [&c](TagSocket &) {
                 c.MarkForDelete(0); // too large to fetch
                 c.MarkForRetrieve(1);
                 c.MarkForDelete(1);
             };
         },
         [](PopClient &c) {
             EXPECT_EQ(c.MessageCount, 2);
             EXPECT_EQ(c.MailboxSize, int64_t{3000000000});
             ASSERT_EQ(c.RemoteInfo.GetCount(), 2);
             EXPECT_EQ(c.RemoteInfo.GetItem(0).Size, int64_t{2999990000});
         }},
        {"pop3: negative message count",
         true,
         [](ScriptServer &s) {
             PopLogin(s, "+OK -1 0");
             s.Expect("QUIT").Line("+OK bye");
         },
         {false, 0, false, msErrBadNumber, badNumber + ": \"+OK -1 0\""}},
        {"pop3: count that is not a number",
         true,
         [](ScriptServer &s) {
             PopLogin(s, "+OK many 1200");
             s.Expect("QUIT").Line("+OK bye");
         },
         {false, 0, false, msErrBadNumber, badNumber + ": \"+OK many 1200\""}},
        {"pop3: STAT without a size",
         true,
         [](ScriptServer &s) {
             PopLogin(s, "+OK 3");
             s.Expect("QUIT").Line("+OK bye");
         },
         {false, 0, false, msErrBadNumber, badNumber + ": \"+OK 3\""}},
        {"pop3: negative size in LIST",
         true,
         [](ScriptServer &s) {
             PopLogin(s, "+OK 1 100");
             s.Expect("LIST 1").Line("+OK 1 -100");
             s.Expect("QUIT").Line("+OK bye");
         },
         {false, 0, false, msErrBadNumber, badNumber + ": \"+OK 1 -100\""}},
        {"pop3: -ERR, then the server closes",
         true,
         [](ScriptServer &s) {
             s.Line("+OK POP3 ready").Expect("USER joe").Line("+OK").Expect("PASS s3cret");
             s.Line("-ERR invalid password").Close();
         },
         {false, 0, false, 0, "-ERR invalid password"}},
        {"pop3: -ERR to RETR, then the server closes",
         true,
         [](ScriptServer &s) {
             PopLogin(s, "+OK 1 100");
             PopInfo(s, 1, kM1);
             PopInfo(s, 1, kM1);
             s.Expect("LIST 1").Line("+OK 1 " + std::to_string(kM1.Size()));
             s.Expect("RETR 1").Line("-ERR mailbox is locked").Close();
         },
         {false, 0, false, 0, "-ERR mailbox is locked"}},
        {"pop3: refusal of QUIT cut off by the close",
         true,
         [](ScriptServer &s) {
             PopWhole(s);
             PopInfo(s, 1, kM1);
             s.Expect("DELE 1").Line("+OK deleted").Expect("QUIT").Send("-ERR can").Close();
         },
         {false, 1, true, msErrConnectionClosed, closed}},
        {"pop3: QUIT answered by closing",
         true,
         [](ScriptServer &s) {
             PopWhole(s);
             PopInfo(s, 1, kM1);
             s.Expect("DELE 1").Line("+OK deleted").Expect("QUIT").Close();
         },
         {false, 1, true, msErrConnectionClosed, closed}},
        {"pop3: server closes instead of answering LIST",
         true,
         [](ScriptServer &s) {
             PopLogin(s, "+OK 1 100");
             s.Expect("LIST 1").Close();
         },
         {false, 0, false, msErrConnectionClosed, closed}},
        {"pop3: empty answer line",
         true,
         [](ScriptServer &s) {
             s.Line("+OK POP3 ready").Expect("USER joe").Line("");
             s.Expect("QUIT").Line("+OK bye");
         },
         {false, 0, false, msErrEmptyReply, ErrorText(msErrEmptyReply)}},
        {"pop3: answer holding NUL",
         true,
         [](ScriptServer &s) {
             s.Line("+OK POP3 ready").Expect("USER joe").Line("+OK").Expect("PASS s3cret");
             s.Send(std::string("-ERR bad\0password\r\n", 19));
             s.Expect("QUIT").Line("+OK bye");
         },
         {false, 0, false, 0, "-ERR bad password"}},
        {"pop3: the save handler fails",
         true,
         [](ScriptServer &s) {
             PopWhole(s);
             s.Expect("QUIT").Line("+OK bye");
         },
         {false, 0, false, kOther, "disk full"},
         [](PopClient &c) {
             c.OnUserMessageSave = [](TagSocket &, int32_t, TMemoryStream &) {
                 throw std::runtime_error("disk full");
             };
         }},
        {"pop3: the message folder is missing",
         true,
         [](ScriptServer &s) {
             PopWhole(s);
             s.Expect("QUIT").Line("+OK bye");
         },
         {false, 0, false, 0, "*"},
         [](PopClient &c) {
             c.OnUserMessageSave = nullptr;
             c.SetMessageDirectory(
                 (fs::temp_directory_path() / "tarrow-no-such-folder" / "x").string());
         },
         [](PopClient &c) {
             EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "tarrow-no-such-folder"));
             (void)c;
         }},
    };
    return rows;
}

} // namespace

TEST(HostileServers, EveryRow)
{
    for (const Row &row : Rows()) {
        SCOPED_TRACE(row.name);
        Result run =
            row.pop ? RunPop(row.script, row.setup, row.check) : RunSmtp(row.script, row.smtpSetup);
        EXPECT_EQ(run.ok, row.expect.ok);
        EXPECT_EQ(run.code, row.expect.code) << run.text;
        if (row.expect.text != "*") {
            EXPECT_EQ(run.text, row.expect.text);
        } else if (row.expect.code > 0) {
            EXPECT_EQ(run.text.rfind(ErrorText(row.expect.code), 0), 0u) << run.text;
        }
        if (row.pop) {
            EXPECT_EQ(run.saved, row.expect.saved);
            EXPECT_EQ(run.deleted, row.expect.deleted);
        }
        // The error the user sees is also the last one the error event
        // reported: closing the session after a failure reports nothing new.
        if (!run.errors.empty()) {
            EXPECT_EQ(run.errors.back(), run.text);
        }
        if (run.ok) {
            EXPECT_TRUE(run.errors.empty()) << run.errors.front();
        }
        // A readable text: no NUL, never empty.
        if (!run.ok) {
            EXPECT_FALSE(run.text.empty());
            EXPECT_EQ(run.text.find('\0'), std::string::npos);
        }
        if (row.idle == Idle::Ran) {
            EXPECT_FALSE(run.idles.empty());
        }
        if (row.idle == Idle::ByWork) {
            // Counted by the work done, not by the clock: the hook is asked
            // at least once per so many bytes prepared, sent or received.
            EXPECT_GT(run.work, int64_t{20} * 1024 * 1024);
            EXPECT_GE(static_cast<int64_t>(run.idles.size()), run.work / kMostWork);
            int64_t last = 0, widest = 0;
            for (int64_t w : run.idles) {
                widest = std::max(widest, w - last);
                last = w;
            }
            widest = std::max(widest, run.work - last);
            EXPECT_LE(widest, kMostWork);
        }
    }
}

// A reply that arrives while a long text is going out stops the sending at
// the next block: the server gets well under the whole text (the bytes the
// sockets' buffers held when the reply came, a few megabytes at most, of
// more than 27), not all of it before the check at its end.
TEST(HostileServers, AReplyDuringTheTextStopsTheSendingEarly)
{
    ScriptServer srv;
    srv.Line("220 mx.example.org");
    SmtpUpToData(srv);
    srv.Line("354 go ahead").ExpectAny().Line("250 stray").ExpectCutData();
    srv.Start();
    SmtpClient c(srv);
    AttachTwentyMegabytes(c);
    TMemoryStream text;
    c.message.SaveToStream(text); // as long as the text that is sent
    Result run;
    Capture(run, [&] { c.SendMail(); });
    srv.Finish();
    EXPECT_EQ(srv.Failures(), "");
    EXPECT_EQ(run.code, msErrEarlyReply) << run.text;
    EXPECT_FALSE(c.Connected());
    ASSERT_EQ(srv.Data().size(), 1u);
    EXPECT_LT(static_cast<int64_t>(srv.Data()[0].size()), text.Size() / 2);
}

// A "250" that comes after the whole text but before the "." is no answer
// to the text: the send fails with the early-reply error and no "." goes
// out. The server sends it once the progress event after the last block
// (0, "the data is sent") has come, and that event waits until the reply
// is there: so the check before the "." is the one that meets it.
TEST(HostileServers, AReplyAfterTheTextBeforeTheDotFailsTheSend)
{
    TmsMessage probe;
    probe.Sender().SetAddress("ann@example.org");
    probe.Recipients().AddAddress("bob@example.org", "Bob");
    probe.SetSubject("Hello");
    probe.Body().push_back("One line.");
    TMemoryStream text;
    probe.SaveToStream(text);
    const std::string_view bytes = text.Bytes();
    ASSERT_TRUE(bytes.ends_with("\r\n"));
    const auto lines = std::count(bytes.begin(), bytes.end(), '\n');

    ScriptServer srv;
    srv.Line("220 mx.example.org");
    SmtpUpToData(srv);
    std::atomic<bool> sent{false};
    srv.Line("354 go ahead");
    for (int i = 0; i < lines; ++i)
        srv.ExpectAny();
    srv.Until([&] { return sent.load(); }).Line("250 early").ExpectCutData();
    srv.Start();
    SmtpClient c(srv);
    std::vector<int32_t> progress;
    bool replyWaited = false;
    c.OnProgress = [&](TagSocket &, int32_t perc) {
        if (perc == 0 && !progress.empty()) {
            sent = true;
            replyWaited = c.WaitForBytes();
        }
        progress.push_back(perc);
    };
    Result run;
    Capture(run, [&] { c.SendMail(); });
    srv.Finish();
    EXPECT_TRUE(replyWaited);
    EXPECT_EQ(progress, (std::vector<int32_t>{100, 0}));
    EXPECT_EQ(run.code, msErrEarlyReply) << run.text;
    EXPECT_EQ(run.text, ErrorText(msErrEarlyReply) + ": \"250 early\"");
    EXPECT_EQ(srv.Failures(), "");
    EXPECT_FALSE(c.Connected());
}
