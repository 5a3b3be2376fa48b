// Exceptions of the socket layer and of the mail library built on it, and
// the numbered error texts they carry. mail/mserrors.h forwards here.
#pragma once

#include <stdexcept>
#include <string>

// Numbered texts.
//   10004-11004  socket error texts, each beginning with its code in brackets
//   57000-57012  socket layer
//   57100-57112  mail library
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
};

// The text of a numbered entry, or "Error #<n>" when there is none.
std::string ErrorText(int code);
// True when the table holds an entry for code.
bool HasErrorText(int code);

// Socket error code (10004-11004) for a POSIX errno value; 0 when none fits.
int SocketCodeFromErrno(int err);
// Socket error code for a getaddrinfo() result; 11001 when none fits.
int SocketCodeFromGai(int gaiError);

// Base of every exception the mail library raises. The text can be changed
// after construction: an error event handler may rewrite it before it is
// thrown.
class EMailError : public std::exception {
public:
    explicit EMailError(std::string msg, int code = 0) : msg_(std::move(msg)), code_(code) {}
    const char *what() const noexcept override { return msg_.c_str(); }
    const std::string &Message() const noexcept { return msg_; }
    void SetMessage(std::string msg) { msg_ = std::move(msg); }
    // The numbered entry the text came from, 0 for a server's reply line.
    int Code() const noexcept { return code_; }

private:
    std::string msg_;
    int code_;
};

#define MS_DECLARE_ERROR(Name, Base)                                                               \
    class Name : public Base {                                                                     \
    public:                                                                                        \
        using Base::Base;                                                                          \
        explicit Name(int code) : Base(ErrorText(code), code) {}                                   \
    }

// Socket failures, rejected server replies and the socket-layer codes.
MS_DECLARE_ERROR(ESocketError, EMailError);
// A wait of the socket layer ran out (57000).
MS_DECLARE_ERROR(ETimedOutError, EMailError);
// Cancel was called while a wait ran (57001).
MS_DECLARE_ERROR(ECanceledError, EMailError);
// An incomplete message (57100, 57101).
MS_DECLARE_ERROR(EMessageError, EMailError);
// Mail text that cannot be read (57107-57111).
MS_DECLARE_ERROR(EMessageParserError, EMailError);

#undef MS_DECLARE_ERROR
