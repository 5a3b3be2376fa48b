// Dial-up networking: see dialup.h.
#include "platform/os/dialup.h"

namespace os {

bool SystemDialUp::Dial()
{
    if (OnStatusChange)
        OnStatusChange("Dial-up networking is not available");
    return false;
}

std::vector<std::string> FakeDialUp::PhoneBookEntries()
{
    // Recorded before the failure check, so a call that throws still shows up in Calls.
    Calls.push_back("PhoneBookEntries");
    if (FailPhoneBook)
        throw EDialUpError("Cannot read the dial-up phone book");
    return Entries;
}

void FakeDialUp::SetService(const std::string &entry)
{
    Calls.push_back("SetService " + entry);
    if (FailSetService)
        throw EDialUpError("Cannot select the dial-up entry " + entry);
    service_ = entry;
}

bool FakeDialUp::Dial()
{
    Calls.push_back("Dial " + service_);
    // Calls beyond the end of DialResults succeed: with {false}, the first Dial fails and the
    // second connects.
    bool ok = dialIndex_ < DialResults.size() ? DialResults[dialIndex_] : true;
    ++dialIndex_;
    if (OnStatusChange)
        OnStatusChange(ok ? "Connected to " + service_ : "Unable to dial " + service_);
    // Set after OnStatusChange has run, so a handler that asks Connected() still sees the state
    // from before this dial.
    connected_ = ok;
    return ok;
}

void FakeDialUp::HangUp()
{
    Calls.push_back("HangUp");
    connected_ = false;
}

} // namespace os
