// The POP3 client against scripted servers on 127.0.0.1.
#include "mail/mspop3.h"
#include "support/scriptserver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

using namespace ms;
using namespace net;

namespace fs = std::filesystem;

namespace {

// One scripted message, rendered in two forms that share the same header lines: Top() is the
// server's answer to TOP, and Text() is the whole message, whose length is what InfoScript reports
// for LIST.
struct Msg {
    std::string id, subject, body;
    std::string Headers() const
    {
        // An empty id leaves the Message-ID line out altogether instead of sending an empty one.
        return (id.empty() ? "" : "Message-ID: " + id + "\r\n") + "Subject: " + subject + "\r\n";
    }
    // The single body line is a fixed text because the request is TOP n 1. The client should keep
    // only the lines above the blank one, so the real body does not matter here.
    std::string Top() const { return "+OK\r\n" + Headers() + "\r\nfirst line\r\n.\r\n"; }
    std::string Text() const { return Headers() + "\r\n" + body; }
};

// Stuffs the dots and adds the terminating line.
std::string Wire(const std::string &text)
{
    std::string out;
    // Starts true so that a dot as the very first character is doubled too. With "Hello\r\n.dotted
    // line\r\n" the flag is set again after the \n, and the second line goes out as "..dotted
    // line".
    bool bol = true;
    for (char c : text) {
        if (bol && c == '.')
            out += '.';
        out += c;
        bol = c == '\n';
    }
    // The terminator is appended directly, so the text must already end in a line break. Otherwise
    // the dot would land at the end of the last line and the client would go on waiting for the
    // end of the message.
    return out + ".\r\n";
}

// Scripts greeting, login and STAT, which the client sends as part of opening a session. The
// default answer announces two messages of 300 bytes in total; tests with another mailbox pass
// their own line.
void LoginScript(ScriptServer &srv, const std::string &stat = "+OK 2 300")
{
    srv.Line("+OK POP3 ready")
        .Expect("USER joe")
        .Line("+OK")
        .Expect("PASS s3cret")
        .Line("+OK logged in");
    srv.Expect("STAT").Line(stat);
}

// Scripts the LIST and TOP pair the client sends for one message. The same pair occurs while
// listing and again as the verification before a marked message is retrieved or deleted, so a
// transfer script needs it once more per marked action. n is the server's 1-based number, while
// the client's methods take 0-based indexes.
void InfoScript(ScriptServer &srv, int n, const Msg &m)
{
    std::string num = std::to_string(n);
    srv.Expect("LIST " + num).Line("+OK " + num + " " + std::to_string(m.Text().size()));
    srv.Expect("TOP " + num + " 1").Send(m.Top());
}

// A client whose handlers record what happens, so a test can compare the whole order of events
// with one list. Numbered events carry the 0-based index, as in "retrieving0" for RETR 1. A test
// may replace a handler after construction, and then has to record the event itself if it still
// wants it in the list.
struct Client : TmsRemotePOP {
    std::vector<std::string> events;
    std::vector<std::string> saved;
    std::vector<int> progress;
    explicit Client(const ScriptServer &srv, bool withSave = true)
    {
        Server = srv.Address();
        UserName = "joe";
        Password = "s3cret";
        TimeOut = 5;
        auto note = [this](const char *name) {
            // The inner lambda outlives the call to note, so it takes the name by value. It also
            // holds this, so a copy of the Client would still record into the first object.
            return [this, name](TagSocket &) { events.push_back(name); };
        };
        auto num = [this](const char *name) {
            return [this, name](TagSocket &, int32_t n) {
                events.push_back(name + std::to_string(n));
            };
        };
        OnOpen = note("open");
        OnClosing = note("closing");
        OnClosed = note("closed");
        OnCancel = note("cancel");
        OnUpdatingInfo = note("updating");
        OnInfoUpdated = note("updated");
        OnTransferringData = note("transferring");
        OnDataTransfered = note("transfered");
        OnNextInfoUpdated = num("next");
        OnRetrieving = num("retrieving");
        OnRetrieved = num("retrieved");
        OnDeleting = num("deleting");
        OnError = [this](TagSocket &, std::string &m) { events.push_back("error:" + m); };
        OnProgress = [this](TagSocket &, int32_t p) { progress.push_back(p); };
        // Left unset when withSave is false, because the client writes files only when it has no
        // save handler.
        if (withSave)
            OnUserMessageSave = [this](TagSocket &, int32_t n, TMemoryStream &s) {
                events.push_back("save" + std::to_string(n));
                // The stream arrives positioned at its end, after the last byte written. Without
                // the rewind below, ReadRest would have nothing left to return.
                EXPECT_EQ(s.Position(), s.Size());
                s.SetPosition(0);
                saved.push_back(s.ReadRest());
            };
    }
};

// Runs f and returns the code of the E it throws, or -1 when it throws nothing. 0 cannot mean
// success, since a refusal by the server is reported with code 0. An exception of another type is
// not caught and fails the calling test.
template <class E>
int CodeOf(const std::function<void()> &f, std::string *msg = nullptr)
{
    try {
        f();
    } catch (const E &e) {
        // Only the library's own exception bases have Code() and Message(). The test is made at
        // compile time, so E may also be a plain standard exception, for which the result is a
        // fixed 1.
        if constexpr (std::is_base_of_v<ENetError, E> || std::is_base_of_v<EMailError, E>) {
            if (msg)
                *msg = e.Message();
            return e.Code();
        } else {
            if (msg)
                *msg = e.what();
            return 1;
        }
    }
    return -1;
}

// The second body line starts with a dot, so retrieving this message exercises both the stuffing
// in Wire and its removal by the client. Text() is 70 bytes long here and 55 for kTwo.
const Msg kOne{"<one@example.org>", "first", "Hello\r\n.dotted line\r\n"};
const Msg kTwo{"<two@example.org>", "second", "Bye\r\n"};

} // namespace

