// The main block: the command line, the forms, the idle pass, the hand-over
// handler, and two running copies of the program.
#include "app/database.h"
#include "app/helpers.h"
#include "app/mailfixture.h"
#include "forms/mainform.h"
#include "forms/sndmailform.h"
#include "forms/startup.h"
#include "platform/ui/scripteddialogs.h"

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
// POSIX leaves this declaration to the program; TwoCopies::SetUp filters the list into the
// environment for its copies.
extern char **environ;

namespace {

QApplication &App()
{
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so these must
    // be static too.
    static int argc = 1;
    static char name[] = "test_startup";
    static char *argv[] = {name, nullptr};
    // Never destroyed: Qt's own globals are gone by the time statics die.
    static QApplication *app = new QApplication(argc, argv);
    return *app;
}

TEST(CommandLine, MailtoRequest)
{
    using V = std::vector<std::string>;
    // Only a first argument of /m in either case counts. Each argument after it is added with a
    // trailing space, so "a", "b" gives "a b ", and a single empty argument gives " " rather than
    // "".
    struct Case {
        V args;
        std::string request;
    } cases[] = {
        {{}, ""},
        {{"/m"}, ""},
        {{"/M"}, ""},
        {{"/m", "a", "b"}, "a b "},
        {{"/M", "mailto:x@example.com"}, "mailto:x@example.com "},
        {{"/m", ""}, " "},
        {{"/x", "a"}, ""},
        {{"-m", "a"}, ""},
        {{"/mail", "a"}, ""},
        {{"letter.txt", "/m", "a"}, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ParseMailtoArg(c.args), c.request) << (c.args.empty() ? "" : c.args[0]);
}

// Forms created for one test and freed after it.
class Forms : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs the application object before any widget exists, so this comes ahead of
        // CreateForms.
        App();
        InstanceMessage = 0xC0DE;
        MailtoArg.clear();
        WindowShown = true;
        CreateForms();
        // An account, so the composer opens.
        xb::Cursor &a = TarrowMainForm->dAccount;
        a.Append();
        a.Replace("ACCT_NAME", xb::xbCharacter, "Work");
        a.Post();
        // The lambda captures the fixture and has no context object, so the connection lasts as
        // long as the main form. TearDown frees the forms while requests still exists.
        QObject::connect(TarrowMainForm, &TTarrowMainForm::ComposeRequested,
                         [this](const QByteArray &r) { requests.push_back(r.toStdString()); });
    }
    void TearDown() override { DestroyForms(); }

    // Runs the event loop until done() holds; false after a minute, a limit
    // that only a hung run reaches.
    bool RunLoopUntil(const std::function<bool()> &done)
    {
        // The timer tests the condition from inside the loop every millisecond, and its ticks also
        // keep the loop waking up. done() is called once more for the result, so it has to stay
        // true once it has held and must not change anything.
        QEventLoop loop;
        QTimer look;
        look.setInterval(1);
        QObject::connect(&look, &QTimer::timeout, [&] {
            if (done())
                loop.quit();
        });
        look.start();
        // With loop as the context object, the pending shot is dropped when the function returns
        // early and loop is destroyed.
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        return done();
    }

    std::vector<std::string> requests;
    mailfixture::ScratchHome home; // the main window's folders and settings
    ui::ScriptedDialogs dialogs;
    // Must stay below dialogs: it holds on to that object, and members are destroyed in reverse
    // order.
    ui::ScopedDialogs useDialogs{dialogs};
};

TEST_F(Forms, EveryFormOnceWithItsClassAndName)
{
    const std::vector<QWidget *> forms = {TarrowMainForm, SndMailForm};
    ASSERT_NE(TarrowMainForm, nullptr);
    ASSERT_EQ(FormClassOrder().size(), 17u);
    EXPECT_STREQ(FormClassOrder().front(), "TTarrowMainForm");
    std::vector<std::string> live;
    // Other top-level widgets may exist, so only class names starting with T are counted. One hit
    // for each listed name plus a total of 17 rules out both a form created twice and one missing
    // from the list.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->metaObject()->className()[0] == 'T')
            live.push_back(w->metaObject()->className());
    for (const char *cls : FormClassOrder())
        EXPECT_EQ(std::count(live.begin(), live.end(), cls), 1) << cls;
    EXPECT_EQ(live.size(), 17u);
    EXPECT_EQ(TarrowMainForm->objectName(), "TarrowMainForm");
    EXPECT_EQ(TarrowMainForm->windowTitle(), "Tarrow Beta1 Build 97-0507a");
    EXPECT_EQ(SndMailForm->objectName(), "SndMailForm");
}

