// Exceptions of the mail library. Every error the library raises itself
// derives from ms::EMailError; the mail clients also pass on the socket
// layer's errors (net::ESocketError for socket failures, rejected server
// replies and the codes 57002-57013, 57102-57105 and 57113-57120,
// net::ETimedOutError, net::ECanceledError), which this header names in
// ms:: as well. Both
// roots derive from std::runtime_error. The numbered texts live with the
// socket layer (platform/net/neterrors.h).
#pragma once

#include "platform/net/neterrors.h"

#include <stdexcept>
#include <string>

namespace ms {

using net::ECanceledError;
using net::ENetError;
using net::ErrorText;
using net::ESocketError;
using net::ETimedOutError;
using net::HasErrorText;

// The mail library's codes (texts in the socket layer's table).
using net::msErrBadNumber;
using net::msErrClosingBoundary;
using net::msErrDecodingAttachment;
using net::msErrEarlyReply;
using net::msErrFindBoundary;
using net::msErrHeadersTooLong;
using net::msErrIdsDifferent;
using net::msErrInvalidAddress;
using net::msErrListingTooLarge;
using net::msErrMailMessageRequired;
using net::msErrMessageLong;
using net::msErrMessageShort;
using net::msErrMessageTooLarge;
using net::msErrMissingContentType;
using net::msErrPasswordRequired;
using net::msErrRecipientRequired;
using net::msErrRetrieveHeaders;
using net::msErrSenderRequired;
using net::msErrTooManyLines;
using net::msErrUserNameRequired;
using net::msMultipartPreamble;
// Socket-layer codes the mail clients raise themselves.
using net::msErrConnectionClosed;
using net::msErrEmptyReply;
using net::msErrServerBusy;

// Root of the library's own errors. Like the socket layer's, the text can be
// changed before the error is thrown (an error event may rewrite it).
class EMailError : public std::runtime_error {
public:
    explicit EMailError(const std::string &msg, int code = 0) : std::runtime_error(msg), code_(code)
    {}
    std::string Message() const { return what(); }
    void SetMessage(const std::string &msg)
    {
        std::runtime_error::operator=(std::runtime_error(msg));
    }
    // The numbered entry the text came from; 0 when there is none.
    int Code() const noexcept { return code_; }

private:
    int code_;
};

#define MS_DECLARE_ERROR(Name, Base)                                                               \
    class Name : public Base {                                                                     \
    public:                                                                                        \
        using Base::Base;                                                                          \
        explicit Name(int code) : Base(ErrorText(code), code) {}                                   \
    }

// An incomplete message or envelope (57100, 57101, 57112).
MS_DECLARE_ERROR(EMessageError, EMailError);
// Mail text that cannot be read (57107-57111).
MS_DECLARE_ERROR(EMessageParserError, EMailError);

#undef MS_DECLARE_ERROR

// An invalid character in Base64 or uuencoded data: "Invalid Character".
class EInOutError : public EMailError {
public:
    using EMailError::EMailError;
};

// A text that is not a number where one is required.
class EConvertError : public EMailError {
public:
    using EMailError::EMailError;
};

// A list index outside 0..count-1.
class EListError : public EMailError {
public:
    using EMailError::EMailError;
};

// Failures of a stream: a file that cannot be created or opened, a read or
// write that cannot be done (a full disk under a file stream).
class EStreamError : public EMailError {
public:
    using EMailError::EMailError;
};
class EFCreateError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

} // namespace ms