// The exchange of one check: list both, retrieve and delete the first,
// delete the second, over one session.
TEST(Pop3, GoldenTranscriptKeepConnected)
{
    Msg one = kOne;
    // The explicit length keeps the NUL byte and what follows it: 7 bytes for the first line, 14
    // for the second and 10 for the third make 31. Without it the string would end at "nul".
    one.body = std::string("Hello\r\n.dotted line\r\nnul\0here\r\n", 31);
    ScriptServer srv;
    LoginScript(srv);
    InfoScript(srv, 1, one);
    InfoScript(srv, 2, kTwo);
    InfoScript(srv, 1, one); // verification before RETR
    // Retrieving sends a LIST of its own just before RETR, in addition to the one in the
    // verification pair.
    srv.Expect("LIST 1").Line("+OK 1 " + std::to_string(one.Text().size()));
    srv.Expect("RETR 1").Line("+OK message follows").Send(Wire(one.Text()));
    InfoScript(srv, 1, one); // verification before DELE
    srv.Expect("DELE 1").Line("+OK deleted");
    InfoScript(srv, 2, kTwo);
    srv.Expect("DELE 2").Line("+OK deleted");
    srv.Expect("QUIT").Line("+OK bye");
    srv.Start();

    Client c(srv);
    c.KeepConnected = true;
    // Replaces the recording handler, so it pushes "updated" itself. Setting the marks here shows
    // that the list is already complete when the event fires and that marks made inside the
    // handler reach TransferData.
    c.OnInfoUpdated = [&](TagSocket &) {
        c.events.push_back("updated");
        c.MarkForRetrieve(0);
        c.MarkForDelete(0);
        c.MarkForDelete(1);
    };
    c.RemoteInfo.Clear();
    c.OpenSession();
    EXPECT_EQ(c.MessageCount, 2);
    EXPECT_EQ(c.MailboxSize, 300);
    // Uses the session that is already open; the expected events contain a single "open".
    c.UpdateInfo();
    ASSERT_EQ(c.RemoteInfo.GetCount(), 2);
    EXPECT_EQ(c.RemoteInfo.GetItem(0).Size, static_cast<int32_t>(one.Text().size()));
    EXPECT_EQ(c.RemoteInfo.GetItem(0).Headers,
              (TmsHeaders{"Message-ID: <one@example.org>", "Subject: first"}));
    EXPECT_EQ(c.RemoteInfo.GetItem(1).Headers.GetFieldValue("Subject"), "second");
    c.TransferData();
    // TransferData has already sent QUIT, even with KeepConnected set, so this call has nothing to
    // close and adds no second "closing" or "closed".
    c.CloseSession();
    srv.Finish();
    EXPECT_EQ(srv.Failures(), "");
    EXPECT_EQ(srv.Connections(), 1);

    ASSERT_EQ(c.saved.size(), 1u);
    std::string expect = one.Text();
    // The client hands over a NUL byte as a blank. The length stays the same, so only this one
    // character differs from the text that was sent.
    expect[expect.find('\0')] = ' ';
    EXPECT_EQ(c.saved[0], expect);
    EXPECT_EQ(c.events, (std::vector<std::string>{"open", "updating", "next0", "next1", "updated",
                                                  "transferring", "retrieving0", "save0",
                                                  "retrieved0", "deleting0", "deleting1",
                                                  "transfered", "closing", "closed"}));
    EXPECT_FALSE(c.progress.empty());
}

