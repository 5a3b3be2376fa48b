#include "platform/text/fd.h"

#include <cerrno>
#include <unistd.h>

namespace txt {

void UniqueFd::Reset(int fd) noexcept
{
    if (fd_ >= 0 && fd_ != fd)
        ::close(fd_);
    fd_ = fd;
}

int UniqueFd::Close() noexcept
{
    if (fd_ < 0)
        return 0;
    const int fd = std::exchange(fd_, -1);
    // On Linux the descriptor is gone even when close reports EINTR, so it
    // is never closed twice.
    return ::close(fd) == 0 ? 0 : errno;
}

} // namespace txt
