// Web and system extras: the two downloads against scripted HTTP servers,
// the Tools menu marks, opening what a message names (with a fake shell),
// editing a named file (with a fake program runner) and the mail-to
// registration on a scratch home checked with xdg-mime.
#include "app/webextras.h"

#include "app/helpers.h"
#include "app/settings.h"
#include "fakewindow.h"
#include "mailfixture.h"
#include "platform/os/clock.h"
#include "platform/os/datetime.h"
#include "platform/os/programs.h"
#include "platform/os/registry.h"
#include "platform/ui/scripteddialogs.h"
#include "support/scriptserver.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace mailfixture;
namespace fs = std::filesystem;

namespace {

// Reads in binary, so CR LF pairs come back as stored. A file that can't be opened gives an empty
// string rather than an error, so a comparison with non-empty text also shows that the file
// exists.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the whole content. The temporary stream is closed at the end of the statement, so the
// text is on disk before a following chmod or download looks at the file.
void WriteFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A server that answers one GET with Answer and closes.
void AnswerOnce(ScriptServer &srv, const std::string &answer)
{
    // Five receives come before the answer, so the client must have sent that much of its request
    // first. The first one is the request line, which the release notes test reads back from
    // Received().
    srv.ExpectAny().ExpectAny().ExpectAny().ExpectAny().ExpectAny().Send(answer).Close();
}

// The length is counted from the body, so the answer is complete by its own header: "spam\r\n"
// gives Content-Length: 6. Tests that need a wrong or absent length write the answer out
// themselves.
std::string Ok(const std::string &body)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class WebExtras : public ::testing::Test {
protected:
    // The order matters: JunkFile is built from AppDir, so InitAppDir comes first, and the mail
    // data must be made before the cursor opens it. The clock stands at Monday, March 9, 2026,
    // 14:05, which the filed messages show as "3/9/2026 2:05pm".
    void SetUp() override
    {
        InitAppDir();
        ResetSettings();
        ChooseIniFile();
        MainAccount = "Work";
        JunkFile = AppDir + "junkmail.txt";
        clock.LocalNow = os::EncodeDateTime(2026, 3, 9, 14, 5, 0);
        MakeMailData(home.Data());
        OpenOn(mail, home.Data(), "maildata");
    }
    void TearDown() override { mail.Close(); }

    // Writes both addresses to the settings file. Tests change them between downloads on one
    // TWebExtras object, so the address has to be read again for each download, not kept from
    // construction.
    void SetUrls(const std::string &rel, const std::string &junk)
    {
        os::IniFile ini = SettingsFile();
        ini.WriteString("Settings", "RelNotesURL", rel);
        ini.WriteString("Settings", "JunkFileURL", junk);
    }
    std::string At(const ScriptServer &srv, const std::string &path)
    {
        return "http://127.0.0.1:" + std::to_string(srv.Port()) + path;
    }
    // Queries again before counting, so the count doesn't rest on an earlier result. The cursor
    // stays on the new result; callers position it with GoTop before they read fields.
    std::uint32_t Messages()
    {
        mail.Query("");
        return mail.Count();
    }

    // Members are built in this order and destroyed in reverse: useClock refers to clock, and web
    // refers to window and mail, so each must come after what it refers to.
    ScratchHome home;
    os::FixedClock clock;
    os::ScopedClock useClock{clock};
    FakeWindow window;
    xb::Cursor mail;
    TWebExtras web{window, mail};
};

} // namespace

// ------------------------------------------------------------ downloads