// Without KeepConnected the listing session ends with QUIT and the transfer
// logs in again.
TEST(Pop3, GoldenTranscriptTwoSessions)
{
    ScriptServer srv;
    LoginScript(srv, "+OK 1 100");
    InfoScript(srv, 1, kTwo);
    // Accept makes the script wait for a second connection; the commands after it belong to that
    // one.
    srv.Expect("QUIT").Line("+OK bye").Accept();
    LoginScript(srv, "+OK 1 100");
    // The marks were set in the earlier session, so the message is verified again in the new one
    // before RETR.
    InfoScript(srv, 1, kTwo);
    srv.Expect("LIST 1").Line("+OK 1 " + std::to_string(kTwo.Text().size()));
    srv.Expect("RETR 1").Line("+OK").Send(Wire(kTwo.Text()));
    srv.Expect("QUIT").Line("+OK bye");
    srv.Start();

    Client c(srv);
    c.OpenSession();
    c.UpdateInfo();
    EXPECT_FALSE(c.Connected());
    c.MarkForRetrieve(0);
    c.TransferData();
    EXPECT_FALSE(c.Connected());
    srv.Finish();
    EXPECT_EQ(srv.Failures(), "");
    EXPECT_EQ(srv.Connections(), 2);
    EXPECT_EQ(c.saved, (std::vector<std::string>{kTwo.Text()}));
    // In the listing session "updated" comes after "closed", so a handler for it finds no open
    // connection. With KeepConnected the event fires while the session is still up.
    EXPECT_EQ(c.events,
              (std::vector<std::string>{"open", "updating", "next0", "closing", "closed", "updated",
                                        "open", "transferring", "retrieving0", "save0",
                                        "retrieved0", "transfered", "closing", "closed"}));
}

