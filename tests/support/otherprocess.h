// Another user of the same files: a process of its own (forked from the
// test) that runs one function and answers through its exit status, with a
// pipe each way so the test and the other process can meet at fixed points.
//
// Fork before this process opens the files the other one uses: the child
// starts with a copy of whatever the parent holds.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <functional>
#include <stdexcept>

namespace testsupport {

class OtherProcess {
public:
    // The function runs in the child; what it returns is the child's exit
    // status (an exception gives 99).
    explicit OtherProcess(std::function<int(OtherProcess &)> body)
    {
        int down[2], up[2];
        if (::pipe(down) != 0 || ::pipe(up) != 0)
            throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::close(down[1]);
            ::close(up[0]);
            in_ = down[0];
            out_ = up[1];
            int rc = 99;
            try {
                rc = body(*this);
            } catch (const std::exception &e) {
                std::fprintf(stderr, "other process: %s\n", e.what());
            } catch (...) {
            }
            ::_exit(rc);
        }
        ::close(down[0]);
        ::close(up[1]);
        in_ = up[0];
        out_ = down[1];
    }
    ~OtherProcess()
    {
        ::close(in_);
        if (pid_ > 0)
            Finish();
        if (out_ >= 0)
            ::close(out_);
    }
    OtherProcess(const OtherProcess &) = delete;
    OtherProcess &operator=(const OtherProcess &) = delete;

    // One byte to the other side, and the next byte from it (0 when the
    // other side has gone).
    void Send(char c)
    {
        if (::write(out_, &c, 1) != 1) {
        }
    }
    char Receive()
    {
        char c = 0;
        return ReadAll(&c, 1) ? c : 0;
    }
    // A number to the other side, and the next one from it.
    void SendNumber(unsigned v)
    {
        if (::write(out_, &v, sizeof v) != sizeof v) {
        }
    }
    unsigned ReceiveNumber()
    {
        unsigned v = 0;
        return ReadAll(&v, sizeof v) ? v : 0;
    }

    // Waits for the child and returns its exit status (-1 when it died of
    // a signal). Nothing more can be sent: a child still waiting to hear
    // from us gets 0.
    int Finish()
    {
        if (out_ >= 0) {
            ::close(out_);
            out_ = -1;
        }
        int st = 0;
        ::waitpid(pid_, &st, 0);
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

private:
    // A signal that breaks the read is not the other side going away.
    bool ReadAll(void *to, std::size_t n)
    {
        auto *p = static_cast<char *>(to);
        while (n > 0) {
            const ssize_t got = ::read(in_, p, n);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            p += got;
            n -= std::size_t(got);
        }
        return true;
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
};

} // namespace testsupport