TEST_F(Forms, IdlePassOpensAPendingRequestOnce)
{
    MailtoArg = "a@example.com ";
    int idle = 0; // times the loop went idle
    // Serves as the connection's context. Declared after idle, it is destroyed first and cuts the
    // connection before the counter goes away.
    QObject counting;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     &counting, [&idle] { ++idle; });
    ASSERT_TRUE(RunLoopUntil([&] { return !requests.empty(); }));
    // More idle passes open nothing more.
    const int opened = idle;
    // Waiting for three further idle passes gives a second opening the chance to show up before
    // the count is checked.
    ASSERT_TRUE(RunLoopUntil([&] { return idle >= opened + 3; }));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], "a@example.com ");
    EXPECT_TRUE(MailtoArg.empty());
    EXPECT_TRUE(SndMailForm->isVisible());
}

TEST_F(Forms, HandOverOpensOnlyNonEmptyRequests)
{
    TarrowMainForm->HandOverReceived("");
    EXPECT_TRUE(requests.empty());
    TarrowMainForm->HandOverReceived("b@example.com ");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], "b@example.com ");
    InstanceMessage = 0; // no channel: nothing is taken
    TarrowMainForm->DefaultHandler("c@example.com");
    EXPECT_EQ(requests.size(), 1u);
}

TEST_F(Forms, MinimiseAndRestoreFollowTheWindow)
{
    TarrowMainForm->show();
    // The icon starts switched on, so the test can see that minimising leaves it on and restoring
    // turns it off. No event loop runs between the steps: the form has to react within each call.
    TarrowMainForm->SetTrayIconActive(true);
    TarrowMainForm->setWindowState(Qt::WindowMinimized);
    EXPECT_FALSE(WindowShown);
    EXPECT_TRUE(TarrowMainForm->TrayIconActive());
    TarrowMainForm->setWindowState(Qt::WindowNoState);
    EXPECT_TRUE(WindowShown);
    EXPECT_FALSE(TarrowMainForm->TrayIconActive());
    NotifyNewMail(); // shown: the tray stays off
    EXPECT_FALSE(TarrowMainForm->TrayIconActive());
    TarrowMainForm->Minimize();
    NotifyNewMail();
    EXPECT_TRUE(TarrowMainForm->TrayIconActive());
    TarrowMainForm->Restore();
}

TEST(YieldWindow, ReportsAQuitRequest)
{
    App();
    EXPECT_TRUE(ProcessYieldMessages()); // no window yet
    InitYieldWindow();
    EXPECT_TRUE(ProcessYieldMessages());
    // Starts as true so that the final check also fails if the lambda never runs.
    bool during = true;
    QTimer::singleShot(0, [&] {
        QCoreApplication::quit();
        during = ProcessYieldMessages();
    });
    QTimer::singleShot(60000, [] { QCoreApplication::exit(1); }); // safety net
    QCoreApplication::exec();
    EXPECT_FALSE(during);
    DestroyYieldWindow();
    EXPECT_TRUE(ProcessYieldMessages());
}

// ----------------------------------------------------------- two processes

#ifdef TARROW_STARTUP_PROBE

// One running copy of the probe with its stdout on a pipe.
class Copy {
public:
    // Forks and replaces the child with the probe. If pipe fails, both members keep -1 and the
    // destructor has nothing to kill or close.
    Copy(const std::vector<std::string> &args, const std::vector<std::string> &env)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            // These hold pointers into args and env, which stay alive until execve has copied the
            // strings. Both arrays must end in a null pointer.
            std::vector<char *> argv, envp;
            static std::string probe = TARROW_STARTUP_PROBE;
            argv.push_back(probe.data());
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            for (const std::string &e : env)
                envp.push_back(const_cast<char *>(e.c_str()));
            envp.push_back(nullptr);
            execve(probe.c_str(), argv.data(), envp.data());
            // Reached only if execve fails. _exit skips the exit handlers and stdio buffers the
            // child inherited from the test process.
            _exit(127);
        }
        // The parent must drop its own write end, or read would never report end of file after the
        // copy ends.
        close(fds[1]);
        out_ = fds[0];
    }
    ~Copy()
    {
        Kill();
        if (out_ >= 0)
            close(out_);
    }

    // The next line that starts with prefix, or "" after timeoutMs (a limit
    // that only a copy that hangs reaches).
    std::string WaitFor(const std::string &prefix, int timeoutMs = 60000)
    {
        // One deadline covers the whole call, so a copy that keeps printing other lines can't
        // extend the wait.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            std::size_t nl;
            while ((nl = buf_.find('\n')) != std::string::npos) {
                std::string line = buf_.substr(0, nl);
                // Lines that don't match are dropped for good, so callers must ask in the order
                // the copy prints: waiting for HANDOVER first would lose the REQUEST before it.
                buf_.erase(0, nl + 1);
                if (line.rfind(prefix, 0) == 0)
                    return line;
            }
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                               deadline - std::chrono::steady_clock::now())
                               .count());
            if (left <= 0)
                return "";
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, left) <= 0)
                return "";
            char tmp[4096];
            ssize_t n = read(out_, tmp, sizeof tmp);
            if (n <= 0)
                return "";
            // A read may bring part of a line or several lines; whatever follows the last newline
            // stays in buf_ for the next round or call.
            buf_.append(tmp, std::size_t(n));
        }
    }
    // Waits for the end; the exit code, or -1 after timeoutMs.
    int Wait(int timeoutMs = 60000)
    {
        // Polls every 10 ms, so the default 60000 allows 6000 tries. Death by a signal is reported
        // as 128 plus its number, for example 137 for SIGKILL.
        for (int i = 0; i < timeoutMs / 10; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // The process has been reaped and its number may be reused, so Kill must no longer
                // act on it.
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(10000);
        }
        return -1;
    }
    void Kill()
    {
        // The guard matters: kill with -1 would signal every process the user may signal. The
        // blocking waitpid returns only once the copy is gone, so its locks are released by then.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buf_;
};

