// Exceptions of the socket layer and the numbered error texts. The table
// also holds the mail library's texts (57100-57120): the mail clients raise
// the socket layer's errors with those codes, and mail/mserrors.h names the
// library's own exceptions.
#pragma once

#include <stdexcept>
#include <string>

namespace net {

// Numbered texts.
//   10004-11004  socket error texts, each beginning with its code in brackets
//   57000-57013  socket layer
//   57100-57120  mail library
// Unknown numbers give "Error #" followed by the number.
enum : int {
    msErrTimedOut = 57000,
    msErrCanceled = 57001,
    msErrServerRequired = 57002,
    msErrWinsockVersion = 57003,
    msErrResolveHost = 57004,
    msErrServiceRequired = 57005,
    msErrInvalidPort = 57006,
    msErrInvalidUrl = 57007,
    msErrNotConnected = 57008,
    msErrServerBusy = 57009,
    msErrConnectionClosed = 57010,
    msErrLineTooLong = 57011,
    msErrInvalidCommand = 57012,
    msErrEmptyReply = 57013,

    msErrSenderRequired = 57100,
    msErrRecipientRequired = 57101,
    msErrMailMessageRequired = 57102,
    msErrUserNameRequired = 57103,
    msErrPasswordRequired = 57104,
    msErrIdsDifferent = 57105,
    msMultipartPreamble = 57106,
    msErrRetrieveHeaders = 57107,
    msErrMissingContentType = 57108,
    msErrClosingBoundary = 57109,
    msErrFindBoundary = 57110,
    msErrDecodingAttachment = 57111,
    msErrInvalidAddress = 57112,
    msErrTooManyLines = 57113,
    msErrMessageShort = 57114,
    msErrMessageLong = 57115,
    msErrHeadersTooLong = 57116,
    msErrBadNumber = 57117,
    msErrEarlyReply = 57118,
    msErrMessageTooLarge = 57119,
    msErrListingTooLarge = 57120,
};

// The text of a numbered entry, or "Error #<n>" when there is none.
std::string ErrorText(int code);
// True when the table holds an entry for code.
bool HasErrorText(int code);

// Socket error code (10004-11004) for a POSIX errno value; 0 when none fits.
int SocketCodeFromErrno(int err);
// Socket error code for a getaddrinfo() result; 11001 when none fits.
int SocketCodeFromGai(int gaiError);

// Root of every exception of the socket layer. The text can be changed
// after construction: an error event handler may rewrite it before it is
// thrown.
class ENetError : public std::runtime_error {
public:
    explicit ENetError(const std::string &msg, int code = 0) : std::runtime_error(msg), code_(code)
    {}
    std::string Message() const { return what(); }
    void SetMessage(const std::string &msg)
    {
        std::runtime_error::operator=(std::runtime_error(msg));
    }
    // The numbered entry the text came from, 0 for a server's reply line.
    int Code() const noexcept { return code_; }

private:
    int code_;
};

#define NET_DECLARE_ERROR(Name)                                                                    \
    class Name : public ENetError {                                                                \
    public:                                                                                        \
        using ENetError::ENetError;                                                                \
        explicit Name(int code) : ENetError(ErrorText(code), code) {}                              \
    }

// Socket failures, server replies a client rejects, and the codes
// 57002-57013, 57102-57105 and 57113-57120.
NET_DECLARE_ERROR(ESocketError);
// A wait of the socket layer ran out (57000).
NET_DECLARE_ERROR(ETimedOutError);
// Cancel was called while a wait ran (57001).
NET_DECLARE_ERROR(ECanceledError);

#undef NET_DECLARE_ERROR

} // namespace net
