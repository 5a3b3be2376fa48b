// Each layer raises errors under one root of its own, all derived from
// std::runtime_error, and no error of one layer is caught as another's.
// (all_headers.cpp, generated beside this file, compiles every header of
// the tree in one translation unit.)
#include "mail/mscoding.h"
#include "mail/mserrors.h"
#include "platform/net/neterrors.h"
#include "platform/os/oserror.h"
#include "platform/xbase/xbfile.h"

#include <gtest/gtest.h>

#include <type_traits>

static_assert(std::is_base_of_v<std::runtime_error, ms::EMailError>);
static_assert(std::is_base_of_v<std::runtime_error, net::ENetError>);
static_assert(std::is_base_of_v<std::runtime_error, os::EOsError>);
static_assert(std::is_base_of_v<std::runtime_error, xb::EXbaseError>);

// The mail library's own errors sit under its root; the session errors it
// passes on are the socket layer's, named in ms:: too.
static_assert(std::is_base_of_v<ms::EMailError, ms::EInOutError>);
static_assert(std::is_base_of_v<ms::EMailError, ms::EMessageError>);
static_assert(std::is_base_of_v<ms::EMailError, ms::EMessageParserError>);
static_assert(std::is_base_of_v<ms::EMailError, ms::EStreamError>);
static_assert(std::is_base_of_v<ms::EMailError, ms::EConvertError>);
static_assert(std::is_base_of_v<ms::EMailError, ms::EListError>);
static_assert(std::is_same_v<ms::ESocketError, net::ESocketError>);
static_assert(std::is_base_of_v<net::ENetError, ms::ETimedOutError>);
static_assert(std::is_base_of_v<net::ENetError, ms::ECanceledError>);
static_assert(std::is_base_of_v<os::EOsError, os::EInOutError>);
static_assert(std::is_base_of_v<os::EOsError, os::EIniFileError>);
static_assert(std::is_base_of_v<os::EOsError, os::EDialUpError>);

TEST(ExceptionRoots, AnInvalidBase64CharacterIsNoFileError)
{
    bool asMail = false, asFile = false;
    try {
        try {
            ms::Base64CharValue('*');
        } catch (const os::EInOutError &) {
            asFile = true;
        }
    } catch (const ms::EMailError &e) {
        asMail = true;
        EXPECT_STREQ(e.what(), "Invalid Character");
    }
    EXPECT_TRUE(asMail);
    EXPECT_FALSE(asFile);
}

TEST(ExceptionRoots, SocketAndMailErrorsKeepCodeAndChangeableText)
{
    ms::EMessageError m(ms::msErrSenderRequired);
    EXPECT_EQ(m.Code(), 57100);
    EXPECT_STREQ(m.what(), "The address of sender is required");
    m.SetMessage("changed");
    EXPECT_EQ(m.Message(), "changed");
    EXPECT_EQ(m.Code(), 57100);

    net::ECanceledError c(net::msErrCanceled);
    EXPECT_EQ(c.Message(), "Operation has been canceled");
    const std::runtime_error &base = c;
    EXPECT_EQ(dynamic_cast<const ms::EMailError *>(&base), nullptr);
}