TEST_F(WebExtras, ReleaseNotesAreFiledAsAnInBoxMessage)
{
    ScriptServer srv;
    AnswerOnce(srv, Ok("Release 2\r\nFixed things.\r\n"));
    srv.Start();
    // The junk list address points at port 1, where the connection is refused, so a download that
    // took the wrong setting would fail here.
    SetUrls(At(srv, "/renotes/relnotes.txt"), "http://127.0.0.1:1/j");
    EXPECT_TRUE(web.GetRelNotes());
    srv.Finish();
    EXPECT_EQ(srv.Received().front(), "GET /renotes/relnotes.txt HTTP/1.1");
    EXPECT_EQ(window.statusLog.front(), "Getting latest release notes... Please wait.");
    // The window must be released at the end: busy and progress are back at 0, although one hold
    // and one refresh were counted on the way.
    EXPECT_EQ(window.busy, 0);
    EXPECT_EQ(window.holds, 1);
    EXPECT_EQ(window.progress, 0);
    EXPECT_EQ(window.refreshes, 1);

    ASSERT_EQ(Messages(), 1u);
    mail.GoTop();
    EXPECT_EQ(mail.GetInteger("STATUS"), 1);
    EXPECT_TRUE(mail.GetLogical("NEW"));
    EXPECT_FALSE(mail.GetLogical("ONSERVER"));
    EXPECT_EQ(mail.GetString("MBOX"), "In Box");
    // Release notes carry this fixed id, while junk list messages use one ending in 1. The id
    // therefore tells the kind of message, not the single download.
    EXPECT_EQ(mail.GetString("MSG_ID"), "0000000000");
    EXPECT_EQ(mail.GetString("ACCOUNT"), "Work");
    EXPECT_EQ(mail.GetString("NAME"), kTechSupportAddress);
    EXPECT_EQ(mail.GetString("SUBJECT"), "Latest Tarrow release notes");
    EXPECT_EQ(mail.GetString("DATE_TIME"), "3/9/2026 2:05pm");
    EXPECT_EQ(mail.GetFullString("RETURNPATH").substr(0, 1), " ");
    // The header memo keeps the server's answer, but the empty line that ended it is stored as a
    // line with one blank. The activity lines then follow in the same memo. The 26 is the body: 11
    // bytes for "Release 2\r\n" and 15 for "Fixed things.\r\n".
    EXPECT_EQ(mail.GetMemo("HEADER"), "HTTP/1.1 200 OK\r\nContent-Length: 26\r\n \r\n"
                                      "[Tarrow Message Activity]\r\n"
                                      "Received: Monday, March 9, 2026 2:05pm local time.\r\n");
    EXPECT_EQ(mail.GetMemo("BODY"), "Release 2\r\nFixed things.\r\n");
}

TEST_F(WebExtras, ReleaseNotesErrorPageIsFiledAndEachDownloadAddsAMessage)
{
    ScriptServer srv;
    // No Content-Length here, so the body ends where the server closes. GetRelNotes still returns
    // true and files the error page, unlike GetJunkList, which refuses a 404. The bare "\n" is
    // stored as "\r\n".
    AnswerOnce(srv, "HTTP/1.1 404 Not Found\r\n\r\nNo page\n");
    // The first answer closes its connection, so the script has to take a second one for the
    // second download.
    srv.Accept();
    AnswerOnce(srv, Ok("notes"));
    srv.Start();
    SetUrls(At(srv, "/r"), "http://127.0.0.1:1/j");
    EXPECT_TRUE(web.GetRelNotes());
    EXPECT_TRUE(web.GetRelNotes());
    srv.Finish();
    ASSERT_EQ(Messages(), 2u);
    for (mail.GoTop(); !mail.Eof(); mail.Skip())
        EXPECT_EQ(mail.GetString("MSG_ID"), "0000000000");
    mail.GoTop();
    EXPECT_EQ(mail.GetMemo("BODY"), "No page\r\n");
}

