// A small POP3 server on 127.0.0.1 that serves a mailbox, for tests of the
// code that drives a whole check: any number of sessions one after the
// other, each with USER, PASS, STAT, LIST, TOP, RETR, DELE, RSET and QUIT;
// deletions take effect at QUIT as the protocol says. Exact replies and
// errors are the scripted server's job (scriptserver.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class MiniPop {
public:
    // Messages are given with LF or CR LF line ends; they are served with
    // CR LF.
    explicit MiniPop(std::vector<std::string> messages, std::string user = "joe",
                     std::string password = "secret");
    ~MiniPop();
    MiniPop(const MiniPop &) = delete;
    MiniPop &operator=(const MiniPop &) = delete;

    uint16_t Port() const { return port_; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

    // The messages still in the mailbox (after the sessions' QUITs).
    std::vector<std::string> Mailbox();
    void Add(const std::string &message);
    // Every command line received, PASS lines included.
    std::vector<std::string> Commands();
    int Sessions() const { return sessions_; }
    // From the n-th session on (counted from 1), the server accepts and then
    // says nothing (a stalled server).
    std::atomic<int> StallFromSession{0};

private:
    void Run();
    void Serve(int fd);

    std::vector<std::string> box_;
    std::string user_, password_;
    std::mutex m_;
    std::vector<std::string> commands_;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> sessions_{0};
    std::thread thread_;
};
