// The name of the user running the program, as the system reports it.
#pragma once

#include <string>

namespace os {

// The login name of the process's user (at most 127 characters); empty
// when the system cannot tell it.
std::string NetUserName();

} // namespace os