TEST_F(WebExtras, FailedDownloadsFileNothingAndReleaseTheLock)
{
    ScriptServer stalled;
    // This server takes the request and then never answers, so the wait has to be ended by the
    // abort set in the last case.
    stalled.ExpectAny().ExpectAny().ExpectAny().ExpectAny().ExpectAny().Hang();
    stalled.Start();
    struct Case {
        const char *name;
        std::string url;
        // -1 leaves the download to fail by itself; 4 makes the fake window ask for an abort after
        // four passes.
        int abortAfter;
    } cases[] = {
        {"refused", "http://127.0.0.1:1/r", -1}, {"not http", "ftp://127.0.0.1/r", -1},
        {"not an address", "relnotes.txt", -1},  {"no host", "http:///r", -1},
        {"abort", At(stalled, "/r"), 4},
    };
    for (const Case &c : cases) {
        // A window for each case keeps the status text and busy count of one failure out of the
        // next. The mail cursor is shared, so the count after the loop covers all the cases.
        FakeWindow w;
        w.abortAfterPasses = c.abortAfter;
        TWebExtras extras(w, mail);
        SetUrls(c.url, c.url);
        EXPECT_FALSE(extras.GetRelNotes()) << c.name;
        EXPECT_EQ(w.StatusText(), "Could not connect.") << c.name;
        EXPECT_EQ(w.busy, 0) << c.name;
        // Runs on the same window right after the failed release notes, so a busy state left over
        // from the first download would show up here.
        EXPECT_FALSE(extras.GetJunkList()) << c.name;
        EXPECT_EQ(w.busy, 0) << c.name;
    }
    stalled.Finish();
    EXPECT_EQ(Messages(), 0u);
    EXPECT_FALSE(fs::exists(JunkFile));
}

