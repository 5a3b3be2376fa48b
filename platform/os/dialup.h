// Dial-up networking: the system's phone book of dial-up entries, dialling
// the current entry and hanging up a link that was dialled here.
//
// This system has no dial-up networking of its own: SystemDialUp lists no
// entries and never connects. FakeDialUp stands in for a phone book in
// tests.
#pragma once

#include "platform/os/oserror.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace os {

class DialUp {
public:
    virtual ~DialUp() = default;

    // Names of the phone book's entries in the system's order. Throws
    // EDialUpError when the phone book cannot be read.
    virtual std::vector<std::string> PhoneBookEntries() = 0;

    // The entry that Dial dials. Throws EDialUpError when it cannot be set.
    virtual void SetService(const std::string &entry) = 0;
    virtual std::string Service() const = 0;

    // Dials the current entry and waits until the link is up or has failed,
    // reporting progress texts through OnStatusChange. True when connected.
    virtual bool Dial() = 0;
    // Hangs up a link that Dial brought up; does nothing otherwise.
    virtual void HangUp() = 0;
    virtual bool Connected() const = 0;

    // Seconds a caller adds to its network time-out while a link is dialled.
    int TimeOut = 120;
    std::function<void(const std::string &status)> OnStatusChange;
};

// The dial-up networking of this system: an empty phone book.
class SystemDialUp : public DialUp {
public:
    std::vector<std::string> PhoneBookEntries() override { return {}; }
    void SetService(const std::string &entry) override { service_ = entry; }
    std::string Service() const override { return service_; }
    bool Dial() override;
    void HangUp() override {}
    bool Connected() const override { return false; }

private:
    std::string service_;
};

// A phone book for tests: entries, failures and dial results are set by the
// test; every call is recorded.
class FakeDialUp : public DialUp {
public:
    std::vector<std::string> Entries;
    bool FailPhoneBook = false;     // PhoneBookEntries throws
    bool FailSetService = false;    // SetService throws
    std::vector<bool> DialResults;  // results of successive Dial calls; empty: succeed
    std::vector<std::string> Calls; // "PhoneBookEntries", "SetService NAME", "Dial NAME", "HangUp"

    std::vector<std::string> PhoneBookEntries() override;
    void SetService(const std::string &entry) override;
    std::string Service() const override { return service_; }
    bool Dial() override;
    void HangUp() override;
    bool Connected() const override { return connected_; }

private:
    std::string service_;
    bool connected_ = false;
    std::size_t dialIndex_ = 0;
};

} // namespace os
