/*
 * Finds program files and runs them directly, without a shell, through a runner that can be
 * replaced. Programs() returns the installed runner or else the one static SystemPrograms object.
 * Its two methods share the same first steps: FindProgram turns the name into a path, and Argv
 * builds the argument list. Start then detaches the program and reports only whether exec worked,
 * while Run waits and returns the exit code.
 */
#include "platform/os/programs.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace os {

namespace {

bool IsExecutableFile(const std::string &path)
{
    struct stat st;
    // Folders can carry execute permission too, so the regular-file test is needed beside access.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// argv for exec: the program, then the arguments, then a null pointer.
std::vector<char *> Argv(const std::string &program, const std::vector<std::string> &args)
{
    // The pointers refer to the strings of program and args, so both must outlive the vector and
    // stay unchanged.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

class SystemPrograms : public ProgramRunner {
public:
    bool Start(const std::string &program, const std::vector<std::string> &args) override
    {
        const std::string path = FindProgram(program);
        if (path.empty())
            return false;
        std::vector<char *> argv = Argv(path, args);
        // The program runs as a grandchild, so it never waits for us to
        // collect it; a pipe closed by a successful exec reports the start.
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        pid_t child = ::fork();
        if (child < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return false;
        }
        // The child opens a new session, forks once more and exits, which leaves the program
        // without a parent here to collect it.
        if (child == 0) {
            ::setsid();
            pid_t grandchild = ::fork();
            if (grandchild == 0) {
                // A signal mask survives exec, so signals blocked in this process would stay
                // blocked in the program.
                sigset_t none;
                sigemptyset(&none);
                ::sigprocmask(SIG_SETMASK, &none, nullptr);
                ::execve(path.c_str(), argv.data(), environ);
                // write may change errno, so the exec error is copied first.
                int e = errno;
                (void)!::write(fds[1], &e, sizeof e);
                ::_exit(127);
            }
            ::_exit(grandchild < 0 ? 1 : 0);
        }
        ::close(fds[1]);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        int err = 0;
        ssize_t n;
        // The read ends only when no write end is open, hence the parent's close above. A
        // successful exec gives 0 bytes, a failed one the error number.
        while ((n = ::read(fds[0], &err, sizeof err)) < 0 && errno == EINTR) {
        }
        ::close(fds[0]);
        // Both tests are needed: when the second fork fails, the pipe is empty as well, and only
        // the exit status 1 tells.
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
    }

    int Run(const std::string &program, const std::vector<std::string> &args) override
    {
        const std::string path = FindProgram(program);
        if (path.empty())
            return -1;
        std::vector<char *> argv = Argv(path, args);
        pid_t pid;
        if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            return -1;
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR)
                return -1;
        }
        // A program ended by a signal has no exit code and gives -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

SystemPrograms &System()
{
    static SystemPrograms s;
    return s;
}

ProgramRunner *g_runner = nullptr;

} // namespace

ProgramRunner &Programs() { return g_runner ? *g_runner : System(); }

// The runner is borrowed, not owned, so it must stay alive until it is replaced. Returning the
// previous one lets scopes nest.
ProgramRunner *SetPrograms(ProgramRunner *runner)
{
    ProgramRunner *previous = g_runner;
    g_runner = runner;
    return previous;
}

std::string FindProgram(std::string_view name)
{
    if (name.empty())
        return {};
    std::string n(name);
    if (n.find('/') != std::string::npos)
        return IsExecutableFile(n) ? n : std::string();
    const char *path = std::getenv("PATH");
    // An empty PATH is treated like an unset one.
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t pos = 0;
    for (;;) {
        std::size_t colon = dirs.find(':', pos);
        std::string dir =
            dirs.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
        // Empty entries are skipped: "/usr/bin::/bin" tries two folders, and the first match wins.
        if (!dir.empty()) {
            std::string candidate = dir.back() == '/' ? dir + n : dir + "/" + n;
            if (IsExecutableFile(candidate))
                return candidate;
        }
        if (colon == std::string::npos)
            break;
        pos = colon + 1;
    }
    return {};
}

} // namespace os