TEST_F(WebExtras, JunkListIsStoredOnlyFromAWholeSuccessfulAnswer)
{
    const std::string list = "cheap pills\r\nmake money fast\r\n";
    // In the chunked case the sizes are hexadecimal: 5 bytes of "cheap", then 19, that is 25
    // bytes, for " pills\r\n" (8) and "make money fast\r\n" (17). Together they are the 30 bytes
    // of list. The header case has status 200 and the full list, yet "not found" in a header line
    // is enough to refuse it.
    struct Case {
        const char *name;
        std::string answer;
        bool stored;
    } cases[] = {
        {"200", Ok(list), true},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\ncheap\r\n" +
             std::string("19\r\n pills\r\nmake money fast\r\n\r\n0\r\n\r\n"),
         true},
        {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot here.", false},
        {"500", "HTTP/1.1 500 Server Error\r\n\r\noops", false},
        {"not found in a header line", "HTTP/1.1 200 OK\r\nX-Note: page not found\r\n\r\n" + list,
         false},
        {"no status line", "cheap pills\r\n", false},
    };
    for (const Case &c : cases) {
        // Each case starts from a known old list with mode 0640. A refused answer must leave the
        // text alone, and a stored one must replace the text but keep the mode, even if the file
        // itself is exchanged.
        WriteFile(JunkFile, "old list\r\n");
        ::chmod(JunkFile.c_str(), 0640);
        ScriptServer srv;
        AnswerOnce(srv, c.answer);
        srv.Start();
        SetUrls("http://127.0.0.1:1/r", At(srv, "/junkmail/junkmail.txt"));
        window.statusLog.clear();
        EXPECT_EQ(web.GetJunkList(), c.stored) << c.name;
        srv.Finish();
        EXPECT_EQ(window.statusLog.front(), "Getting latest junk mail file... Please wait.");
        EXPECT_EQ(ReadFile(JunkFile), c.stored ? list : "old list\r\n") << c.name;
        struct stat st;
        ASSERT_EQ(::stat(JunkFile.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u) << c.name;
        // Every answer files a message that says what happened.
        mail.Query("");
        // The newest message is the last record, so this reads the one filed by the current case
        // and not those of earlier cases.
        mail.GoBottom();
        EXPECT_EQ(mail.GetString("MSG_ID"), "0000000001");
        EXPECT_EQ(mail.GetString("NAME"), kJunkMailAddress);
        EXPECT_EQ(mail.GetString("SUBJECT"), "Latest Tarrow junk mail list");
        // A stored list is quoted in the message after the notice; every refusal gets the same
        // short text, whatever the server sent.
        EXPECT_EQ(mail.GetMemo("BODY"),
                  c.stored ? "Your list has been updated successfully.\r\n"
                             "Please report any potential additions to " +
                                 std::string(kJunkMailAddress) +
                                 ".\r\n  \r\nContents of latest junk mail list:\r\n  \r\n"
                                 "cheap pills\r\nmake money fast\r\n"
                           : "Could not download file. Please try again later.\r\n")
            << c.name;
    }
    // Six cases, one message each: a refused answer is filed as well, as long as the server did
    // answer.
    EXPECT_EQ(Messages(), 6u);
    // No temporary file is left behind.
    int files = 0;
    // rfind with position 0 tests for a leading "junkmail", so a temporary file beside the list
    // with that prefix would make the count 2.
    for (const auto &e : fs::directory_iterator(AppDir))
        if (e.path().filename().string().rfind("junkmail", 0) == 0)
            ++files;
    EXPECT_EQ(files, 1);
}

// The header promises 1000 bytes, but the server closes after 14. This counts as a failed
// connection, not as a refused answer, so no message is filed either.
TEST_F(WebExtras, JunkListCutShortLeavesTheOldList)
{
    WriteFile(JunkFile, "old list\r\n");
    ScriptServer srv;
    AnswerOnce(srv, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npart of a list");
    srv.Start();
    SetUrls("http://127.0.0.1:1/r", At(srv, "/j"));
    EXPECT_FALSE(web.GetJunkList());
    srv.Finish();
    EXPECT_EQ(window.StatusText(), "Could not connect.");
    EXPECT_EQ(ReadFile(JunkFile), "old list\r\n");
    EXPECT_EQ(Messages(), 0u);
}

TEST_F(WebExtras, MarksAskForTheDownloadsAtTheNextCheck)
{
    int changes = 0;
    web.OnMarksChanged = [&] { ++changes; };
    // Clicked twice: unmarked again, no download at the next check.
    web.G1Click();
    EXPECT_TRUE(web.RelNotesMarked());
    web.G1Click();
    EXPECT_FALSE(web.RelNotesMarked());
    EXPECT_EQ(changes, 2);
    // With no mark set, both calls return false before they touch the window, as the hold count of
    // 0 confirms.
    EXPECT_FALSE(web.RunMarkedRelNotes());
    EXPECT_FALSE(web.RunMarkedJunkList());
    EXPECT_EQ(window.holds, 0);

    // A failed download unmarks G1 but keeps G2 for the next check.
    SetUrls("http://127.0.0.1:1/r", "http://127.0.0.1:1/j");
    // The two marks differ on failure. The one for the release notes is cleared whatever the
    // result, so they are tried once; the one for the junk list stays until a list has been
    // stored.
    web.G1Click();
    web.G2Click();
    EXPECT_FALSE(web.RunMarkedRelNotes());
    EXPECT_FALSE(web.RelNotesMarked());
    EXPECT_FALSE(web.RunMarkedJunkList());
    EXPECT_TRUE(web.JunkListMarked());

    // A stored list unmarks G2.
    ScriptServer srv;
    AnswerOnce(srv, Ok("spam\r\n"));
    srv.Start();
    SetUrls("http://127.0.0.1:1/r", At(srv, "/j"));
    // G2 is not clicked again: the mark that survived the failure above is what starts this
    // download.
    EXPECT_TRUE(web.RunMarkedJunkList());
    EXPECT_FALSE(web.JunkListMarked());
    srv.Finish();
}

// ------------------------------------------------------------- opening

TEST(WordAtCaret, FindsTheWordAroundTheCaret)
{
    // Dot, colon and slash are not among the delimiters, so addresses and paths stay in one piece.
    const std::string delims("\r\n ,;`\"{}[]=+|^!*", 17);
    const std::string text = "See www.x.invalid, or \"notes.txt\"!\r\nbye";
    struct Case {
        std::size_t caret;
        const char *word;
    } cases[] = {
        {0, "See"},
        {2, "See"},
        {3, "See"},
        {4, "www.x.invalid"},
        {10, "www.x.invalid"},
        {17, "www.x.invalid"},
        {18, ""},
        {25, "notes.txt"},
        {36, "bye"},
        {39, "bye"},
        {100, "bye"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(WordAtCaret(text, c.caret, delims), c.word) << c.caret;
}

TEST_F(WebExtras, DoubleClickOpensLinksAndSafeFilesOnly)
{
    const std::string dir = home.Home() + "docs/";
    fs::create_directories(dir);
    WriteFile(dir + "notes.txt", "plain text\n");
    WriteFile(dir + "run.bat", "echo hi\r\n");
    // Refused although the last extension is .txt: an inner .BAT, in upper or lower case, counts
    // too.
    WriteFile(dir + "Setup.BAT.txt", "text\n");
    WriteFile(dir + "tool.sh", "echo hi\n");
    WriteFile(dir + "readme", "#!/bin/sh\necho hi\n");
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the E
    // of ELF would become part of \x7f.
    WriteFile(dir + "prog", "\x7f"
                            "ELF....");
    // Plain text under a plain name; the execute permission given next is what gets it refused.
    WriteFile(dir + "data.txt", "text\n");
    ::chmod((dir + "data.txt").c_str(), 0755);
    WriteFile(dir + "app.desktop", "[Desktop Entry]\nExec=x\n");
    // The desktop entry header comes after an empty line, so looking at the first line alone would
    // miss it.
    WriteFile(dir + "hidden.txt", "\n[Desktop Entry]\nExec=x\n");
    struct Case {
        std::string text;
        std::string opened; // empty: nothing
    } cases[] = {
        {"http://www.example.invalid/page", "http://www.example.invalid/page"},
        {"HTTPS://example.invalid/x?y=1", "HTTPS://example.invalid/x?y=1"},
        {"WWW.Example.invalid", "http://WWW.Example.invalid"},
        {"  www.example.invalid\n", "http://www.example.invalid"},
        {"http://a.invalid/x y", ""},
        {"ftp://example.invalid/x", ""},
        {"javascript:alert(1)", ""},
        {"file:///etc/passwd", ""},
        {dir + "notes.txt", dir + "notes.txt"},
        {dir + "NOTES.TXT", dir + "notes.txt"},
        {dir + "run.bat", ""},
        {dir + "RUN.BAT", ""},
        {dir + "Setup.BAT.txt", ""},
        {dir + "tool.sh", ""},
        {dir + "readme", ""},
        {dir + "prog", ""},
        {dir + "data.txt", ""},
        {dir + "app.desktop", ""},
        {dir + "hidden.txt", ""},
        {dir, ""},
        {dir + "missing.txt", ""},
        {"", ""},
    };
    // A new dialog service for each case, so the calls counted are those of this text alone. A
    // refusal is silent: only the return value tells the caller, and no message box appears.
    for (const Case &c : cases) {
        ui::ScriptedDialogs shell;
        ui::ScopedDialogs use(shell);
        EXPECT_EQ(OpenNamedInMessage(c.text), !c.opened.empty()) << c.text;
        std::vector<ui::DialogCall> opened = shell.Of(ui::DialogKind::ShellOpen);
        if (c.opened.empty()) {
            EXPECT_TRUE(opened.empty()) << c.text;
        } else {
            ASSERT_EQ(opened.size(), 1u) << c.text;
            EXPECT_EQ(opened[0].Text, c.opened);
        }
        EXPECT_EQ(shell.Of(ui::DialogKind::MessageBox).size(), 0u);
    }
}

// ------------------------------------------------------------- editing

namespace {

// Records the calls and reports success without running anything. Start and Run keep separate
// lists, so a test can tell a program left running from one that was waited for.
struct FakePrograms : os::ProgramRunner {
    struct Call {
        std::string program;
        std::vector<std::string> args;
    };
    std::vector<Call> started, ran;
    bool Start(const std::string &p, const std::vector<std::string> &a) override
    {
        started.push_back({p, a});
        return true;
    }
    int Run(const std::string &p, const std::vector<std::string> &a) override
    {
        ran.push_back({p, a});
        return 0;
    }
};

// PATH set to a folder of the test's own for the lifetime of the guard.
struct ScopedPath {
    std::string old;
    // Replaces PATH instead of adding to it, so an editor installed on the machine can't be found
    // by the test.
    explicit ScopedPath(const std::string &dir)
    {
        if (const char *p = std::getenv("PATH"))
            old = p;
        ::setenv("PATH", dir.c_str(), 1);
    }
    ~ScopedPath() { ::setenv("PATH", old.c_str(), 1); }
};

} // namespace

TEST_F(WebExtras, EditFileStartsTheEditorWithTheFileAsOneArgument)
{
    const std::string bin = home.Home() + "bin/";
    const std::string docs = home.Home() + "my docs/";
    fs::create_directories(bin);
    fs::create_directories(docs);
    // The name starts with a dash and holds a blank: passed on as typed it could be read as an
    // option, and split at the blank it would be two arguments.
    WriteFile(docs + "-rf notes.txt", "text\n");
    ScopedPath path(bin);
    FakePrograms programs;
    os::ScopedPrograms use(programs);

    // No editor on PATH: nothing starts.
    EXPECT_EQ(TextEditorProgram(), "");
    EXPECT_FALSE(EditNamedFile(docs + "-rf notes.txt"));

    WriteFile(bin + "mousepad", "#!/bin/sh\n");
    ::chmod((bin + "mousepad").c_str(), 0755);
    EXPECT_EQ(TextEditorProgram(), bin + "mousepad");
    // From inside the folder the file is named by its bare name, yet the editor must receive the
    // full path, which starts with a slash and not with the dash.
    ASSERT_EQ(::chdir(docs.c_str()), 0);
    EXPECT_TRUE(EditNamedFile("-rf notes.txt"));
    EXPECT_FALSE(EditNamedFile("missing.txt"));
    EXPECT_FALSE(EditNamedFile(""));
    // One start out of four attempts: the call without an editor, the missing file and the empty
    // name must not reach the runner.
    ASSERT_EQ(programs.started.size(), 1u);
    EXPECT_EQ(programs.started[0].program, bin + "mousepad");
    EXPECT_EQ(programs.started[0].args, std::vector<std::string>{docs + "-rf notes.txt"});
}

TEST(ProgramRunner, StartsAndRunsWithAnArgumentList)
{
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tarrow-prog-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    // If a shell ever read this name, it would end the command at the semicolon and create a file
    // called injected. The test looks for that file both in the folder and in the working
    // directory.
    const std::string out = dir + "/out; touch injected";
    // Run waits and gives the exit code; the arguments reach the program as
    // they are, never through a shell.
    EXPECT_EQ(os::Programs().Run(
                  "sh", {"-c", "printf '%s' \"$1\" > \"$2\"; exit 3", "sh", "a b; $(x) `y`", out}),
              3);
    EXPECT_EQ(ReadFile(out), "a b; $(x) `y`");
    EXPECT_FALSE(fs::exists(dir + "/injected"));
    EXPECT_FALSE(fs::exists("injected"));
    // A program that can't be found gives -1, which no exit status of a finished program can be.
    EXPECT_EQ(os::Programs().Run("no-such-program-here", {}), -1);
    // Start returns at once; the program runs on its own.
    EXPECT_TRUE(os::Programs().Start("touch", {dir + "/started"}));
    for (int i = 0; i < 3000 && !fs::exists(dir + "/started"); ++i) // a minute at most
        ::usleep(20000);
    EXPECT_TRUE(fs::exists(dir + "/started"));
    EXPECT_FALSE(os::Programs().Start("no-such-program-here", {}));
    EXPECT_FALSE(os::Programs().Start(dir + "/started", {})); // not executable
    fs::remove_all(dir);
}

// -------------------------------------------------------------- mail-to

TEST(DesktopEntry, ProgramPathIsOneQuotedArgument)
{
    // Escaping happens twice: the quoting puts a backslash before a quote, dollar, backtick or
    // backslash, then the entry's string rules double every backslash. A quote thus gets two
    // backslashes before it, and one backslash becomes four. A percent sign is doubled so that it
    // isn't read as a field code.
    struct Case {
        const char *path;
        const char *exec;
    } cases[] = {
        {"/usr/bin/tarrow", "\"/usr/bin/tarrow\""},
        {"/opt/My Programs/tarrow", "\"/opt/My Programs/tarrow\""},
        {"/opt/a\"b/t", "\"/opt/a\\\\\"b/t\""},
        {"/opt/$HOME/`x`/t", "\"/opt/\\\\$HOME/\\\\`x\\\\`/t\""},
        {"/opt/back\\slash/t", "\"/opt/back\\\\\\\\slash/t\""},
        {"/opt/100%/t", "\"/opt/100%%/t\""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DesktopExecArgument(c.path), c.exec) << c.path;
    // The /m and %u stand outside the quotes, so they are arguments of their own, and %u keeps its
    // single percent sign because it is meant as a field code.
    EXPECT_NE(MailtoDesktopEntry("/opt/My Programs/tarrow")
                  .find("\nExec=\"/opt/My Programs/tarrow\" /m %u\n"),
              std::string::npos);
}

TEST_F(WebExtras, MailtoRegistrationAsksFirst)
{
    ui::ScriptedDialogs dialogs;
    ui::ScopedDialogs use(dialogs);
    FakePrograms programs;
    os::ScopedPrograms usePrograms(programs);
    // The answer is queued before the call, since the scripted dialog replies at once from this
    // list.
    dialogs.MessageAnswers.push_back(ui::MsgResult::No);
    EXPECT_FALSE(MakeDefaultMailer("/opt/tarrow"));
    ASSERT_EQ(dialogs.Calls.size(), 1u);
    EXPECT_EQ(dialogs.Calls[0].Text,
              "Are you sure you want to make Tarrow the default e-mail application for your "
              "browser?");
    EXPECT_EQ(dialogs.Calls[0].Icon, ui::MsgIcon::Question);
    EXPECT_EQ(dialogs.Calls[0].Buttons, ui::MsgButtons::YesNo);
    // After No, nothing may have changed: no program has run and the registry key has no value.
    EXPECT_TRUE(programs.ran.empty());
    EXPECT_FALSE(os::RegistryStore::ForUser().Read(kMailtoRegistryKey, ""));
}

TEST_F(WebExtras, MailtoRegistrationWithXdgMime)
{
    if (os::FindProgram("xdg-mime").empty()) {
        // Under CI a missing xdg-mime is a failure, so the test can't drop out there unnoticed;
        // elsewhere it is skipped.
        if (std::getenv("CI") && std::string(std::getenv("CI")) == "true")
            FAIL() << "xdg-mime is not installed under CI";
        GTEST_SKIP() << "xdg-mime is not installed (scripts/install-deps.sh installs xdg-utils)";
    }
    // xdg-mime works on the folders named in the environment, so these settings keep the
    // registration out of the real user's files. The desktop variables are cleared so that it
    // doesn't choose a method by the desktop in use. The data folder is not created here, only
    // config.
    const std::string root = home.Home() + "user/";
    fs::create_directories(root + "config");
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root + "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "config").c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::unsetenv("DESKTOP_SESSION");
    ::unsetenv("KDE_FULL_SESSION");
    ::unsetenv("GNOME_DESKTOP_SESSION_ID");
    ui::ScriptedDialogs dialogs;
    ui::ScopedDialogs use(dialogs);
    dialogs.MessageAnswers.push_back(ui::MsgResult::Yes);
    const std::string program = "/opt/Tarrow Mail/tarrow";
    EXPECT_TRUE(MakeDefaultMailer(program));
    EXPECT_EQ(dialogs.Calls.size(), 1u); // no message follows

    const std::string entry = ReadFile(root + "data/applications/tarrow-mailto.desktop");
    EXPECT_EQ(entry, MailtoDesktopEntry(program));
    EXPECT_NE(entry.find("Exec=\"/opt/Tarrow Mail/tarrow\" /m %u\n"), std::string::npos);
    // The registry holds another form of the command: the path in upper case and without quotes,
    // and %1 in place of %u.
    EXPECT_EQ(os::RegistryStore::ForUser().Read(kMailtoRegistryKey, ""),
              "/OPT/TARROW MAIL/TARROW /m %1");

    // The child process inherits the environment set above, so it asks the scratch folders and
    // shows that the system's own tool accepts the registration.
    FILE *p = ::popen("xdg-mime query default x-scheme-handler/mailto", "r");
    ASSERT_NE(p, nullptr);
    char buf[256] = {};
    std::string answer;
    while (std::fgets(buf, sizeof buf, p))
        answer += buf;
    ::pclose(p);
    EXPECT_EQ(answer, "tarrow-mailto.desktop\n");
}
