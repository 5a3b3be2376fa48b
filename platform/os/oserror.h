// Errors raised by the operating-system layer: one root, os::EOsError.
#pragma once

#include <stdexcept>
#include <string>

namespace os {

class EOsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file or folder could not be created, opened or written.
class EInOutError : public EOsError {
public:
    using EOsError::EOsError;
};

// An INI write that could not reach the disk. The text names the file.
class EIniFileError : public EOsError {
public:
    using EOsError::EOsError;
};

// The dial-up phone book could not be read, or an entry could not be chosen.
class EDialUpError : public EOsError {
public:
    using EOsError::EOsError;
};

} // namespace os
