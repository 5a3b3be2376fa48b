// A scripted TCP server on 127.0.0.1 for protocol tests.
//
// The script is a list of steps played in order on a thread of its own,
// against the connections the client opens one after the other:
//
//   ScriptServer srv;
//   srv.Line("+OK ready")            // send "+OK ready" CR LF
//      .Expect("USER joe")           // read one line (CR LF removed), compare
//      .Line("+OK")
//      .ExpectAny()                  // read one line, whatever it is
//      .Send("+OK\r\nbody\r\n.\r\n") // send bytes exactly as given
//      .SendSplit(text, {3, 7})      // send text in pieces cut at 3 and 7
//      .ExpectData()                 // read lines up to a "." line (SMTP DATA)
//      .ExpectCutData()              // read data until the client closes; a
//                                    //   "." line is a failure
//      .Repeat("250-x\r\n", 0, 1)     // send bytes over and over (0: until the
//                                    //   client closes), 1 ms apart
//      .Stall(2000)                  // do nothing for 2 s (or until Finish)
//      .Hang()                       // do nothing until Finish
//      .Until([&] { return seen; })  // go on once the test's condition
//                                    //   holds (a point the client reached)
//      .Close()                      // close this connection
//      .Accept();                    // take the client's next connection
//   srv.Start();                     // listens; Port() is known from here on
//   ... run the client against "127.0.0.1:" + std::to_string(srv.Port()) ...
//   srv.Finish();                    // waits for the script's end
//   EXPECT_EQ(srv.Failures(), "");   // mismatches, empty when all went well
//
// The first connection is accepted before the first step. After the last
// step the server keeps reading the open connection until the client closes
// it; any line that arrives then counts as a failure ("unexpected line").
// Every wait of the server gives up after WaitLimitMs (30 s by default) and
// records a failure, so a broken client cannot hang a test. A server that
// must stay silent longer than the client waits hangs until Finish rather
// than for a time: on a busy machine any time may be too short.
//
// Received() holds every line the server read, in order, CR LF removed;
// Data() holds the raw bytes of every ExpectData step (up to and without
// the "." line). Connections() counts accepted connections.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ScriptServer {
public:
    ScriptServer();
    ~ScriptServer();
    ScriptServer(const ScriptServer &) = delete;
    ScriptServer &operator=(const ScriptServer &) = delete;

    ScriptServer &Line(const std::string &text);
    ScriptServer &Send(const std::string &bytes);
    ScriptServer &SendSplit(const std::string &bytes, const std::vector<std::size_t> &cuts);
    ScriptServer &Expect(const std::string &line);
    ScriptServer &ExpectAny();
    ScriptServer &ExpectData();
    // Data that the client must break off: read until it closes the
    // connection; the "." line that would end the data is a failure.
    ScriptServer &ExpectCutData();
    // Sends bytes times times (0: until the client closes the connection or
    // WaitLimitMs has passed), pausing pauseMs between sends. A client that
    // closes the connection ends the step without a failure.
    ScriptServer &Repeat(const std::string &bytes, int times, int pauseMs = 0);
    ScriptServer &Stall(int ms);
    // Stays silent until Finish.
    ScriptServer &Hang();
    // Waits until ready() holds (asked every millisecond on the server's
    // thread); a failure after WaitLimitMs.
    ScriptServer &Until(std::function<bool()> ready);
    ScriptServer &Close();
    ScriptServer &Accept();

    void Start();
    uint16_t Port() const { return port_; }
    // "127.0.0.1:<port>"
    std::string Address() const;
    // Waits for the script to end (ends a running Stall at once).
    void Finish();

    std::string Failures();
    std::vector<std::string> Received();
    std::vector<std::string> Data();
    int Connections() const { return connections_; }
    // Bytes sent by Repeat steps.
    int64_t Repeated() const { return repeated_; }

    int WaitLimitMs = 30000;

private:
    enum class Kind {
        Send,
        SendSplit,
        Expect,
        ExpectAny,
        ExpectData,
        ExpectCutData,
        Repeat,
        Stall,
        Hang,
        Until,
        Close,
        Accept
    };
    struct Step {
        Kind kind;
        std::string text;
        std::vector<std::size_t> cuts;
        int ms = 0;
        int times = 0;
        std::function<bool()> ready;
    };

    void Run();
    bool AcceptOne();
    bool ReadLine(std::string &line);
    bool SendBytes(const std::string &bytes);
    bool SendBytes(const std::string &bytes, std::chrono::steady_clock::time_point until);
    void Fail(const std::string &what);
    bool Stopping();

    std::vector<Step> steps_;
    int listenFd_ = -1;
    int connFd_ = -1;
    uint16_t port_ = 0;
    std::string rbuf_;
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::atomic<int> connections_{0};
    std::atomic<int64_t> repeated_{0};
    std::string failures_;
    std::vector<std::string> received_;
    std::vector<std::string> data_;
};
