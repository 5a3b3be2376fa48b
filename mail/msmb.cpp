/*
 * Drives a mail session over the socket base class: opening pairs a connect with a log-in, closing
 * pairs a log-out with a disconnect, and the protocol's own steps come in through virtual calls.
 * Server reply lines are turned into exceptions, and a guard on the shared Busy flag keeps
 * protocol steps from overlapping.
 */
#include "mail/msmb.h"

#include <algorithm>

namespace ms {

void TmsMailBase::OpenSession()
{
    if (Connected())
        return;
    Connect();
    Login();
}

void TmsMailBase::CloseSession()
{
    if (!Connected())
        return;
    if (Failed()) {
        if (!PeerGone()) {
            // Leaving this block puts the earlier Quiet value back, so Disconnect below already
            // runs with it.
            struct QuietOff {
                TmsMailBase &c;
                bool was;
                ~QuietOff() { c.SetQuiet(was); }
            } off{*this, Quiet()};
            SetQuiet(true);
            try {
                Logout();
            } catch (const std::exception &) {
                // The session has failed already; this adds nothing.
            }
        }
        Disconnect();
        return;
    }
    try {
        Logout();
    } catch (...) {
        Disconnect();
        throw;
    }
    Disconnect();
}

std::string TmsMailBase::Readable(const std::string &Line)
{
    std::string text = Line;
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

void TmsMailBase::ReplyError(const std::string &Line, bool Notify)
{
    // An empty line counts as blank too, since all_of is true for no characters. The unsigned cast
    // keeps bytes above 127 from comparing as negative.
    bool blank = std::all_of(Line.begin(), Line.end(),
                             [](char c) { return static_cast<unsigned char>(c) <= 32; });
    int code = blank ? msErrEmptyReply : 0;
    std::string msg = blank ? ErrorText(msErrEmptyReply) : Readable(Line);
    if (Notify)
        FireError(msg);
    throw ESocketError(msg, code);
}

TmsMailBase::TBusyGuard::TBusyGuard(TmsMailBase &client) : client_(client)
{
    // Raising from the constructor means the destructor never runs, so the step that already holds
    // Busy keeps it.
    if (client_.Busy)
        client_.SocketError(msErrServerBusy);
    client_.Busy = true;
}

TmsMailBase::TBusyGuard::~TBusyGuard() { client_.Busy = false; }

void TmsMailBase::WriteStream(TStream &Stream)
{
    struct Source : net::TagByteSource {
        TStream &s;
        explicit Source(TStream &st) : s(st) {}
        int64_t Size() override { return s.Size(); }
        void Rewind() override { s.SetPosition(0); }
        std::size_t Read(char *buffer, std::size_t count) override { return s.Read(buffer, count); }
    } source(Stream);
    net::TagSocket::WriteStream(source);
}

} // namespace ms
