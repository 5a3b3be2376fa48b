// Two people on one program folder, the usual Linux way: a group, a folder
// owned by it with the set-group-ID bit, TARROW_HOME pointing at it. Each
// person's copy of the program is a process of its own, started as that
// person (tests/e2e/shared_folder_probe.cpp: the real start-up and main
// window, offscreen, driven through its menu items and buttons). The copies
// make the folder's contents, open the same database at the same time,
// check mail from a POP3 server on 127.0.0.1, file it (attachments, a long
// body, a killed message's log), move, trash, empty the trash and compact;
// everything in the folder stays the group's with the modes the program
// gives, and a copy that cannot open a table says so.
//
// The test makes Unix users and a group, so it runs as root (as CI does);
// it is skipped when not root. The users and the group are named after the
// test's process id and removed afterwards.
#include "support/minipop.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;

namespace {

// A wait for a copy of the program ends only a hung run.
constexpr int kHungMs = 180000;

// Runs an administration tool; its exit status.
int RunTool(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct User {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0; // the user's own group
    std::string home;
};

// One person's copy of the program: started as that user, with the shared
// group as its only other group, commands in, reports out.
class Copy {
public:
    Copy(const User &u, gid_t shared, const std::string &programFolder)
    {
        // The test's environment (sanitizer options among it) without what
        // names a user or the program folder.
        std::vector<std::string> env;
        for (char **e = environ; *e; ++e) {
            const std::string v = *e;
            bool keep = true;
            for (const char *drop : {"HOME=", "TARROW_HOME=", "XDG_", "USER=", "LOGNAME="})
                keep = keep && v.rfind(drop, 0) != 0;
            if (keep)
                env.push_back(v);
        }
        env.push_back("HOME=" + u.home);
        env.push_back("USER=" + u.name);
        env.push_back("LOGNAME=" + u.name);
        env.push_back("TARROW_HOME=" + programFolder);
        env.push_back("XDG_CONFIG_HOME=" + u.home + "/cfg");
        env.push_back("XDG_CACHE_HOME=" + u.home + "/cache");
        env.push_back("XDG_RUNTIME_DIR=" + u.home + "/run");
        env.push_back("QT_QPA_PLATFORM=offscreen");
        const std::string program = TARROW_SHARE_PROBE;
        std::vector<char *> envp;
        for (std::string &v : env)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        std::vector<char *> argv{const_cast<char *>(program.c_str()), nullptr};
        stderrPath_ = u.home + "/stderr." + std::to_string(++count_);

        int down[2], up[2];
        if (::pipe2(down, O_CLOEXEC) != 0 || ::pipe2(up, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        const int err = ::open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const gid_t groups[] = {shared};
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only calls that are safe between fork and exec.
            if (::dup2(down[0], 0) < 0 || ::dup2(up[1], 1) < 0 || ::dup2(err, 2) < 0 ||
                ::setgroups(1, groups) != 0 || ::setgid(u.gid) != 0 || ::setuid(u.uid) != 0 ||
                ::chdir(u.home.c_str()) != 0)
                ::_exit(126);
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(down[0]);
        ::close(up[1]);
        ::close(err);
        in_ = down[1];
        out_ = up[0];
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
    }
    ~Copy()
    {
        if (in_ >= 0)
            ::close(in_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
    }
    Copy(const Copy &) = delete;
    Copy &operator=(const Copy &) = delete;

    // The lines up to and including the first that starts with one of the
    // ends; empty when the copy ended or hung first.
    std::vector<std::string> Until(std::initializer_list<const char *> ends)
    {
        std::vector<std::string> lines;
        for (;;) {
            const std::size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                lines.push_back(buffer_.substr(0, nl));
                buffer_.erase(0, nl + 1);
                for (const char *e : ends)
                    if (lines.back().rfind(e, 0) == 0)
                        return lines;
                continue;
            }
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, kHungMs) <= 0)
                break;
            char buf[4096];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0)
                break;
            buffer_.append(buf, std::size_t(n));
        }
        ADD_FAILURE() << "the copy ended or hung; it said:\n"
                      << Join(lines) << "\nand on stderr:\n"
                      << Stderr();
        return {};
    }
    std::vector<std::string> Ready() { return Until({"READY"}); }
    // Sends one command; its report lines, the last "DONE ..." or "FAILED ...".
    std::vector<std::string> Send(const std::string &command)
    {
        const std::string line = command + "\n";
        if (::write(in_, line.data(), line.size()) != ssize_t(line.size()))
            ADD_FAILURE() << "cannot send " << command;
        return Until({"DONE", "FAILED"});
    }
    // Sends the command and expects it done; the status text.
    std::string Do(const std::string &command)
    {
        const std::vector<std::string> r = Send(command);
        EXPECT_FALSE(r.empty() || r.back().rfind("DONE", 0) != 0) << command << ":\n" << Join(r);
        return r.empty() ? std::string()
                         : r.back().substr(std::min<std::size_t>(5, r.back().size()));
    }
    // Closes the window; the exit status of the program.
    int Quit()
    {
        Do("quit");
        Until({"EXIT"});
        ::close(in_);
        in_ = -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Stderr() const
    {
        std::ifstream f(stderrPath_);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    static std::string Join(const std::vector<std::string> &lines)
    {
        std::string s;
        for (const std::string &l : lines)
            s += l + "\n";
        return s;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buffer_, stderrPath_;
    static inline int count_ = 0;
};

std::vector<std::string> Boxes(const std::vector<std::string> &lines)
{
    std::vector<std::string> out;
    for (const std::string &l : lines)
        if (l.rfind("BOX ", 0) == 0)
            out.push_back(l.substr(4));
    return out;
}

std::string Mail(const std::string &from, const std::string &subject, const std::string &body)
{
    return "From: " + from + "\nTo: team@example.org\nSubject: " + subject + "\nMessage-ID: <" +
           subject + "@example.org>\nDate: Tue, 3 Mar 2026 09:15:00 +0100\n\n" + body;
}

std::string WithAttachment()
{
    return "From: Ann <ann@example.org>\nTo: team@example.org\nSubject: Photos\n"
           "Message-ID: <photos@example.org>\nDate: Tue, 3 Mar 2026 09:16:00 +0100\n"
           "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b1\"\n\n"
           "--b1\nContent-Type: text/plain\n\nSee the notes.\n"
           "--b1\nContent-Type: text/plain; name=\"notes.txt\"\n"
           "Content-Disposition: attachment; filename=\"notes.txt\"\n"
           "Content-Transfer-Encoding: base64\n\naGVsbG8K\n--b1--\n";
}

std::string LongBody()
{
    std::string body;
    for (int i = 0; i < 600; ++i)
        body += std::string(70, char('a' + i % 26)) + "\n";
    return body;
}

class SharedFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "makes Unix users and a group, so it runs as root (as CI does)";
        const std::string id = std::to_string(::getpid());
        group_ = "trwg" + id;
        root_ = "/tmp/trw-share-" + id;
        folder_ = root_ + "/tarrow";
        ASSERT_EQ(RunTool({"/usr/sbin/groupadd", group_}), 0);
        groupMade_ = true;
        const group *g = ::getgrnam(group_.c_str());
        ASSERT_NE(g, nullptr);
        shared_ = g->gr_gid;
        fs::create_directories(root_);
        fs::permissions(root_, fs::perms(0755));
        for (const char *who : {"a", "b"}) {
            User u;
            u.name = "trw" + std::string(who) + id;
            ASSERT_EQ(RunTool({"/usr/sbin/useradd", "-M", "-s", "/usr/sbin/nologin", "-G", group_,
                               u.name}),
                      0);
            madeUsers_.push_back(u.name);
            const passwd *pw = ::getpwnam(u.name.c_str());
            ASSERT_NE(pw, nullptr);
            u.uid = pw->pw_uid;
            u.gid = pw->pw_gid;
            ASSERT_NE(u.gid, shared_);
            u.home = root_ + "/" + who;
            for (const char *d : {"", "/cfg", "/cache", "/run"}) {
                fs::create_directories(u.home + d);
                ASSERT_EQ(::chown((u.home + d).c_str(), u.uid, u.gid), 0);
                ::chmod((u.home + d).c_str(), 0700);
            }
            users_.push_back(u);
        }
        // The shared program folder, made by the administrator.
        ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
        ASSERT_EQ(::chown(folder_.c_str(), 0, shared_), 0);
        ASSERT_EQ(::chmod(folder_.c_str(), 02770), 0);
    }
    void TearDown() override
    {
        for (const std::string &u : madeUsers_) {
            EXPECT_EQ(RunTool({"/usr/sbin/userdel", u}), 0) << u;
        }
        if (groupMade_) {
            EXPECT_EQ(RunTool({"/usr/sbin/groupdel", group_}), 0);
        }
        if (!root_.empty()) {
            std::error_code ec;
            fs::remove_all(root_, ec);
        }
    }

    // Every entry of the program folder: the group's, with the program's
    // modes; what is not is listed.
    std::vector<std::string> NotTheGroups() const
    {
        std::vector<std::string> wrong;
        for (const fs::directory_entry &e : fs::recursive_directory_iterator(folder_)) {
            struct stat st {};
            if (::lstat(e.path().c_str(), &st) != 0) {
                wrong.push_back(e.path().string() + " cannot be examined");
                continue;
            }
            const unsigned mode = st.st_mode & 07777;
            const std::string name = e.path().filename().string();
            const unsigned want = S_ISDIR(st.st_mode)      ? 02770u
                                  : name == "password.key" ? 0640u
                                                           : 0660u;
            if (st.st_gid != shared_ || mode != want ||
                !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) {
                std::ostringstream s;
                s << e.path().string() << ": group " << st.st_gid << ", mode " << std::oct << mode;
                wrong.push_back(s.str());
            }
        }
        return wrong;
    }
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const fs::directory_entry &e : fs::recursive_directory_iterator(folder_))
            names.push_back(fs::relative(e.path(), folder_).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string group_, root_, folder_;
    gid_t shared_ = 0;
    bool groupMade_ = false;
    std::vector<std::string> madeUsers_;
    std::vector<User> users_;
};

TEST_F(SharedFolder, TwoUsersOfOneGroupWorkOnOneDatabase)
{
    MiniPop pop({Mail("Bob <bob@example.org>", "Plans", "Meet at noon.\n"), WithAttachment(),
                 Mail("Cy <cy@example.org>", "Report", LongBody()),
                 Mail("Spammer <spammer@junk.example>", "Junk", "Buy now.\n")},
                "team", "s3cret");
    // Preferences the administrator set by hand: the trash is emptied and
    // the database compacted at every close (each copy is asked).
    {
        std::ofstream ini(folder_ + "/TARROW.INI");
        ini << "[Settings]\r\nEmptyTrash=1\r\nTrashFreq=0\r\nPackData=1\r\nPackFreq=0\r\n";
    }
    ASSERT_EQ(::chmod((folder_ + "/TARROW.INI").c_str(), 0660), 0);
    const User &ann = users_[0], &bob = users_[1];

    // Ann's copy makes the folders, the tables and the password key, the
    // account and a folder of her own, and checks.
    Copy a(ann, shared_, folder_);
    std::vector<std::string> ready = a.Ready();
    ASSERT_FALSE(ready.empty());
    EXPECT_EQ(ready.back(), "READY ") << Copy::Join(ready);
    EXPECT_EQ(Boxes(ready), std::vector<std::string>{});
    a.Do("account Team\t" + pop.Address() + "\tteam\ts3cret\tspammer@junk");
    a.Do("folders Projects");
    a.Do("select Team");
    std::string status = a.Do("do CheckMail1");
    EXPECT_EQ(status.rfind("Last checked: ", 0), 0u) << status;
    EXPECT_NE(status.find("New messages: 3"), std::string::npos) << status;
    EXPECT_EQ(pop.Mailbox().size(), 0u);

    // Bob's copy opens the same database while Ann's has it open, checks
    // with the account and password Ann stored, and works on her messages.
    pop.Add(Mail("Dee <dee@example.org>", "Minutes", "Minutes attached.\n"));
    pop.Add(Mail("Eve <eve@example.org>", "Budget", "Numbers.\n"));
    Copy b(bob, shared_, folder_);
    ready = b.Ready();
    ASSERT_FALSE(ready.empty());
    EXPECT_EQ(ready.back(), "READY ") << Copy::Join(ready);
    EXPECT_EQ(Boxes(ready), std::vector<std::string>{});
    b.Do("select Team");
    status = b.Do("do CheckMail1");
    EXPECT_EQ(status.rfind("Last checked: ", 0), 0u) << status;
    EXPECT_NE(status.find("New messages: 2"), std::string::npos) << status;
    b.Do("at Plans");
    b.Do("input pals");
    b.Do("do MailboxPopup>AddToList>New Mailing List");
    b.Do("do MessageMenu>MoveToFolder1>Projects");
    b.Do("at Photos");
    b.Do("do TrashBtn");

    // Ann's copy works on what Bob's filed, and closes without emptying or
    // compacting (Bob's copy still has the tables open).
    a.Do("at Minutes");
    a.Do("do MessageMenu>MoveToFolder1>Projects");
    a.Do("at Budget");
    a.Do("do TrashBtn");
    a.Do("answer no");
    a.Do("answer no");
    EXPECT_EQ(a.Quit(), 0) << a.Stderr();

    // Bob's copy closes last: the trash is emptied for good and the tables
    // are written anew.
    b.Do("answer yes");
    b.Do("answer yes");
    EXPECT_EQ(b.Quit(), 0) << b.Stderr();

    // Ann's copy opens what Bob's wrote.
    {
        Copy again(ann, shared_, folder_);
        ready = again.Ready();
        ASSERT_FALSE(ready.empty());
        EXPECT_EQ(ready.back(), "READY ") << Copy::Join(ready);
        std::vector<std::string> records;
        for (const std::string &l : again.Send("records"))
            if (l.rfind("RECORD ", 0) == 0)
                records.push_back(l.substr(7));
        std::sort(records.begin(), records.end());
        EXPECT_EQ(records, (std::vector<std::string>{"In Box|Report", "Projects|Minutes",
                                                     "Projects|Plans"}));
        EXPECT_EQ(again.Quit(), 0) << again.Stderr();
    }

    // Everything the copies made is the group's: folders 2770, files 0660,
    // the password key 0640, whoever made or wrote it last.
    const std::vector<std::string> names = Entries();
    for (const char *made :
         {"Attachments", "Attachments/notes.txt", "DataBase", "DataBase/acctdata.dbf",
          "DataBase/acctdata.fpt", "DataBase/acctdata.cdx", "DataBase/maildata.dbf",
          "DataBase/maildata.fpt", "DataBase/maildata.cdx", "DataBase/addbook.dbf",
          "DataBase/colorflt.dbf", "DataBase/folders.dat", "Documents", "Documents/Killed Mail.log",
          "Documents/pals.lst", "FileReq", "Temp", "TARROW.INI", "password.key"})
        EXPECT_NE(std::find(names.begin(), names.end(), made), names.end()) << made;
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::string &n) {
                                return n.rfind("Attachments/", 0) == 0 && n.size() == 24 &&
                                       n.compare(n.size() - 4, 4, ".TXT") == 0;
                            }),
              1)
        << Copy::Join(names); // the long body
    EXPECT_EQ(NotTheGroups(), std::vector<std::string>{}) << Copy::Join(names);
    struct stat st {};
    ASSERT_EQ(::stat((folder_ + "/DataBase/maildata.dbf").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, bob.uid); // written anew by Bob's copy
    ASSERT_EQ(::stat((folder_ + "/password.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ann.uid);

    // A table left private to one user: the other's copy says so once at
    // start, naming the file and why, and again for a command that needs it.
    ASSERT_EQ(::chmod((folder_ + "/DataBase/maildata.dbf").c_str(), 0600), 0);
    Copy denied(ann, shared_, folder_);
    ready = denied.Ready();
    ASSERT_FALSE(ready.empty());
    const std::string error = ready.back().substr(6);
    EXPECT_EQ(error.rfind("Mail database not opened: ", 0), 0u) << error;
    EXPECT_NE(error.find(folder_ + "/DataBase/maildata.dbf"), std::string::npos) << error;
    EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
    EXPECT_EQ(Boxes(ready), std::vector<std::string>{"Tarrow|" + error});
    EXPECT_EQ(Boxes(denied.Send("do CheckMail1")), std::vector<std::string>{"Tarrow|" + error});
    EXPECT_EQ(Boxes(denied.Send("do TrashBtn")), std::vector<std::string>{"Tarrow|" + error});
    EXPECT_EQ(denied.Quit(), 0) << denied.Stderr();
}

} // namespace
