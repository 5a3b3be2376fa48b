// Dial-up networking: the empty system phone book and the test phone book.
#include "platform/os/dialup.h"

#include <gtest/gtest.h>

// Checks two phone books with the same calls. The system one has no entries and fails to dial, but
// remembers the service set and reports a status text. The fake one plays back prepared results
// and records calls in order.
TEST(DialUp, SystemPhoneBookIsEmptyAndNeverConnects)
{
    os::SystemDialUp ras;
    std::string status;
    ras.OnStatusChange = [&](const std::string &s) { status = s; };
    EXPECT_TRUE(ras.PhoneBookEntries().empty());
    ras.SetService("Home");
    EXPECT_EQ(ras.Service(), "Home");
    EXPECT_FALSE(ras.Dial());
    EXPECT_FALSE(status.empty());
    EXPECT_FALSE(ras.Connected());
    ras.HangUp();
    EXPECT_EQ(ras.TimeOut, 120);
}

TEST(DialUp, FakeFollowsItsScript)
{
    os::FakeDialUp ras;
    ras.Entries = {"Home", "Office"};
    // Each Dial takes the next result: the first fails, the second connects.
    ras.DialResults = {false, true};
    EXPECT_EQ(ras.PhoneBookEntries(), ras.Entries);
    ras.SetService("Home");
    EXPECT_FALSE(ras.Dial());
    ras.HangUp();
    ras.SetService("Office");
    EXPECT_TRUE(ras.Dial());
    EXPECT_TRUE(ras.Connected());
    // Asking for Connected leaves no entry in the record.
    EXPECT_EQ(ras.Calls,
              (std::vector<std::string>{"PhoneBookEntries", "SetService Home", "Dial Home",
                                        "HangUp", "SetService Office", "Dial Office"}));
    ras.FailPhoneBook = true;
    EXPECT_THROW(ras.PhoneBookEntries(), os::EDialUpError);
    ras.FailSetService = true;
    EXPECT_THROW(ras.SetService("Home"), os::EDialUpError);
    // The refused SetService left the earlier choice in place.
    EXPECT_EQ(ras.Service(), "Office");
}
