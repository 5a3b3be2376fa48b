/*
 * Looks up the password entry of the effective user id and returns a copy of its login name.
 */
#include "platform/os/username.h"

#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace os {

std::string NetUserName()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it knows no limit, hence the fallback size.
    std::vector<char> buf(size > 0 ? std::size_t(size) : 16384);
    passwd pw{};
    passwd *result = nullptr;
    // A user id without an entry gives 0 with a null result, so both are tested.
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result) != 0 || !result || !pw.pw_name)
        return {};
    std::string name = pw.pw_name;
    if (name.size() > 127) // the system's buffer holds 128 characters with the terminator
        name.resize(127);
    return name;
}

} // namespace os