// STAT: the count and the size, 64 bits wide; anything else in their place
// (one number only, a sign, a word, a count no list can hold) is a protocol
// error with the server's line, never an empty mailbox.
TEST(Pop3, StatAnswers)
{
    struct Case {
        std::string answer;
        int64_t count, size;
        bool bad;
    };
    // The count has to fit a 32-bit list index while the size may use 64 bits: 3000000000 is
    // accepted as a size but refused as a count. The last row overflows 64 bits as well, and text
    // after two good numbers is ignored.
    const Case cases[] = {
        {"+OK 3 1200", 3, 1200, false},
        {"+OK 3 1200 octets", 3, 1200, false},
        {"+OK 0 0", 0, 0, false},
        {"+OK 2 3000000000", 2, 3000000000, false},
        {"+OK 3", -1, -1, true},
        {"+OK", -1, -1, true},
        {"+OK x 1200", -1, -1, true},
        {"+OK 3 big", -1, -1, true},
        {"+OK -1 0", -1, -1, true},
        {"+OK 1 -5", -1, -1, true},
        {"+OK +1 5", -1, -1, true},
        {"+OK 3000000000 5", -1, -1, true},
        {"+OK 1 99999999999999999999", -1, -1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        ScriptServer srv;
        // A good mailbox first, so a bad answer cannot reuse its numbers.
        LoginScript(srv, "+OK 7 7000");
        srv.Expect("QUIT").Line("+OK").Accept();
        LoginScript(srv, c.answer);
        srv.Start();
        Client pop(srv);
        pop.OpenSession();
        EXPECT_EQ(pop.MessageCount, 7);
        pop.CloseSession();
        if (c.bad) {
            std::string msg;
            EXPECT_EQ(CodeOf<ESocketError>([&] { pop.OpenSession(); }, &msg), msErrBadNumber);
            // The text quotes the server's whole line; for the answer "+OK 3" it ends in : "+OK 3"
            // with the quotes included.
            EXPECT_EQ(msg, ErrorText(msErrBadNumber) + ": \"" + c.answer + "\"");
            EXPECT_EQ(pop.events.back(), "error:" + msg);
        } else {
            pop.OpenSession();
        }
        // After a bad answer both values are -1, which can be confused neither with an empty
        // mailbox nor with the 7 and 7000 of the session before.
        EXPECT_EQ(pop.MessageCount, c.count);
        EXPECT_EQ(pop.MailboxSize, c.size);
        EXPECT_FALSE(pop.Busy);
        // Drops the connection without QUIT, because the script ends after the second STAT.
        // CloseSession would send a command the server does not expect.
        pop.Disconnect();
        srv.Finish();
        EXPECT_EQ(srv.Failures(), "");
    }
}

// LIST: the size after the message number, up to the next blank; an answer
// without a readable size is a protocol error.
TEST(Pop3, ListSizes)
{
    struct Case {
        std::string answer;
        int64_t size; // -1: refused
    };
    // A lone number, as in "+OK 42", is taken as the size. Once a blank follows the first number,
    // a readable size must come after it, so "+OK 1 " is refused. 4000000000 shows that the size
    // is not cut to 32 bits.
    const Case cases[] = {
        {"+OK 1 500", 500}, {"+OK 1 500 extra", 500},
        {"+OK 42", 42},     {"+OK 1 4000000000", 4000000000},
        {"+OK 1 abc", -1},  {"+OK", -1},
        {"+OK 1 -500", -1}, {"+OK 1 ", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        ScriptServer srv;
        LoginScript(srv, "+OK 1 1");
        srv.Expect("LIST 1").Line(c.answer);
        // A refused size ends the request before TOP is sent, so the script must not wait for it.
        // QUIT follows in both cases, since a bad LIST answer leaves the session usable.
        if (c.size >= 0)
            srv.Expect("TOP 1 1").Send(kTwo.Top());
        srv.Expect("QUIT").Line("+OK");
        srv.Start();
        Client pop(srv);
        pop.OpenSession();
        TmsRemoteInfoItem item;
        std::string msg;
        int code = CodeOf<ESocketError>([&] { pop.GetMessageInfo(0, item); }, &msg);
        if (c.size >= 0) {
            EXPECT_EQ(code, -1) << msg;
            EXPECT_EQ(item.Size, c.size);
            // The two header lines of kTwo; the blank line and the body line of the TOP answer are
            // not counted.
            EXPECT_EQ(item.Headers.size(), 2u);
        } else {
            EXPECT_EQ(code, msErrBadNumber);
            EXPECT_EQ(msg, ErrorText(msErrBadNumber) + ": \"" + c.answer + "\"");
        }
        pop.CloseSession();
        srv.Finish();
        EXPECT_EQ(srv.Failures(), "");
    }
}

TEST(Pop3, EmptyMailbox)
{
    ScriptServer srv;
    LoginScript(srv, "+OK 0 0");
    srv.Expect("QUIT").Line("+OK");
    srv.Start();
    Client c(srv);
    // No OpenSession before it: UpdateInfo opens a session itself when there is none, and closes
    // it again because KeepConnected is not set.
    c.UpdateInfo();
    EXPECT_EQ(c.RemoteInfo.GetCount(), 0);
    c.TransferData(); // nothing at all: no session, no events
    srv.Finish();
    EXPECT_EQ(srv.Failures(), "");
    EXPECT_EQ(srv.Connections(), 1);
    EXPECT_EQ(c.events,
              (std::vector<std::string>{"open", "updating", "closing", "closed", "updated"}));
}

TEST(Pop3, CredentialsCheckedBeforeAnyConnection)
{
    struct Case {
        std::string user, pass;
        int code;
    };
    // The user name is checked first, so with both fields empty the error names the user name.
    const Case cases[] = {{"", "pw", msErrUserNameRequired},
                          {"", "", msErrUserNameRequired},
                          {"joe", "", msErrPasswordRequired}};
    for (const auto &k : cases) {
        ScriptServer srv;
        srv.WaitLimitMs = 200;
        srv.Start();
        Client c(srv);
        c.UserName = k.user;
        c.Password = k.pass;
        std::string msg;
        EXPECT_EQ(CodeOf<ESocketError>([&] { c.OpenSession(); }, &msg), k.code);
        EXPECT_EQ(msg, ErrorText(k.code));
        // The error is the only event; "open" would mean that the client had connected before
        // checking.
        EXPECT_EQ(c.events, (std::vector<std::string>{"error:" + ErrorText(k.code)}));
        srv.Finish();
        EXPECT_EQ(srv.Connections(), 0);
    }
}

// A refusal by the server has code 0, and its message is the server's line unchanged, without the
// client's own wording.
TEST(Pop3, RejectedLoginCarriesTheServerLine)
{
    ScriptServer srv;
    srv.Line("+OK ready")
        .Expect("USER joe")
        .Line("+OK")
        .Expect("PASS s3cret")
        .Line("-ERR [AUTH] bad password");
    // A refused login does not drop the connection, so CloseSession still has to say QUIT.
    srv.Expect("QUIT").Line("+OK");
    srv.Start();
    Client c(srv);
    std::string msg;
    EXPECT_EQ(CodeOf<ESocketError>([&] { c.OpenSession(); }, &msg), 0);
    EXPECT_EQ(msg, "-ERR [AUTH] bad password");
    EXPECT_EQ(c.LastResponse, "-ERR [AUTH] bad password");
    EXPECT_FALSE(c.Busy);
    c.CloseSession();
    srv.Finish();
    EXPECT_EQ(srv.Failures(), "");
}

// The message changed between listing and transfer: 57105 stops the
// transfer, the later marks are not carried out, the session stays open.
TEST(Pop3, VerificationFailureStopsTheTransfer)
{
    Msg changed = kOne;
    // The new ID is two characters longer, so the size in the LIST answer rises from 70 to 72 as
    // well; the expected error is nevertheless the one about IDs.
    changed.id = "<other@example.org>";
    ScriptServer srv;
    LoginScript(srv);
    InfoScript(srv, 1, kOne);
    InfoScript(srv, 2, kTwo);
    InfoScript(srv, 1, changed);
    // The script has no DELE at all, so a deletion sent after the failed check would show up in
    // Failures().
    srv.Expect("QUIT").Line("+OK");
    srv.Start();
    Client c(srv);
    c.KeepConnected = true;
    c.UpdateInfo();
    c.MarkForDelete(0);
    c.MarkForDelete(1);
    std::string msg;
    EXPECT_EQ(CodeOf<ESocketError>([&] { c.TransferData(); }, &msg), msErrIdsDifferent);
    EXPECT_EQ(msg, "IDs are different");
    EXPECT_TRUE(c.Connected());
    EXPECT_EQ(c.events.back(), "error:IDs are different");
    c.CloseSession();
    srv.Finish();
    EXPECT_EQ(srv.Failures(), "");
}

// When both sides have a Message-ID, it decides and the other lines may differ; it is compared
// with regard to case. An ID on one side only means two different messages. Without IDs the
// remaining lines are compared, and one list may be shorter than the other as long as it is not
// empty.
TEST(Pop3, SameMessageRules)
{
    // The default size is equal on both sides, so it decides the result only in the rows that set
    // it.
    auto item = [](std::initializer_list<std::string> lines, int64_t size = 100) {
        TmsRemoteInfoItem i;
        i.Headers = lines;
        i.Size = size;
        return i;
    };
    struct Case {
        TmsRemoteInfoItem a, b;
        bool same;
    };
    const Case cases[] = {
        {item({"Message-ID: <a>", "Subject: x"}), item({"Message-ID: <a>", "Subject: y"}), true},
        {item({"Message-ID: <a>"}), item({"Message-ID: <A>"}), false},
        {item({"Subject: x", "From: a"}), item({"Subject: x"}), true},
        {item({"Subject: x"}), item({"Message-ID: <a>", "Subject: x"}), false},
        // An empty list never stands for a message that has header lines.
        {item({}), item({"Subject: x"}), false},
        {item({"Subject: x"}), item({}), false},
        {item({}), item({}), true},
        {item({"Subject: x"}), item({"subject: x"}), false},
        // Another LIST size is another message, whatever the lines say.
        {item({"Message-ID: <a>"}, 100), item({"Message-ID: <a>"}, 101), false},
        {item({"Subject: x"}, 100), item({"Subject: x"}, 99), false},
        {item({}, 100), item({}, 250), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TmsRemotePOP::SameMessage(c.a, c.b), c.same);
}

// A -ERR answer to DELE raises an error event, but TransferData returns normally and goes on to
// the next mark. A failed verification, by contrast, throws and stops it.
TEST(Pop3, RejectedDeleteDoesNotStopTheTransfer)
{
    ScriptServer srv;
    LoginScript(srv);
    InfoScript(srv, 1, kOne);
    InfoScript(srv, 2, kTwo);
    InfoScript(srv, 1, kOne);
    srv.Expect("DELE 1").Line("-ERR message locked");
    InfoScript(srv, 2, kTwo);
    srv.Expect("DELE 2").Line("+OK");
    srv.Expect("QUIT").Line("+OK");
    srv.Start();
    Client c(srv);
    c.KeepConnected = true;
    c.UpdateInfo();
    c.MarkForDelete(0);
    c.MarkForDelete(1);
    c.TransferData();
    srv.Finish();
    EXPECT_EQ(srv.Failures(), "");
    EXPECT_NE(std::find(c.events.begin(), c.events.end(), "error:-ERR message locked"),
              c.events.end());
    // The session is closed without a call to CloseSession: a transfer that runs to its end sends
    // QUIT itself, whatever KeepConnected says.
    EXPECT_EQ(c.events.back(), "closed");
}

// A time-out while waiting for the answer to DELE is not swallowed: the
// connection is gone and the transfer stops.
TEST(Pop3, TimeOutDuringDeletePassesOn)
{
    ScriptServer srv;
    LoginScript(srv, "+OK 1 100");
    InfoScript(srv, 1, kTwo);
    InfoScript(srv, 1, kTwo);
    srv.Expect("DELE 1").Hang();
    srv.Start();
    Client c(srv);
    c.KeepConnected = true;
    c.UpdateInfo();
    c.MarkForDelete(0);
    // Shortened only now, so that login and listing keep the longer limit and just the unanswered
    // DELE runs into this one.
    c.TimeOut = 1;
    EXPECT_EQ(CodeOf<ETimedOutError>([&] { c.TransferData(); }), msErrTimedOut);
    EXPECT_FALSE(c.Connected());
    c.CloseSession(); // nothing left to close: no QUIT, so nothing is deleted
    srv.Finish();
    EXPECT_EQ(srv.Failures(), "");
}

// Cancel takes effect in the middle of a message: the connection is dropped without QUIT, the
// partial text is not saved, and the delete mark on the same message is not carried out.
TEST(Pop3, CancelWhileRetrieving)
{
    ScriptServer srv;
    LoginScript(srv, "+OK 1 100");
    InfoScript(srv, 1, kTwo);
    InfoScript(srv, 1, kTwo);
    srv.Expect("LIST 1").Line("+OK 1 100");
    // Part of the message without the closing dot line, then silence, so the client is still
    // waiting for data when Cancel is called.
    srv.Expect("RETR 1").Line("+OK").Send("Subject: second\r\n").Hang();
    srv.Start();
    Client c(srv);
    c.KeepConnected = true;
    c.UpdateInfo();
    c.MarkForRetrieve(0);
    c.MarkForDelete(0);
    int idles = 0;
    c.OnRetrieving = [&](TagSocket &, int32_t) {
        // Installed only when the retrieval begins; set earlier, the idle calls during
        // verification could cancel the transfer too soon. The comparison with 2 makes Cancel run
        // once, however many idle calls follow.
        c.OnIdle = [&] {
            if (++idles == 2)
                c.Cancel();
        };
    };
    EXPECT_EQ(CodeOf<ECanceledError>([&] { c.TransferData(); }), msErrCanceled);
    EXPECT_FALSE(c.Connected());
    EXPECT_FALSE(c.Busy);
    EXPECT_TRUE(c.saved.empty());
    srv.Finish();
    EXPECT_EQ(srv.Failures(), "");
}

// A handler runs while its command is still in progress, so a second command from there would mix
// its answer with the one being read. The refusal is thrown to the handler; CodeOf catches it
// there, and the outer retrieval completes.
TEST(Pop3, BusyGuardRefusesACommandFromAHandler)
{
    ScriptServer srv;
    LoginScript(srv, "+OK 1 100");
    // RetrieveMessage called directly sends LIST and RETR without the verification pair, which
    // belongs to TransferData.
    srv.Expect("LIST 1").Line("+OK 1 " + std::to_string(kTwo.Text().size()));
    srv.Expect("RETR 1").Line("+OK").Send(Wire(kTwo.Text()));
    srv.Expect("QUIT").Line("+OK");
    srv.Start();
    Client c(srv);
    c.OpenSession();
    int inner = 0;
    c.OnRetrieving = [&](TagSocket &, int32_t) {
        inner = CodeOf<ESocketError>([&] { c.DeleteMessage(0); });
    };
    c.RetrieveMessage(0);
    EXPECT_EQ(inner, msErrServerBusy);
    EXPECT_FALSE(c.Busy);
    c.CloseSession();
    srv.Finish();
    EXPECT_EQ(srv.Failures(), "");
}

// With no save handler the message is written to MessageDirectory under its
// 0-based index.
TEST(Pop3, NoSaveHandlerWritesFiles)
{
    // The process id keeps test runs going on at the same time out of each other's directory.
    fs::path dir = fs::temp_directory_path() / ("tarrow-pop3-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "msg_2.eml") << "old content that is longer than the message";
    ScriptServer srv;
    LoginScript(srv, "+OK 3 300");
    srv.Expect("LIST 3").Line("+OK 3 " + std::to_string(kTwo.Text().size()));
    srv.Expect("RETR 3").Line("+OK").Send(Wire(kTwo.Text()));
    srv.Expect("QUIT").Line("+OK");
    srv.Start();
    Client c(srv, false);
    c.SetMessageDirectory(dir.string());
    EXPECT_EQ(c.MessageDirectory(), dir.string() + "\\");
    // Setting the value just read must not add a second separator.
    c.SetMessageDirectory(c.MessageDirectory());
    EXPECT_EQ(c.MessageDirectory(), dir.string() + "\\");
    c.SetMessageDirectory(dir.string() + "/"); // ends in this system's separator
    EXPECT_EQ(c.MessageDirectory(), dir.string() + "/");
    c.OpenSession();
    // Index 2 becomes message 3 on the wire, but the file name keeps the index: msg_2.eml.
    c.RetrieveMessage(2);
    c.CloseSession();
    srv.Finish();
    EXPECT_EQ(srv.Failures(), "");
    // Binary mode, so that the \r\n pairs are compared byte for byte on every platform.
    std::ifstream in(dir / "msg_2.eml", std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), kTwo.Text());
    fs::remove_all(dir);
}

TEST(Pop3, RemoteInfoList)
{
    TmsRemoteInfo list;
    EXPECT_THROW(list.GetItem(0), EListError);
    // The list takes ownership of the item. The reference obtained below points into the list and
    // must not be used after Clear.
    list.Add(std::make_unique<TmsRemoteInfoItem>());
    auto &item = list.GetItem(0);
    EXPECT_FALSE(item.RetrieveMark());
    EXPECT_FALSE(item.DeleteMark());
    // The two marks are independent; setting one leaves the other as it was.
    item.SetDeleteMark(true);
    EXPECT_TRUE(item.DeleteMark());
    EXPECT_FALSE(item.RetrieveMark());
    EXPECT_THROW(list.GetItem(1), EListError);
    EXPECT_THROW(list.GetItem(-1), EListError);
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0);
}

// Before the QUIT that makes the server forget what the session deleted,
// OnBeforeQuit fires once, after the last DELE; a session that deleted
// nothing does not fire it. A handler that fails ends the session without
// QUIT: the server keeps every message.
TEST(Pop3, BeforeQuitComesAfterTheDeletionsAndCanHoldQuitBack)
{
    const struct {
        const char *what;
        bool del, fail;
        std::vector<std::string> events; // from the first deletion on
    } cases[] = {
        {"deleted",
         true,
         false,
         {"deleting0", "deleting1", "transfered", "beforequit", "closing", "closed"}},
        {"nothing deleted", false, false, {"transfered", "closing", "closed"}},
        {"handler fails",
         true,
         true,
         {"deleting0", "deleting1", "transfered", "beforequit", "closing", "closed"}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        ScriptServer srv;
        LoginScript(srv);
        InfoScript(srv, 1, kOne);
        InfoScript(srv, 2, kTwo);
        if (k.del) {
            InfoScript(srv, 1, kOne);
            srv.Expect("DELE 1").Line("+OK");
            InfoScript(srv, 2, kTwo);
            srv.Expect("DELE 2").Line("+OK");
        }
        if (!k.fail)
            srv.Expect("QUIT").Line("+OK");
        srv.Start();
        Client c(srv);
        c.KeepConnected = true;
        // A copy of the commands the server had received when the hook ran. Looking only after the
        // transfer could not show whether QUIT had already been sent by then.
        std::vector<std::string> seenAtHook;
        c.OnBeforeQuit = [&](TagSocket &) {
            c.events.push_back("beforequit");
            seenAtHook = srv.Received();
            if (k.fail)
                throw std::runtime_error("disk full");
        };
        c.UpdateInfo();
        if (k.del) {
            c.MarkForDelete(0);
            c.MarkForDelete(1);
        }
        if (k.fail) {
            // The handler's own exception reaches the caller with its type unchanged, after the
            // connection has been closed; "closing" and "closed" still fire.
            EXPECT_THROW(c.TransferData(), std::runtime_error);
        } else {
            c.TransferData();
        }
        EXPECT_FALSE(c.Connected());
        srv.Finish();
        EXPECT_EQ(srv.Failures(), "");
        // Cuts off the login and listing events. With no deletion, "transfered" is the first event
        // of interest.
        const auto first =
            std::find(c.events.begin(), c.events.end(), k.del ? "deleting0" : "transfered");
        EXPECT_EQ(std::vector<std::string>(first, c.events.end()), k.events);
        if (k.del) {
            ASSERT_FALSE(seenAtHook.empty());
            EXPECT_EQ(seenAtHook.back(), "DELE 2");
        }
        const auto received = srv.Received();
        EXPECT_EQ(std::count(received.begin(), received.end(), "QUIT"), k.fail ? 0 : 1);
    }
}

// A message that another session took off the server after the listing
// ("-ERR Message 2 expunged.", "-ERR no such message") is passed over
// without an error event, and the transfer goes on with the next one; any
// other refusal still stops it. One that went while it was being listed is
// kept in the list, marked Gone.
TEST(Pop3, MessageGoneMeanwhileIsPassedOver)
{
    const std::string sizeOne = std::to_string(kOne.Text().size());
    // The second message retrieved, deleted, and the session ended.
    auto TakeTwo = [&](ScriptServer &srv) {
        srv.Expect("LIST 2").Line("+OK 2 " + std::to_string(kTwo.Text().size()));
        srv.Expect("RETR 2").Line("+OK").Send(Wire(kTwo.Text()));
        InfoScript(srv, 2, kTwo);
        srv.Expect("DELE 2").Line("+OK");
        srv.Expect("QUIT").Line("+OK");
    };
    const struct {
        const char *what;
        std::function<void(ScriptServer &)> script; // after the login
        // False where message 1 vanished during the listing: its entry is then already marked
        // Gone, and the test sets marks on the second one only.
        bool retrieveBoth;
        std::vector<std::string> saved;
        bool stops;
    } cases[] = {
        {"gone before its verification",
         [&](ScriptServer &srv) {
             InfoScript(srv, 1, kOne);
             InfoScript(srv, 2, kTwo);
             srv.Expect("LIST 1").Line("+OK 1 " + sizeOne);
             // LIST still succeeds and TOP is the first command to notice the loss. Nothing more
             // is sent for message 1, although it is marked for deletion too.
             srv.Expect("TOP 1 1").Line("-ERR Message 1 expunged.");
             InfoScript(srv, 2, kTwo);
             TakeTwo(srv);
         },
         true, {kTwo.Text()}, false},
        {"gone before its retrieval",
         [&](ScriptServer &srv) {
             InfoScript(srv, 1, kOne);
             InfoScript(srv, 2, kTwo);
             InfoScript(srv, 1, kOne);
             srv.Expect("LIST 1").Line("+OK 1 " + sizeOne);
             // Refused at RETR itself, after a successful verification, and with a different
             // wording from the other cases.
             srv.Expect("RETR 1").Line("-ERR no such message");
             InfoScript(srv, 2, kTwo);
             TakeTwo(srv);
         },
         true, {kTwo.Text()}, false},
        {"gone while listed",
         [&](ScriptServer &srv) {
             srv.Expect("LIST 1").Line("+OK 1 " + sizeOne);
             srv.Expect("TOP 1 1").Line("-ERR Message 1 expunged.");
             InfoScript(srv, 2, kTwo);
             // The first pair completes the listing, the second is the verification before RETR 2.
             // The vanished message keeps its place in the list, so index 1 still stands for
             // message 2.
             InfoScript(srv, 2, kTwo);
             TakeTwo(srv);
         },
         false, {kTwo.Text()}, false},
        {"another refusal",
         [&](ScriptServer &srv) {
             InfoScript(srv, 1, kOne);
             InfoScript(srv, 2, kTwo);
             InfoScript(srv, 1, kOne);
             srv.Expect("LIST 1").Line("+OK 1 " + sizeOne);
             srv.Expect("RETR 1").Line("-ERR disk trouble");
             // This QUIT comes from the test's own CloseSession, because a transfer that throws on
             // a refusal leaves the session open.
             srv.Expect("QUIT").Line("+OK");
         },
         true, {}, true},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        ScriptServer srv;
        LoginScript(srv);
        k.script(srv);
        srv.Start();
        Client c(srv);
        c.KeepConnected = true;
        c.UpdateInfo();
        ASSERT_EQ(c.RemoteInfo.GetCount(), 2);
        EXPECT_EQ(c.RemoteInfo.GetItem(0).Gone(), !k.retrieveBoth);
        EXPECT_FALSE(c.RemoteInfo.GetItem(1).Gone());
        for (int i = k.retrieveBoth ? 0 : 1; i < 2; ++i) {
            c.MarkForRetrieve(i);
            c.MarkForDelete(i);
        }
        if (k.stops) {
            EXPECT_THROW(c.TransferData(), ESocketError);
            EXPECT_EQ(c.events.back(), "error:-ERR disk trouble");
            c.CloseSession();
        } else {
            c.TransferData();
            for (const std::string &e : c.events)
                EXPECT_NE(e.rfind("error:", 0), 0u) << e;
            EXPECT_EQ(c.events.back(), "closed");
        }
        srv.Finish();
        EXPECT_EQ(srv.Failures(), "");
        EXPECT_EQ(c.saved, k.saved);
    }
}
