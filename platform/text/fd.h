// The owner of a file descriptor: error paths need no hand-written close.
#pragma once

#include <utility>

namespace txt {

// Owns one POSIX file descriptor (-1 for none) and closes it when it goes.
class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.Release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int Get() const noexcept { return fd_; }
    bool Valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return Valid(); }
    // Gives the descriptor up without closing it.
    int Release() noexcept { return std::exchange(fd_, -1); }
    // Closes the descriptor held (if any) and takes fd.
    void Reset(int fd = -1) noexcept;
    // Closes now and reports the result: 0, or the errno of close (a write
    // error of a network file system may show only here). Closing nothing
    // gives 0.
    int Close() noexcept;

private:
    int fd_ = -1;
};

} // namespace txt
