/*
 * Moves bytes between files, child processes and strings. Files are opened in binary mode, so CR
 * LF line ends pass through unchanged. One runner starts a program directly from an argument
 * vector, the other hands a command line to the shell; both read the child's output to its end
 * before waiting for it, so a child that prints more than a pipe holds does not block.
 */
#include "support/files.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern char **environ;

namespace testsupport {

std::string Slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void Spill(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

int RunProgram(const std::vector<std::string> &args, std::string &out)
{
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Only standard output goes into the pipe; standard error stays where the test's own goes.
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    posix_spawn_file_actions_addclose(&fa, pipefd[0]);
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent's copy of the write end must be closed before the read loop, or read would not
    // see the end of the output and would hang once the child is done.
    close(pipefd[1]);
    if (rc != 0) {
        close(pipefd[0]);
        return -1;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0)
        out.append(buf, std::size_t(n));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string RunPython(const std::vector<std::string> &args, int &status)
{
    const char *py = std::getenv("TARROW_PYTHON");
    std::string cmd = py && *py ? py : "/usr/bin/python3";
    for (const auto &a : args)
        cmd += " '" + a + "'";
    std::string out;
    FILE *p = ::popen(cmd.c_str(), "r");
    if (!p) {
        status = -1;
        return out;
    }
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // This is a wait status, not an exit code: a script that exits with 1 gives 256 on Linux, so
    // compare it with 0 only.
    status = ::pclose(p);
    return out;
}

} // namespace testsupport
