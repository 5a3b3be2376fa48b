// A small HTTP client on the socket layer: one GET of an "http://" address,
// its answer's header lines and body held in memory.
//
//   TagHTTP http;
//   http.SetURL("http://www.example.invalid/renotes/relnotes.txt");
//   http.Get();                 // blocks, running the idle hook while it waits
//   if (http.Success()) ... http.Body ...
//
// The request is
//   "GET <path> HTTP/1.1", "Host: <host>[:<port>]", "Accept: */*",
//   "Connection: close", and an empty line.
// The answer's lines up to the first empty line (the status line first) go
// to Header, without their line ends; the rest is the body. A body sent in
// chunks is decoded; a body with a length ends after that many bytes (also
// when the server keeps the connection open); any other body ends when the
// server closes. Redirects are not followed and the status does not make
// Get fail: the caller looks at StatusCode.
//
// Errors are the socket layer's (platform/net/neterrors.h): ESocketError
// for a bad address (57007 "Invalid URL"), a failed connection, a body cut
// short (57010) or a header block over 64 KiB (57011); ETimedOutError when a
// wait runs out; ECanceledError after Cancel.
#pragma once

#include "platform/net/agsocket.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace net {

class TagHTTP {
public:
    TagHTTP();
    TagHTTP(const TagHTTP &) = delete;
    TagHTTP &operator=(const TagHTTP &) = delete;

    // Longest time one wait may take, in seconds.
    int32_t TimeOut = 60;

    // "http://" (any case), a host name or dotted address, an optional
    // ":port" (1-65535, default 80), then an optional path ("/" when none;
    // a "#" part is dropped). Anything else, a path holding blanks or control
    // characters among it, raises ESocketError 57007 and keeps the old
    // address.
    void SetURL(const std::string &Value);
    const std::string &URL() const { return url_; }
    const std::string &Host() const { return host_; }
    uint16_t Port() const { return port_; }
    const std::string &Path() const { return path_; }

    // One request and its whole answer. Clears Header and Body first.
    void Get();
    // Ends a running Get with ECanceledError.
    void Cancel();

    // The answer of the last Get.
    std::vector<std::string> Header;
    std::string Body;
    // The number of the status line ("HTTP/1.1 404 Not Found" gives 404);
    // 0 when the first line is no HTTP status line.
    int StatusCode() const { return status_; }
    // A status from 200 to 299.
    bool Success() const { return status_ >= 200 && status_ <= 299; }

    // Percent of a body of known length received, after each block.
    std::function<void(int32_t Perc)> OnProgress;
    // Runs between the slices of every wait; when empty, the socket layer's
    // global idle hook runs.
    std::function<void()> OnIdle;

private:
    class Reader;
    std::string url_, host_, path_;
    uint16_t port_ = 80;
    bool explicitPort_ = false;
    int status_ = 0;
    TagSocket socket_;
};

} // namespace net