class TwoCopies : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the X characters in place, so this must be a writable array.
        char tmpl[] = "/tmp/tarrow-2c-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        fs::create_directories(root + "/run");
        fs::permissions(root + "/run", fs::perms::owner_all);
        for (char **e = environ; *e; ++e) {
            std::string v = *e;
            // rfind at position 0 gives 0 for a match and npos otherwise, so a variable is kept
            // only if it starts with none of the three. PATH=... passes; XDG_RUNTIME_DIR=... is
            // dropped and set anew below.
            if (v.rfind("TARROW_HOME=", 0) && v.rfind("XDG_", 0) && v.rfind("QT_QPA_PLATFORM=", 0))
                env.push_back(v);
        }
        // Every copy in a test gets the same private folders, so the copies find each other and
        // not a program running in the user's own session.
        env.push_back("TARROW_HOME=" + root + "/home");
        env.push_back("XDG_RUNTIME_DIR=" + root + "/run");
        env.push_back("XDG_CONFIG_HOME=" + root + "/cfg");
        env.push_back("XDG_DATA_HOME=" + root + "/data");
        env.push_back("QT_QPA_PLATFORM=offscreen");
        // One account, so a request opens the composer (without one the
        // program would stop at its error box).
        const std::string data = root + "/home/DataBase/";
        fs::create_directories(data);
        ASSERT_TRUE(CreateTableIfMissing(AccountDataLayout(), data));
        xb::Cursor a;
        mailfixture::OpenOn(a, data, "acctdata.dbf");
        a.Append();
        a.Replace("ACCT_NAME", xb::xbCharacter, "Work");
        a.Post();
    }
    // The copies are locals of the test body, so they have been killed before their folders are
    // removed.
    void TearDown() override { fs::remove_all(root); }

    std::string root;
    std::vector<std::string> env;
};

TEST_F(TwoCopies, SecondCopyHandsOverAndEndsWithoutForms)
{
    // Waiting for READY makes sure this copy is up before the next one starts.
    Copy first({}, env);
    // Nothing the program creates is open to others.
    EXPECT_EQ(first.WaitFor("READY"), "READY splash=1 forms=17 umask=007");

    Copy second({"/m", "mailto:a@example.com", "Hello"}, env);
    EXPECT_EQ(second.WaitFor("SECOND"), "SECOND handed=1 forms=0");
    EXPECT_EQ(second.Wait(), 0);
    // 27 is 20 for the address with its prefix, 5 for Hello and a space after each.
    EXPECT_EQ(first.WaitFor("REQUEST"), "REQUEST 27 mailto:a@example.com Hello ");
    EXPECT_EQ(first.WaitFor("HANDOVER"), "HANDOVER 27");

    // Without a request nothing opens, but the hand-over still happens.
    Copy third({}, env);
    EXPECT_EQ(third.WaitFor("SECOND"), "SECOND handed=1 forms=0");
    EXPECT_EQ(first.WaitFor("HANDOVER"), "HANDOVER 0");

    // A long request arrives cut to 254 characters.
    Copy fourth({"/M", std::string(300, 'x')}, env);
    EXPECT_EQ(fourth.WaitFor("SECOND"), "SECOND handed=1 forms=0");
    // The joined request is 301 characters with its trailing space; the cut to 254 loses that
    // space as well.
    EXPECT_EQ(first.WaitFor("REQUEST"), "REQUEST 254 " + std::string(254, 'x'));
}

TEST_F(TwoCopies, KillingTheRunningCopyFreesTheLock)
{
    {
        Copy first({}, env);
        ASSERT_FALSE(first.WaitFor("READY").empty());
        first.Kill(); // SIGKILL: no clean-up runs
    }
    Copy next({"/m", "later@example.com"}, env);
    // READY instead of SECOND shows that this copy became the running one.
    EXPECT_EQ(next.WaitFor("READY"), "READY splash=0 forms=17 umask=007"); // a request: no splash
    EXPECT_EQ(next.WaitFor("REQUEST"), "REQUEST 18 later@example.com ");

    Copy second({"/m", "x@example.com"}, env);
    EXPECT_EQ(second.WaitFor("SECOND"), "SECOND handed=1 forms=0");
    EXPECT_EQ(next.WaitFor("REQUEST"), "REQUEST 14 x@example.com ");
}

#endif

} // namespace
