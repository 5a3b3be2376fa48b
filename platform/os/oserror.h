// Errors raised by the operating-system layer.
#pragma once

#include <stdexcept>
#include <string>

// A file or folder could not be created, opened or written.
class EInOutError : public std::runtime_error {
public:
    explicit EInOutError(const std::string &msg) : std::runtime_error(msg) {}
};
