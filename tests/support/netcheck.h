// Small helpers of the socket and protocol tests: the code of the error a
// call raises, and a local port on which nothing listens.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>

namespace testsupport {

// The Code() of the error of type E that f raises (its Message() in msg),
// or -1 when it raises none.
template <class E>
int CodeOf(const std::function<void()> &f, std::string *msg = nullptr)
{
    try {
        f();
    } catch (const E &e) {
        if (msg)
            *msg = e.Message();
        return e.Code();
    }
    return -1;
}

// A port on 127.0.0.1 on which nothing listens.
inline uint16_t ClosedPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

} // namespace testsupport
